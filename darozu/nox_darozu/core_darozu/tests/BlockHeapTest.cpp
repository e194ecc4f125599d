// Block heaps: the sizes chosen at creation, raw blocks across superblocks and the cache,
// entries and their containers (the held empty one), singly and doubly linked block chains,
// destruction (refused, forced, deferred, stale), and a fixed-seed property run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nox_darozu.h"

namespace {

// Gives what the call wrote to stderr. GoogleTest allows one stderr capture at a time, so these
// calls must not be nested.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

constexpr uint32_t kSH = NOX_BLOCKHEAP_SUPER_HDR_SIZE;
constexpr uint32_t kMin = NOX_BLOCKHEAP_MIN_BLOCK_SIZE;
// Block sizes the heap derives itself are rounded down to a multiple of this.
constexpr uint32_t kWord = sizeof(void *);

// The operations a heap hands out.
struct Ops {
  // The query returns each operation as an integer under the numbers 2 to 8, so every cast has to
  // match its number. The heap is not remembered here and must be passed again with each call.
  explicit Ops(nox_BlockHeap_t *h)
      : allocRaw(reinterpret_cast<nox_BlockHeapAllocRawBlock_t>(nox_BlockHeapQuery(h, 2))),
        freeRaw(reinterpret_cast<nox_BlockHeapFreeRawBlock_t>(nox_BlockHeapQuery(h, 3))),
        allocEntry(reinterpret_cast<nox_BlockHeapAllocEntry_t>(nox_BlockHeapQuery(h, 4))),
        freeEntry(reinterpret_cast<nox_BlockHeapFreeEntry_t>(nox_BlockHeapQuery(h, 5))),
        allocDataEntry(reinterpret_cast<nox_BlockHeapAllocDataEntry_t>(nox_BlockHeapQuery(h, 6))),
        consumeS(reinterpret_cast<nox_BlockHeapConsumeFirstSBlk_t>(nox_BlockHeapQuery(h, 7))),
        consumeD(reinterpret_cast<nox_BlockHeapConsumeFirstDBlk_t>(nox_BlockHeapQuery(h, 8))) {}
  nox_BlockHeapAllocRawBlock_t allocRaw;
  nox_BlockHeapFreeRawBlock_t freeRaw;
  nox_BlockHeapAllocEntry_t allocEntry;
  nox_BlockHeapFreeEntry_t freeEntry;
  nox_BlockHeapAllocDataEntry_t allocDataEntry;
  nox_BlockHeapConsumeFirstSBlk_t consumeS;
  nox_BlockHeapConsumeFirstDBlk_t consumeD;
};

// The arguments are ordered by how often the tests need them, unlike the structure, where the
// maximum precedes the cache count and the flags. A size of 0 leaves the choice to the heap.
nox_BlockHeap_t *Create(uint32_t block, uint32_t super, uint32_t flags = 0, int32_t cache = 0, uint32_t max = 0,
                        const nox_MemMgt_t *memMgt = nullptr) {
  nox_BlockHeapParams_t p{memMgt, block, super, max, cache, flags, 0};
  return nox_BlockHeapCreate(&p);
}

// With no block size given, the superblock less its header is divided evenly: by four for 5000
// bytes, by two for 1000, then rounded down to the pointer size. With no superblock size, it is
// fitted around the block size.
TEST(BlockHeap, CreateSizes) {
  struct Case {
    uint32_t block, super;
    uint32_t expectBlock, expectSuper;
  } cases[] = {
      {0, 4096 + kSH, 1024, 4096 + kSH},
      {0, 5000, (1024 + (5000 - kSH - 4096) / 4) & ~(kWord - 1), 5000},
      {0, 1000, ((1000 - kSH) / 2) & ~(kWord - 1), 1000},
      {200, 0, 200, 4096},  // room 4096 - header, 20 blocks, little left over
      {0, 0, 1024, 4096 + kSH},
      {kMin, 0, kMin, 4096},
      {1016, 0, 1016, 4064 + kSH},  // 4 blocks, room above the 4096-byte minimum
      {904, 0, 904, 5 * 904 + kSH},  // 4 blocks would leave too much of 4096 - header unused
  };
  for (const Case &c : cases) {
    nox_BlockHeap_t *h = Create(c.block, c.super);
    ASSERT_NE(h, nullptr) << c.block << "/" << c.super;
    // Number 11 gives the block size really used and 12 the superblock size. Both are compared
    // because either may have been chosen by the heap.
    EXPECT_EQ(nox_BlockHeapQuery(h, 11), c.expectBlock) << c.block << "/" << c.super;
    EXPECT_EQ(nox_BlockHeapQuery(h, 12), c.expectSuper) << c.block << "/" << c.super;
    // No maximum was asked for, which reads back as all bits set and not as 0.
    EXPECT_EQ(nox_BlockHeapQuery(h, 13), 0xFFFFFFFFu);
    EXPECT_EQ(nox_BlockHeapQuery(h, 14), 1u);
    EXPECT_EQ(nox_BlockHeapQuery(h, 0), 1u);
    EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
  }
  // The entry test below relies on this: with the smallest block, eight entries fill exactly two
  // containers.
  EXPECT_EQ(NOX_BLOCKHEAP_ENTRIES_PER_CONTAINER(kMin), 4u);
}

TEST(BlockHeap, CreateRefusalsAndWarnings) {
  // Separates refusals, which give no heap, from warnings, where the heap is made all the same.
  // The 20% case allows two and a half superblocks: the half can't be used, and 0.5 of 2.5 is a
  // fifth of the maximum.
  struct Case {
    nox_BlockHeapParams_t params;
    bool made;
    const char *text;
  } cases[] = {
      {{nullptr, kMin - 1, 0, 0, 0, 0, 0}, false, "nox_BlockHeapCreate(): blockSize8 too small!"},
      {{nullptr, 1024, 1024 + kSH - 1, 0, 0, 0, 0}, false, "nox_BlockHeapCreate(): allocBlkSize8 too small!"},
      {{nullptr, 0, 0, 0, 0x10000, 0, 0}, false, "nox_BlockHeapCreate(): maxAllocCacheCount too large!"},
      {{nullptr, 0, 0, 0, 0, 2, 0}, false, "nox_BlockHeapCreate(): invalid flags specified!"},
      {{nullptr, 0, 0, 100, 0, 0, 0}, false, "nox_BlockHeapCreate(): maxHeapSize8 too small!"},
      {{nullptr, 0, 0, 2 * (4096 + kSH) + (4096 + kSH) / 2, 0, 0, 0}, true, "20% of maxHeapSize8="},
      {{nullptr, 1024 * 128 + 8, 0, 0, 0, 0, 0}, true, "blockSize8 may be excessive?"},
      {{nullptr, 0, 1024 * 512 + 8, 0, 0, 0, 0}, true, "allocBlkSize8 may be excessive?"},
      {{nullptr, 0, 0, 0, 100, 0, 0}, true, "maxAllocCacheCount may be excessive?"},
  };
  for (const Case &c : cases) {
    nox_BlockHeap_t *h = nullptr;
    std::string out = Captured([&] { h = nox_BlockHeapCreate(&c.params); });
    EXPECT_EQ(h != nullptr, c.made) << c.text;
    EXPECT_TRUE(Has(out, c.text)) << c.text << ": " << out;
    if (h != nullptr) {
      EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
    }
  }
  // A memory interface with neither function is refused at creation, before anything could be
  // allocated through it.
  nox_MemMgt_t broken = {nullptr, nullptr};
  std::string out = Captured([&] { EXPECT_EQ(Create(0, 0, 0, 0, 0, &broken), nullptr); });
  EXPECT_TRUE(Has(out, "nox_BlockHeapCreate(): bad memMgt specified!")) << out;
  // Room for exactly two superblocks, so nothing of the maximum is wasted, and the limit is kept
  // as given.
  nox_BlockHeap_t *h = Create(0, 0, 0, 0, 2 * (4096 + kSH), nullptr);
  EXPECT_EQ(nox_BlockHeapQuery(h, 13), 2u * (4096 + kSH));
  // An unknown number is reported and answered with a marker value, so a caller must not take
  // every result for a real one.
  out = Captured([&] { EXPECT_EQ(nox_BlockHeapQuery(h, 19), 0x0BADC0DEu); });
  EXPECT_TRUE(Has(out, "nox_BlockHeapQuery(): BAD QUERY PARAM!")) << out;
  // Gives back the value it replaces: first the 0 from creation, then 42. The current value is
  // read with number 1.
  EXPECT_EQ(nox_BlockHeapSetRefCon(h, 42), 0u);
  EXPECT_EQ(nox_BlockHeapSetRefCon(h, 43), 42u);
  EXPECT_EQ(nox_BlockHeapQuery(h, 1), 43u);
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
}

TEST(BlockHeap, RawBlocksSuperblocksAndCache) {
  // Four blocks to a superblock, at most three superblocks and one kept in the cache, so exactly
  // 12 blocks can be out at once.
  nox_BlockHeap_t *h = Create(256, 4 * 256 + kSH, 0, 1, 3 * (4 * 256 + kSH));
  ASSERT_NE(h, nullptr);
  Ops ops(h);
  const uint32_t super = 4 * 256 + kSH;
  std::vector<unsigned char *> blocks;
  for (int i = 0; i < 12; ++i) {
    auto *b = static_cast<unsigned char *>(ops.allocRaw(h));
    ASSERT_NE(b, nullptr) << i;
    // Each block is filled to its last byte with its own number. The check before freeing then
    // shows any overlap, or any header written into a block.
    memset(b, i, 256);
    blocks.push_back(b);
  }
  // Number 15 counts the bytes of all superblocks, 16 the free ones among them, and 17 the
  // difference. With every block out, headers included, 17 equals 15.
  EXPECT_EQ(nox_BlockHeapQuery(h, 15), 3u * super);
  EXPECT_EQ(nox_BlockHeapQuery(h, 16), 0u);
  EXPECT_EQ(nox_BlockHeapQuery(h, 17), 3u * super);
  // The thirteenth block would need a fourth superblock, which is over the maximum, so the heap
  // reports it and gives null.
  std::string out = Captured([&] { EXPECT_EQ(ops.allocRaw(h), nullptr); });
  EXPECT_TRUE(Has(out, "maximum heap size encountered.")) << out;
  // A pointer 8 bytes into a block is refused without freeing that block; the loop below can still
  // free it properly.
  out = Captured([&] { EXPECT_EQ(ops.freeRaw(h, blocks[0] + 8), -1); });
  EXPECT_TRUE(Has(out, "rawBlkPtr not start-of-block pointer!")) << out;
  int outside = 0;
  // An address in no superblock is refused too, whereas null is accepted and does nothing.
  EXPECT_EQ(ops.freeRaw(h, &outside), -1);
  EXPECT_EQ(ops.freeRaw(h, nullptr), 0);
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 256; ++k) ASSERT_EQ(blocks[i][k], i);
    ASSERT_EQ(ops.freeRaw(h, blocks[i]), 0);
  }
  // Every superblock emptied: one stays cached, the others went back.
  EXPECT_EQ(nox_BlockHeapQuery(h, 15), 1u * super);
  EXPECT_EQ(nox_BlockHeapQuery(h, 16), super - kSH);
  EXPECT_EQ(nox_BlockHeapQuery(h, 17), kSH);
  EXPECT_NE(ops.allocRaw(h), nullptr);  // from the cached superblock
  EXPECT_EQ(nox_BlockHeapQuery(h, 15), 1u * super);
  // One block is still out, so the destruction has to be forced with flag 1.
  EXPECT_EQ(nox_BlockHeapDestroy(h, 1), 0);
}

