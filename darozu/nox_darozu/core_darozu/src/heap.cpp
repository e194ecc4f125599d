// The descriptor heap: a general heap whose bookkeeping lives outside the memory it hands out.
// One address-ordered list of descriptors covers every superblock from the provider (a block
// runs to the next descriptor's address); allocation is next-fit from a rover, merging free
// neighbours on the way. Small requests go to a buddy heap fed with pieces of the heap itself;
// descriptors and superblock records are blocks of a second buddy heap fed with pages. The
// small-block heap uses every byte of the blocks lent to it: its free marks are kept by frame of
// the address space, in records from the descriptor pages.
#include <stdlib.h>
#include <string.h>

#include "mem_internal.h"
#include "nox_darozu.h"

namespace {

#define HEAP_REPORT(text) nox_Assert(__LINE__, "heap", (text))

using Desc = nox_HeapDesc_t;

constexpr uintptr_t kGrain = NOX_HEAP_GRAIN;
constexpr uint32_t kFill = 0xFDFDFDFDu;
constexpr uint32_t kDescOrder = NOX_HEAP_DESC_ORDER;
constexpr uint32_t kSuperOrder = NOX_HEAP_SUPER_ORDER;

// Bit 0 of a general block's first word: the block was handed out whole, larger than asked, and
// its last word holds the size that was asked, first word included, rounded up to a grain.
constexpr uintptr_t kWhole = 1;
static_assert(kWhole < (uintptr_t(1) << NOX_HEAP_DESC_ORDER), "a descriptor's address keeps the bit clear");

inline uintptr_t Addr(const Desc *d) { return d->addressState & ~uintptr_t(3); }
inline uint32_t State(const Desc *d) { return static_cast<uint32_t>(d->addressState & 3); }
inline void Set(Desc *d, uintptr_t address, uint32_t state) { d->addressState = address | state; }
inline void SetState(Desc *d, uint32_t state) { d->addressState = Addr(d) | state; }
inline uintptr_t Size(const Desc *d) { return Addr(d->next) - Addr(d); }

/* ---- The OS provider ---- */

void *s_OsAlloc(nox_MemProvider_t *, size_t size) {
  void *p = malloc(size);
  if (p == nullptr) HEAP_REPORT("malloc failed");
  return p;
}

int s_OsFree(nox_MemProvider_t *, void *p) {
  free(p);
  return 1;
}

const nox_MemProviderProcs_t s_OsProcs = {s_OsAlloc, s_OsFree};
nox_MemProvider_t s_OsProvider = {&s_OsProcs};

inline void *ProviderAlloc(nox_Heap_t *h, size_t size) { return h->provider->procs->alloc(h->provider, size); }
inline int ProviderFree(nox_Heap_t *h, void *p) { return h->provider->procs->free(h->provider, p); }

/* ---- The heap's lock ---- */

class Guard {
 public:
  // h is a valid heap.
  explicit Guard(nox_Heap_t *h) : h_((h->flags & 1) ? h : nullptr) {
    if (h_ != nullptr) nox_SemTake(h_->mutex);
  }
  ~Guard() {
    if (h_ != nullptr) nox_SemGive(h_->mutex);
  }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  nox_Heap_t *h_;
};

inline bool Valid(const nox_Heap_t *h) { return h != nullptr && h->magic == nox_HEAP_MAGIC; }

/* ---- Descriptor supply ---- */

// A block of the descriptor buddy heap, taking a page from the provider when none is left.
void *TakeDescBlock(nox_Heap_t *h, uint32_t order) {
  void *b = nox_internal::BuddyAlloc(&h->descs.heap, static_cast<int>(order));
  if (b != nullptr) return b;
  auto *page = static_cast<unsigned char *>(ProviderAlloc(h, NOX_HEAP_PAGE_SIZE));
  if (page == nullptr) return nullptr;
  uintptr_t piece = uintptr_t(1) << NOX_HEAP_DESC_MAX_ORDER;
  uintptr_t region = (reinterpret_cast<uintptr_t>(page) + sizeof(void *) + piece - 1) & ~(piece - 1);
  uint32_t length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page) + NOX_HEAP_PAGE_SIZE - region);
  if (nox_BuddyHeapAddSuperBlock(&h->descs.heap, reinterpret_cast<void *>(region), length) == nullptr) {
    ProviderFree(h, page);
    return nullptr;
  }
  memcpy(page, &h->pages, sizeof(void *));
  h->pages = page;
  ++h->pageCount;
  return nox_internal::BuddyAlloc(&h->descs.heap, static_cast<int>(order));
}

