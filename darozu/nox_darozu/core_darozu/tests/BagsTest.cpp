// Splay bags: the edge cases of adding, ranks, enumeration and deletion, and a long random run
// checked against std::set with the sizes and the order of the whole tree.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "nox_trees.h"

namespace {

// The node comes first, so a node pointer and its record share one address and the casts below
// hold. Moving it would break them.
struct Record {
  nox_BagNode_t node;
  uint32_t key;
};

// The key is a whole Record, not a bare number. Comparing instead of subtracting avoids
// wrap-around: for 0 and 3000000000 an unsigned difference would be 1294967296 and look positive.
// The context counts the comparisons.
int CompareKeys(const void *key, const nox_BagNode_t *node, void *context) {
  ++*static_cast<int *>(context);
  uint32_t a = static_cast<const Record *>(key)->key, b = reinterpret_cast<const Record *>(node)->key;
  return a < b ? -1 : a > b;
}

uint32_t KeyOf(const nox_BagNode_t *n) { return reinterpret_cast<const Record *>(n)->key; }
// A missing child counts as 0, so a leaf satisfies the rule of left plus right plus one.
uint32_t Size(const nox_BagNode_t *n) { return n ? n->size : 0; }

// Checks the sizes of every node under n and appends the keys in order; gives the faults.
int Walk(const nox_BagNode_t *n, std::vector<uint32_t> &keys) {
  if (n == nullptr) return 0;
  int faults = Walk(n->left, keys);
  keys.push_back(KeyOf(n));
  if (n->size != Size(n->left) + Size(n->right) + 1) ++faults;
  return faults + Walk(n->right, keys);
}

// The records are owned here through unique_ptr, so the nodes linked into the bag keep their
// addresses when the vector grows.
class Bag : public testing::Test {
 protected:
  void SetUp() override { nox_BagInit(&bag, CompareKeys, &compares); }
  // Creates a record without adding it, for tests that need a key outside the bag.
  Record *Make(uint32_t key) {
    records.push_back(std::make_unique<Record>());
    records.back()->key = key;
    return records.back().get();
  }
  // Only for keys not yet present: an equal key makes the add return the older node, which fails
  // the expectation.
  Record *Add(uint32_t key) {
    Record *r = Make(key);
    EXPECT_EQ(nox_BagAdd(&bag, &r->node), nullptr);
    return r;
  }
  nox_Bag_t bag;
  int compares = 0;
  std::vector<std::unique_ptr<Record>> records;
};

TEST_F(Bag, AddingAnEqualKeyGivesTheNodeAlreadyThere) {
  Record *first = Add(7);
  Record *second = Make(7);
  // The second record is not linked in, so it remains usable as a search key, and finding with it
  // leads to the first.
  EXPECT_EQ(nox_BagAdd(&bag, &second->node), &first->node);
  EXPECT_EQ(bag.count, 1u);
  EXPECT_EQ(nox_BagFind(&bag, second), &first->node);
}

TEST_F(Bag, RanksRunFromZeroBelowTheCount) {
  for (uint32_t k : {50, 10, 40, 20, 30}) Add(k);
  for (uint32_t rank = 0; rank < 5; ++rank) {
    nox_BagNode_t *n = nox_BagFindByRank(&bag, rank);
    ASSERT_NE(n, nullptr);
    // The keys are 10 to 50 in tens, so rank 3 must give 10 * (3 + 1) = 40 whatever the order of
    // adding.
    EXPECT_EQ(KeyOf(n), 10 * (rank + 1));
    // A lookup moves the node it finds to the root, so the tree changes shape between the rounds
    // while the ranks stay the same.
    EXPECT_EQ(bag.root, n);
  }
  EXPECT_EQ(nox_BagFindByRank(&bag, 5), nullptr);
  EXPECT_EQ(KeyOf(nox_BagFindByRank(&bag, bag.count - 1)), 50u);
}

TEST_F(Bag, FullEnumerationLeavesAChainOfSuffixCounts) {
  for (uint32_t k : {5, 3, 9, 1, 7, 2, 8}) Add(k);
  std::vector<uint32_t> seen;
  EXPECT_EQ(nox_BagEnumerate(&bag, [](nox_BagNode_t *n, void *c) {
              static_cast<std::vector<uint32_t> *>(c)->push_back(KeyOf(n));
              // Nonzero asks for the next node. As no call gives 0, the enumeration ends with
              // null.
              return 1;
            }, &seen),
            nullptr);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 5, 7, 8, 9}));
  EXPECT_EQ(KeyOf(bag.root), 1u);
  // Follows the right links with sizes 7, 6, down to 1. Ending at exactly 0 also proves that no
  // node was lost or repeated.
  uint32_t expected = 7;
  for (nox_BagNode_t *n = bag.root; n; n = n->right, --expected) {
    EXPECT_EQ(n->left, nullptr);
    EXPECT_EQ(n->size, expected);
  }
  EXPECT_EQ(expected, 0u);
}

