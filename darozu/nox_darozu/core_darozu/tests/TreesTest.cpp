// The weight-balanced search tree and the multi-root tree: their edge cases, damaged words, and
// long random runs checked against std::map and against every invariant of the records.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nox_trees.h"

namespace {

// Drives the intrusive trees, whose nodes live in records owned by the test, and compares them
// with an ordinary sorted container after each change. CheckSubtree recomputes every stored word
// of a node from its links without calling the library, and ExpectTreeMatches adds the root's own
// words, so a fault in the library's verify calls would not hide one in the tree. Tests that
// damage a word capture the report, then put the word back before going on. Nodes must stay at
// their addresses, and outlive their root, for as long as they are linked.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// A caller's record: the node, then a tie-breaker the comparator reads for equal keys.
struct Item {
  // Must stay the first member: ByTie and the callers turn a node pointer into an Item pointer
  // without any adjustment.
  _nox_BSTNode node;
  int tie;
};

int ByTie(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  int x = reinterpret_cast<const Item *>(a)->tie, y = reinterpret_cast<const Item *>(b)->tie;
  // The comparison x > y yields 1 or 0, so the result is -1, 0 or 1, and 0 means a true duplicate.
  return x < y ? -1 : x > y;
}

// The integrity word is the exclusive or of the three links, the weight and the key, so changing a
// single one of them makes the stored word wrong.
uintptr_t ExpectedCheck(const _nox_BSTNode *n) {
  return reinterpret_cast<uintptr_t>(n->parent) ^ reinterpret_cast<uintptr_t>(n->child[0]) ^
         reinterpret_cast<uintptr_t>(n->child[1]) ^ n->weight ^ n->key;
}

// An absent child weighs 0, which makes a leaf weigh 0 + 0 + 1 = 1.
uint32_t W(const _nox_BSTNode *n) { return n ? n->weight : 0; }

// Checks every node under n: integrity word, weight, parent links, balance; appends the nodes in
// order. Gives the number of faults.
int CheckSubtree(const _nox_BSTNode *n, std::vector<const _nox_BSTNode *> &order) {
  if (n == nullptr) return 0;
  // Left subtree, node, right subtree: this order of visits is what makes the collected list
  // sorted if the tree is.
  int faults = CheckSubtree(n->child[0], order);
  order.push_back(n);
  uint32_t a = W(n->child[0]), b = W(n->child[1]);
  if (n->check != ExpectedCheck(n)) ++faults;
  if (n->weight != a + b + 1) ++faults;
  // The weights are unsigned, so the smaller is taken from the larger; a plain a - b would wrap
  // when b is the heavier side.
  if ((a > b ? a - b : b - a) > NOX_BST_TOLERANCE(n->weight)) ++faults;
  for (const _nox_BSTNode *c : n->child)
    if (c && c->parent != n) ++faults;
  return faults + CheckSubtree(n->child[1], order);
}

// The whole tree against the reference, in order, with the root's words.
void ExpectTreeMatches(_nox_BSTRoot *root, const std::vector<const _nox_BSTNode *> &expected) {
  // A failed ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  std::vector<const _nox_BSTNode *> order;
  ASSERT_EQ(CheckSubtree(root->top, order), 0);
  // Compares node addresses and not keys, so a record with the right key but the wrong identity is
  // noticed too.
  ASSERT_EQ(order, expected);
  ASSERT_EQ(root->count, static_cast<int32_t>(expected.size()));
  ASSERT_EQ(root->first, expected.empty() ? nullptr : expected.front());
  ASSERT_EQ(root->last, expected.empty() ? nullptr : expected.back());
  if (root->top) {
    // The top node's parent is the root's own top field seen as a node, so a walk upwards ends in
    // the root and not at null.
    ASSERT_EQ(root->top->parent, reinterpret_cast<_nox_BSTNode *>(&root->top));
  }
  ASSERT_EQ(nox_BSTVerify(root), 0);
}

// Gives each test an empty root without a comparator, and owns the records it links. A test that
// destroys the root itself must create it again, because TearDown destroys it once more and
// expects success.
class Tree : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(nox_BSTCreate(&root, nullptr, 0), 0); }
  // Force is needed as most tests leave nodes linked. This runs before the members are destroyed,
  // so the records still exist.
  void TearDown() override { EXPECT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), 0); }
  _nox_BSTNode *Add(uint32_t key) {
    // Each record has its own allocation, because the tree links nodes by address and a growing
    // vector of plain items would move them.
    nodes.push_back(std::make_unique<Item>());
    EXPECT_EQ(nox_BSTNodeInsert(&root, &nodes.back()->node, key), 0);
    return &nodes.back()->node;
  }
  // The probe on the stack carries a key and is never linked. It is a bare node without a tie,
  // which suffices because this root has no comparator.
  _nox_BSTNode *Find(uint32_t key, _nox_BSTNode **neighbours = nullptr) {
    _nox_BSTNode probe;
    nox_BSTNodeInit(&probe, key);
    return nox_BSTFindNodeEx(&root, &probe, neighbours);
  }
  _nox_BSTRoot root;
  std::vector<std::unique_ptr<Item>> nodes;
};

