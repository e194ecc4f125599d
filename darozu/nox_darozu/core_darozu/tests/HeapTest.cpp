// The descriptor heap: creation sizes, the general and small-block paths, alignment, shortening,
// refusals, compaction back to a counting provider, blocks handed out whole when no descriptor is
// left to split them, a table of what callers see of the heaps (with the block heap's), and a
// fixed-seed property run that checks the descriptor list and both buddy heaps after every step.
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

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A provider that counts what it has given out.
struct Counting {
  nox_MemProvider_t provider{&kProcs};
  std::map<void *, size_t> out;
  size_t allocs = 0;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<Counting *>(p);
    void *m = malloc(size);
    self->out[m] = size;
    ++self->allocs;
    return m;
  }
  static int Free(nox_MemProvider_t *p, void *m) {
    auto *self = reinterpret_cast<Counting *>(p);
    if (self->out.erase(m) == 0) return 0;
    free(m);
    return 1;
  }
  static const nox_MemProviderProcs_t kProcs;
  size_t Superblocks(uint32_t superblockSize) const {
    size_t n = 0;
    for (auto &[m, size] : out) n += size % superblockSize == 0 && size >= superblockSize;
    return n;
  }
};
const nox_MemProviderProcs_t Counting::kProcs = {Counting::Alloc, Counting::Free};

uintptr_t Addr(const nox_HeapDesc_t *d) { return d->addressState & ~uintptr_t(3); }
uint32_t State(const nox_HeapDesc_t *d) { return static_cast<uint32_t>(d->addressState & 3); }

std::vector<const nox_HeapDesc_t *> Descs(const nox_Heap_t *h) {
  std::vector<const nox_HeapDesc_t *> v;
  for (const nox_HeapDesc_t *d = h->first; d != nullptr; d = d == h->tail ? nullptr : d->next) v.push_back(d);
  return v;
}

// Adds the starts of the free blocks that a bitmap marks to a set.
void CollectMarked(const uint64_t *bits, uintptr_t base, uintptr_t end, void *set) {
  for (uintptr_t a = base; a < end; a += 1u << NOX_BUDDY_MIN_ORDER) {
    size_t u = (a - base) >> NOX_BUDDY_MIN_ORDER;
    if ((bits[u / 64] >> (u % 64)) & 1) static_cast<std::set<uintptr_t> *>(set)->insert(a);
  }
}

int CollectSuperMarks(nox_BagNode_t *node, void *set) {
  auto *s = reinterpret_cast<nox_BuddySuper_t *>(node);
  CollectMarked(s->freeBits, s->base, s->end, set);
  return 1;
}

// The small-block heap's records of frames: one that names no piece should have gone back, and
// shows as a free block at 0.
void CollectFrameMarks(const nox_Heap_t *h, std::set<uintptr_t> *set) {
  for (const nox_BuddyMarks_t *bucket : h->frames)
    for (const nox_BuddyMarks_t *m = bucket; m != nullptr; m = m->next) {
      if (m->pieces == 0) set->insert(0);
      CollectMarked(m->freeBits, m->base, m->base + (uintptr_t(1) << NOX_BUDDY_FRAME_SHIFT), set);
    }
}

// Whether the small-block heap's frames name a piece, and how many they name in all.
bool FrameHasPiece(const nox_Heap_t *h, uintptr_t piece) {
  for (const nox_BuddyMarks_t *m = h->frames[(piece >> NOX_BUDDY_FRAME_SHIFT) % NOX_HEAP_FRAME_BUCKETS]; m != nullptr; m = m->next)
    if (m->base == (piece & ~((uintptr_t(1) << NOX_BUDDY_FRAME_SHIFT) - 1)))
      return (m->pieces >> ((piece - m->base) >> NOX_HEAP_SMALL_MAX_ORDER)) & 1;
  return false;
}

size_t FramePieceCount(const nox_Heap_t *h) {
  size_t n = 0;
  for (const nox_BuddyMarks_t *bucket : h->frames)
    for (const nox_BuddyMarks_t *m = bucket; m != nullptr; m = m->next) n += static_cast<size_t>(__builtin_popcountll(m->pieces));
  return n;
}