TEST(BlockHeap, EntriesAndTheHeldContainer) {
  nox_BlockHeap_t *h = Create(kMin, 0);  // four entries per container
  Ops ops(h);
  const uint32_t block = kMin;
  std::vector<nox_BlockEntry_t *> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(ops.allocEntry(h, nullptr, nullptr, i));
  for (auto *e : entries) ASSERT_NE(e, nullptr);
  EXPECT_EQ(entries[1], entries[0] + 1);  // address order inside a container
  // Taken with both containers full, so the later growth comes only from emptied containers, one
  // block for each.
  uintptr_t freeBefore = nox_BlockHeapQuery(h, 16);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(ops.freeEntry(h, entries[i]), 0);
  // The first container emptied is held, and counts as free.
  EXPECT_EQ(nox_BlockHeapQuery(h, 16), freeBefore + block);
  for (int i = 4; i < 8; ++i) ASSERT_EQ(ops.freeEntry(h, entries[i]), 0);
  // The second goes back to the superblock's raw blocks.
  EXPECT_EQ(nox_BlockHeapQuery(h, 16), freeBefore + 2 * block);
  // The held container serves the next entry.
  nox_BlockEntry_t *again = ops.allocEntry(h, nullptr, nullptr, 9);
  // Both ends of the first container are accepted, the entry freed first and the one freed last,
  // since the order in which freed entries are reused is not part of the contract.
  EXPECT_TRUE(again == entries[0] || again == entries[3]) << "held container reused";
  nox_BlockEntry_t linked{};
  // An entry must be unlinked and without data before it is freed. Otherwise freeing it would
  // leave a chain pointing at a reused entry, or lose track of the block it carries.
  again->link1 = &linked;
  std::string out = Captured([&] { EXPECT_EQ(ops.freeEntry(h, again), -1); });
  EXPECT_TRUE(Has(out, "attempt to free an entry chained to another block entry!")) << out;
  again->link1 = nullptr;
  again->blkData = &linked;
  out = Captured([&] { EXPECT_EQ(ops.freeEntry(h, again), -1); });
  EXPECT_TRUE(Has(out, "attempt to free an entry with associated blkData!")) << out;
  again->blkData = nullptr;
  // A zeroed raw block is no container of entries.
  auto *raw = static_cast<unsigned char *>(ops.allocRaw(h));
  // Zeroing removes whatever the block held before, so the heap has to recognise from the contents
  // that the address inside it belongs to no container.
  memset(raw, 0, block);
  out = Captured([&] { EXPECT_EQ(ops.freeEntry(h, reinterpret_cast<nox_BlockEntry_t *>(raw + 32)), -1); });
  EXPECT_TRUE(Has(out, "s_GetBlkEntryContainer(): expected full entries blk!")) << out;
  EXPECT_TRUE(Has(out, "nox_BlockHeapFreeEntry(): bad entry!")) << out;
  // The raw block must go back as well, or the unforced destruction at the end would be refused.
  EXPECT_EQ(ops.freeRaw(h, raw), 0);
  EXPECT_EQ(ops.freeEntry(h, again), 0);
  EXPECT_EQ(ops.freeEntry(h, nullptr), 0);
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
}