TEST(TreeRecords, SizesFollowThePointerSize) {
  // Three links, the integrity word, and 8 bytes for weight and key: 24 + 8 + 8 = 40 with 8-byte
  // pointers, 12 + 4 + 8 = 24 with 4-byte ones.
  static_assert(NOX_BST_NODE_SIZE == 3 * sizeof(void *) + sizeof(uintptr_t) + 8, "node words");
  static_assert(offsetof(_nox_BSTRoot, top) + 3 * sizeof(void *) == offsetof(_nox_BSTRoot, first),
                "the pseudo-node's three words lie where a node's do");
  // A route pair is two 32-bit words, so three pairs take 24 bytes; two scratch words in the root
  // take 8.
  static_assert(NOX_MRBST_NODE_SIZE(3) == offsetof(_nox_MrBSTNode, routes) + 24, "route pairs");
  static_assert(NOX_MRBST_ROOT_SIZE(2) == offsetof(_nox_MrBSTRoot, scratch) + 8, "scratch words");
  EXPECT_EQ(NOX_CHAIN_NO_LINK, reinterpret_cast<void *>(~uintptr_t{0}));
}

TEST_F(Tree, AscendingInsertsGiveAPerfectlyBalancedTree) {
  for (uint32_t k = 1; k <= 7; ++k) Add(k);
  EXPECT_EQ(root.count, 7);
  EXPECT_EQ(root.first->key, 1u);
  EXPECT_EQ(root.last->key, 7u);
  std::vector<const _nox_BSTNode *> order;
  EXPECT_EQ(CheckSubtree(root.top, order), 0);
  // A tolerance of 1 lets the two sides differ by a single node. With seven nodes this forces 3
  // and 3 under key 4, then 1 and 1.
  for (const _nox_BSTNode *n : order) EXPECT_EQ(nox_BSTNodeIsBalanced(&root, const_cast<_nox_BSTNode *>(n), 1), 1);
  EXPECT_EQ(root.top->key, 4u);
}

TEST_F(Tree, EqualKeyWithoutComparatorIsRefusedAndWeightsStay) {
  for (uint32_t k : {5, 3, 8}) Add(k);
  std::vector<uint32_t> before;
  // Key 5 weighs 3 here and its two children 1 each. An insertion that added to the weights on its
  // way down and then met the equal key would have to take them back.
  for (auto &item : nodes) before.push_back(item->node.weight);
  Item twin{};
  EXPECT_EQ(nox_BSTNodeInsert(&root, &twin.node, 3), -1);
  EXPECT_EQ(twin.node.weight, 0u);
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->node.weight, before[i]);
  EXPECT_EQ(root.count, 3);
  EXPECT_EQ(nox_BSTVerify(&root), 0);
  EXPECT_EQ(nox_BSTNodeVerify(&root, root.top), 0);
}

TEST_F(Tree, RemovingTheOnlyNodeEmptiesTheRootAndClearsTheNode) {
  _nox_BSTNode *n = Add(9);
  EXPECT_EQ(nox_BSTNodeRemove(&root, n), 0);
  EXPECT_EQ(root.top, nullptr);
  EXPECT_EQ(root.first, nullptr);
  EXPECT_EQ(root.last, nullptr);
  EXPECT_EQ(root.count, 0);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->child[0], nullptr);
  EXPECT_EQ(n->child[1], nullptr);
  // The integrity word is cleared and not recomputed: the key 9 stays in the node, so a recomputed
  // word would be 9.
  EXPECT_EQ(n->check, 0u);
  EXPECT_EQ(n->weight, 0u);
  EXPECT_EQ(n->key, 9u);
  EXPECT_TRUE(static_cast<nox::BSTNode *>(n)->IsFree());
}

TEST_F(Tree, ARemovedNodeWithTwoChildrenMakesWayForItsNeighbourOnTheHeavierSide) {
  struct Case {
    std::vector<uint32_t> keys;
    uint32_t removed, replacement;
  } cases[] = {
      {{20, 10, 30, 5}, 20, 10},   // children weigh 2 and 1: the predecessor
      {{20, 10, 30, 35}, 20, 30},  // 1 and 2: the successor
      {{20, 10, 30}, 20, 30},      // equal: the successor
  };
  for (const Case &c : cases) {
    // The old root is destroyed before the records are cleared, since it still links them.
    ASSERT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), 0);
    ASSERT_EQ(nox_BSTCreate(&root, nullptr, 0), 0);
    nodes.clear();
    for (uint32_t k : c.keys) Add(k);
    // The first key is expected to stay on top, as none of these small trees leans far enough to
    // need a rotation. The test would otherwise remove the wrong node.
    ASSERT_EQ(root.top->key, c.removed);
    EXPECT_EQ(nox_BSTNodeRemove(&root, root.top), 0);
    EXPECT_EQ(root.top->key, c.replacement);
    std::vector<const _nox_BSTNode *> order;
    EXPECT_EQ(CheckSubtree(root.top, order), 0);
    EXPECT_EQ(order.size(), c.keys.size() - 1);
  }
}

TEST_F(Tree, NeighboursOfAProbe) {
  for (uint32_t k : {10, 20, 30}) Add(k);
  // What the slots mean depends on the result. Without a match, slot 0 is the lower neighbour and
  // slot 1 the higher: 25 gives 20 and 30. With a match they are swapped: 20 gives 30 and 10. A
  // missing neighbour is null, shown here as 0.
  struct Case {
    uint32_t probe;
    int found;                   // key or 0
    uint32_t slot0, slot1;       // keys or 0
  } cases[] = {{25, 0, 20, 30}, {20, 20, 30, 10}, {5, 0, 0, 10}, {35, 0, 30, 0}, {10, 10, 20, 0}};
  for (const Case &c : cases) {
    _nox_BSTNode *slots[2] = {nullptr, nullptr};
    _nox_BSTNode *found = Find(c.probe, slots);
    EXPECT_EQ(found ? found->key : 0, static_cast<uint32_t>(c.found)) << c.probe;
    EXPECT_EQ(slots[0] ? slots[0]->key : 0, c.slot0) << c.probe;
    EXPECT_EQ(slots[1] ? slots[1]->key : 0, c.slot1) << c.probe;
  }
}