// The descriptor list is address-ordered up to the tail, blocks are whole grains, the small-block
// heap holds the pieces of the blocks lent to it and no others, and both buddy heaps' free lists
// agree with their bits.
void CheckHeap(const nox_Heap_t *h, const char *where) {
  if (h->first == nullptr) return;
  uintptr_t previous = 0;
  bool firstOne = true;
  size_t n = 0;
  size_t lentPieces = 0;
  for (const nox_HeapDesc_t *d = h->first; d != h->tail; d = d->next) {
    ASSERT_NE(d, nullptr) << where;
    ASSERT_TRUE(firstOne || Addr(d) > previous) << where << ": descriptors out of address order";
    ASSERT_LT(Addr(d), Addr(d->next)) << where << ": empty or overlapping block";
    ASSERT_EQ(Addr(d) % NOX_HEAP_GRAIN, 0u) << where;
    if (State(d) == nox_HEAP_LENT) {
      // A block that could not be split for want of a descriptor is lent whole.
      ASSERT_GE(Addr(d->next) - Addr(d), NOX_HEAP_LEND_SIZE) << where;
      const uintptr_t piece = uintptr_t(1) << NOX_HEAP_SMALL_MAX_ORDER;
      for (uintptr_t a = Addr(d); a + piece <= Addr(d->next); a += piece, ++lentPieces)
        ASSERT_TRUE(FrameHasPiece(h, a)) << where;
    }
    previous = Addr(d);
    firstOne = false;
    ASSERT_LT(++n, 10000000u);
  }
  ASSERT_EQ(lentPieces, FramePieceCount(h)) << where;
  for (const nox_BuddyHeap_t *b : {&h->small.heap, &h->descs.heap}) {
    std::set<uintptr_t> listed, marked;
    for (uint32_t k = 3; k <= b->maxOrder; ++k) {
      uintptr_t head = reinterpret_cast<uintptr_t>(&b->lists[k - 3]);
      for (uintptr_t p = reinterpret_cast<uintptr_t>(b->lists[k - 3].next) & ~uintptr_t(7); p != head;
           p = *reinterpret_cast<uintptr_t *>(p) & ~uintptr_t(7))
        listed.insert(p);
    }
    // The small-block heap keeps its marks by frame, the descriptor heap in its superblocks.
    if (b->supply != nullptr) {
      CollectFrameMarks(h, &marked);
    } else {
      nox_BagEnumerate(const_cast<nox_Bag_t *>(&b->supers), CollectSuperMarks, &marked);
    }
    ASSERT_EQ(listed, marked) << where;
  }
}

struct HeapDeleter {
  void operator()(nox_Heap_t *h) const { nox_HeapDestroy(h); }
};

TEST(Heap, CreateSizes) {
  struct Case {
    uint32_t asked, superblock;
  } cases[] = {{0, 0x10000}, {5000, 8192}, {4096, 4096}, {1, 4096}};
  for (const Case &c : cases) {
    nox_Heap_t *h = nullptr;
    ASSERT_EQ(nox_HeapCreate(c.asked, 0, nullptr, &h), 1);
    EXPECT_EQ(h->superblockSize, c.superblock);
    EXPECT_EQ(h->magic, nox_HEAP_MAGIC);
    EXPECT_EQ(h->mutex, nullptr);
    EXPECT_EQ(nox_HeapDestroy(h), 1);
  }
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, nox_HEAP_OWN_MUTEX | 6, nox_OsMemory(), &h), 1);
  EXPECT_NE(h->mutex, nullptr);
  EXPECT_EQ(h->flags, 1u);
  void *p = nox_HeapAlloc(h, 200);  // under the heap's own, re-entrant mutex
  EXPECT_NE(p, nullptr);
  nox_HeapFree(h, p, 200);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  nox_Heap_t fake{};
  EXPECT_EQ(nox_HeapDestroy(&fake), 0);
  EXPECT_EQ(nox_HeapAlloc(&fake, 8), nullptr);
}

TEST(Heap, FirstGeneralBlock) {
  Counting provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, &provider.provider, &h), 1);
  void *p = nox_HeapAlloc(h, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(provider.Superblocks(0x10000), 1u);
  auto d = Descs(h);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(State(d[0]), nox_HEAP_USED);
  EXPECT_EQ(Addr(d[1]) - Addr(d[0]), (100 + sizeof(void *) + 7) / 8 * 8);
  EXPECT_EQ(State(d[1]), nox_HEAP_FREE);
  EXPECT_EQ(Addr(d[2]) - Addr(d[0]), 0x10000u);
  nox_HeapDesc_t *handle;
  memcpy(&handle, static_cast<char *>(p) - sizeof(void *), sizeof handle);
  EXPECT_EQ(handle, d[0]);
  uint32_t size = 0;
  EXPECT_EQ(nox_HeapBlockSize(h, handle, &size), 1);
  EXPECT_EQ(size, (100 + sizeof(void *) + 7) / 8 * 8);
  // A wrong size frees nothing.
  std::string out = Captured([&] { nox_HeapFree(h, p, 99 + 8); });
  EXPECT_TRUE(Has(out, "size mismatch")) << out;
  EXPECT_EQ(State(handle), nox_HEAP_USED);
  nox_HeapFree(h, p, 100);
  EXPECT_EQ(State(handle), nox_HEAP_FREE);
  // Freed memory is filled.
  EXPECT_EQ(static_cast<unsigned char *>(p)[10], 0xFD);
  out = Captured([&] { EXPECT_EQ(nox_HeapFreeH(h, handle), 0); });
  EXPECT_TRUE(Has(out, "block descriptor is not marked used")) << out;
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  EXPECT_TRUE(provider.out.empty());
}

