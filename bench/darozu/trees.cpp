// The library's search trees and bags beside the standard containers: 1M random keys inserted,
// looked up and removed in the weight-balanced tree, the multi-root tree and std::map; a splay
// bag and std::set under a skewed mix where 90% of the operations go to 10% of the keys.
// Prints the times and the ratios against the goals (insert and remove at most 2x, find at most
// 1.5x std::map; the bag faster than std::set).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nox_trees.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr size_t kKeys = 1000000;

struct Times {
  double insert = 0, find = 0, remove = 0;
};

std::vector<uint32_t> DistinctKeys(uint32_t seed) {
  std::mt19937 random(seed);
  std::set<uint32_t> seen;
  std::vector<uint32_t> keys;
  while (keys.size() < kKeys) {
    uint32_t k = static_cast<uint32_t>(random());
    if (seen.insert(k).second) keys.push_back(k);
  }
  return keys;
}

size_t sink = 0;

Times StdMap(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &order) {
  Times t;
  std::map<uint32_t, uint32_t> map;
  auto start = Clock::now();
  for (uint32_t k : keys) map.emplace(k, k);
  t.insert = Seconds(start);
  start = Clock::now();
  for (uint32_t i : order) sink += map.find(keys[i])->second;
  t.find = Seconds(start);
  start = Clock::now();
  for (uint32_t i : order) map.erase(keys[i]);
  t.remove = Seconds(start);
  return t;
}

struct Record {
  _nox_BSTNode node;
  uint32_t value;
};

Times Bst(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &order) {
  Times t;
  _nox_BSTRoot root;
  nox_BSTCreate(&root, nullptr, 0);
  // One allocation per record, as std::map makes one per entry.
  std::vector<Record *> records(kKeys);
  auto start = Clock::now();
  for (size_t i = 0; i < kKeys; ++i) {
    records[i] = new Record;
    records[i]->value = keys[i];
    nox_BSTNodeInsert(&root, &records[i]->node, keys[i]);
  }
  t.insert = Seconds(start);
  start = Clock::now();
  _nox_BSTNode probe;
  for (uint32_t i : order) {
    nox_BSTNodeInit(&probe, keys[i]);
    sink += reinterpret_cast<Record *>(nox_BSTFindNodeEx(&root, &probe, nullptr))->value;
  }
  t.find = Seconds(start);
  start = Clock::now();
  for (uint32_t i : order) {
    nox_BSTNodeInit(&probe, keys[i]);
    _nox_BSTNode *n = nox_BSTFindNodeEx(&root, &probe, nullptr);
    nox_BSTNodeRemove(&root, n);
    delete reinterpret_cast<Record *>(n);
  }
  t.remove = Seconds(start);
  if (root.count != 0) std::printf("BST: %d nodes left!\n", root.count);
  nox_BSTDestroy(&root, 0);
  return t;
}

Times MrBst(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &order) {
  Times t;
  constexpr uint32_t kMaps = 1;
  auto *root = static_cast<_nox_MrBSTRoot *>(std::malloc(NOX_MRBST_ROOT_SIZE(kMaps)));
  nox_MrBSTCreate(root, 32, nullptr, 0);
  std::vector<_nox_MrBSTNode *> nodes(kKeys);
  auto start = Clock::now();
  for (size_t i = 0; i < kKeys; ++i) {
    nodes[i] = static_cast<_nox_MrBSTNode *>(std::malloc(NOX_MRBST_NODE_SIZE(kMaps)));
    nox_MrBSTNodeInsert(root, nodes[i], keys[i]);
  }
  t.insert = Seconds(start);
  start = Clock::now();
  _nox_BSTNode probe;
  for (uint32_t i : order) {
    nox_BSTNodeInit(&probe, keys[i]);
    sink += nox_BSTFindNodeEx(&root->base, &probe, nullptr)->key;
  }
  t.find = Seconds(start);
  start = Clock::now();
  for (uint32_t i : order) {
    nox_BSTNodeInit(&probe, keys[i]);
    auto *n = reinterpret_cast<_nox_MrBSTNode *>(nox_BSTFindNodeEx(&root->base, &probe, nullptr));
    nox_MrBSTNodeRemove(root, n);
    std::free(n);
  }
  t.remove = Seconds(start);
  if (root->base.count != 0) std::printf("MrBST: %d nodes left!\n", root->base.count);
  nox_MrBSTDestroy(root, 0);
  std::free(root);
  return t;
}

// The best of three runs of each: the machine's other load only ever adds time.
template <class Run>
Times Best(Run run) {
  Times best = run();
  for (int i = 0; i < 2; ++i) {
    Times t = run();
    best.insert = std::min(best.insert, t.insert);
    best.find = std::min(best.find, t.find);
    best.remove = std::min(best.remove, t.remove);
  }
  return best;
}