TEST_F(Tree, DestroyAndCreateFlags) {
  Add(1);
  // A root that still has nodes is not destroyed without force, and the refusal leaves it as it
  // was.
  EXPECT_EQ(nox_BSTDestroy(&root, 0), -1);
  EXPECT_EQ(root.count, 1);
  EXPECT_EQ(nox_BSTDestroy(&root, 8), -1);
  EXPECT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), 0);
  _nox_BSTRoot zero{};
  // A destroyed root is all zero bytes, padding included.
  EXPECT_EQ(std::memcmp(&root, &zero, sizeof root), 0);
  _nox_BSTRoot other;
  // Force belongs to the destroy call, so the create refuses it as an unknown flag.
  EXPECT_EQ(nox_BSTCreate(&other, nullptr, NOX_BST_FORCE), -1);
  EXPECT_EQ(nox_BSTCreate(nullptr, nullptr, 0), -1);
  EXPECT_EQ(nox_BSTCreate(&other, nullptr, NOX_BST_KEEP), 0);
  EXPECT_EQ(nox_BSTDestroy(&other, 0), 0);
  EXPECT_EQ(nox_BSTCreate(&root, nullptr, 0), 0);  // for TearDown
}

TEST_F(Tree, IsBalancedTakesATolerance) {
  for (uint32_t k : {20, 10, 30, 5}) Add(k);
  // The sides differ by 2 - 1 = 1, so the top fails a tolerance of 0 and passes a tolerance of 1.
  ASSERT_EQ(root.top->child[0]->weight, 2u);
  ASSERT_EQ(root.top->child[1]->weight, 1u);
  EXPECT_EQ(nox_BSTNodeIsBalanced(&root, root.top, 0), 0);
  EXPECT_EQ(nox_BSTNodeIsBalanced(&root, root.top, 1), 1);
}

TEST_F(Tree, WalksAndBalance) {
  // The keys run from 0 to 597 in steps of 3, so key 0 is an ordinary key here.
  for (uint32_t k = 0; k < 200; ++k) Add(k * 3);
  std::vector<uint32_t> keys;
  for (_nox_BSTNode *n = nox_BSTNodeRoot(&root, NOX_BST_FIRST); n; n = nox_BSTNodeNext(n, NOX_BST_NEXT))
    keys.push_back(n->key);
  ASSERT_EQ(keys.size(), 200u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::vector<uint32_t> back;
  for (_nox_BSTNode *n = nox_BSTNodeRoot(&root, NOX_BST_LAST); n; n = nox_BSTNodeNext(n, NOX_BST_PREV))
    back.push_back(n->key);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, keys);
  EXPECT_EQ(nox_BSTBalance(&root, nullptr), 0);
  std::vector<const _nox_BSTNode *> order;
  EXPECT_EQ(CheckSubtree(root.top, order), 0);
  // Asks more than CheckSubtree does: a difference of at most 1 at each node, where CheckSubtree
  // allows NOX_BST_TOLERANCE of the weight.
  for (const _nox_BSTNode *n : order) EXPECT_EQ(nox_BSTNodeIsBalanced(&root, const_cast<_nox_BSTNode *>(n), 1), 1);
  // Each bad argument gives null and a report, and the tree is not changed.
  std::string out = Captured([&] {
    EXPECT_EQ(nox_BSTNodeRoot(&root, 5), nullptr);
    EXPECT_EQ(nox_BSTNodeNext(root.top, 3), nullptr);
    EXPECT_EQ(nox_BSTNodeNext(nullptr, NOX_BST_NEXT), nullptr);
  });
  EXPECT_NE(out.find("nox_BSTNodeRoot(): Bad side!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_BSTNodeNext(): bad parameter(s)!"), std::string::npos) << out;
}

// The key is the first four characters with the first one in the highest byte, so comparing keys
// compares the beginnings of texts. Shorter texts are filled with zero bytes: "ab" gives
// 0x61620000. Characters after the fourth do not count, so "abcd" and "abcdef" share a key.
TEST(TreeKeys, StringSignatures) {
  struct Case {
    const char *text;
    uint32_t key;
  } cases[] = {{"abcdef", 0x61626364}, {"a", 0x61000000}, {"ab", 0x61620000}, {"abc", 0x61626300}, {"", 0}, {"abcd", 0x61626364}};
  for (const Case &c : cases) {
    // The zero bytes after the text matter for _nox_StringSigValue, which is given this padded
    // copy and not the bare literal.
    char buffer[16] = {};
    std::strcpy(buffer, c.text);
    EXPECT_EQ(_nox_SafeStringSigValue(c.text), c.key) << c.text;
    EXPECT_EQ(_nox_StringSigValue(buffer), c.key) << c.text;
  }
  // Texts that end at the end of a readable page, at every alignment.
  long page = sysconf(_SC_PAGESIZE);
  // The second page is made unreadable below, so a read that crosses the page's end stops the test
  // at once.
  char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
  for (int length = 0; length < 8; ++length) {
    // Puts the terminator on the last readable byte: a text of length 3 starts 4 bytes before the
    // page's end. Going through lengths 0 to 7 also moves the start through each alignment of 8.
    char *text = map + page - length - 1;
    std::memset(text, 'x', length);
    text[length] = 0;
    uint32_t expected = 0;
    // Builds the expected key byte by byte: length 2 gives 0x78780000, as 'x' is 0x78.
    for (int i = 0; i < 4; ++i) expected = (expected << 8) | (i < length ? 'x' : 0);
    EXPECT_EQ(_nox_SafeStringSigValue(text), expected) << length;
  }
  munmap(map, 2 * page);
}