void *TakeMarks(void *h) { return TakeDescBlock(static_cast<nox_Heap_t *>(h), NOX_HEAP_MARKS_ORDER); }
void GiveMarks(void *h, void *record) {
  nox_internal::BuddyFree(&static_cast<nox_Heap_t *>(h)->descs.heap, record, NOX_HEAP_MARKS_ORDER);
}

Desc *TakeDesc(nox_Heap_t *h) { return static_cast<Desc *>(TakeDescBlock(h, kDescOrder)); }
void GiveDesc(nox_Heap_t *h, Desc *d) { nox_internal::BuddyFree(&h->descs.heap, d, static_cast<int>(kDescOrder)); }

// True when d is a descriptor block of this heap that is handed out (not free in its buddy heap).
bool IsOurDesc(nox_Heap_t *h, const void *d) {
  uintptr_t a = reinterpret_cast<uintptr_t>(d);
  if (d == nullptr || a % (uintptr_t(1) << kDescOrder) != 0) return false;
  const nox_BuddySuper_t *s = nox_internal::BuddyFindSuper(&h->descs.heap, a);
  if (s == nullptr) return false;
  size_t u = (a - s->base) >> NOX_BUDDY_MIN_ORDER;
  return ((s->freeBits[u / 64] >> (u % 64)) & 1) == 0;
}

/* ---- Blocks ---- */

inline uintptr_t Padding(uintptr_t address, uint32_t b) {
  if (b == 0) return 0;
  uintptr_t a = uintptr_t(1) << b;
  return (a - (address & (a - 1))) & (a - 1);
}

// Splits d at offset n when more than a grain would remain: the new descriptor (with d's state)
// follows d. *failed tells a split that could not get a descriptor from one not needed.
Desc *Split(nox_Heap_t *h, Desc *d, uintptr_t n, bool *failed) {
  *failed = false;
  if (n % kGrain != 0) HEAP_REPORT("");
  if (Size(d) <= n || Size(d) - n < kGrain) return nullptr;
  Desc *nd = TakeDesc(h);
  if (nd == nullptr) {
    HEAP_REPORT("Unable to split a block due to the severe memory shortage, or logical error");
    *failed = true;
    return nullptr;
  }
  Set(nd, Addr(d) + n, State(d));
  nd->next = d->next;
  d->next = nd;
  return nd;
}

// Joins d's follower into d.
void Absorb(nox_Heap_t *h, Desc *d) {
  Desc *next = d->next;
  d->next = next->next;
  GiveDesc(h, next);
}

void FillFreed(uintptr_t address, uintptr_t size) { memset(reinterpret_cast<void *>(address), 0xFD, size); }

// A lent block is free again when the small-block heap can give it back whole.
inline bool TakeBackLent(nox_Heap_t *h, Desc *d) {
  if (__builtin_expect(State(d) != nox_HEAP_LENT, 1)) return false;
  if (nox_BuddyHeapReleaseSuperBlock(&h->small.heap, reinterpret_cast<void *>(Addr(d)), static_cast<uint32_t>(Size(d))) != 1)
    return false;
  SetState(d, nox_HEAP_FREE);
  return true;
}