TEST(BlockHeap, SinglyLinkedChain) {
  nox_BlockHeap_t *h = Create(0, 0);
  Ops ops(h);
  // Number 9 tells the kind of chain the heap was made for: 0 for singly linked, 1 for doubly
  // linked.
  EXPECT_EQ(nox_BlockHeapQuery(h, 9), 0u);
  // A chain built by appending after its last node, each with a block of its own.
  nox_BlockEntry_t *first = ops.allocDataEntry(h, nullptr);
  ASSERT_NE(first, nullptr);
  // The entry's value holds the size of the block attached to it, here the default of 1024.
  EXPECT_EQ(first->value, 1024u);
  nox_BlockEntry_t *last = first;
  for (int i = 1; i < 10; ++i) {
    // On a singly linked heap the second argument is the node to append after, and its link1 is
    // set to the new entry. Passing the last one each time keeps the chain in order.
    last = ops.allocDataEntry(h, last);
    ASSERT_NE(last, nullptr);
    memset(last->blkData, i, 1024);
  }
  // An address with all bits set stands for a bad node. It is refused, and the count of 10 below
  // shows that the chain was left as it was.
  std::string out = Captured([&] { EXPECT_EQ(ops.allocEntry(h, reinterpret_cast<void *>(~uintptr_t(0)), nullptr, 0), nullptr); });
  EXPECT_TRUE(Has(out, "Illegal NULL/bad node(s)!")) << out;
  int n = 0;
  for (nox_BlockEntry_t *e = first; e != nullptr; e = e->link1) ++n;
  EXPECT_EQ(n, 10);
  nox_BlockDChain_t chain{};
  // The operation for doubly linked chains refuses this heap, even with an empty chain.
  out = Captured([&] { EXPECT_EQ(ops.consumeD(h, &chain), nullptr); });
  EXPECT_TRUE(Has(out, "block-heap not inited for DBlks!")) << out;
  // Each call frees the first entry together with its block and gives the next one, so the old
  // pointer must not be used again. Null ends the loop.
  nox_BlockEntry_t *e = first;
  while (e != nullptr) e = ops.consumeS(h, e);
  // Only the headers of the superblock holding the held container and of the cached one.
  EXPECT_EQ(nox_BlockHeapQuery(h, 15), 2 * nox_BlockHeapQuery(h, 12));
  EXPECT_EQ(nox_BlockHeapQuery(h, 17), 2 * kSH);
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
}

