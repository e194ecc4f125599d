// The library's search trees and bags beside the standard containers: 1M random keys inserted,
// looked up and removed in the weight-balanced tree, the multi-root tree and std::map; a splay
// bag and std::set under a skewed mix where 90% of the operations go to 10% of the keys.
// Each structure and its standard counterpart run in turns over several rounds; each row prints
// the median ratio with its spread against the goals (insert and remove at most 2x, find at most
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
#include "BenchRounds.h"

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

// The tree and std::map in turns; one row per phase.
template <class Run, class Ref>
void Rows(const char *name, Run run, Ref ref) {
  std::vector<double> ours[3], theirs[3];
  auto keep = [](std::vector<double> *v, const Times &t) {
    v[0].push_back(t.insert);
    v[1].push_back(t.find);
    v[2].push_back(t.remove);
    return t.insert;
  };
  BenchRounds::Compare([&] { return keep(ours, run()); }, [&] { return keep(theirs, ref()); }, 5, false);
  const char *phases[3] = {"insert", "find", "remove"};
  const double goals[3] = {2.0, 1.5, 2.0};
  for (int i = 0; i < 3; ++i)
    BenchRounds::Print(std::string(name) + " " + phases[i] + " / std::map", BenchRounds::FromPairs(ours[i], theirs[i]), "ms",
                       1e3, BenchRounds::AtMost(goals[i]));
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
  size_t setCount = 0, bagCount = 0;

  auto setRun = [&] {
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
    double seconds = Seconds(start);
    setCount = set.size();
    return seconds;
  };
  auto bagRun = [&] {
    nox_Bag_t bag;
    nox_BagInit(&bag, CompareKey, nullptr);
    for (uint32_t k : initial) nox_BagAdd(&bag, &(new BagRecord{{}, k})->node);
    auto start = Clock::now();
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
    double seconds = Seconds(start);
    bagCount = bag.count;
    nox_BagDelete(&bag, [](nox_BagNode_t *n, void *) { delete reinterpret_cast<BagRecord *>(n); }, nullptr);
    return seconds;
  };
  BenchRounds::Row("splay bag / std::set, 4M ops, " + std::string(name) + " 90/10 skew", bagRun, setRun, "ms", 1e3,
                   BenchRounds::AtMost(1.0), 5);
  if (bagCount != setCount) std::printf("bag: %zu nodes, set: %zu!\n", bagCount, setCount);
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
  Rows("BST", [&] { return Bst(keys, order); }, [&] { return StdMap(keys, order); });
  Rows("multi-root BST", [&] { return MrBst(keys, order); }, [&] { return StdMap(keys, order); });
  if (only != "trees") Bags();
  return sink == 42 ? 1 : 0;
}
