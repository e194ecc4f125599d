// The buddy heap: superblocks and their pieces, splits and merges, release of whole superblocks,
// and blocks whose first words hold whatever a caller writes there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nox_darozu.h"

namespace {

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A buddy heap record and an aligned arena for its superblocks.
struct Fixture {
  explicit Fixture(int maxOrder, size_t arenaSize = 1 << 16)
      : record(static_cast<nox_BuddyHeap_t *>(calloc(1, NOX_BUDDY_HEAP_SIZE(maxOrder < 4 ? 4 : maxOrder)))),
        arena(static_cast<unsigned char *>(aligned_alloc(1 << 12, arenaSize))) {
    nox_BuddyHeapInit(record, maxOrder);
  }
  ~Fixture() {
    free(record);
    free(arena);
  }
  nox_BuddyHeap_t *record;
  unsigned char *arena;
};

// The free blocks of each order, by walking the lists.
std::vector<std::set<uintptr_t>> Lists(nox_BuddyHeap_t *h) {
  std::vector<std::set<uintptr_t>> out(h->maxOrder + 1);
  for (uint32_t k = 3; k <= h->maxOrder; ++k) {
    uintptr_t head = reinterpret_cast<uintptr_t>(&h->lists[k - 3]);
    uintptr_t p = h->lists[k - 3].next ? reinterpret_cast<uintptr_t>(h->lists[k - 3].next) & ~uintptr_t(7) : 0;
    while (p != 0 && p != head) {
      out[k].insert(p);
      p = *reinterpret_cast<uintptr_t *>(p) & ~uintptr_t(7);
    }
  }
  return out;
}

// Every listed block is marked free in its superblock's bits and nothing else is.
void ExpectListsMatchBits(nox_BuddyHeap_t *h) {
  auto lists = Lists(h);
  std::set<uintptr_t> listed;
  for (auto &l : lists) listed.insert(l.begin(), l.end());
  std::set<uintptr_t> marked;
  nox_BagEnumerate(
      &h->supers,
      [](nox_BagNode_t *node, void *context) {
        auto *s = reinterpret_cast<nox_BuddySuper_t *>(node);
        auto *marked = static_cast<std::set<uintptr_t> *>(context);
        for (uintptr_t a = s->base; a < s->end; a += 1u << NOX_BUDDY_MIN_ORDER) {
          size_t u = (a - s->base) >> NOX_BUDDY_MIN_ORDER;
          if ((s->freeBits[u / 64] >> (u % 64)) & 1) marked->insert(a);
        }
        return 1;
      },
      &marked);
  EXPECT_EQ(listed, marked);
}

TEST(BuddyHeap, SuperblocksAndTheirPieces) {
  Fixture f(7);
  const uint32_t piece = 1u << 7;
  // One and a half pieces: one piece, the rest keeps the superblock's bits.
  void *end = nox_BuddyHeapAddSuperBlock(f.record, f.arena, piece + piece / 2);
  EXPECT_EQ(end, f.arena + piece);
  EXPECT_EQ(Lists(f.record)[7].size(), 1u);
  // Four pieces exactly: the bits take the last one.
  end = nox_BuddyHeapAddSuperBlock(f.record, f.arena + 1024, 4 * piece);
  EXPECT_EQ(end, f.arena + 1024 + 3 * piece);
  EXPECT_EQ(Lists(f.record)[7].size(), 4u);
  // The last piece added is listed first.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(nox_BuddyHeapAlloc(f.record, 7)), reinterpret_cast<uintptr_t>(f.arena + 1024 + 2 * piece));
  std::string out = Captured([&] { EXPECT_EQ(nox_BuddyHeapAddSuperBlock(f.record, f.arena + 2048 + 8, 4 * piece), nullptr); });
  EXPECT_TRUE(Has(out, "misaligned superblock")) << out;
  out = Captured([&] { EXPECT_EQ(nox_BuddyHeapAddSuperBlock(f.record, f.arena + 4096, piece - 1), nullptr); });
  EXPECT_TRUE(Has(out, "superblock is too small")) << out;
  out = Captured([&] { EXPECT_EQ(nox_BuddyHeapAlloc(f.record, 8), nullptr); });
  EXPECT_TRUE(Has(out, "FATAL: ")) << out;
  EXPECT_TRUE(Has(out, "buddy")) << out;
  ExpectListsMatchBits(f.record);
  out = Captured([] {
    alignas(16) unsigned char room[NOX_BUDDY_HEAP_SIZE(4)];
    nox_BuddyHeapInit(reinterpret_cast<nox_BuddyHeap_t *>(room), 2);
  });
  EXPECT_TRUE(Has(out, "maximum is too small")) << out;
}

// Order 4 (the smallest here) taken from one order-6 piece leaves one free block each of orders
// 4 and 5; freeing it merges all back. Order 3 is served as order 4.
TEST(BuddyHeap, SplitsAndMerges) {
  Fixture f(6);
  ASSERT_NE(nox_BuddyHeapAddSuperBlock(f.record, f.arena, 64 + NOX_BUDDY_SUPER_SIZE(64)), nullptr);
  for (int order : {4, 3}) {
    void *b = nox_BuddyHeapAlloc(f.record, order);
    ASSERT_EQ(b, f.arena);
    auto lists = Lists(f.record);
    EXPECT_EQ(lists[4], (std::set<uintptr_t>{reinterpret_cast<uintptr_t>(f.arena) + 16}));
    EXPECT_EQ(lists[5], (std::set<uintptr_t>{reinterpret_cast<uintptr_t>(f.arena) + 32}));
    EXPECT_TRUE(lists[6].empty());
    ExpectListsMatchBits(f.record);
    nox_BuddyHeapFree(f.record, b, order);
    lists = Lists(f.record);
    EXPECT_TRUE(lists[4].empty() && lists[5].empty());
    EXPECT_EQ(lists[6].size(), 1u);
    ExpectListsMatchBits(f.record);
  }
  // A double free and a foreign block are refused.
  void *b = nox_BuddyHeapAlloc(f.record, 5);
  nox_BuddyHeapFree(f.record, b, 5);
  EXPECT_TRUE(Has(Captured([&] { nox_BuddyHeapFree(f.record, b, 5); }), "block is already free"));
  int outside[8];
  EXPECT_TRUE(Has(Captured([&] { nox_BuddyHeapFree(f.record, outside, 4); }), "block is not in this heap"));
  EXPECT_EQ(Lists(f.record)[6].size(), 1u);
}

TEST(BuddyHeap, ReleaseOnlyWhenWhole) {
  Fixture f(6);
  const uint32_t size = 4 * 64 + NOX_BUDDY_SUPER_SIZE(4 * 64);
  ASSERT_NE(nox_BuddyHeapAddSuperBlock(f.record, f.arena, size), nullptr);
  void *a = nox_BuddyHeapAlloc(f.record, 4);
  void *b = nox_BuddyHeapAlloc(f.record, 6);
  EXPECT_EQ(nox_BuddyHeapReleaseSuperBlock(f.record, f.arena, size), 0);
  nox_BuddyHeapFree(f.record, a, 4);
  EXPECT_EQ(nox_BuddyHeapReleaseSuperBlock(f.record, f.arena, size), 0);
  nox_BuddyHeapFree(f.record, b, 6);
  EXPECT_EQ(nox_BuddyHeapReleaseSuperBlock(f.record, f.arena, size), 1);
  EXPECT_EQ(nox_BuddyHeapAlloc(f.record, 4), nullptr);
  EXPECT_EQ(f.record->supers.count, 0u);
}

// Blocks in use whose first words hold every mark a free block could carry (and addresses of
// lists and of free blocks) are never taken for free: freeing their buddies merges nothing into
// them, and what they hold stays.
TEST(BuddyHeap, FirstWordsNeverLookFree) {
  Fixture f(8);
  const uint32_t size = 8 * 256 + NOX_BUDDY_SUPER_SIZE(8 * 256);
  ASSERT_NE(nox_BuddyHeapAddSuperBlock(f.record, f.arena, size), nullptr);
  std::vector<uintptr_t *> blocks;
  for (void *b; (b = nox_BuddyHeapAlloc(f.record, 4)) != nullptr;) blocks.push_back(static_cast<uintptr_t *>(b));
  ASSERT_EQ(blocks.size(), 8u * 256 / 16);
  std::vector<uintptr_t> patterns = {0, 1, 2, 3, 5, 7, ~uintptr_t(0), ~uintptr_t(0) - 1,
                                     (reinterpret_cast<uintptr_t>(f.record->lists) + sizeof(nox_BuddyList_t)) | 3,
                                     (reinterpret_cast<uintptr_t>(f.record->lists) + sizeof(nox_BuddyList_t)) | 1};
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i][0] = i % 2 ? patterns[(i / 2) % patterns.size()] : 0;
    blocks[i][1] = i % 2 ? ~blocks[i][0] : 0;
    if (i % 2 && i % 6 == 1) blocks[i][0] = reinterpret_cast<uintptr_t>(blocks[i - 1]) | 3;
  }
  for (size_t i = 0; i < blocks.size(); i += 2) nox_BuddyHeapFree(f.record, blocks[i], 4);
  ExpectListsMatchBits(f.record);
  auto lists = Lists(f.record);
  EXPECT_EQ(lists[4].size(), blocks.size() / 2);
  for (int k = 5; k <= 8; ++k) EXPECT_TRUE(lists[k].empty()) << k;
  for (size_t i = 1; i < blocks.size(); i += 2) {
    uintptr_t expected = (i % 6 == 1) ? reinterpret_cast<uintptr_t>(blocks[i - 1]) | 3 : patterns[(i / 2) % patterns.size()];
    ASSERT_EQ(blocks[i][0], expected) << i;
  }
  // Reallocation gives back exactly the freed ones.
  std::set<uintptr_t> again;
  for (void *b; (b = nox_BuddyHeapAlloc(f.record, 4)) != nullptr;) again.insert(reinterpret_cast<uintptr_t>(b));
  std::set<uintptr_t> freed;
  for (size_t i = 0; i < blocks.size(); i += 2) freed.insert(reinterpret_cast<uintptr_t>(blocks[i]));
  EXPECT_EQ(again, freed);
}