// Each size takes its class: 0-8, 9-16, 17-32 and 49-64 from the small-block heap (order 3 is
// served as 4), everything else (33-48 among them) on the general path.
TEST(Heap, SizeClasses) {
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, nullptr, &h), 1);
  std::unique_ptr<nox_Heap_t, HeapDeleter> owner(h);
  for (int size = -70; size <= 70; ++size) {
    void *p = nox_HeapAlloc(h, size);
    ASSERT_NE(p, nullptr) << size;
    bool small = size >= 0 && size <= 64 && !(size >= 33 && size <= 48);
    nox_HeapDesc_t *handle = nullptr;
    if (!small) {
      memcpy(&handle, static_cast<char *>(p) - sizeof(void *), sizeof handle);
    }
    // A general block's word before it names its descriptor; a small block lies in a lent block.
    bool lentBlock = false;
    for (auto *d : Descs(h))
      if (State(d) == nox_HEAP_LENT && reinterpret_cast<uintptr_t>(p) >= Addr(d) &&
          reinterpret_cast<uintptr_t>(p) < Addr(d->next))
        lentBlock = true;
    EXPECT_EQ(lentBlock, small) << size;
    if (!small) {
      EXPECT_EQ(Addr(handle) + sizeof(void *), reinterpret_cast<uintptr_t>(p)) << size;
    } else {
      int order = size <= 16 ? 4 : size <= 32 ? 5 : 6;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (1u << order), 0u) << size;
    }
    memset(p, 0x33, static_cast<size_t>(size < 0 ? -size : size));
    nox_HeapFree(h, p, size);
  }
  // The 50-byte request lent one block of 320 bytes at 64-byte alignment.
  nox_HeapCompact(h);
  void *p = nox_HeapAlloc(h, 50);
  int lent = 0;
  for (auto *d : Descs(h))
    if (State(d) == nox_HEAP_LENT) {
      ++lent;
      EXPECT_EQ(Addr(d) % 64, 0u);
      EXPECT_EQ(Addr(d->next) - Addr(d), 320u);
    }
  EXPECT_EQ(lent, 1);
  nox_HeapFree(h, p, 50);
}

TEST(Heap, AlignmentShorteningAndRefusals) {
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, nullptr, &h), 1);
  std::unique_ptr<nox_Heap_t, HeapDeleter> owner(h);
  nox_HeapDesc_t *a = nox_HeapAllocH(h, 100, 12);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Addr(a) % 4096, 0u);
  uintptr_t base = Addr(h->first);
  if (base != Addr(a)) {
    EXPECT_EQ(State(h->first), nox_HEAP_FREE);  // the bytes in front stay a free block
    EXPECT_EQ(h->first->next, a);
  }
  for (int b = 0; b <= 15; ++b) {
    nox_HeapDesc_t *d = nox_HeapAllocH(h, 24, b);
    ASSERT_NE(d, nullptr) << b;
    EXPECT_EQ(Addr(d) % (uintptr_t(1) << b), 0u) << b;
    EXPECT_EQ(nox_HeapFreeH(h, d), 1);
  }
  std::string out = Captured([&] { EXPECT_EQ(nox_HeapAllocH(h, 8, 16), nullptr); });
  EXPECT_TRUE(Has(out, "what kind of alignment is this?")) << out;
  EXPECT_EQ(nox_HeapAllocH(h, 0xFFFFFF01u, 0), nullptr);
  uint32_t size = 0;
  nox_HeapBlockSize(h, a, &size);
  EXPECT_EQ(nox_HeapShortenH(h, a, size + 1), nullptr);
  nox_HeapBlockSize(h, a, &size);
  EXPECT_EQ(size, 104u);
  memset(reinterpret_cast<void *>(Addr(a)), 0x11, 104);
  EXPECT_EQ(nox_HeapShortenH(h, a, 20), a);
  nox_HeapBlockSize(h, a, &size);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(State(a->next), nox_HEAP_FREE);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(Addr(a))[30], 0xFD);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(Addr(a))[20], 0x11);
  EXPECT_EQ(nox_HeapFreeH(h, a), 1);
  out = Captured([&] { EXPECT_EQ(nox_HeapShortenH(h, a, 8), nullptr); });
  EXPECT_TRUE(Has(out, "block descriptor is not marked used")) << out;
  out = Captured([&] { EXPECT_EQ(nox_HeapFreeH(h, h->tail), 0); });
  EXPECT_TRUE(Has(out, "block descriptor is not marked used")) << out;
  int junk[16] = {};
  out = Captured([&] { nox_HeapFree(h, junk + 4, 200); });
  EXPECT_TRUE(Has(out, "invalid block")) << out;
}

// Everything freed: compaction gives every superblock and descriptor page back, and the next
// allocation grows the heap again.
TEST(Heap, CompactionGivesEverythingBack) {
  Counting provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(8192, 0, &provider.provider, &h), 1);
  ASSERT_EQ(provider.out.size(), 1u);  // the heap record
  std::vector<std::pair<void *, int>> blocks;
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    int size = static_cast<int>(rng() % 3000);
    blocks.emplace_back(nox_HeapAlloc(h, size), size);
    ASSERT_NE(blocks.back().first, nullptr);
  }
  EXPECT_GT(h->pageCount, 0u);
  EXPECT_GT(provider.out.size(), 10u);
  CheckHeap(h, "filled");
  for (auto &[p, size] : blocks) nox_HeapFree(h, p, size);
  nox_HeapCompact(h);
  CheckHeap(h, "compacted");
  EXPECT_EQ(provider.out.size(), 1u);
  EXPECT_EQ(h->pageCount, 0u);
  // No descriptor page given back stays in the page cache: only the record's own reserve may.
  for (const nox_BuddySuper_t *s : h->pageCache)
    EXPECT_TRUE(s == nullptr || (reinterpret_cast<const unsigned char *>(s) >= h->reserve &&
                                 reinterpret_cast<const unsigned char *>(s) < h->reserve + sizeof h->reserve));
  EXPECT_EQ(h->supers, nullptr);
  void *p = nox_HeapAlloc(h, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(provider.out.size(), 2u);
  nox_HeapFree(h, p, 1000);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  EXPECT_TRUE(provider.out.empty());
}