TEST(BlockHeap, DoublyLinkedChain) {
  nox_BlockHeap_t *h = Create(0, 0, nox_BLOCKHEAP_DBLK);
  Ops ops(h);
  EXPECT_EQ(nox_BlockHeapQuery(h, 9), 1u);
  // Has to begin zeroed: an empty chain is one with neither head nor tail. On this kind of heap
  // the chain itself is passed, and the heap updates both ends.
  nox_BlockDChain_t chain{};
  std::vector<nox_BlockEntry_t *> made;
  for (int i = 0; i < 50; ++i) made.push_back(ops.allocDataEntry(h, &chain));
  EXPECT_EQ(chain.head, made.front());
  EXPECT_EQ(chain.tail, made.back());
  // link2 is the backward link, which is what distinguishes these entries from those of a singly
  // linked heap.
  EXPECT_EQ(made[1]->link2, made[0]);
  std::string out = Captured([&] { EXPECT_EQ(ops.consumeS(h, made[0]), nullptr); });
  EXPECT_TRUE(Has(out, "block-heap not inited for SBlks!")) << out;
  out = Captured([&] { EXPECT_EQ(ops.consumeD(h, nullptr), nullptr); });
  EXPECT_TRUE(Has(out, "dChain is NULL!")) << out;
  // Each call gives the new head, not the entry consumed. The first frees made[0] and gives
  // made[1], so the loop makes 49 calls and leaves one entry.
  for (int i = 1; i < 50; ++i) ASSERT_EQ(ops.consumeD(h, &chain), made[i]);
  // Consuming the last entry gives null and must clear both ends, or the chain would go on
  // pointing at a freed entry.
  EXPECT_EQ(ops.consumeD(h, &chain), nullptr);
  EXPECT_EQ(chain.head, nullptr);
  EXPECT_EQ(chain.tail, nullptr);
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
}