// A block freed with a larger order than it was taken with, over a range that holds a free block
// (at its start, at the end of its first bitmap word, past it, at the range's last unit): the free
// is refused, and every block then freed with its own order merges the piece back whole. One
// piece of the largest order, cut into blocks of the smallest, of which those at `freed` are free.
TEST(BuddyHeap, OversizedFreeOverAFreeBlockRefused) {
  struct Case {
    int maxOrder;
    std::vector<uint32_t> freed;  // offsets in the piece
    uint32_t at;
    int order;
  } cases[] = {
      {6, {16}, 0, 5},     {6, {16}, 0, 6},        {6, {48}, 0, 6},         {6, {48}, 32, 5},
      {10, {1008}, 0, 10}, {10, {512}, 0, 10},     {12, {1008}, 0, 12},     {12, {1024}, 0, 12},
      {12, {4080}, 0, 12}, {12, {4080}, 2048, 11}, {12, {16, 2048}, 0, 11}, {12, {3072}, 2048, 11},
  };
  for (const Case &c : cases) {
    std::string name = "order " + std::to_string(c.order) + " at " + std::to_string(c.at) + " over";
    for (uint32_t offset : c.freed) name += " " + std::to_string(offset);
    Fixture f(c.maxOrder);
    const uint32_t piece = 1u << c.maxOrder;
    ASSERT_NE(nox_BuddyHeapAddSuperBlock(f.record, f.arena, piece + NOX_BUDDY_SUPER_SIZE(piece)), nullptr);
    for (uint32_t offset = 0; offset < piece; offset += 16)
      ASSERT_EQ(nox_BuddyHeapAlloc(f.record, 4), f.arena + offset) << name;
    for (uint32_t offset : c.freed) nox_BuddyHeapFree(f.record, f.arena + offset, 4);
    std::string out = Captured([&] { nox_BuddyHeapFree(f.record, f.arena + c.at, c.order); });
    EXPECT_TRUE(Has(out, "block is already free")) << name << ": " << out;
    ExpectListsMatchBits(f.record);
    std::set<uint32_t> free(c.freed.begin(), c.freed.end());
    for (uint32_t offset = 0; offset < piece; offset += 16)
      if (free.count(offset) == 0) nox_BuddyHeapFree(f.record, f.arena + offset, 4);
    auto lists = Lists(f.record);
    for (int k = 4; k < c.maxOrder; ++k) EXPECT_TRUE(lists[k].empty()) << name << ", order " << k;
    EXPECT_EQ(lists[c.maxOrder].size(), 1u) << name;
    EXPECT_EQ(nox_BuddyHeapReleaseSuperBlock(f.record, f.arena, piece + NOX_BUDDY_SUPER_SIZE(piece)), 1) << name;
  }
}

}  // namespace