// A provider that gives the heap its record and its superblocks but no descriptor page: the heap
// lives on the descriptors of its own record.
struct NoPages {
  nox_MemProvider_t provider{&kProcs};
  std::set<void *> out;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    if (size == NOX_HEAP_PAGE_SIZE) return nullptr;
    void *m = malloc(size);
    reinterpret_cast<NoPages *>(p)->out.insert(m);
    return m;
  }
  static int Free(nox_MemProvider_t *p, void *m) {
    if (reinterpret_cast<NoPages *>(p)->out.erase(m) == 0) return 0;
    free(m);
    return 1;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t NoPages::kProcs = {NoPages::Alloc, NoPages::Free};

// The blocks on a list of a buddy heap (its lists lie past the record's declared one, so they
// are reached by address).
size_t Listed(const nox_BuddyHeap_t *b, uint32_t order) {
  const uintptr_t head = reinterpret_cast<uintptr_t>(b->lists) + (order - 3) * sizeof(nox_BuddyList_t);
  size_t n = 0;
  for (uintptr_t p = *reinterpret_cast<const uintptr_t *>(head) & ~uintptr_t(7); p != head; p = *reinterpret_cast<uintptr_t *>(p) & ~uintptr_t(7))
    ++n;
  return n;
}

// A small block that needs a block lent across two new frames when the descriptor heap has room
// for the first frame's marks but not the second's: the request gives NULL with a report and
// lends nothing (the first frame's marks go back too), and the heap stays whole.
TEST(Heap, LendingRefusedWithoutRoomForMarks) {
  NoPages provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, &provider.provider, &h), 1);
  std::vector<void *> small;
  for (int i = 0; i < 5; ++i) small.push_back(nox_HeapAlloc(h, 64));  // one lent block, used up
  ASSERT_NE(small.back(), nullptr);
  // General blocks (a descriptor each) until one whole piece for marks is left, with room for
  // two more descriptors.
  const nox_BuddyHeap_t *descs = &h->descs.heap;
  std::vector<nox_HeapDesc_t *> general;
  while (Listed(descs, NOX_HEAP_MARKS_ORDER) != 1 || Listed(descs, NOX_HEAP_DESC_ORDER) + 2 * Listed(descs, NOX_HEAP_SUPER_ORDER) < 2) {
    general.push_back(nox_HeapAllocH(h, 1024, 0));
    ASSERT_NE(general.back(), nullptr);
    ASSERT_LT(general.size(), 60u);
  }
  // One more puts the rest of the superblock 256 bytes before the end of a frame.
  const uintptr_t rest = Addr(Descs(h).end()[-2]), frame = 4096;
  uintptr_t start = rest + (frame - 256 - rest % frame) % frame;
  if (start - rest < 64) start += frame;
  general.push_back(nox_HeapAllocH(h, static_cast<uint32_t>(start - rest), 0));
  ASSERT_NE(general.back(), nullptr);
  void *p = &p;
  std::string report = Captured([&] { p = nox_HeapAlloc(h, 64); });
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(report, "");
  CheckHeap(h, "refused");
  size_t lent = 0;
  for (auto *d : Descs(h)) lent += State(d) == nox_HEAP_LENT;
  EXPECT_EQ(lent, 1u);
  EXPECT_EQ(Listed(descs, NOX_HEAP_MARKS_ORDER), 1u);
  for (void *b : small) nox_HeapFree(h, b, 64);
  for (nox_HeapDesc_t *d : general) EXPECT_EQ(nox_HeapFreeH(h, d), 1);
  nox_HeapCompact(h);
  CheckHeap(h, "compacted");
  EXPECT_EQ(provider.out.size(), 1u);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  EXPECT_TRUE(provider.out.empty());
}

// A provider that hands out the addresses it is told, in order.
struct Scripted {
  nox_MemProvider_t provider{&kProcs};
  std::vector<void *> next;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<Scripted *>(p);
    if (size != 4096 || self->next.empty()) return malloc(size);  // the record, pages
    void *m = self->next.front();
    self->next.erase(self->next.begin());
    return m;
  }
  static int Free(nox_MemProvider_t *, void *m) {
    if (m < static_cast<void *>(Arena()) || m >= static_cast<void *>(Arena() + 0x30000)) free(m);
    return 1;
  }
  static unsigned char *Arena() {
    static unsigned char arena[0x30000] __attribute__((aligned(4096)));
    return arena;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t Scripted::kProcs = {Scripted::Alloc, Scripted::Free};

// A superblock that lands inside the gap left by a released one at the top of the heap ends
// where its memory ends: the rest of the gap stays a gap up to the tail.
TEST(Heap, SuperblockInsideTheLastGap) {
  unsigned char *arena = Scripted::Arena();
  Scripted provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(4096, 0, &provider.provider, &h), 1);
  provider.next = {arena + 0x10000, arena + 0x20000, arena + 0x18000};
  void *a = nox_HeapAlloc(h, 1000);
  void *b = nox_HeapAlloc(h, 4000);
  ASSERT_EQ(a, arena + 0x10000 + sizeof(void *));
  ASSERT_EQ(b, arena + 0x20000 + sizeof(void *));
  nox_HeapFree(h, b, 4000);
  nox_HeapCompact(h);
  EXPECT_EQ(Addr(h->tail), reinterpret_cast<uintptr_t>(arena) + 0x21000);
  void *c = nox_HeapAlloc(h, 4000);
  ASSERT_EQ(c, arena + 0x18000 + sizeof(void *));
  nox_HeapDesc_t *d;
  memcpy(&d, static_cast<char *>(c) - sizeof(void *), sizeof d);
  const nox_HeapDesc_t *rest = d->next;
  EXPECT_EQ(Addr(rest->next), reinterpret_cast<uintptr_t>(arena) + 0x19000);
  EXPECT_EQ(State(rest->next), nox_HEAP_GAP);
  CheckHeap(h, "regrown");
  nox_HeapFree(h, a, 1000);
  nox_HeapFree(h, c, 4000);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
}

