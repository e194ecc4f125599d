// Chains (singly linked, counted, doubly linked) with their damaged-link reports, and CRC-32
// against its check value and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nox_trees.h"

namespace {

// Runs the call and returns what it wrote to stderr. gtest allows one stderr capture at a time, so
// calls to this must not be nested.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// The chain functions receive bare node pointers and no offsets, so the links must stay at the
// start of the struct, next before prev.
struct Link {
  Link *next = nullptr;
  Link *prev = nullptr;
  int id = 0;
};

// Follows next until null, so an empty chain gives an empty list. A chain whose links form a loop
// would never end here.
std::vector<int> Ids(const void *first) {
  std::vector<int> ids;
  for (auto *n = static_cast<const Link *>(first); n; n = n->next) ids.push_back(n->id);
  return ids;
}

class Chain : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) nodes[i].id = i;
  }
  // Push adds at the head, so going from 4 down to 0 leaves the chain in the order 0, 1, 2, 3, 4.
  // A failed assertion leaves this helper but does not stop the test that called it.
  void PushAll(nox_SChain *chain) {
    for (int i = 4; i >= 0; --i) ASSERT_EQ(nox_SChainPush(chain, &nodes[i]), 0);
  }
  Link nodes[5];
};

TEST_F(Chain, RemovingTheOnlyNodeEmptiesTheChainAndMarksTheNode) {
  nox_SChain chain{nullptr};
  ASSERT_EQ(nox_SChainPush(&chain, &nodes[0]), 0);
  nox_SChainRemove(&chain, &nodes[0]);
  EXPECT_EQ(chain.first, nullptr);
  // A removed node carries this mark instead of null, because null is also what the last node of a
  // chain holds.
  EXPECT_EQ(static_cast<void *>(nodes[0].next), NOX_CHAIN_NO_LINK);
}

TEST_F(Chain, RemovingAMissingNodeOnlyReports) {
  nox_SChain chain{nullptr};
  PushAll(&chain);
  nox_SChainRemove(&chain, &nodes[2]);
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{0, 1, 3, 4}));
  Link stranger;
  std::string out = Captured([&] {
    nox_SChainRemove(&chain, &stranger);
    nox_SChainRemove(&chain, &nodes[2]);  // already out
  });
  EXPECT_NE(out.find("Node not found!"), std::string::npos) << out;
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{0, 1, 3, 4}));
  // A node that was not found is left as it was: its null link is not replaced by the mark.
  EXPECT_EQ(stranger.next, nullptr);
}

TEST_F(Chain, RemoveNodesByPredicate) {
  nox_SChain chain{nullptr};
  PushAll(&chain);
  auto none = [](void *, void *) { return 0; };
  auto odd = [](void *, void *node) { return static_cast<Link *>(node)->id % 2; };
  // Counts its calls through the context pointer, which shows that every remaining node is offered
  // exactly once.
  auto all = [](void *context, void *node) {
    ++*static_cast<int *>(context);
    static_cast<Link *>(node)->id = -1;  // the predicate may reuse the node
    return 1;
  };
  EXPECT_EQ(nox_SChainRemoveNodes(&chain, nullptr, none), 0);
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{0, 1, 2, 3, 4}));
  // The return value is the number of nodes removed, here 1 and 3.
  EXPECT_EQ(nox_SChainRemoveNodes(&chain, nullptr, odd), 2);
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{0, 2, 4}));
  int calls = 0;
  EXPECT_EQ(nox_SChainRemoveNodes(&chain, &calls, all), 3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(chain.first, nullptr);
}

TEST_F(Chain, PushAndInsertRefuseBadNodes) {
  nox_SChain chain{nullptr};
  ASSERT_EQ(nox_SChainPush(&chain, &nodes[0]), 0);
  ASSERT_EQ(nox_SChainInsertAfter(&chain, &nodes[0], &nodes[2]), 0);
  ASSERT_EQ(nox_SChainInsertAfter(&chain, &nodes[0], &nodes[1]), 0);
  // Inserting after null means inserting at the head. The chain grows as 0, then 0 2, then 0 1 2,
  // and now 3 0 1 2.
  ASSERT_EQ(nox_SChainInsertAfter(&chain, nullptr, &nodes[3]), 0);
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{3, 0, 1, 2}));
  std::string out = Captured([&] {
    EXPECT_EQ(nox_SChainPush(&chain, nullptr), -1);
    EXPECT_EQ(nox_SChainPush(&chain, NOX_CHAIN_NO_LINK), -1);
    EXPECT_EQ(nox_SChainPush(nullptr, &nodes[4]), -1);
    EXPECT_EQ(nox_SChainInsertAfter(&chain, NOX_CHAIN_NO_LINK, &nodes[4]), -1);
  });
  // One search covers the output of four calls, so it proves at least one report; the return
  // values above check the calls one by one.
  EXPECT_NE(out.find("Illegal NULL/bad node(s)!"), std::string::npos) << out;
  EXPECT_EQ(Ids(chain.first), (std::vector<int>{3, 0, 1, 2}));
}