void Row(const char *name, const Times &t, const Times &ref) {
  std::printf("%-16s insert %7.1f ms (%.2fx)  find %7.1f ms (%.2fx)  remove %7.1f ms (%.2fx)\n", name,
              t.insert * 1e3, t.insert / ref.insert, t.find * 1e3, t.find / ref.find, t.remove * 1e3,
              t.remove / ref.remove);
}

// ----- Bags ----------------------------------------------------------------------------------

struct BagRecord {
  nox_BagNode_t node;
  uint32_t key;
};

int CompareKey(const void *key, const nox_BagNode_t *node, void *) {
  uint32_t a = reinterpret_cast<const BagRecord *>(key)->key;
  uint32_t b = reinterpret_cast<const BagRecord *>(node)->key;
  return a < b ? -1 : a > b;
}

struct Op {
  uint8_t kind;  // 0 find, 1 insert, 2 remove
  uint32_t key;
};

// 90% of the operations go to 10% of the keys; 80% of them are look-ups, 10% inserts, 10%
// removals. Two forms of the skew: two-level (uniform within the hot tenth and within the rest)
// and self-similar (the same 90/10 split again inside each tenth, the usual skewed workload).
std::vector<Op> SkewedMix(size_t count, uint32_t universe, bool selfSimilar) {
  std::mt19937 random(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double exponent = std::log(0.1) / std::log(0.9);
  std::vector<Op> ops(count);
  for (auto &op : ops) {
    uint32_t r = random() % 100;
    op.kind = r < 80 ? 0 : r < 90 ? 1 : 2;
    uint32_t index;
    if (selfSimilar)
      index = static_cast<uint32_t>(universe * std::pow(unit(random), exponent)) % universe;
    else
      index = random() % 10 < 9 ? random() % (universe / 10) : universe / 10 + random() % (universe - universe / 10);
    op.key = index * 2654435761u;  // the hot keys scattered over the key space
  }
  return ops;
}

void Bag(const char *name, bool selfSimilar) {
  constexpr uint32_t kUniverse = 1000000;
  std::vector<Op> ops = SkewedMix(4000000, kUniverse, selfSimilar);
  std::vector<uint32_t> initial;
  for (uint32_t i = 0; i < kUniverse; i += 2) initial.push_back(i * 2654435761u);

  std::set<uint32_t> set(initial.begin(), initial.end());
  auto start = Clock::now();
  for (const Op &op : ops) {
    if (op.kind == 0)
      sink += set.count(op.key);
    else if (op.kind == 1)
      sink += set.insert(op.key).second;
    else
      set.erase(op.key);
  }
  double setTime = Seconds(start);

  nox_Bag_t bag;
  nox_BagInit(&bag, CompareKey, nullptr);
  for (uint32_t k : initial) nox_BagAdd(&bag, &(new BagRecord{{}, k})->node);
  start = Clock::now();
  BagRecord probe{{}, 0};
  for (const Op &op : ops) {
    probe.key = op.key;
    if (op.kind == 0) {
      sink += nox_BagFind(&bag, &probe) != nullptr;
    } else if (op.kind == 1) {
      auto *record = new BagRecord{{}, op.key};
      if (nox_BagAdd(&bag, &record->node) != nullptr) delete record;
    } else {
      delete reinterpret_cast<BagRecord *>(nox_BagRemove(&bag, &probe));
    }
  }
  double bagTime = Seconds(start);
  if (bag.count != set.size()) std::printf("bag: %u nodes, set: %zu!\n", bag.count, set.size());
  nox_BagDelete(&bag, [](nox_BagNode_t *n, void *) { delete reinterpret_cast<BagRecord *>(n); }, nullptr);
  std::printf("splay bag vs std::set, %zu ops, %s 90/10 skew: bag %.1f ms, set %.1f ms, ratio %.2fx (goal below 1)\n",
              ops.size(), name, bagTime * 1e3, setTime * 1e3, bagTime / setTime);
}

void Bags() {
  Bag("two-level", false);
  Bag("self-similar", true);
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout, {"bags", "trees"}); code >= 0) return code;
  // "bags" or "trees" runs one half only.
  std::string only = argc > 1 ? argv[1] : "";
  if (only == "bags") {
    Bags();
    return 0;
  }
  std::vector<uint32_t> keys = DistinctKeys(1);
  std::vector<uint32_t> order(kKeys);
  for (uint32_t i = 0; i < kKeys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(2));
  std::printf("1M random keys; ratios against std::map (goals: insert, remove <= 2x; find <= 1.5x)\n");
  Times ref = Best([&] { return StdMap(keys, order); });
  Row("std::map", ref, ref);
  Row("BST", Best([&] { return Bst(keys, order); }), ref);
  Row("multi-root BST", Best([&] { return MrBst(keys, order); }), ref);
  if (only != "trees") Bags();
  return sink == 42 ? 1 : 0;
}