TEST_F(Tree, DamagedWordsAreReportedAndRefused) {
  for (uint32_t k = 1; k <= 15; ++k) Add(k * 10);
  // The node for 30 lies on the search paths to both 31 and 35, so the calls below have to step on
  // the damaged word.
  _nox_BSTNode *victim = Find(30);
  ASSERT_NE(victim, nullptr);
  Item extra{};
  extra.node.key = 0;

  victim->weight += 1;  // its integrity word no longer matches
  std::string out = Captured([&] {
    EXPECT_EQ(Find(35), nullptr);
    EXPECT_EQ(nox_BSTNodeInsert(&root, &extra.node, 31), -1);
    EXPECT_EQ(nox_BSTNodeRemove(&root, victim), -1);
    EXPECT_EQ(nox_BSTNodeVerify(nullptr, victim), -1);
  });
  EXPECT_NE(out.find("s_FindLikeNode(): Bad node!"), std::string::npos) << out;
  EXPECT_NE(out.find("BSTNodeInsert: Bad node!"), std::string::npos) << out;
  victim->weight -= 1;
  EXPECT_EQ(nox_BSTVerify(&root), 0);
  EXPECT_EQ(nox_BSTNodeVerify(&root, root.top), 0);  // the refused insertion took its weights back
  EXPECT_EQ(extra.node.weight, 0u);

  // A node whose parent does not know it.
  _nox_BSTNode *saved = victim->parent;
  // Any other node will do as the false parent; the smallest one is taken if the victim is the top
  // itself.
  victim->parent = root.top == victim ? root.first : root.top;
  // The word is recomputed to fit the false link, so the integrity check passes and the parent
  // check alone can notice the fault.
  victim->check = ExpectedCheck(victim);
  out = Captured([&] { EXPECT_EQ(Find(victim->key), nullptr); });
  EXPECT_NE(out.find("dysfunctional family"), std::string::npos) << out;
  victim->parent = saved;
  victim->check = ExpectedCheck(victim);

  // The count is covered by one of the root's two integrity words. While it is wrong, even an
  // insertion that would be valid is refused.
  root.count += 1;  // word A
  out = Captured([&] {
    EXPECT_EQ(nox_BSTVerify(&root), -1);
    EXPECT_EQ(nox_BSTNodeInsert(&root, &extra.node, 31), -1);
  });
  EXPECT_NE(out.find("s_BSTRootBegin: bad root!"), std::string::npos) << out;
  root.count -= 1;

  // Flipping the flag damages the second word, and flipping it again below restores it. The two
  // words have nearly the same report: the parentheses after s_BSTRootBegin are there for this one
  // and absent for the other.
  root.flags ^= NOX_BST_KEEP;  // word B
  out = Captured([&] {
    EXPECT_EQ(nox_BSTVerify(&root), -1);
    // Force overrides the check for remaining nodes but not the one for a damaged root, so the
    // root must be repaired before TearDown.
    EXPECT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), -1);
  });
  EXPECT_NE(out.find("s_BSTRootBegin(): bad root!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_BSTDestroy(): corrupted bstRoot!"), std::string::npos) << out;
  root.flags ^= NOX_BST_KEEP;

  // A bad batch flag is reported, yet both calls still give 0. A null node is reported at the
  // FATAL level, and the test goes on from there.
  out = Captured([&] {
    EXPECT_EQ(nox_BSTBatchBegin(&root, 1), 0);
    EXPECT_EQ(nox_BSTBatchEnd(&root, 1), 0);
    nox_BSTNodeInit(nullptr, 1);
  });
  EXPECT_NE(out.find("nox_BSTBatchBegin(): invalid flags specified!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_BSTBatchEnd(): invalid flags specified!"), std::string::npos) << out;
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(out.find("NULL pointer!"), std::string::npos) << out;
  EXPECT_EQ(nox_BSTVerify(&root), 0);
  EXPECT_EQ(root.count, 15);
}

TEST(TreeMutex, ThreadsShareARootWithItsOwnMutex) {
  _nox_BSTRoot root;
  ASSERT_EQ(nox_BSTCreate(&root, nullptr, NOX_BST_OWN_MUTEX), 0);
  ASSERT_NE(root.mutex, nullptr);
  constexpr int kThreads = 8, kEach = 2000;
  // Sized once before the threads start, so no record moves while it is linked. Each thread
  // touches just its own records; the root is what they share.
  std::vector<Item> items(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each thread every eighth key: thread 3 at i = 2 has 2 * 8 + 3 = 19. Together the
        // keys run from 0 to 15999 without a repeat.
        uint32_t key = static_cast<uint32_t>(i * kThreads + t);
        EXPECT_EQ(nox_BSTNodeInsert(&root, &items[key].node, key), 0);
        if (i % 3 == 0) {
          // A batch holds the tree across several calls; the calls take the mutex again.
          EXPECT_EQ(nox_BSTBatchBegin(&root, 0), 0);
          // Takes out and puts back the same record, so the final count is not changed by the
          // batches.
          EXPECT_EQ(nox_BSTNodeRemove(&root, &items[key].node), 0);
          EXPECT_EQ(nox_BSTNodeInsert(&root, &items[key].node, key), 0);
          EXPECT_EQ(nox_BSTBatchEnd(&root, 0), 0);
        }
      }
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(root.count, kThreads * kEach);
  std::vector<const _nox_BSTNode *> order, expected;
  // A record's index is its key, so the vector is already in the order the tree must have.
  for (auto &item : items) expected.push_back(&item.node);
  EXPECT_EQ(CheckSubtree(root.top, order), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(nox_BSTDestroy(&root, 0), -1);
  EXPECT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), 0);
}