// Next-fit search for need bytes at alignment b, merging free neighbours on the way.
Desc *Search(nox_Heap_t *h, uintptr_t need, uint32_t b) {
  auto fits = [&](Desc *d, Desc *stop, bool *hitRover) -> bool {
    TakeBackLent(h, d);
    if (State(d) != nox_HEAP_FREE) return false;
    uintptr_t pad = Padding(Addr(d), b);
    while (Size(d) < need + pad && d->next != h->tail && d->next != stop && State(d->next) != nox_HEAP_USED &&
           (State(d->next) == nox_HEAP_FREE || TakeBackLent(h, d->next))) {
      Absorb(h, d);
    }
    if (stop != nullptr && Size(d) < need + pad && d->next == stop && stop != h->tail &&
        (State(stop) == nox_HEAP_FREE || TakeBackLent(h, stop))) {
      // The run reaches the rover: the rover becomes this block and the search ends here.
      Absorb(h, d);
      h->rover = d;
      *hitRover = true;
    }
    return Size(d) >= need + pad;
  };
  bool hitRover = false;
  for (Desc *d = h->rover; d != h->tail; d = d->next)
    if (fits(d, nullptr, &hitRover)) return d;
  for (Desc *d = h->first; d != h->rover && d != h->tail; d = d->next) {
    bool found = fits(d, h->rover, &hitRover);
    if (found) return d;
    if (hitRover) return nullptr;
  }
  return nullptr;
}

// Where an address lies: -3 empty list, -1 below the first block, -2 at or above the end, 0 at
// the start of *at, 1 inside it; -4 for a list that does not end.
int Lookup(nox_Heap_t *h, uintptr_t address, Desc **at) {
  *at = nullptr;
  if (h->first == h->tail) return -3;
  if (address < Addr(h->first)) return -1;
  if (address >= Addr(h->tail)) return -2;
  size_t steps = 0;
  for (Desc *d = h->first; d != h->tail && d != nullptr; d = d->next) {
    if (++steps > (size_t(1) << 40)) break;
    if (address < Addr(d->next)) {
      *at = d;
      return address == Addr(d) ? 0 : 1;
    }
  }
  HEAP_REPORT("");
  return -4;
}

// Puts [base, base + size) into the list as a free block. The descriptors it may need are taken
// first, so that a failure leaves the list as it was.
bool AddRange(nox_Heap_t *h, uintptr_t base, uintptr_t size) {
  Desc *spare[3] = {TakeDesc(h), TakeDesc(h), TakeDesc(h)};
  int used = 0;
  auto take = [&]() { return spare[used++]; };
  bool ok = spare[0] != nullptr && spare[1] != nullptr && spare[2] != nullptr;
  uintptr_t end = base + size;
  Desc *at = nullptr;
  int where = ok ? Lookup(h, base, &at) : -5;
  switch (where) {
    case -3: {
      Desc *d = take();
      Set(h->tail, end, nox_HEAP_USED);
      Set(d, base, nox_HEAP_FREE);
      d->next = h->tail;
      h->first = h->rover = d;
      break;
    }
    case -1: {
      Desc *d = take();
      Set(d, base, nox_HEAP_FREE);
      Desc *old = h->first;
      if (end == Addr(old)) {
        d->next = old;
      } else if (State(old) == nox_HEAP_GAP) {
        Set(old, end, nox_HEAP_GAP);
        d->next = old;
      } else {
        Desc *gap = take();
        Set(gap, end, nox_HEAP_GAP);
        gap->next = old;
        d->next = gap;
      }
      h->first = d;
      break;
    }
    case -2: {
      Desc *last = h->first;
      while (last->next != h->tail) last = last->next;
      uintptr_t oldEnd = Addr(h->tail);
      Desc *d = take();
      Set(d, base, nox_HEAP_FREE);
      d->next = h->tail;
      if (base > oldEnd && State(last) != nox_HEAP_GAP) {
        Desc *gap = take();
        Set(gap, oldEnd, nox_HEAP_GAP);
        gap->next = d;
        last->next = gap;
      } else {
        last->next = d;
      }
      Set(h->tail, end, nox_HEAP_USED);
      break;
    }
    case 0:
    case 1: {
      if (State(at) != nox_HEAP_GAP) {
        HEAP_REPORT(where == 0 ? "found 'exact' non-dummy desc for new block" : "found 'within' non-dummy desc for new block");
        ok = false;
        break;
      }
      Desc *d = at;
      if (where == 1) {
        d = take();
        d->next = at->next;
        at->next = d;
      }
      Set(d, base, nox_HEAP_FREE);
      // The new block must end where its superblock ends: what lies beyond it up to the next
      // descriptor stays a gap, also when the gap was the last block before the tail.
      if (end < Addr(d->next)) {
        Desc *gap = take();
        Set(gap, end, nox_HEAP_GAP);
        gap->next = d->next;
        d->next = gap;
      } else if (d->next == h->tail) {
        Set(h->tail, end, nox_HEAP_USED);
      }
      break;
    }
    default: ok = false; break;
  }
  for (int i = used; i < 3; ++i)
    if (spare[i] != nullptr) GiveDesc(h, spare[i]);
  return ok;
}