// A memory interface that keeps what it is given back, so that a stale handle can be read.
struct KeepingMemMgt {
  // Must stay the first member: both functions get only this address and cast it back to the whole
  // object.
  nox_MemMgt_t memMgt{Realloc, Free};
  std::vector<void *> given;
  int frees = 0;
  // The old pointer is ignored, so this serves fresh allocations only and could not carry over the
  // contents of a block being resized.
  static void *Realloc(const nox_MemMgt_t *m, void *, uint32_t size, uint32_t) {
    auto *self = reinterpret_cast<KeepingMemMgt *>(const_cast<nox_MemMgt_t *>(m));
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 4097
    // becomes 4112.
    void *p = aligned_alloc(16, (size + 15) & ~15u);
    self->given.push_back(p);
    return p;
  }
  // Only counts and reports success. The memory stays allocated until the object is destroyed, so
  // the object has to outlive every use of the stale handle.
  static int Free(const nox_MemMgt_t *m, void *) {
    ++reinterpret_cast<KeepingMemMgt *>(const_cast<nox_MemMgt_t *>(m))->frees;
    return 1;
  }
  ~KeepingMemMgt() {
    for (void *p : given) free(p);
  }
};

TEST(BlockHeap, Destruction) {
  // Refused while blocks are out, then forced.
  nox_BlockHeap_t *h = Create(0, 0);
  Ops ops(h);
  ops.allocRaw(h);
  // The refusal leaves the heap intact, so the same handle can still be destroyed by force below.
  std::string out = Captured([&] { EXPECT_EQ(nox_BlockHeapDestroy(h, 0), -1); });
  EXPECT_TRUE(Has(out, "some blocks have not been freed!")) << out;
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_BlockHeapDestroy(h, 5), 0x0BADF1A6); }), "invalid flags specified!"));
  EXPECT_EQ(nox_BlockHeapDestroy(h, 1), 0);

  // Deferred over a memory manager: the last free finishes it.
  nox_MemMgr_t *m = nox_MemMgrCreate(nullptr, nullptr, nullptr);
  // Built over a memory manager so that its block count shows from outside when the heap has
  // really gone.
  h = Create(0, 0, 0, 4, 0, &m->memMgt);
  Ops ops2(h);
  void *a = ops2.allocRaw(h);
  nox_BlockEntry_t *e = ops2.allocEntry(h, nullptr, nullptr, 0);
  // Flag 2 gives 1 when blocks are still out: the heap stays alive to take them back but hands out
  // no new ones.
  EXPECT_EQ(nox_BlockHeapDestroy(h, 2), 1);
  EXPECT_EQ(nox_BlockHeapQuery(h, 18), 1u);
  out = Captured([&] { EXPECT_EQ(ops2.allocRaw(h), nullptr); });
  EXPECT_TRUE(Has(out, "attempt to allocate blocks after nox_BlockHeapDestroy()!")) << out;
  // Frees are still served after the deferred destruction. The raw block is still out, so the heap
  // must keep its memory for now.
  EXPECT_EQ(ops2.freeEntry(h, e), 0);
  EXPECT_GT(m->blockCount, 0u);
  // This last free destroys the heap, so h must not be touched afterwards. Only the memory manager
  // is looked at from here on.
  EXPECT_EQ(ops2.freeRaw(h, a), 0);
  EXPECT_EQ(m->blockCount, 0u);  // the heap and its superblocks went back
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);

  // A stale handle reads as unsafe.
  KeepingMemMgt keeping;
  h = Create(0, 0, 0, 0, 0, &keeping.memMgt);
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
  out = Captured([&] { EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0x0BADDEED); });
  EXPECT_TRUE(Has(out, "unsafe heap (already destroyed?)!")) << out;
  nox_BlockHeapAllocRawBlock_t allocRaw = nullptr;
  // The query notices the damage but still gives a function that can be called, and that function
  // checks the heap again and gives null.
  out = Captured([&] { allocRaw = Ops(h).allocRaw; });
  EXPECT_TRUE(Has(out, "block heap damaged?")) << out;
  out = Captured([&] { EXPECT_EQ(allocRaw(h), nullptr); });
  EXPECT_TRUE(Has(out, "nox_BlockHeapAllocRawBlock(): bad blkHeap!")) << out;
  EXPECT_EQ(nox_BlockHeapDestroy(nullptr, 0), 0);
}

