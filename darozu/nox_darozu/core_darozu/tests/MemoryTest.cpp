// Memory managers: block headers and their gaps, alignment and size packing, counters, resizes
// that keep the data, deferred destruction, refusals of foreign or damaged blocks, and a
// fixed-seed property run over a lower allocator that watches every raw block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nox_darozu.h"

namespace {

// Results and checks leave the call through its captured references. Calls must not be nested,
// since the test library allows one capture of standard error at a time.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A lower allocator that hands out raw blocks at a chosen misalignment and remembers each.
struct Lower {
  // Ordered by address, which RawOf needs to find the block that holds a pointer.
  std::map<uintptr_t, uint32_t> raws;  // raw start -> size
  uint32_t offset = 0;                 // added to malloc's address
  // Sum of the requested sizes not yet freed, the manager's own block included, so it returns to 0
  // only after the manager is destroyed.
  uint64_t held = 0;
  // The number of coming allocations that answer null. TrackedRealloc allocates through
  // TrackedAlloc and uses them up as well.
  int failAllocs = 0;
  // When false, TrackedRealloc always answers null, which forces the manager to allocate, copy and
  // free by itself.
  bool withRealloc = true;
};

// Kept for each block because a test may change Lower::offset while blocks are live, and free
// needs the distance that applied at allocation.
std::map<uintptr_t, uint32_t> &Offsets() {
  static std::map<uintptr_t, uint32_t> offsets;  // raw start -> its distance from malloc's block
  return offsets;
}

// The alignment mask is ignored, so aligning the user's block is left wholly to the manager.
void *TrackedAlloc(void *ctx, uint32_t size, uint32_t) {
  auto *l = static_cast<Lower *>(ctx);
  if (l->failAllocs > 0) {
    --l->failAllocs;
    return nullptr;
  }
  // The 16 spare bytes make room for offsets up to 15; the size recorded below is the requested
  // one, without them.
  auto *raw = static_cast<unsigned char *>(malloc(size + 16)) + l->offset;
  l->raws[reinterpret_cast<uintptr_t>(raw)] = size;
  l->held += size;
  Offsets()[reinterpret_cast<uintptr_t>(raw)] = l->offset;
  return raw;
}

// Answers 1 for a block it freed and 0 for null or for an address it did not hand out, which it
// leaves untouched.
int TrackedFree(void *ctx, void *raw) {
  auto *l = static_cast<Lower *>(ctx);
  if (raw == nullptr) return 0;
  auto it = l->raws.find(reinterpret_cast<uintptr_t>(raw));
  if (it == l->raws.end()) return 0;
  // Read before the erase, which invalidates the iterator.
  l->held -= it->second;
  l->raws.erase(it);
  auto off = Offsets().find(reinterpret_cast<uintptr_t>(raw));
  free(static_cast<unsigned char *>(raw) - off->second);
  Offsets().erase(off);
  return 1;
}

// Allocates first, copies, and frees the old block last, so a failure leaves the old block whole.
// The block moves on each success, so a manager that kept using the old address would show up.
void *TrackedRealloc(void *ctx, void *raw, uint32_t size, uint32_t mask) {
  auto *l = static_cast<Lower *>(ctx);
  if (!l->withRealloc) return nullptr;
  auto it = l->raws.find(reinterpret_cast<uintptr_t>(raw));
  if (it == l->raws.end()) return nullptr;
  void *fresh = TrackedAlloc(ctx, size, mask);
  if (fresh == nullptr) return nullptr;
  // Copies the smaller of the two sizes: when growing, only the old bytes exist, and when
  // shrinking, only the new size fits.
  memcpy(fresh, raw, it->second < size ? it->second : size);
  TrackedFree(ctx, raw);
  return fresh;
}

// Frees the old raw block, if there is one, before allocating; nothing is carried over from it.
void *TrackedBegin(void *ctx, const nox_MemMethods_t *methods, void *oldRaw, uint32_t size, uint32_t mask) {
  if (oldRaw != nullptr) methods->freeProc(ctx, oldRaw);
  return methods->allocProc(ctx, size, mask);
}

// Stores the pointers as they are, so the Lower behind ctx must outlive the manager.
void TrackedSetup(void *ctx, const nox_MemMethods_t *methods, nox_MemMgrState_t *state) {
  state->methods = methods;
  state->ctx = ctx;
}

// Gives back the raw block in which the manager itself lives.
void TrackedDone(void *ctx, void *raw, nox_MemMgrState_t *) { TrackedFree(ctx, raw); }

const nox_MemMethods_t kTracked = {TrackedBegin, TrackedSetup, TrackedDone, TrackedAlloc, TrackedRealloc, TrackedFree};

// The raw block that holds an address.
uintptr_t RawOf(const Lower &l, const void *p) {
  // upper_bound finds the first raw block that starts after the address, and the one before it is
  // the holder. With raws at 100 and 200, address 150 finds 200 and steps back to 100.
  auto it = l.raws.upper_bound(reinterpret_cast<uintptr_t>(p));
  EXPECT_NE(it, l.raws.begin());
  return (--it)->first;
}

// Steps back by the header's size and rounds down to its alignment, so a few unused bytes may lie
// between header and block. If the header took 24 bytes aligned to 8, a block at 1003 would give
// 979 and then 976.
const nox_MemMgrBlockHdr_t *Header(const void *p) {
  return reinterpret_cast<const nox_MemMgrBlockHdr_t *>((reinterpret_cast<uintptr_t>(p) - sizeof(nox_MemMgrBlockHdr_t)) &
                                                         ~uintptr_t(alignof(nox_MemMgrBlockHdr_t) - 1));
}

TEST(MemoryManager, DefaultMethodsAndFirstBlock) {
  nox_MemMgr_t *var = nullptr;
  nox_MemMgr_t *m = nox_MemMgrCreate(nullptr, nullptr, &var);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(var, m);
  // Size 0 still yields a real block that is counted and must be freed.
  void *p = nox_MemMgrRealloc(m, nullptr, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
  EXPECT_EQ(m->blockCount, 1u);
  EXPECT_EQ(nox_MemMgrMemBlockSize8(p), 0u);
  // The usage counts the header as well, so it is above zero even for an empty block.
  EXPECT_GE(nox_MemMgrTotalUsage8(m), sizeof(nox_MemMgrBlockHdr_t));
  // Bits 3 to 6 of packed hold the granule as a power of two: 2 stands for 1 << 2 = 4 bytes.
  EXPECT_EQ((Header(p)->packed >> 3) & 15, 2u);  // granule 4
  EXPECT_EQ(nox_MemMgrFree(m, p), 1);
  EXPECT_EQ(nox_MemMgrTotalUsage8(m), 0u);
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
  // The manager remembers the variable given to Create and clears it when it goes.
  EXPECT_EQ(var, nullptr);
  // The two null answers differ: all ones for the usage of no manager, 0 for the size of no block.
  EXPECT_EQ(nox_MemMgrTotalUsage8(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(nox_MemMgrMemBlockSize8(nullptr), 0u);
}

// Powers of two up to 1024 are accepted. 3 fails as no power of two, while 2048 and 0x80000000 are
// powers but too large.
TEST(MemoryManager, Alignments) {
  nox_MemMgr_t *m = nox_MemMgrCreate(nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  struct Case {
    uint32_t alignment;
    bool accepted;
  } cases[] = {{1, true}, {2, true}, {3, false}, {16, true}, {1024, true}, {2048, false}, {0x80000000u, false}};
  for (const Case &c : cases) {
    void *p = nullptr;
    std::string out = Captured([&] { p = nox_MemMgrRealloc(m, nullptr, 100, c.alignment); });
    EXPECT_EQ(p != nullptr, c.accepted) << c.alignment;
    if (!c.accepted) {
      EXPECT_TRUE(Has(out, "nox_MemMgrRealloc(): illegal alignment passed!")) << out;
    }
    if (p != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
      // Writing all 100 bytes must leave the header intact, or the free below would be refused.
      memset(p, 0xAB, 100);
      EXPECT_EQ(nox_MemMgrFree(m, p), 1);
    }
  }
  // Alignment 0 on a resize keeps the block's granule.
  void *p = nox_MemMgrRealloc(m, nullptr, 40, 16);
  for (int i = 0; i < 40; ++i) static_cast<unsigned char *>(p)[i] = static_cast<unsigned char>(i);
  // With a null manager the owner is found through the block's header, and m's counter still
  // follows.
  void *q = nox_MemMgrRealloc(nullptr, p, 4000, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
  EXPECT_EQ((Header(q)->packed >> 3) & 15, 4u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(static_cast<unsigned char *>(q)[i], i);
  EXPECT_EQ(nox_MemMgrFree(nullptr, q), 1);
  EXPECT_EQ(m->blockCount, 0u);
  // The size is signed, and a negative one is refused with a report before any block is made.
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_MemMgrRealloc(m, nullptr, -1, 4), nullptr); }), "illegal memSize8"));
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
}

// Sizes beyond 25 bits of granules grow the shift; what is read back is the packed size.
TEST(MemoryManager, SizePacking) {
  // The size is kept as a count of granules of at most 0x1FFFFFF. When the count does not fit, the
  // shift grows and the size is rounded up: 0x2000001 bytes at shift 1 are 0x1000001 granules,
  // read back as 0x2000002. 0x8000001 bytes do not fit at shift 2 and move to shift 3.
  Lower lower;
  nox_MemMgr_t *m = nox_MemMgrCreate(&kTracked, &lower, nullptr);
  ASSERT_NE(m, nullptr);
  struct Case {
    int32_t size;
    uint32_t alignment, shift, readBack;
  } cases[] = {
      {0x1FFFFFF, 1, 0, 0x1FFFFFF},
      {0x2000001, 1, 1, 0x2000002},
      {0x4000001, 4, 2, 0x4000004},
      {0x8000001, 4, 3, 0x8000008},
  };
  for (const Case &c : cases) {
    void *p = nox_MemMgrRealloc(m, nullptr, c.size, c.alignment);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(nox_MemMgrMemBlockSize8(p), c.readBack) << c.size;
    EXPECT_EQ((Header(p)->packed >> 3) & 15, c.shift) << c.size;
    // One block counts from the start of its raw block to the end of its packed size, so gap,
    // header and rounding are included, but the manager's own block is not.
    EXPECT_EQ(nox_MemMgrTotalUsage8(m), reinterpret_cast<uintptr_t>(p) + c.readBack - RawOf(lower, p));
    EXPECT_EQ(nox_MemMgrFree(m, p), 1);
  }
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
  EXPECT_EQ(lower.held, 0u);
}

// Raw blocks at every misalignment give headers with gaps of 0-3 (no gap word), 4-7 (gap word)
// and 8 or more (gap word and outer guard).
TEST(MemoryManager, HeaderGaps) {
  Lower lower;
  nox_MemMgr_t *m = nox_MemMgrCreate(&kTracked, &lower, nullptr);
  ASSERT_NE(m, nullptr);
  std::set<int> classes;
  for (uint32_t alignment : {1u, 4u, 16u, 64u})
    for (uint32_t offset = 0; offset < 16; ++offset) {
      // Takes effect from the next allocation; the manager's own block was made at offset 0.
      lower.offset = offset;
      auto *p = static_cast<unsigned char *>(nox_MemMgrRealloc(m, nullptr, 21, alignment));
      ASSERT_NE(p, nullptr);
      const nox_MemMgrBlockHdr_t *h = Header(p);
      auto *hb = reinterpret_cast<const unsigned char *>(h);
      uintptr_t raw = RawOf(lower, p);
      // The distance from the raw start to the header, which the manager must recover when it
      // frees the block.
      uint32_t gap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) - raw);
      EXPECT_EQ(h->guard, nox_MEMMGR_GUARD);
      EXPECT_EQ(h->guard2, nox_MEMMGR_GUARD);
      EXPECT_EQ(h->packed & 3, gap & 3);
      // Bit 2 says that the two low bits are the whole gap. A gap of 2 is stored as 2 with the bit
      // set; a gap of 6 also has 2 in the low bits, but with the bit clear and a word holding 6
      // before the header.
      EXPECT_EQ((h->packed >> 2) & 1, gap < 4 ? 1u : 0u);
      if (gap >= 4) {
        uint32_t stored;
        memcpy(&stored, hb - 4, 4);
        EXPECT_EQ(stored, gap);
      }
      if (gap >= 8) {
        uint32_t guard;
        memcpy(&guard, hb - 8, 4);
        EXPECT_EQ(guard, nox_MEMMGR_GUARD);
      }
      classes.insert(gap < 4 ? 0 : gap < 8 ? 1 : 2);
      EXPECT_EQ(nox_MemMgrFree(m, p), 1);
    }
  // Proves that the loops reached all three layouts; otherwise the branches above could pass
  // without being run.
  EXPECT_EQ(classes, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(lower.raws.size(), 1u);  // the manager's own
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
}

TEST(MemoryManager, DeferredDestruction) {
  nox_MemMgr_t *var = nullptr;
  nox_MemMgr_t *m = nox_MemMgrCreate(nullptr, nullptr, &var);
  void *a = nox_MemMgrRealloc(m, nullptr, 10, 0);
  void *b = nox_MemMgrRealloc(m, nullptr, 20, 0);
  std::string out = Captured([&] { EXPECT_EQ(nox_MemMgrDestroy(m, 0), 0); });
  EXPECT_TRUE(Has(out, "can't destroy because some memory blocks haven't been freed!")) << out;
  // The answer 1 means that the request was accepted; the manager itself lives until its last
  // block is freed.
  EXPECT_EQ(nox_MemMgrDestroy(m, 1), 1);
  out = Captured([&] { EXPECT_EQ(nox_MemMgrRealloc(m, nullptr, 8, 0), nullptr); });
  EXPECT_TRUE(Has(out, "nox_MemMgrDestroy was called!")) << out;
  b = nox_MemMgrRealloc(m, b, 200, 0);  // resizes go on
  ASSERT_NE(b, nullptr);
  // A second request only brings the report, and the frees below still work.
  EXPECT_TRUE(Has(Captured([&] { nox_MemMgrDestroy(m, 1); }), "attempting deferred-destroy more than once!"));
  EXPECT_EQ(nox_MemMgrFree(m, a), 1);
  // One block is left, so the manager is still there. The next free takes it away, and m must not
  // be used after that.
  EXPECT_EQ(var, m);
  EXPECT_EQ(nox_MemMgrFree(m, b), 1);
  EXPECT_EQ(var, nullptr);
}

// Blocks that are not the manager's, or whose header was overwritten, are refused.
TEST(MemoryManager, ForeignAndDamagedBlocks) {
  nox_MemMgr_t *m1 = nox_MemMgrCreate(nullptr, nullptr, nullptr);
  nox_MemMgr_t *m2 = nox_MemMgrCreate(nullptr, nullptr, nullptr);
  auto *p = static_cast<unsigned char *>(nox_MemMgrRealloc(m1, nullptr, 64, 8));
  // The header names m1, so passing m2 is refused and the block stays live.
  std::string out = Captured([&] { EXPECT_EQ(nox_MemMgrFree(m2, p), 0); });
  EXPECT_TRUE(Has(out, "nox_MemMgrFree(): optional memMgr parameter was incorrect!")) << out;
  out = Captured([&] { EXPECT_EQ(nox_MemMgrRealloc(m2, p, 128, 0), nullptr); });
  EXPECT_TRUE(Has(out, "invalid memory manager")) << out;
  EXPECT_EQ(m1->blockCount, 1u);
  // One byte written before the block.
  unsigned char saved = p[-1];
  // XOR with a nonzero value is certain to change the byte, whatever it held.
  p[-1] ^= 0x5A;
  out = Captured([&] { EXPECT_EQ(nox_MemMgrFree(m1, p), 0); });
  EXPECT_TRUE(Has(out, "nox_MemMgr: memory corruption detected!")) << out;
  out = Captured([&] { EXPECT_EQ(nox_MemMgrRealloc(nullptr, p, 8, 0), nullptr); });
  EXPECT_TRUE(Has(out, "nox_MemMgr: memory corruption detected!")) << out;
  EXPECT_EQ(m1->blockCount, 1u);
  // The byte is put back because a damaged block cannot be freed, and with it live m1 could not be
  // destroyed.
  p[-1] = saved;
  EXPECT_EQ(nox_MemMgrFree(m1, p), 1);
  // A zeroed header (a freed block) names no manager.
  unsigned char fake[64] = {};
  // The address lies 32 bytes in, so the header looked for before it still falls within the zeroed
  // array.
  out = Captured([&] { EXPECT_EQ(nox_MemMgrMemBlockSize8(fake + 32), 0xFFFFFFFFu); });
  EXPECT_TRUE(Has(out, "nox_MemMgrMemBlockSize8(): bad memMgr!")) << out;
  out = Captured([&] { EXPECT_EQ(nox_MemMgrFree(nullptr, fake + 32), 0); });
  EXPECT_TRUE(Has(out, "nox_MemMgrFree(): bad memory manager!")) << out;
  EXPECT_EQ(nox_MemMgrDestroy(m1, 0), 1);
  EXPECT_EQ(nox_MemMgrDestroy(m2, 0), 1);
}

TEST(MemoryManager, LowerAllocatorFailures) {
  Lower lower;
  nox_MemMgr_t *m = nox_MemMgrCreate(&kTracked, &lower, nullptr);
  auto *p = static_cast<unsigned char *>(nox_MemMgrRealloc(m, nullptr, 100, 4));
  memset(p, 7, 100);
  lower.failAllocs = 1;
  EXPECT_EQ(nox_MemMgrRealloc(m, nullptr, 100, 4), nullptr);
  // With realloc switched off, TrackedRealloc returns before it uses up a failure, so both
  // failures are left for the allocation that the manager tries instead.
  lower.failAllocs = 2;
  lower.withRealloc = false;
  EXPECT_EQ(nox_MemMgrRealloc(m, p, 5000, 0), nullptr);  // the old block stays whole
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 7);
  EXPECT_EQ(m->blockCount, 1u);
  // Clears a failure that the refused resize may have left over.
  lower.failAllocs = 0;
  auto *q = static_cast<unsigned char *>(nox_MemMgrRealloc(m, p, 5000, 0));  // copied without realloc
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 7);
  EXPECT_EQ(nox_MemMgrFree(m, q), 1);
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
  EXPECT_EQ(lower.held, 0u);
}