// A provider with room for one superblock of 64 KiB, which starts 16 bytes past a page; the
// heap record and descriptor pages come from malloc, and a second superblock is refused.
struct OneSuperblock {
  nox_MemProvider_t provider{&kProcs};
  bool given = false;
  static constexpr size_t kSize = 0x10000;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<OneSuperblock *>(p);
    if (size != kSize) return malloc(size);
    if (self->given) return nullptr;
    self->given = true;
    return Base();
  }
  static int Free(nox_MemProvider_t *, void *m) {
    if (m != Base()) free(m);
    return 1;
  }
  static unsigned char *Base() {
    static unsigned char arena[kSize + 4096] __attribute__((aligned(4096)));
    return arena + 16;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t OneSuperblock::kProcs = {OneSuperblock::Alloc, OneSuperblock::Free};

// Whether the small-block heap's free lists are all empty (its lists lie past the record's
// declared one, so they are reached by address).
bool SmallHeapEmpty(nox_Heap_t *h) {
  const uintptr_t lists = reinterpret_cast<uintptr_t>(h->small.heap.lists);
  for (uint32_t k = 3; k <= h->small.heap.maxOrder; ++k) {
    const auto *head = reinterpret_cast<const nox_BuddyList_t *>(lists + (k - 3) * sizeof(nox_BuddyList_t));
    if ((reinterpret_cast<uintptr_t>(head->next) & ~uintptr_t(7)) != reinterpret_cast<uintptr_t>(head)) return false;
  }
  return true;
}

std::string Offset(const void *p, const void *from) {
  return p == nullptr ? "NULL" : std::to_string(static_cast<const char *>(p) - static_cast<const char *>(from));
}

// A block heap of the smallest blocks whose superblocks hold two blocks each.
nox_BlockHeap_t *TwoBlockSuperblockHeap() {
  nox_BlockHeapParams_t params{nullptr, NOX_BLOCKHEAP_MIN_BLOCK_SIZE,
                               2 * NOX_BLOCKHEAP_MIN_BLOCK_SIZE + NOX_BLOCKHEAP_SUPER_HDR_SIZE, 0, 0, 0, 0};
  return nox_BlockHeapCreate(&params);
}

// The descriptors all taken, with one free block left at the top of the superblock (at 64 bytes
// past a multiple of 128): a request whose aligned start would need the block's front split off
// gives NULL and leaves it as it was; a plain request takes the block whole (its size is the
// block's), and a free with the size asked gives it back; a small request has the block lent
// whole, which finds no marks for its frames, and gives NULL with the block free again.
TEST(Heap, ShortageHandsOutWholeBlocks) {
  NoPages provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, &provider.provider, &h), 1);
  const nox_BuddyHeap_t *descs = &h->descs.heap;
  auto descsLeft = [&] {
    size_t n = 0;
    for (uint32_t k = NOX_HEAP_DESC_ORDER; k <= NOX_HEAP_DESC_MAX_ORDER; ++k)
      n += Listed(descs, k) << (k - NOX_HEAP_DESC_ORDER);
    return n;
  };
  std::vector<nox_HeapDesc_t *> general;
  while (descsLeft() > 1) {
    general.push_back(nox_HeapAllocH(h, 100, 0));
    ASSERT_NE(general.back(), nullptr);
    ASSERT_LT(general.size(), 200u);
  }
  const uintptr_t top = Addr(Descs(h).end()[-2]);
  general.push_back(nox_HeapAllocH(h, static_cast<uint32_t>(8 + (64 - (top + 8)) % 128), 0));
  ASSERT_NE(general.back(), nullptr);
  ASSERT_EQ(descsLeft(), 0u);
  const nox_HeapDesc_t *rest = Descs(h).end()[-2];
  ASSERT_EQ(State(rest), nox_HEAP_FREE);
  ASSERT_EQ(rest->next, h->tail);
  const uintptr_t restStart = Addr(rest), restSize = Addr(h->tail) - restStart;
  ASSERT_EQ(restStart % 128, 64u);
  const int unaligned = 7;

  nox_HeapDesc_t *d = general[0];
  std::string report = Captured([&] { d = nox_HeapAllocH(h, 100, unaligned); });
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(Has(report, "Unable to split a block due to the severe memory shortage")) << report;
  EXPECT_EQ(Descs(h).end()[-2], rest);
  EXPECT_EQ(State(rest), nox_HEAP_FREE);
  CheckHeap(h, "aligned request refused");

  void *p = nullptr;
  report = Captured([&] { p = nox_HeapAlloc(h, 100); });
  EXPECT_EQ(p, reinterpret_cast<void *>(restStart + sizeof(void *)));
  EXPECT_TRUE(Has(report, "Unable to split a block due to the severe memory shortage")) << report;
  EXPECT_EQ(State(rest), nox_HEAP_USED);
  EXPECT_EQ(rest->next, h->tail);
  CheckHeap(h, "handed out whole");
  void *more = &more;
  Captured([&] { more = nox_HeapAlloc(h, 100); });
  EXPECT_EQ(more, nullptr);
  // The block's size is the block's, the size to free it with the one asked.
  for (int wrong : {108, 92, static_cast<int>(restSize - sizeof(void *))}) {
    report = Captured([&] { nox_HeapFree(h, p, wrong); });
    EXPECT_TRUE(Has(report, "size mismatch")) << wrong << ": " << report;
    EXPECT_EQ(State(rest), nox_HEAP_USED) << wrong;
  }
  report = Captured([&] { nox_HeapFree(h, p, 100); });
  EXPECT_EQ(report, "");
  EXPECT_EQ(State(rest), nox_HEAP_FREE);

  report = Captured([&] { d = nox_HeapAllocH(h, 100, 0); });
  ASSERT_EQ(d, rest);
  uint32_t size = 0;
  EXPECT_EQ(nox_HeapBlockSize(h, d, &size), 1);
  EXPECT_EQ(size, restSize);
  EXPECT_EQ(nox_HeapFreeH(h, d), 1);

  ASSERT_TRUE(SmallHeapEmpty(h));
  p = &p;
  report = Captured([&] { p = nox_HeapAlloc(h, 16); });
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(Has(report, "Unable to split a block due to the severe memory shortage")) << report;
  EXPECT_EQ(Descs(h).end()[-2], rest);
  EXPECT_EQ(State(rest), nox_HEAP_FREE);
  EXPECT_EQ(rest->next, h->tail);
  CheckHeap(h, "lending refused");

  for (nox_HeapDesc_t *g : general) EXPECT_EQ(nox_HeapFreeH(h, g), 1);
  nox_HeapCompact(h);
  CheckHeap(h, "compacted");
  EXPECT_EQ(provider.out.size(), 1u);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  EXPECT_TRUE(provider.out.empty());
}