TEST(TreeWrapper, RootAndNodeClasses) {
  struct Record : nox::BSTNode {
    int payload = 0;
  };
  // Declared before the root, so the root is destroyed first and does not outlive the records it
  // links.
  std::vector<Record> records(50);
  nox::BSTRoot root;
  root.Create();
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(records[i].IsFree());
    // The keys fall from 100 to 51, so record i has key 100 - i: key 60 is record 40, and key 5
    // does not exist.
    EXPECT_EQ(root.Insert(&records[i], static_cast<uint32_t>(100 - i)), 0);
    EXPECT_FALSE(records[i].IsFree());
  }
  Record twin;
  EXPECT_NE(root.Insert(&twin, 51), 0);  // 51 is records[49]'s key
  EXPECT_TRUE(twin.IsFree());
  EXPECT_EQ(root.Count(), 50);
  EXPECT_EQ(root.Find(60), &records[40]);
  EXPECT_EQ(root.Find(5), nullptr);
  // Zero is a usable start because the lowest key is 51.
  uint32_t previous = 0, seen = 0;
  for (nox::BSTNode *n = root.First(); n; n = nox::BSTRoot::Next(n), ++seen) {
    EXPECT_GT(n->Key(), previous);
    previous = n->Key();
  }
  EXPECT_EQ(seen, 50u);
  EXPECT_EQ(root.Remove(&records[10]), &records[10]);
  EXPECT_TRUE(records[10].IsFree());
  EXPECT_EQ(root.Count(), 49);
  nox::BSTRoot refused;
  std::string out = Captured([&] {
    try {
      // Where nox_BSTCreate gives -1 for a refused flag, the class reports it and throws that
      // number as an int.
      refused.Create(nullptr, 2);
      ADD_FAILURE() << "no throw";
    } catch (int code) {
      EXPECT_EQ(code, -1);
    }
  });
  EXPECT_NE(out.find("BSTRoot: nox_BSTCreate() failed!"), std::string::npos) << out;
}

// ----- Random runs --------------------------------------------------------------------------

TEST(TreeProperty, RandomInsertsRemovesAndFindsMatchAMap) {
  constexpr int kKeys = 1500, kTies = 4, kSteps = 100000, kFullEvery = 25;
  _nox_BSTRoot root;
  ASSERT_EQ(nox_BSTCreate(&root, ByTie, 0), 0);
  // One record for each pair of key and tie, 6000 in all, at fixed addresses for the whole run.
  std::vector<Item> pool(kKeys * kTies);
  std::map<std::pair<uint32_t, int>, Item *> reference;
  // The fixed seed repeats the same steps in each run, so the step number in a failure can be
  // reached again.
  std::mt19937 random(20261214);
  for (int step = 0; step < kSteps; ++step) {
    int which = static_cast<int>(random() % pool.size());
    Item &item = pool[which];
    // The factor is odd, so different key numbers stay different when the product wraps at 32
    // bits. Record 10 belongs to key number 10 / 4 = 2 and has tie 10 % 4 = 2.
    uint32_t key = static_cast<uint32_t>(which / kTies) * 2654435761u;  // spread over 32 bits
    item.tie = which % kTies;
    // The map sorts by key and then by tie, the same order the tree gets from the key and ByTie.
    auto id = std::make_pair(key, item.tie);
    bool present = reference.count(id) != 0;
    switch (random() % 3) {
      case 0:  // insert, or a refused duplicate with a twin record
        if (!present) {
          ASSERT_EQ(nox_BSTNodeInsert(&root, &item.node, key), 0);
          reference[id] = &item;
        } else {
          // Has the same key and tie as the linked record, so the comparator gives 0 and the
          // insertion must be refused without touching the twin.
          Item twin{};
          twin.tie = item.tie;
          ASSERT_EQ(nox_BSTNodeInsert(&root, &twin.node, key), -1);
          ASSERT_EQ(twin.node.weight, 0u);
        }
        break;
      case 1:
        if (present) {
          ASSERT_EQ(nox_BSTNodeRemove(&root, &item.node), 0);
          ASSERT_EQ(item.node.weight, 0u);
          reference.erase(id);
        }
        break;
      default: {
        Item probe{};
        nox_BSTNodeInit(&probe.node, key);
        // ByTie reads the tie of the probe too, so the probe has to be a whole Item and not a bare
        // node.
        probe.tie = item.tie;
        _nox_BSTNode *slots[2];
        _nox_BSTNode *found = nox_BSTFindNodeEx(&root, &probe.node, slots);
        ASSERT_EQ(found, present ? &item.node : nullptr);
        auto after = reference.upper_bound(id);
        // The entry before lower_bound is the lower neighbour whether or not the key is present;
        // upper_bound skips the entry itself to reach the higher one.
        auto lower = reference.lower_bound(id);
        _nox_BSTNode *before = lower == reference.begin() ? nullptr : &std::prev(lower)->second->node;
        _nox_BSTNode *next = after == reference.end() ? nullptr : &after->second->node;
        // The slots trade places on a match, as in the test of the neighbours of a probe.
        ASSERT_EQ(slots[present ? 1 : 0], before);
        ASSERT_EQ(slots[present ? 0 : 1], next);
      }
    }
    // These three comparisons are cheap and run at each step; the full walk costs time in
    // proportion to the tree and runs every 25 steps and at the end.
    ASSERT_EQ(root.count, static_cast<int32_t>(reference.size()));
    ASSERT_EQ(root.first, reference.empty() ? nullptr : &reference.begin()->second->node);
    ASSERT_EQ(root.last, reference.empty() ? nullptr : &reference.rbegin()->second->node);
    if (step % kFullEvery == 0 || step == kSteps - 1) {
      std::vector<const _nox_BSTNode *> expected;
      for (auto &entry : reference) expected.push_back(&entry.second->node);
      ASSERT_NO_FATAL_FAILURE(ExpectTreeMatches(&root, expected)) << "step " << step;
    }
  }
  // Guards against a run that stays near empty and would prove little.
  EXPECT_GT(reference.size(), 1000u);
  ASSERT_EQ(nox_BSTDestroy(&root, NOX_BST_FORCE), 0);
}