bool Grow(nox_Heap_t *h, uint64_t need) {
  auto *record = static_cast<nox_HeapSuper_t *>(TakeDescBlock(h, kSuperOrder));
  if (record == nullptr) return false;
  uint64_t size = (need + h->superblockSize - 1) / h->superblockSize * h->superblockSize;
  void *memory = size <= 0xFFFFFFFFu ? ProviderAlloc(h, static_cast<size_t>(size)) : nullptr;
  if (memory == nullptr || reinterpret_cast<uintptr_t>(memory) % kGrain != 0) {
    if (memory != nullptr) ProviderFree(h, memory);
    nox_internal::BuddyFree(&h->descs.heap, record, static_cast<int>(kSuperOrder));
    return false;
  }
  if (!AddRange(h, reinterpret_cast<uintptr_t>(memory), static_cast<uintptr_t>(size))) {
    HEAP_REPORT("Catastrophic memory shortage");
    ProviderFree(h, memory);
    nox_internal::BuddyFree(&h->descs.heap, record, static_cast<int>(kSuperOrder));
    return false;
  }
  record->base = memory;
  record->size = static_cast<size_t>(size);
  record->next = h->supers;
  h->supers = record;
  return true;
}

Desc *AllocH(nox_Heap_t *h, uint32_t size, int b) {
  if (b < 0 || b > 15) {
    HEAP_REPORT("what kind of alignment is this?");
    return nullptr;
  }
  if (size > 0xFFFFFF00u) return nullptr;
  uintptr_t need = (uintptr_t(size) + kGrain - 1) & ~(kGrain - 1);
  if (need == 0) need = kGrain;
  uint32_t bits = static_cast<uint32_t>(b);
  Desc *found = Search(h, need, bits);
  if (found == nullptr) {
    if (Grow(h, uint64_t(need) + (uint64_t(1) << bits) - 1)) found = Search(h, need, bits);
    if (found == nullptr) {
      HEAP_REPORT("");
      return nullptr;
    }
  }
  bool failed = false;
  Desc *block = found;
  Desc *front = nullptr;
  uintptr_t pad = Padding(Addr(found), bits);
  if (pad != 0) {
    block = Split(h, found, pad, &failed);
    if (block == nullptr) return nullptr;  // an unaligned block is no answer
    front = found;
    if (Padding(Addr(block), bits) != 0) HEAP_REPORT("alignment is somehow screwed up");
  }
  // Without a descriptor for the rest, the block is handed out whole: more than was asked serves
  // the caller, where NULL would refuse a request that the memory is there for.
  Split(h, block, need, &failed);
  SetState(block, nox_HEAP_USED);
  h->rover = front != nullptr ? front : block->next;
  return block;
}

// Frees a block whose descriptor is known to be one of this heap's.
int FreeOurs(nox_Heap_t *h, Desc *d) {
  if (d == h->tail || State(d) != nox_HEAP_USED) {
    HEAP_REPORT("block descriptor is not marked used");
    return 0;
  }
  SetState(d, nox_HEAP_FREE);
  FillFreed(Addr(d), Size(d));
  if (h->rover == d->next) h->rover = d;
  return 1;
}

int FreeH(nox_Heap_t *h, Desc *d) {
  if (d == nullptr || !IsOurDesc(h, d)) {
    HEAP_REPORT("block descriptor is not marked used");
    return 0;
  }
  return FreeOurs(h, d);
}