// What a caller sees of the heaps, one case a row: what the decisive calls give, and what they
// report ("" for nothing at all).
TEST(Heap, WhatCallersSee) {
  struct Outcome {
    std::string result, report;
  };
  struct Case {
    const char *name;
    std::function<Outcome()> run;
    std::string result;
    const char *report;
  } cases[] = {
      {"a freed small block serves a smaller request when the heap cannot lend another chunk",
       [] {
         OneSuperblock provider;
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, &provider.provider, &h);
         std::vector<void *> blocks;
         do blocks.push_back(nox_HeapAlloc(h, 64));
         while (!SmallHeapEmpty(h));
         Captured([&] {
           while (nox_HeapAllocH(h, 256, 0) != nullptr) {
           }
         });
         void *x = blocks[3], *a = nullptr, *b = nullptr, *c = nullptr;
         std::string report = Captured([&] {
           nox_HeapFree(h, x, 64);
           a = nox_HeapAlloc(h, 16);
           b = nox_HeapAlloc(h, 32);
           c = nox_HeapAlloc(h, 16);
         });
         nox_HeapDestroy(h);
         return Outcome{Offset(a, x) + " " + Offset(b, x) + " " + Offset(c, x), report};
       },
       "0 32 16", ""},
      // The superblock starts 16 bytes past a page: the first lent block leaves 48 bytes in
      // front of it, small blocks take its last pieces first, and each lent block of 320 bytes
      // holds five 64-byte blocks.
      {"small blocks come from 320-byte blocks of the heap at 64-byte alignment",
       [] {
         OneSuperblock provider;
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, &provider.provider, &h);
         void *p = nullptr, *q = nullptr;
         std::string report = Captured([&] {
           p = nox_HeapAlloc(h, 64);
           q = nox_HeapAlloc(h, 100);
           nox_HeapFree(h, q, 100);
         });
         size_t blocks = 1;
         Captured([&] {
           while (nox_HeapAlloc(h, 64) != nullptr) ++blocks;
         });
         nox_HeapDestroy(h);
         return Outcome{Offset(p, OneSuperblock::Base()) + " " + Offset(q, OneSuperblock::Base()) + " " + std::to_string(blocks),
                        report};
       },
       "304 376 1020", ""},
      {"a second free of a merged upper buddy is refused",
       [] {
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, nullptr, &h);
         void *keep = nox_HeapAlloc(h, 64);
         auto *a = static_cast<char *>(nox_HeapAlloc(h, 16));
         auto *b = static_cast<char *>(nox_HeapAlloc(h, 16));
         nox_HeapFree(h, a, 16);
         nox_HeapFree(h, b, 16);
         nox_HeapCompact(h);
         char *p32 = nullptr, *p16 = nullptr;
         std::string report = Captured([&] {
           nox_HeapFree(h, b, 16);
           p32 = static_cast<char *>(nox_HeapAlloc(h, 32));
           p16 = static_cast<char *>(nox_HeapAlloc(h, 16));
         });
         std::string result = Offset(b, a) + (p16 + 16 <= p32 || p32 + 32 <= p16 ? " apart" : " overlapping");
         nox_HeapFree(h, keep, 64);
         nox_HeapDestroy(h);
         return Outcome{result, report};
       },
       "16 apart", "block is already free"},
      {"a small block freed with a larger size that holds a free block is refused",
       [] {
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, nullptr, &h);
         auto *p = static_cast<char *>(nox_HeapAlloc(h, 32));  // its buddy stays free
         char *a = nullptr, *b = nullptr;
         std::string report = Captured([&] {
           nox_HeapFree(h, p, 64);
           a = static_cast<char *>(nox_HeapAlloc(h, 64));
           b = static_cast<char *>(nox_HeapAlloc(h, 32));
         });
         auto apart = [](const char *x, size_t xn, const char *y, size_t yn) { return x + xn <= y || y + yn <= x; };
         std::string result =
             apart(p, 32, a, 64) && apart(p, 32, b, 32) && apart(a, 64, b, 32) ? "apart" : "overlapping";
         nox_HeapFree(h, b, 32);
         nox_HeapFree(h, a, 64);
         nox_HeapFree(h, p, 32);
         nox_HeapCompact(h);
         result += h->supers == nullptr ? ", all given back" : ", some kept";
         nox_HeapDestroy(h);
         return Outcome{result, report};
       },
       "apart, all given back", "block is already free"},
      {"a search takes back a lent chunk whose blocks are all free and starts the block there",
       [] {
         OneSuperblock provider;
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, &provider.provider, &h);
         void *p = nox_HeapAlloc(h, 16);
         char *chunk = nullptr;
         for (auto *d : Descs(h))
           if (State(d) == nox_HEAP_LENT && reinterpret_cast<uintptr_t>(p) >= Addr(d) && reinterpret_cast<uintptr_t>(p) < Addr(d->next))
             chunk = reinterpret_cast<char *>(Addr(d));
         nox_HeapDesc_t *front = nox_HeapAllocH(h, static_cast<uint32_t>(chunk - reinterpret_cast<char *>(OneSuperblock::Base())), 0);
         nox_HeapFree(h, p, 16);
         nox_HeapDesc_t *d = nullptr;
         std::string report = Captured([&] { d = nox_HeapAllocH(h, 100, 0); });
         std::string result = Offset(d == nullptr ? nullptr : reinterpret_cast<void *>(d->addressState & ~uintptr_t(3)), chunk);
         nox_HeapFreeH(h, front);
         nox_HeapDestroy(h);
         return Outcome{result, report};
       },
       "0", ""},
      // Sizes are kept in 8-byte grains: 44 bytes is the nearest size above 36 that the block's
      // size tells apart.
      {"a request of 33 to 48 bytes is a general block, whose free checks its size",
       [] {
         nox_Heap_t *h = nullptr;
         nox_HeapCreate(0, 0, nullptr, &h);
         void *p = nox_HeapAlloc(h, 36), *again = nullptr;
         std::string report = Captured([&] {
           nox_HeapFree(h, p, 44);
           again = nox_HeapAlloc(h, 36);
         });
         std::string result = again == p ? "freed" : "kept";
         nox_HeapFree(h, again, 36);
         if (again != p) nox_HeapFree(h, p, 36);
         nox_HeapDestroy(h);
         return Outcome{result, report};
       },
       "kept", "size mismatch"},
      {"a block heap walks on from its hint to the next superblock with space",
       [] {
         nox_BlockHeap_t *h = TwoBlockSuperblockHeap();
         auto alloc = reinterpret_cast<nox_BlockHeapAllocRawBlock_t>(nox_BlockHeapQuery(h, 2));
         auto release = reinterpret_cast<nox_BlockHeapFreeRawBlock_t>(nox_BlockHeapQuery(h, 3));
         std::vector<void *> a;
         for (int i = 0; i < 6; ++i) a.push_back(alloc(h));  // superblocks S1 to S3, two blocks each
         for (int i : {0, 4, 2}) release(h, a[i]);
         void *first = nullptr, *second = nullptr;
         std::string report = Captured([&] {
           first = alloc(h);
           second = alloc(h);
         });
         std::string result;
         for (void *p : {first, second})
           for (int i = 0; i < 6; ++i)
             if (p == a[i]) result += "a" + std::to_string(i) + " ";
         nox_BlockHeapDestroy(h, 1);
         return Outcome{result, report};
       },
       "a2 a0 ", ""},
      {"a broken list of active superblocks is reported and the allocation refused",
       [] {
         nox_BlockHeap_t *h = TwoBlockSuperblockHeap();
         auto alloc = reinterpret_cast<nox_BlockHeapAllocRawBlock_t>(nox_BlockHeapQuery(h, 2));
         for (int i = 0; i < 6; ++i) alloc(h);
         nox_BlockSuper_t *middle = h->active.head->next, *last = middle->next;
         middle->next = middle;  // a loop that never comes back to the hint
         void *p = &p;
         std::string report = Captured([&] { p = alloc(h); });
         middle->next = last;
         nox_BlockHeapDestroy(h, 1);
         return Outcome{p == nullptr ? "NULL" : "a block", report};
       },
       "NULL", "INFINITE LOOP: superStart missing!"},
  };
  for (const Case &c : cases) {
    Outcome o = c.run();
    EXPECT_EQ(o.result, c.result) << c.name;
    if (*c.report == '\0') {
      EXPECT_EQ(o.report, "") << c.name;
    } else {
      EXPECT_TRUE(Has(o.report, c.report)) << c.name << ": " << o.report;
    }
  }
}