TEST_F(Bag, EnumerationStopsAtTheNodeTheProcedureAccepts) {
  for (uint32_t k = 1; k <= 9; ++k) Add(k * 10);
  int calls = 0;
  nox_BagNode_t *third = nox_BagEnumerate(&bag, [](nox_BagNode_t *, void *c) {
    // The third call gives 0, which stops the walk and makes that node the result.
    return ++*static_cast<int *>(c) == 3 ? 0 : 1;
  }, &calls);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(KeyOf(third), 30u);
  EXPECT_EQ(calls, 3);
  // The nodes after it are still a sound subtree of the rest of the keys.
  std::vector<uint32_t> rest;
  EXPECT_EQ(Walk(third->right, rest), 0);
  EXPECT_EQ(rest, (std::vector<uint32_t>{40, 50, 60, 70, 80, 90}));
  // The node itself and the six larger keys. The smaller keys 10 and 20 are therefore not below
  // it, though the walk from the root still finds them.
  EXPECT_EQ(third->size, 7u);
  std::vector<uint32_t> all;
  EXPECT_EQ(Walk(bag.root, all), 0);
  EXPECT_EQ(all.size(), 9u);
}

TEST_F(Bag, DeleteHandsOverEveryNodeInOrder) {
  int calls = 0;
  // An empty bag is allowed: the procedure is not called and the bag stays empty.
  nox_BagDelete(&bag, [](nox_BagNode_t *, void *c) { ++*static_cast<int *>(c); }, &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(bag.root, nullptr);
  EXPECT_EQ(bag.count, 0u);
  for (uint32_t k : {4, 2, 6, 1, 3, 5}) {
    auto *r = new Record{{}, k};  // freed by the procedure
    ASSERT_EQ(nox_BagAdd(&bag, &r->node), nullptr);
  }
  std::vector<uint32_t> seen;
  nox_BagDelete(&bag, [](nox_BagNode_t *n, void *c) {
    static_cast<std::vector<uint32_t> *>(c)->push_back(KeyOf(n));
    // The node is gone when the procedure returns, so the deletion must have read the links it
    // still needs before the call.
    delete reinterpret_cast<Record *>(n);
  }, &seen);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(bag.root, nullptr);
  EXPECT_EQ(bag.count, 0u);
}

TEST_F(Bag, RemovingTheRootOfTwoLeavesTheOther) {
  Record *a = Add(1), *b = Add(2);
  // The node added last is at the top, so key 1 hangs to its left and has to take over as root
  // with size 1.
  ASSERT_EQ(bag.root, &b->node);
  EXPECT_EQ(nox_BagRemove(&bag, b), &b->node);
  EXPECT_EQ(bag.root, &a->node);
  EXPECT_EQ(a->node.size, 1u);
  EXPECT_EQ(bag.count, 1u);
  EXPECT_EQ(nox_BagRemove(&bag, b), nullptr);
}

TEST_F(Bag, EnumerateExWalksASubtreeAndStoresItsNewTop) {
  for (uint32_t k = 1; k <= 15; ++k) Add(k);
  nox_BagFindByRank(&bag, 7);  // key 8 at the top
  // The address of the link, not the node, is passed, so that the subtree's new top can be stored
  // back into its parent.
  nox_BagNode_t **left = &bag.root->left;
  std::vector<uint32_t> seen;
  EXPECT_EQ(nox_BagEnumerateEx(&bag, left, [](nox_BagNode_t *n, void *c) {
              static_cast<std::vector<uint32_t> *>(c)->push_back(KeyOf(n));
              return 1;
            }, &seen),
            nullptr);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(KeyOf(*left), 1u);
  std::vector<uint32_t> all;
  EXPECT_EQ(Walk(bag.root, all), 0);
  EXPECT_EQ(all.size(), 15u);
}

TEST_F(Bag, RandomRunMatchesASet) {
  constexpr int kKeys = 3000, kSteps = 100000, kFullEvery = 20;
  // Sized once and not resized afterwards, since the bag links to the nodes inside these elements.
  std::vector<Record> pool(kKeys);
  // Multiplying by an odd number modulo 2^32 is one-to-one, so the 3000 keys are distinct while
  // their order is scattered over the indices.
  for (int i = 0; i < kKeys; ++i) pool[i].key = static_cast<uint32_t>(i) * 2654435761u;
  std::set<uint32_t> reference;
  // A fixed seed makes each run take the same steps, so a failing step number can be reproduced.
  std::mt19937 random(116);
  for (int step = 0; step < kSteps; ++step) {
    // Skewed: most steps touch a small part of the keys, as the bags' users do.
    int which = random() % 4 ? random() % (kKeys / 10) : random() % kKeys;
    Record &record = pool[which];
    bool present = reference.count(record.key) != 0;
    switch (random() % 4) {
      case 0: {
        nox_BagNode_t *existing = nox_BagAdd(&bag, &record.node);
        // There is one record per key, so the node already present can only be this very one.
        // Adding it again must leave it linked correctly and bring it to the root.
        ASSERT_EQ(existing, present ? &record.node : nullptr);
        reference.insert(record.key);
        ASSERT_EQ(bag.root, &record.node);
        break;
      }
      case 1:
        ASSERT_EQ(nox_BagRemove(&bag, &record), present ? &record.node : nullptr);
        reference.erase(record.key);
        break;
      case 2:
        ASSERT_EQ(nox_BagFind(&bag, &record), present ? &record.node : nullptr);
        if (present) {
          ASSERT_EQ(bag.root, &record.node);
        }
        break;
      default:
        if (!reference.empty()) {
          // The range includes the count itself, one past the last rank, so the null result is
          // exercised as well.
          uint32_t rank = random() % (reference.size() + 1);
          nox_BagNode_t *n = nox_BagFindByRank(&bag, rank);
          if (rank == reference.size()) {
            ASSERT_EQ(n, nullptr);
          } else {
            // std::set has no ranks: count from the nearer end.
            auto it = rank < reference.size() / 2 ? std::next(reference.begin(), rank)
                                                  : std::prev(reference.end(), reference.size() - rank);
            ASSERT_NE(n, nullptr);
            ASSERT_EQ(KeyOf(n), *it);
            // The node found is at the root, so its left subtree holds exactly the keys ranked
            // below it.
            ASSERT_EQ(Size(n->left), rank);
          }
        }
    }
    ASSERT_EQ(bag.count, reference.size());
    ASSERT_EQ(Size(bag.root), reference.size());
    // Walking the whole tree each step would be slow, so it is done every 20 steps. The last step,
    // 99999, is no multiple of 20 and is named separately.
    if (step % kFullEvery == 0 || step == kSteps - 1) {
      std::vector<uint32_t> keys;
      ASSERT_EQ(Walk(bag.root, keys), 0) << "step " << step;
      ASSERT_EQ(keys, std::vector<uint32_t>(reference.begin(), reference.end())) << "step " << step;
    }
  }
  // Guards the test itself: a run that kept the bag nearly empty would prove little.
  EXPECT_GT(reference.size(), 200u);
}

}  // namespace