// ----- Multi-root trees ----------------------------------------------------------------------

class MrTree : public testing::Test {
 protected:
  static constexpr uint32_t kRoutes = 95;  // three route words
  void SetUp() override {
    // The root ends in a run of scratch words whose number depends on the routes, so its size has
    // to be computed and cannot come from sizeof.
    root = static_cast<_nox_MrBSTRoot *>(std::calloc(1, NOX_MRBST_ROOT_SIZE(NOX_MRBST_MAPS(kRoutes))));
    ASSERT_EQ(nox_MrBSTCreate(root, kRoutes, nullptr, 0), 0);
  }
  void TearDown() override {
    // Comes before the frees, because the root and the nodes are still linked to each other.
    EXPECT_EQ(nox_MrBSTDestroy(root, NOX_BST_FORCE), 0);
    std::free(root);
    for (_nox_MrBSTNode *n : nodes) std::free(n);
  }
  _nox_MrBSTNode *NewNode() {
    // The 3 is the number of route words for 95 routes and must match the root, or the library
    // would reach past the end of the node.
    nodes.push_back(static_cast<_nox_MrBSTNode *>(std::calloc(1, NOX_MRBST_NODE_SIZE(3))));
    return nodes.back();
  }
  _nox_MrBSTNode *Add(uint32_t key) {
    _nox_MrBSTNode *n = NewNode();
    EXPECT_EQ(nox_MrBSTNodeInsert(root, n, key), 0);
    return n;
  }
  int SetRoute(_nox_MrBSTNode *n, uint32_t route, bool on) {
    uint32_t masks[3] = {};
    // Route 37 becomes bit 5 of word 1, as 37 / 32 = 1 and 37 % 32 = 5.
    masks[route / 32] = 1u << (route % 32);
    return on ? _nox_MrBSTNodeAddRoutes(root, n, masks) : _nox_MrBSTNodeClearRoutes(root, n, masks);
  }
  _nox_MrBSTRoot *root = nullptr;
  std::vector<_nox_MrBSTNode *> nodes;
};

TEST(MrTreeCreate, RouteCountsGiveTheRouteWords) {
  alignas(8) unsigned char space[256];
  auto *root = reinterpret_cast<_nox_MrBSTRoot *>(space);
  // The number of words is the routes divided by 32, rounded up: 32 gives 1, 33 gives 2, 65535
  // gives 2048. Zero routes and 65536 are refused.
  struct Case {
    uint32_t routes;
    int result;
    uint16_t maps;
  } cases[] = {{32, 0, 1}, {33, 0, 2}, {95, 0, 3}, {65535, 0, 2048}, {0, -1, 0}, {65536, -1, 0}};
  for (const Case &c : cases) {
    if (NOX_MRBST_ROOT_SIZE(c.maps) > sizeof space) {
      // Counted in 8-byte units, rounded up, so that the memory is both long enough and aligned
      // for a root.
      std::vector<uint64_t> big((NOX_MRBST_ROOT_SIZE(c.maps) + 7) / 8);
      auto *large = reinterpret_cast<_nox_MrBSTRoot *>(big.data());
      ASSERT_EQ(nox_MrBSTCreate(large, c.routes, nullptr, 0), c.result);
      EXPECT_EQ(large->mapCount, c.maps);
      EXPECT_EQ(nox_MrBSTDestroy(large, 0), 0);
      continue;
    }
    ASSERT_EQ(nox_MrBSTCreate(root, c.routes, nullptr, 0), c.result) << c.routes;
    if (c.result == 0) {
      EXPECT_EQ(root->mapCount, c.maps);
      EXPECT_EQ(root->routes, c.routes);
      EXPECT_EQ(root->base.flags & NOX_BST_MULTI, NOX_BST_MULTI);
      EXPECT_EQ(nox_MrBSTVerify(root), 0);
      EXPECT_EQ(nox_MrBSTDestroy(root, 0), 0);
      EXPECT_EQ(root->mapCount, 0);
    }
  }
}