// 200,000 random allocations (sizes 0 to 100,000 with every small class; alignments log2 0 to
// 15), frees, shortens and compactions. Each live block holds its own pattern, checked when it
// goes; small blocks' first words take every pattern; after each step the descriptor list is
// ordered and whole, each live block is where its descriptor says, and the free lists agree
// with the bits.
TEST(Heap, PropertyRun) {
  Counting provider;
  nox_Heap_t *h = nullptr;
  ASSERT_EQ(nox_HeapCreate(0, 0, &provider.provider, &h), 1);
  std::mt19937_64 rng(2026);
  struct Live {
    unsigned char *p;
    int size;  // nox_HeapAlloc's size; -1 for an AllocH block
    nox_HeapDesc_t *d;
    uint32_t length;
    uint64_t seed;
  };
  std::vector<Live> live;
  // Word k of a block's pattern depends only on its seed and k (word 0 is the seed itself).
  auto word = [](uint64_t seed, uint64_t k) { return k == 0 ? seed : (seed + k) * 0x9E3779B97F4A7C15ull; };
  auto fill = [&](Live &b) {
    for (uint32_t i = 0; i < b.length; i += 8) {
      uint64_t w = word(b.seed, i / 8);
      memcpy(b.p + i, &w, b.length - i < 8 ? b.length - i : 8);
    }
  };
  auto intact = [&](const Live &b) {
    for (uint32_t i = 0; i < b.length; i += 8) {
      uint64_t w = word(b.seed, i / 8);
      if (memcmp(b.p + i, &w, b.length - i < 8 ? b.length - i : 8) != 0) return false;
    }
    return true;
  };
  auto pickSize = [&]() -> int {
    uint64_t r = rng() % 100;
    if (r < 50) return static_cast<int>(rng() % 65);
    if (r < 90) return static_cast<int>(rng() % 2049);
    return static_cast<int>(rng() % 100001);
  };
  // Every small class, and first words that look like every kind of list link.
  const uint64_t marks[] = {0, 1, 2, 3, 7, ~0ull, (reinterpret_cast<uintptr_t>(h->small.heap.lists) + sizeof(nox_BuddyList_t)) | 1,
                            (reinterpret_cast<uintptr_t>(h->small.heap.lists) + 2 * sizeof(nox_BuddyList_t)) | 3};
  for (int step = 0; step < 200000; ++step) {
    uint64_t op = rng() % 100;
    if (live.empty() || (op < 45 && live.size() < 250)) {
      Live b{};
      b.seed = rng();
      if (step < 65 || rng() % 3) {
        b.size = step < 65 ? step : pickSize();
        b.p = static_cast<unsigned char *>(nox_HeapAlloc(h, b.size));
        ASSERT_NE(b.p, nullptr) << step;
        b.length = static_cast<uint32_t>(b.size);
        if (b.size <= 64 && b.size >= 8 && rng() % 2) b.seed = marks[rng() % 8];  // the first word imitates a mark
      } else {
        b.size = -1;
        uint32_t n = static_cast<uint32_t>(pickSize());
        int align = static_cast<int>(rng() % 16);
        b.d = nox_HeapAllocH(h, n, align);
        ASSERT_NE(b.d, nullptr) << step;
        ASSERT_EQ(Addr(b.d) % (uintptr_t(1) << align), 0u);
        b.p = reinterpret_cast<unsigned char *>(Addr(b.d));
        b.length = n;
      }
      fill(b);
      live.push_back(b);
    } else if (op < 85) {
      size_t i = rng() % live.size();
      Live &b = live[i];
      ASSERT_TRUE(intact(b)) << "step " << step << " size " << b.size;
      if (b.size >= 0) {
        nox_HeapFree(h, b.p, b.size);
      } else {
        ASSERT_EQ(State(b.d), nox_HEAP_USED);
        ASSERT_EQ(nox_HeapFreeH(h, b.d), 1);
      }
      live[i] = live.back();
      live.pop_back();
    } else if (op < 97) {
      size_t i = rng() % live.size();
      Live &b = live[i];
      if (b.size >= 0) continue;
      ASSERT_TRUE(intact(b));
      uint32_t n = b.length ? static_cast<uint32_t>(rng() % b.length) : 0;
      ASSERT_EQ(nox_HeapShortenH(h, b.d, n), b.d);
      b.length = n;
      ASSERT_TRUE(intact(b));
    } else {
      nox_HeapCompact(h);
    }
    CheckHeap(h, "step");
    if (HasFatalFailure()) FAIL() << "step " << step;
    for (size_t k = 0; k < 2 && !live.empty(); ++k) {
      const Live &b = live[rng() % live.size()];
      if (b.size < 0) {
        uint32_t size = 0;
        nox_HeapBlockSize(h, b.d, &size);
        ASSERT_GE(size, b.length);
        ASSERT_EQ(State(b.d), nox_HEAP_USED);
      }
    }
  }
  for (Live &b : live) {
    ASSERT_TRUE(intact(b));
    if (b.size >= 0) {
      nox_HeapFree(h, b.p, b.size);
    } else {
      nox_HeapFreeH(h, b.d);
    }
  }
  nox_HeapCompact(h);
  CheckHeap(h, "end");
  EXPECT_EQ(provider.out.size(), 1u);
  EXPECT_EQ(nox_HeapDestroy(h), 1);
  EXPECT_TRUE(provider.out.empty());
}

}  // namespace