// The small-block order of a request: 0 to 16 bytes order 4 (the smallest block, which 8-byte
// requests share), 17 to 32 order 5, 49 to 64 order 6; 0 for the general path (negative sizes,
// 33 to 48 and above 64 bytes).
inline int SmallOrder(int size) {
  const uint32_t u = static_cast<uint32_t>(size);
  if (u > 64u || (u > 32u && u <= 48u)) return 0;
  return 32 - __builtin_clz((u - (u != 0)) | 15u);
}

// Everything freed and every superblock gone: the list goes back to its first state, so that no
// descriptor is left in a page.
void ResetList(nox_Heap_t *h) {
  Desc *d = h->first;
  while (d != nullptr) {
    Desc *next = d == h->tail ? nullptr : d->next;
    GiveDesc(h, d);
    d = next;
  }
  h->first = h->tail = h->rover = nullptr;
}

void ReleasePages(nox_Heap_t *h) {
  uintptr_t piece = uintptr_t(1) << NOX_HEAP_DESC_MAX_ORDER;
  void **link = &h->pages;
  while (*link != nullptr) {
    auto *page = static_cast<unsigned char *>(*link);
    uintptr_t region = (reinterpret_cast<uintptr_t>(page) + sizeof(void *) + piece - 1) & ~(piece - 1);
    uint32_t length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page) + NOX_HEAP_PAGE_SIZE - region);
    void *next;
    memcpy(&next, page, sizeof next);
    if (nox_BuddyHeapReleaseSuperBlock(&h->descs.heap, reinterpret_cast<void *>(region), length) == 1) {
      *link = next;
      --h->pageCount;
      ProviderFree(h, page);
    } else {
      link = static_cast<void **>(static_cast<void *>(page));
    }
  }
}

bool StartList(nox_Heap_t *h) {
  Desc *d = TakeDesc(h);
  if (d == nullptr) return false;
  Set(d, 0, nox_HEAP_USED);
  d->next = nullptr;
  h->first = h->tail = h->rover = d;
  return true;
}

}  // namespace

nox_MemProvider_t *nox_OsMemory(void) { return &s_OsProvider; }

int nox_HeapCreate(uint32_t superblockSize, uint32_t flags, nox_MemProvider_t *provider, nox_Heap_t **out) {
  if (out != nullptr) *out = nullptr;
  if (provider == nullptr) provider = &s_OsProvider;
  auto *h = static_cast<nox_Heap_t *>(provider->procs->alloc(provider, sizeof(nox_Heap_t)));
  if (h == nullptr) return 0;
  memset(h, 0, sizeof *h);
  h->provider = provider;
  h->superblockSize = superblockSize == 0 ? 0x10000u : (superblockSize > 0xFFFFF000u ? 0 : (superblockSize + 4095) & ~4095u);
  nox_BuddyHeapInit(&h->small.heap, NOX_HEAP_SMALL_MAX_ORDER);
  h->marksSupply = nox_BuddyMarkSupply_t{TakeMarks, GiveMarks, h};
  nox_internal::BuddyUseMarks(&h->small.heap, &h->marksSupply, h->frames, NOX_HEAP_FRAME_BUCKETS);
  nox_BuddyHeapInit(&h->descs.heap, NOX_HEAP_DESC_MAX_ORDER);
  nox_internal::BuddyUseCache(&h->descs.heap, h->pageCache, NOX_HEAP_PAGE_CACHE);
  uintptr_t piece = uintptr_t(1) << NOX_HEAP_DESC_MAX_ORDER;
  uintptr_t reserve = (reinterpret_cast<uintptr_t>(h->reserve) + piece - 1) & ~(piece - 1);
  uint32_t length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h->reserve) + sizeof h->reserve - reserve);
  bool ok = h->superblockSize != 0 &&
            nox_BuddyHeapAddSuperBlock(&h->descs.heap, reinterpret_cast<void *>(reserve), length) != nullptr;
  if (ok && (flags & 1)) {
    h->mutex = nox_SemMCreate();
    ok = h->mutex != nullptr;
  }
  h->flags = flags & 1;
  h->magic = nox_HEAP_MAGIC;
  if (ok) ok = StartList(h);
  if (!ok) {
    nox_SemDestroy(h->mutex);
    h->magic = 0;
    provider->procs->free(provider, h);
    return 0;
  }
  if (out != nullptr) *out = h;
  return 1;
}