// Random raw blocks and entries: no two live blocks overlap, each keeps its pattern, and the
// bytes in use are the live blocks (plus containers); all freed, only the cache stays.
TEST(BlockHeap, PropertyRun) {
  // A block size a little above the minimum leaves an odd remainder in each superblock, and two
  // superblocks may stay cached.
  nox_BlockHeap_t *h = Create(kMin + 40, 0, 0, 2);
  Ops ops(h);
  // Read back from the heap, because the overlap check and the patterns need the size in use, not
  // the size asked for.
  const uint32_t block = static_cast<uint32_t>(nox_BlockHeapQuery(h, 11));
  std::mt19937 rng(27);
  std::vector<std::pair<unsigned char *, uint8_t>> raws;
  std::vector<nox_BlockEntry_t *> entries;
  // The start addresses of the live raw blocks in order, so that the neighbour of a new block is
  // found quickly.
  std::map<uintptr_t, int> owners;
  for (int step = 0; step < 50000; ++step) {
    uint32_t op = rng() % 4;
    if (op == 0 && raws.size() < 3000) {
      auto *b = static_cast<unsigned char *>(ops.allocRaw(h));
      ASSERT_NE(b, nullptr);
      // Fails if the heap hands out an address that is still live.
      ASSERT_TRUE(owners.emplace(reinterpret_cast<uintptr_t>(b), 1).second);
      auto next = owners.upper_bound(reinterpret_cast<uintptr_t>(b));
      if (next != owners.end()) {
        // The next live block must begin at or after the end of this one.
        ASSERT_GE(next->first, reinterpret_cast<uintptr_t>(b) + block);
      }
      uint8_t seed = static_cast<uint8_t>(rng());
      memset(b, seed, block);
      raws.emplace_back(b, seed);
    } else if (op == 1 && !raws.empty()) {
      size_t i = rng() % raws.size();
      // The whole block is compared before it is freed, so damage done by any step since its
      // allocation is caught here.
      for (uint32_t k = 0; k < block; ++k) ASSERT_EQ(raws[i].first[k], raws[i].second);
      owners.erase(reinterpret_cast<uintptr_t>(raws[i].first));
      ASSERT_EQ(ops.freeRaw(h, raws[i].first), 0);
      // The last element fills the gap, which avoids shifting the rest; the order of the list does
      // not matter.
      raws[i] = raws.back();
      raws.pop_back();
    } else if (op == 2 && entries.size() < 3000) {
      nox_BlockEntry_t *e = ops.allocEntry(h, nullptr, nullptr, entries.size());
      ASSERT_NE(e, nullptr);
      entries.push_back(e);
    } else if (!entries.empty()) {
      // Also reached by the other choices when their own condition fails, for example freeing a
      // raw block when there is none, so entries are freed more often than one step in four.
      size_t i = rng() % entries.size();
      ASSERT_EQ(ops.freeEntry(h, entries[i]), 0);
      entries[i] = entries.back();
      entries.pop_back();
    }
    // Checked after each step, so damage to the heap is found at the step that caused it.
    ASSERT_EQ(nox_BlockHeapQuery(h, 0), 1u);
  }
  for (auto &r : raws) ASSERT_EQ(ops.freeRaw(h, r.first), 0);
  for (auto *e : entries) ASSERT_EQ(ops.freeEntry(h, e), 0);
  // At most the two cached superblocks and the one holding the held container; what is in use
  // is their headers and the room too small for another block.
  const uint32_t super = static_cast<uint32_t>(nox_BlockHeapQuery(h, 12));
  // The header and the tail too short for a block. Say a superblock of 4096 has a header of 48 and
  // blocks of 1000: four fit into 4048, and 4096 - 4000 = 96 bytes are unusable.
  const uint32_t unusable = super - (super - kSH) / block * block;
  EXPECT_LE(nox_BlockHeapQuery(h, 15), 3u * super);
  // The total is made up of whole superblocks, so the division is exact and gives their number.
  const uintptr_t supers = nox_BlockHeapQuery(h, 15) / super;
  EXPECT_LE(nox_BlockHeapQuery(h, 17), supers * unusable);
  EXPECT_GE(nox_BlockHeapQuery(h, 17), supers * kSH);
  // Succeeds without force, which shows that neither the cached superblocks nor the held container
  // count as blocks still out.
  EXPECT_EQ(nox_BlockHeapDestroy(h, 0), 0);
}

}  // namespace