TEST(MemoryInterface, DefaultPairAndNullChecks) {
  const nox_MemMgt_t *d = nox_MemMgtGetDefault();
  ASSERT_NE(d, nullptr);
  void *p = nox_MemMgtAlloc(d, 100, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  // The default pair is the streams' own: it aligns up to 256 bytes itself.
  void *wide = nox_MemMgtAlloc(d, 100, 16);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 16, 0u);
  EXPECT_EQ(nox_MemMgtFree(d, wide), 1);
  EXPECT_EQ(nox_MemMgtAlloc(d, 100, 512), nullptr);
  EXPECT_EQ(nox_MemMgtFree(d, p), 1);
  EXPECT_TRUE(Has(Captured([] { nox_MemMgtAlloc(nullptr, 8, 4); }), "nox_MemMgtAlloc(): NULL pointer!"));
  EXPECT_TRUE(Has(Captured([&] { nox_MemMgtFree(d, nullptr); }), "nox_MemMgtFree(): NULL pointer!"));
  void *unowned = nullptr;
  // The null first argument is reported, yet the block is still made and must be freed.
  std::string out = Captured([&] { unowned = d->reallocProc(nullptr, nullptr, 8, 4); });
  EXPECT_TRUE(Has(out, "nox_StreamDefaultReallocMem(): bad parameter(s)!")) << out;
  EXPECT_EQ(nox_MemMgtFree(d, unowned), 1);
  // A manager is itself a memory interface.
  nox_MemMgr_t *m = nox_MemMgrCreate(nullptr, nullptr, nullptr);
  // The manager's memMgt member serves wherever an interface is expected, and blocks made through
  // it belong to that manager.
  void *b = nox_MemMgtAlloc(&m->memMgt, 300, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
  EXPECT_EQ(nox_MemMgtFree(&m->memMgt, b), 1);
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
}

// 200,000 random allocations, resizes and frees: every live block keeps its own pattern, lies
// inside one raw block of the lower allocator without overlapping another, is aligned as asked,
// and the counters equal the live blocks.
TEST(MemoryManager, PropertyRun) {
  Lower lower;
  nox_MemMgr_t *m = nox_MemMgrCreate(&kTracked, &lower, nullptr);
  ASSERT_NE(m, nullptr);
  // The standard fixes this generator's sequence, so a failing step number can be reached again.
  std::mt19937 rng(20261214);
  struct Live {
    unsigned char *p;
    uint32_t size, alignment;
    uint8_t seed;
  };
  std::vector<Live> live;
  std::map<uintptr_t, uintptr_t> spans;  // user start -> end
  uint64_t expectedTotal = 0;
  // Reads the block's header and the lower allocator's map, so it must be called while the block
  // is live.
  auto rawLength = [&](const Live &b) { return reinterpret_cast<uintptr_t>(b.p) + nox_MemMgrMemBlockSize8(b.p) - RawOf(lower, b.p); };
  // 60 in 100 sizes lie in 0-80, 35 in 0-4096 and 5 in 0-100000, so small and empty blocks are
  // frequent and large ones still occur.
  auto pickSize = [&]() -> uint32_t {
    uint32_t r = rng() % 100;
    if (r < 60) return rng() % 81;
    if (r < 95) return rng() % 4097;
    return rng() % 100001;
  };
  // Byte i is seed + 7 * i modulo 256, so seed 10 gives 10, 17, 24. A shifted or foreign block is
  // unlikely to match.
  auto fill = [](const Live &b) {
    for (uint32_t i = 0; i < b.size; ++i) b.p[i] = static_cast<unsigned char>(b.seed + i * 7);
  };
  auto check = [](const Live &b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (b.p[i] != static_cast<unsigned char>(b.seed + i * 7)) return false;
    return true;
  };
  // The stored spans do not overlap one another, so comparing with the nearest neighbour on each
  // side is enough.
  auto addSpan = [&](const Live &b) {
    uintptr_t s = reinterpret_cast<uintptr_t>(b.p), e = s + b.size;
    auto next = spans.lower_bound(s);
    if (next != spans.end()) {
      EXPECT_LE(e, next->first);
    }
    if (next != spans.begin()) {
      EXPECT_LE(std::prev(next)->second, s);
    }
    spans[s] = e;
  };
  for (int step = 0; step < 200000; ++step) {
    uint32_t op = rng() % 100;
    // Half of the steps allocate while fewer than 600 blocks live. At 600 those steps fall through
    // to the free branch, which keeps the count bounded.
    if (live.empty() || (op < 50 && live.size() < 600)) {
      // The braces evaluate their entries from left to right, which keeps the sequence of random
      // numbers fixed. Alignments run from 1 to 1024, the accepted range.
      Live b{nullptr, pickSize(), 1u << (rng() % 11), static_cast<uint8_t>(rng())};
      b.p = static_cast<unsigned char *>(nox_MemMgrRealloc(m, nullptr, static_cast<int32_t>(b.size), b.alignment));
      ASSERT_NE(b.p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % b.alignment, 0u);
      ASSERT_GE(nox_MemMgrMemBlockSize8(b.p), b.size);
      fill(b);
      addSpan(b);
      expectedTotal += rawLength(b);
      live.push_back(b);
    } else if (op < 80) {
      size_t i = rng() % live.size();
      Live &b = live[i];
      ASSERT_TRUE(check(b, b.size)) << "step " << step;
      // Has to precede the free, after which neither the header nor the raw block can be read.
      expectedTotal -= rawLength(b);
      spans.erase(reinterpret_cast<uintptr_t>(b.p));
      ASSERT_EQ(nox_MemMgrFree(m, b.p), 1);
      // The last entry fills the hole, which avoids shifting the vector; b then refers to another
      // block, or to none after the pop.
      live[i] = live.back();
      live.pop_back();
    } else {
      size_t i = rng() % live.size();
      Live &b = live[i];
      uint32_t size = pickSize();
      // Taken off before the resize, because the block may move and its old length would be lost.
      expectedTotal -= rawLength(b);
      spans.erase(reinterpret_cast<uintptr_t>(b.p));
      auto *q = static_cast<unsigned char *>(nox_MemMgrRealloc(m, b.p, static_cast<int32_t>(size), 0));
      ASSERT_NE(q, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(q) % b.alignment, 0u);
      Live moved{q, size, b.alignment, b.seed};
      // Only the smaller of the two sizes is promised to survive; b still holds the old size at
      // this point.
      ASSERT_TRUE(check(moved, b.size < size ? b.size : size)) << "step " << step;
      b = moved;
      // Bytes beyond the old size have no defined content yet, so the whole pattern is written
      // again.
      fill(b);
      addSpan(b);
      expectedTotal += rawLength(b);
    }
    ASSERT_EQ(m->blockCount, live.size());
    // The total is compared after each step, so an error in the accounting is caught at the step
    // that made it.
    ASSERT_EQ(m->totalMemSize8, expectedTotal) << "step " << step;
  }
  for (const Live &b : live) {
    ASSERT_TRUE(check(b, b.size));
    ASSERT_EQ(nox_MemMgrFree(m, b.p), 1);
  }
  EXPECT_EQ(nox_MemMgrTotalUsage8(m), 0u);
  EXPECT_EQ(nox_MemMgrDestroy(m, 0), 1);
  EXPECT_EQ(lower.held, 0u);
  // The manager's own raw block must be gone too, so not even a block of size 0 can stay behind
  // unnoticed.
  EXPECT_TRUE(lower.raws.empty());
}

}  // namespace