int nox_HeapDestroy(nox_Heap_t *h) {
  if (!Valid(h)) return 0;
  nox_SemDestroy(h->mutex);
  h->mutex = nullptr;
  for (nox_HeapSuper_t *s = h->supers; s != nullptr;) {
    nox_HeapSuper_t *next = s->next;
    if (ProviderFree(h, s->base) == 0) {
      HEAP_REPORT("block descriptor list is corrupted");
      return 0;
    }
    s = next;
  }
  h->supers = nullptr;
  while (h->pages != nullptr) {
    void *page = h->pages;
    memcpy(&h->pages, page, sizeof(void *));
    ProviderFree(h, page);
  }
  h->magic = 0;
  nox_MemProvider_t *provider = h->provider;
  return provider->procs->free(provider, h);
}

nox_HeapDesc_t *nox_HeapAllocH(nox_Heap_t *h, uint32_t size, int alignmentLog2) {
  if (!Valid(h)) return nullptr;
  Guard guard(h);
  if (h->first == nullptr && !StartList(h)) return nullptr;
  return AllocH(h, size, alignmentLog2);
}

int nox_HeapFreeH(nox_Heap_t *h, nox_HeapDesc_t *d) {
  if (!Valid(h)) return 0;
  Guard guard(h);
  return FreeH(h, d);
}

nox_HeapDesc_t *nox_HeapShortenH(nox_Heap_t *h, nox_HeapDesc_t *d, uint32_t newSize) {
  if (!Valid(h)) return nullptr;
  Guard guard(h);
  if (d == nullptr || d == h->tail || !IsOurDesc(h, d) || State(d) != nox_HEAP_USED) {
    HEAP_REPORT("block descriptor is not marked used");
    return nullptr;
  }
  uintptr_t need = (uintptr_t(newSize) + kGrain - 1) & ~(kGrain - 1);
  if (need == 0) need = kGrain;
  if (need > Size(d)) return nullptr;
  bool failed = false;
  Desc *rest = Split(h, d, need, &failed);
  if (failed) return nullptr;
  if (rest != nullptr) {
    SetState(rest, nox_HEAP_FREE);
    FillFreed(Addr(rest), Size(rest));
  }
  return d;
}

int nox_HeapBlockSize(nox_Heap_t *h, const nox_HeapDesc_t *d, uint32_t *size) {
  if (!Valid(h) || d == nullptr) return 0;
  Guard guard(h);
  if (size != nullptr) *size = static_cast<uint32_t>(Size(d));
  return 1;
}

void *nox_HeapAlloc(nox_Heap_t *h, int size) {
  if (!Valid(h)) return nullptr;
  Guard guard(h);
  if (h->first == nullptr && !StartList(h)) return nullptr;
  int order = SmallOrder(size);
  if (order != 0) {
    void *b = nox_internal::BuddyAlloc(&h->small.heap, order);
    if (b != nullptr) return b;
    Desc *lend = AllocH(h, NOX_HEAP_LEND_SIZE, NOX_HEAP_LEND_ALIGN);
    if (lend == nullptr) return nullptr;
    if (nox_BuddyHeapAddSuperBlock(&h->small.heap, reinterpret_cast<void *>(Addr(lend)), static_cast<uint32_t>(Size(lend))) ==
        nullptr) {
      HEAP_REPORT("");  // no room for the lent block's bookkeeping
      FreeH(h, lend);
      return nullptr;
    }
    SetState(lend, nox_HEAP_LENT);
    b = nox_internal::BuddyAlloc(&h->small.heap, order);
    if (b == nullptr) HEAP_REPORT("should have allocated immediately after adding a superblock");
    return b;
  }
  if (size == INT32_MIN) return nullptr;
  uint32_t magnitude = static_cast<uint32_t>(size < 0 ? -size : size);
  if (magnitude > 0xFFFFFF00u - sizeof(void *)) return nullptr;
  const uint32_t total = magnitude + static_cast<uint32_t>(sizeof(void *));
  Desc *d = AllocH(h, total, 0);
  if (d == nullptr) return nullptr;
  uintptr_t word = reinterpret_cast<uintptr_t>(d);
  const uintptr_t asked = (uintptr_t(total) + kGrain - 1) & ~(kGrain - 1);
  if (__builtin_expect(Size(d) != asked, 0)) {
    // Handed out whole: a grain at least lies past the caller's bytes.
    memcpy(reinterpret_cast<void *>(Addr(d->next) - sizeof asked), &asked, sizeof asked);
    word |= kWhole;
  }
  memcpy(reinterpret_cast<void *>(Addr(d)), &word, sizeof word);
  return reinterpret_cast<void *>(Addr(d) + sizeof(void *));
}