TEST_F(Chain, CountedPop) {
  nox_CountedSChain chain{nullptr, 0};
  EXPECT_EQ(nox_CountedSChainPop(&chain), nullptr);
  // The chain is linked by hand here, so first and count must be set to agree with the two nodes.
  nodes[1].next = nullptr;
  nodes[0].next = &nodes[1];
  chain = {&nodes[0], 2};
  EXPECT_EQ(nox_CountedSChainPop(&chain), &nodes[0]);
  EXPECT_EQ(chain.count, 1);
  EXPECT_EQ(chain.first, &nodes[1]);
  EXPECT_EQ(static_cast<void *>(nodes[0].next), NOX_CHAIN_NO_LINK);
}

TEST_F(Chain, SChainClassReportsANonEmptyChainAtItsEnd) {
  std::string out = Captured([&] {
    // The chain is local to the lambda so that its destructor runs while stderr is still captured.
    nox::SChain chain;
    EXPECT_TRUE(chain.IsEmpty());
    chain.Push(&nodes[0]);
    EXPECT_FALSE(chain.IsEmpty());
  });
  EXPECT_NE(out.find("~SChain(): not empty!"), std::string::npos) << out;
  out = Captured([&] {
    nox::SChain chain;
    chain.Push(&nodes[1]);
    chain.Remove(&nodes[1]);
  });
  EXPECT_EQ(out, "");
}