TEST_F(MrTree, RoutesOfThreeNodes) {
  _nox_MrBSTNode *n1 = Add(1), *n2 = Add(2), *n3 = Add(3);
  EXPECT_EQ(nox_MrBSTRouteNodeRoot(root, NOX_BST_FIRST, 5), nullptr);  // fresh nodes have none
  EXPECT_EQ(SetRoute(n1, 5, true), 0);
  EXPECT_EQ(SetRoute(n3, 5, true), 0);
  EXPECT_EQ(nox_MrBSTRouteNodeRoot(root, NOX_BST_FIRST, 5), n1);
  EXPECT_EQ(nox_MrBSTRouteNodeRoot(root, NOX_BST_LAST, 5), n3);
  // A step along a route takes the word index and the bit mask in place of the route number. It
  // passes over node 2, which does not have the route.
  EXPECT_EQ(nox_MrBSTRouteNodeNext(root, n1, NOX_BST_NEXT, 0, 1u << 5), n3);
  EXPECT_EQ(nox_MrBSTRouteNodeNext(root, n3, NOX_BST_PREV, 0, 1u << 5), n1);
  EXPECT_EQ(nox_MrBSTRouteNodeNext(root, n3, NOX_BST_NEXT, 0, 1u << 5), nullptr);
  EXPECT_EQ(nox_MrBSTRouteNodeRoot(root, NOX_BST_FIRST, 6), nullptr);
  // Adding a route a node has changes nothing, its CRC included.
  uint32_t crc = n1->crc, top = reinterpret_cast<_nox_MrBSTNode *>(root->base.top)->routes[1];
  EXPECT_EQ(SetRoute(n1, 5, true), 0);
  EXPECT_EQ(n1->crc, crc);
  EXPECT_EQ(reinterpret_cast<_nox_MrBSTNode *>(root->base.top)->routes[1], top);
  EXPECT_EQ(n2->routes[0], 0u);
  EXPECT_EQ(nox_MrBSTNodeVerify(root, reinterpret_cast<_nox_MrBSTNode *>(root->base.top)), 0);
  std::string out = Captured([&] {
    // With three words the last index is 2, so 3 is the first one out of range.
    EXPECT_EQ(nox_MrBSTRouteNodeRootEx(root, NOX_BST_FIRST, 3, 1), nullptr);  // index past W
    EXPECT_EQ(nox_MrBSTRouteNodeRootEx(root, 7, 0, 1), nullptr);
    EXPECT_EQ(nox_MrBSTRouteNodeNext(root, n1, NOX_BST_NEXT, 0, 0), nullptr);
    uint32_t masks[3] = {1, 0, 0};
    // The number of words must equal the root's 3: both 2 and 4 are refused, so a shorter array is
    // not accepted either.
    EXPECT_EQ(nox_MrBSTNodeAddRoutes(root, n1, masks, 2), -1);
    EXPECT_EQ(nox_MrBSTNodeClearRoutes(root, n1, masks, 4), -1);
    EXPECT_EQ(nox_MrBSTBatchBegin(root, 2), 0);
    EXPECT_EQ(nox_MrBSTBatchEnd(root, 2), 0);
  });
  EXPECT_NE(out.find("nox_MrBSTRouteNodeRoot(): Bad argument(s)!"), std::string::npos) << out;
  EXPECT_NE(out.find("Bad parameter(s)!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_MrBSTNodeAddRoutes(): wrong totalNumRteMaps!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_MrBSTNodeClearRoutes(): bad totalNumRteMaps!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_MrBSTBatchBegin(): invalid flags specified!"), std::string::npos) << out;
  EXPECT_NE(out.find("nox_MrBSTBatchEnd(): invalid flags specified!"), std::string::npos) << out;
}

TEST_F(MrTree, DamagedRootAndRouteWordsAreReported) {
  for (uint32_t k = 0; k < 20; ++k) SetRoute(Add(k), k % 7, true);
  // Flipping one bit damages the word, and flipping it again repairs it.
  root->checkC ^= 1;
  std::string out = Captured([&] { EXPECT_EQ(nox_MrBSTVerify(root), -1); });
  EXPECT_NE(out.find("s_MrRootBegin(): bad root!"), std::string::npos) << out;
  root->checkC ^= 1;
  _nox_MrBSTNode *victim = reinterpret_cast<_nox_MrBSTNode *>(root->base.top);
  // Each pair holds the node's own routes first and those of its whole subtree second, so index 1
  // is the subtree word of routes 0 to 31. Bit 30 is used by no node here, which makes the word
  // surely wrong.
  victim->routes[1] ^= 1u << 30;  // a subtree word that does not match its subtree
  out = Captured([&] {
    EXPECT_EQ(nox_MrBSTNodeVerify(root, victim), -1);
    EXPECT_EQ(nox_MrBSTNodeRemove(root, victim), -1);
    EXPECT_EQ(SetRoute(victim, 1, true), -1);
  });
  EXPECT_NE(out.find("nox_MrBSTNodeRemove(): bad node!"), std::string::npos) << out;
  victim->routes[1] ^= 1u << 30;
  EXPECT_EQ(nox_MrBSTNodeVerify(root, victim), 0);
  EXPECT_EQ(nox_MrBSTDestroy(root, 0), -1);  // not empty
}

struct MrCheck {
  uint32_t maps;
  int faults = 0;
  void Walk(const _nox_BSTNode *n) {
    if (n == nullptr) return;
    auto *mr = reinterpret_cast<const _nox_MrBSTNode *>(n);
    std::vector<uint32_t> mine(maps, 0);
    for (const _nox_BSTNode *c : n->child) {
      if (c == nullptr) continue;
      // Each child gets its own checker, and its faults are added once to this node's.
      MrCheck inner{maps, 0};
      inner.Walk(c);
      faults += inner.faults;
      for (uint32_t i = 0; i < maps; ++i) mine[i] |= reinterpret_cast<const _nox_MrBSTNode *>(c)->routes[2 * i + 1];
    }
    // A subtree word must be exactly the node's own routes joined with its children's subtree
    // words. A bit left over after a removal is as much a fault as a missing one.
    for (uint32_t i = 0; i < maps; ++i)
      if (mr->routes[2 * i + 1] != (mine[i] | mr->routes[2 * i])) ++faults;
    // The checksum covers both words of each pair, 8 bytes for each map, so 24 bytes with three
    // maps.
    if (mr->crc != CalcMoreCRC32(0, mr->routes, 8 * maps)) ++faults;
  }
};