void nox_HeapFree(nox_Heap_t *h, void *pointer, int size) {
  if (!Valid(h) || pointer == nullptr) return;
  Guard guard(h);
  int order = SmallOrder(size);
  if (order != 0) {
    nox_internal::BuddyFree(&h->small.heap, pointer, order);
    return;
  }
  if (size == INT32_MIN || reinterpret_cast<uintptr_t>(pointer) % kGrain != 0) {
    HEAP_REPORT("invalid block");
    return;
  }
  uintptr_t word;
  memcpy(&word, static_cast<unsigned char *>(pointer) - sizeof(void *), sizeof word);
  Desc *d = reinterpret_cast<Desc *>(word & ~kWhole);
  if (!IsOurDesc(h, d) || Addr(d) + sizeof(void *) != reinterpret_cast<uintptr_t>(pointer)) {
    HEAP_REPORT("invalid block");
    return;
  }
  uint64_t magnitude = static_cast<uint64_t>(size < 0 ? -int64_t(size) : size);
  uint64_t expected = (magnitude + sizeof(void *) + kGrain - 1) & ~uint64_t(kGrain - 1);
  uintptr_t asked = Size(d);
  if (__builtin_expect(word & kWhole, 0))
    memcpy(&asked, reinterpret_cast<void *>(Addr(d->next) - sizeof asked), sizeof asked);
  if (expected != asked) {
    HEAP_REPORT("size mismatch");
    return;
  }
  FreeOurs(h, d);
}

void nox_HeapCompact(nox_Heap_t *h) {
  if (!Valid(h)) return;
  Guard guard(h);
  if (h->first == nullptr) {
    ReleasePages(h);
    return;
  }
  h->rover = h->first;
  if (Search(h, ~uintptr_t(0) >> 1, 0) != nullptr) HEAP_REPORT("");
  bool released = false;
  nox_HeapSuper_t **link = &h->supers;
  while (*link != nullptr) {
    nox_HeapSuper_t *s = *link;
    uintptr_t base = reinterpret_cast<uintptr_t>(s->base), end = base + s->size;
    Desc *d = nullptr;
    int where = Lookup(h, end - 1, &d);
    if (where != 0 && where != 1) {
      HEAP_REPORT("last address not within a block");
      link = &s->next;
      continue;
    }
    if (State(d) != nox_HEAP_FREE || Addr(d) != base) {
      link = &s->next;
      continue;
    }
    if (Addr(d->next) > end) {
      bool failed = false;
      Split(h, d, end - base, &failed);
      if (failed) {
        link = &s->next;
        continue;
      }
    }
    SetState(d, nox_HEAP_GAP);
    if (ProviderFree(h, s->base) == 0) {
      HEAP_REPORT("");
      SetState(d, nox_HEAP_FREE);
      break;
    }
    *link = s->next;
    nox_internal::BuddyFree(&h->descs.heap, s, static_cast<int>(kSuperOrder));
    released = true;
  }
  if (released) {
    for (Desc *d = h->first; d != h->tail; d = d->next)
      while (State(d) == nox_HEAP_GAP && d->next != h->tail && State(d->next) == nox_HEAP_GAP) Absorb(h, d);
    h->rover = h->first;
  }
  if (h->supers == nullptr) ResetList(h);
  ReleasePages(h);
}