TEST_F(Chain, DoublyLinkedList) {
  nox::DList list;
  list.Push(&nodes[2]);
  // Null again stands for the head, so 0 goes in front of 2, and the next line puts 1 between
  // them.
  list.InsertAfter(nullptr, &nodes[0]);
  list.InsertAfter(&nodes[0], &nodes[1]);
  list.InsertAfter(&nodes[2], &nodes[3]);  // after the last: it becomes the last
  EXPECT_EQ(Ids(list.Head()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.Tail(), &nodes[3]);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(nodes[0].prev, nullptr);
  EXPECT_EQ(nodes[3].prev, &nodes[2]);

  EXPECT_EQ(list.Remove(&nodes[3]), 0);  // the last: its predecessor becomes the last
  EXPECT_EQ(list.Tail(), &nodes[2]);
  EXPECT_EQ(nodes[2].next, nullptr);
  EXPECT_EQ(static_cast<void *>(nodes[3].next), NOX_CHAIN_NO_LINK);
  EXPECT_EQ(static_cast<void *>(nodes[3].prev), NOX_CHAIN_NO_LINK);
  EXPECT_EQ(list.Remove(&nodes[1]), 0);
  EXPECT_EQ(Ids(list.Head()), (std::vector<int>{0, 2}));
  // Taking 1 out of the middle joins its neighbours in both directions; Ids sees only the next
  // links, so prev is checked separately.
  EXPECT_EQ(nodes[2].prev, &nodes[0]);
  EXPECT_EQ(list.Count(), 2);

  EXPECT_EQ(list.Pop(), &nodes[0]);
  EXPECT_EQ(nodes[2].prev, nullptr);
  // Popping the last node has to clear both ends, or Tail would still point at a node that has
  // left the list.
  EXPECT_EQ(list.Pop(), &nodes[2]);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(Chain, DamagedListLinksAreReportedAndNothingChanges) {
  nox_DList list{nullptr, nullptr};
  // The C functions keep the count outside the list, so the caller passes the same counter to
  // every call.
  int32_t count = 0;
  std::string out = Captured([&] { EXPECT_EQ(nox_DListRemove(&list, &count, &nodes[0]), -1); });
  EXPECT_NE(out.find("Empty chain/list or node"), std::string::npos) << out;
  for (int i = 2; i >= 0; --i) nox_DListPush(&list, &count, &nodes[i]);
  ASSERT_EQ(count, 3);
  // One link of node 1 to overwrite, the wrong value for it, and the report expected. In the first
  // case prev names node 2, whose next is null rather than node 1; in the second, next names node
  // 0, whose prev is null.
  struct Case {
    Link **link;
    Link *value;
    const char *message;
  } cases[] = {
      {&nodes[1].prev, &nodes[2], "Previous node doesn't point to current node!"},
      {&nodes[1].next, &nodes[0], "Next node doesn't point to current node!"},
      {&nodes[1].prev, static_cast<Link *>(NOX_CHAIN_NO_LINK), "Previous node doesn't point to current node!"},
  };
  for (const Case &c : cases) {
    Link *saved = *c.link;
    *c.link = c.value;
    // The neighbours have to be checked before anything is written, since a refused removal must
    // leave links and count alone.
    out = Captured([&] { EXPECT_EQ(nox_DListRemove(&list, &count, &nodes[1]), -1); });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    *c.link = saved;
    // Walked only after the link is restored: with node 1 pointing back to node 0 the walk would
    // go round forever.
    EXPECT_EQ(Ids(list.first), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(count, 3);
  }
  out = Captured([&] { EXPECT_EQ(nox_DListRemove(&list, &count, nullptr), -1); });
  EXPECT_NE(out.find("Empty chain/list or node"), std::string::npos) << out;
}

// ----- CRC-32 --------------------------------------------------------------------------------

TEST(Crc32, CheckValueAndTable) {
  EXPECT_EQ(CalcMoreCRC32(0, "123456789", 9), 0xCBF43926u);
  const uint32_t *table = GetCRC32Table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  // Null data or a zero length returns the starting value unchanged, even when the other argument
  // is usable.
  EXPECT_EQ(CalcMoreCRC32(0x1234, nullptr, 5), 0x1234u);
  EXPECT_EQ(CalcMoreCRC32(0x1234, "x", 0), 0x1234u);
  // A result can be passed back in as the next starting value without any adjustment between the
  // pieces.
  EXPECT_EQ(CalcMoreCRC32(0, "abc", 3), CalcMoreCRC32(CalcMoreCRC32(0, "a", 1), "bc", 2));
  // The string form includes the terminating NUL, hence 4 bytes for "abc".
  EXPECT_EQ(CalcMoreStrCRC32(0, "abc"), CalcMoreCRC32(0, "abc", 4));
  EXPECT_EQ(CalcMoreStrCRC32(77, nullptr), 77u);
}

TEST(Crc32, MatchesZlibAndSplitsAnywhere) {
  // The fixed seed gives the same data and the same cuts on every run, so a failure can be
  // repeated.
  std::mt19937 random(32);
  // Must hold the greatest length plus the greatest offset, 65537 + 7 = 65544 bytes.
  std::vector<unsigned char> data(70000);
  for (auto &b : data) b = static_cast<unsigned char>(random());
  // Lengths and offsets around the sixteen-byte steps and the alignments.
  for (size_t length : {1u, 3u, 15u, 16u, 17u, 31u, 64u, 100u, 4096u, 65537u}) {
    for (size_t offset : {0u, 1u, 7u}) {
      const unsigned char *p = data.data() + offset;
      uint32_t whole = CalcMoreCRC32(0, p, length);
      ASSERT_EQ(whole, static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(length)))) << length << "+" << offset;
      // The remainder by length + 1 lets the cut fall at 0 or at length, so an empty first or
      // second part can occur too.
      size_t cut = random() % (length + 1);
      ASSERT_EQ(CalcMoreCRC32(CalcMoreCRC32(0, p, cut), p + cut, length - cut), whole) << length << " cut " << cut;
    }
  }
  // Continued from a value zlib made, and the other way round.
  uint32_t zlibFirst = static_cast<uint32_t>(crc32(0, data.data(), 1000));
  // 1000 bytes summed by zlib and the next 5000 summed here must equal zlib's value over all 6000.
  EXPECT_EQ(CalcMoreCRC32(zlibFirst, data.data() + 1000, 5000), static_cast<uint32_t>(crc32(0, data.data(), 6000)));
}

}  // namespace