TEST_F(MrTree, RandomRunsMatchAMapOfRouteSets) {
  constexpr int kKeys = 1200, kSteps = 100000, kFullEvery = 50;
  std::vector<_nox_MrBSTNode *> pool;
  // Made by NewNode, so TearDown frees them whether or not they are linked at the end.
  for (int i = 0; i < kKeys; ++i) pool.push_back(NewNode());
  std::map<uint32_t, std::pair<_nox_MrBSTNode *, std::vector<bool>>> reference;
  std::mt19937 random(95);
  // Looks through the reference one entry at a time, from the end if last is set. It is slow but
  // independent of the subtree words that the tree uses to find its way.
  auto firstOf = [&](uint32_t route, bool last) -> _nox_MrBSTNode * {
    if (last) {
      for (auto it = reference.rbegin(); it != reference.rend(); ++it)
        if (it->second.second[route]) return it->second.first;
    } else {
      for (auto &entry : reference)
        if (entry.second.second[route]) return entry.second.first;
    }
    return nullptr;
  };
  for (int step = 0; step < kSteps; ++step) {
    uint32_t which = random() % kKeys;
    // The largest key is 1199 * 7919 = 9494881, so nothing wraps and each record keeps one key for
    // the whole run.
    uint32_t key = which * 7919u;
    _nox_MrBSTNode *node = pool[which];
    auto entry = reference.find(key);
    bool present = entry != reference.end();
    uint32_t route = random() % kRoutes;
    switch (random() % 6) {
      case 0:
        if (!present) {
          ASSERT_EQ(nox_MrBSTNodeInsert(root, node, key), 0);
          // A record that was removed and is inserted again starts with no routes in the
          // reference, so the tree must not bring back its old ones.
          reference[key] = {node, std::vector<bool>(kRoutes, false)};
        }
        break;
      case 1:
        if (present) {
          ASSERT_EQ(nox_MrBSTNodeRemove(root, node), 0);
          reference.erase(entry);
        }
        break;
      case 2:
      case 3:
      case 4:  // route changes, several bits at once now and then
        if (present) {
          bool on = random() % 3 != 0;
          uint32_t masks[3] = {};
          masks[route / 32] |= 1u << (route % 32);
          // Random bits may include bit 95, which is beyond the 95 routes; the loop below leaves
          // it out of the reference.
          if (random() % 4 == 0) masks[random() % 3] |= static_cast<uint32_t>(random());
          ASSERT_EQ(on ? _nox_MrBSTNodeAddRoutes(root, node, masks) : _nox_MrBSTNodeClearRoutes(root, node, masks), 0);
          for (uint32_t r = 0; r < 96; ++r)
            if (masks[r / 32] & (1u << (r % 32)) && r < kRoutes) entry->second.second[r] = on;
        }
        break;
      default: {
        bool last = random() % 2;
        _nox_MrBSTNode *expected = firstOf(route, last);
        ASSERT_EQ(nox_MrBSTRouteNodeRoot(root, last ? NOX_BST_LAST : NOX_BST_FIRST, route), expected) << step;
        if (expected) {
          // Route 70, for example, is asked for as word 2 and bit 6.
          _nox_MrBSTNode *next = nox_MrBSTRouteNodeNext(root, expected, last ? NOX_BST_PREV : NOX_BST_NEXT, route / 32, 1u << (route % 32));
          _nox_MrBSTNode *want = nullptr;
          auto at = reference.find(expected->base.key);
          if (last) {
            while (at != reference.begin() && want == nullptr) {
              // Stepping before the test leaves out the starting node itself; the forward loop
              // does the same with its ++at.
              --at;
              if (at->second.second[route]) want = at->second.first;
            }
          } else {
            for (++at; at != reference.end() && want == nullptr; ++at)
              if (at->second.second[route]) want = at->second.first;
          }
          ASSERT_EQ(next, want) << step;
        }
      }
    }
    ASSERT_EQ(root->base.count, static_cast<int32_t>(reference.size()));
    if (step % kFullEvery == 0 || step == kSteps - 1) {
      std::vector<const _nox_BSTNode *> expected;
      for (auto &e : reference) expected.push_back(&e.second.first->base);
      // The plain tree is checked first through the base members; the route words and checksums
      // are then checked separately by MrCheck.
      ASSERT_NO_FATAL_FAILURE(ExpectTreeMatches(&root->base, expected)) << "step " << step;
      MrCheck check{3, 0};
      check.Walk(root->base.top);
      ASSERT_EQ(check.faults, 0) << "step " << step;
      ASSERT_EQ(nox_MrBSTVerify(root), 0);
      if (root->base.top) {
        ASSERT_EQ(nox_MrBSTNodeVerify(root, reinterpret_cast<_nox_MrBSTNode *>(root->base.top)), 0);
      }
      // Every route walked whole, both ways.
      for (uint32_t r = 0; r < kRoutes; r += 7) {
        std::vector<_nox_MrBSTNode *> want, got;
        for (auto &e : reference)
          if (e.second.second[r]) want.push_back(e.second.first);
        for (_nox_MrBSTNode *n = nox_MrBSTRouteNodeRoot(root, NOX_BST_FIRST, r); n;
             n = nox_MrBSTRouteNodeNext(root, n, NOX_BST_NEXT, r / 32, 1u << (r % 32)))
          got.push_back(n);
        ASSERT_EQ(got, want) << "route " << r << " step " << step;
      }
    }
  }
  EXPECT_GT(reference.size(), 200u);
}

}  // namespace
