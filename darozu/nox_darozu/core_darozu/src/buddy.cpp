// The buddy heap: power-of-two blocks over aligned superblocks that the caller hands in. A free
// block keeps its list links and its order inside itself; whether a block is free is a bit of a
// bitmap that no block reaches, so that what a caller writes into a block in use can never make
// it look free. The bitmap is the superblock's own, kept past its last whole piece, or, for a
// heap whose superblocks must be used whole, one per frame of the address space in a record from
// the owner's supply.
#include <string.h>

#include "mem_internal.h"
#include "nox_darozu.h"

namespace {

#define BUDDY_REPORT(text) nox_Assert(__LINE__, "buddy", (text))

constexpr uint32_t kUnitShift = NOX_BUDDY_MIN_ORDER;

// A free block: its list links, then its order. A block of the smallest order has no room for
// the order word: bit 1 of its next link stands for it (links are at least 8-aligned, and every
// read of a link masks the mark off).
struct FreeBlock {
  uintptr_t nextWord;
  FreeBlock *previous;
  uintptr_t order;  // orders above the smallest only
};
static_assert(2 * sizeof(void *) <= (1u << NOX_BUDDY_MIN_ORDER), "two links fit the smallest order");

constexpr uintptr_t kMinMark = 2;

inline FreeBlock *Next(const FreeBlock *b) { return reinterpret_cast<FreeBlock *>(b->nextWord & ~uintptr_t(7)); }
inline void SetNext(FreeBlock *b, FreeBlock *n) {
  b->nextWord = reinterpret_cast<uintptr_t>(n) | (b->nextWord & kMinMark);
}
inline uint32_t OrderOf(const FreeBlock *b) {
  return (b->nextWord & kMinMark) ? NOX_BUDDY_MIN_ORDER : static_cast<uint32_t>(b->order);
}

inline FreeBlock *Head(nox_BuddyHeap_t *h, uint32_t order) {
  return reinterpret_cast<FreeBlock *>(&h->lists[order - 3]);
}

inline bool ListEmpty(nox_BuddyHeap_t *h, uint32_t order) { return Next(Head(h, order)) == Head(h, order); }

void Unlink(FreeBlock *b) {
  SetNext(b->previous, Next(b));
  Next(b)->previous = b->previous;
}

void PushHead(nox_BuddyHeap_t *h, uint32_t order, FreeBlock *b) {
  FreeBlock *head = Head(h, order);
  FreeBlock *first = Next(head);
  b->nextWord = reinterpret_cast<uintptr_t>(first) | (order == NOX_BUDDY_MIN_ORDER ? kMinMark : 0);
  if (order != NOX_BUDDY_MIN_ORDER) b->order = order;
  b->previous = head;
  first->previous = b;
  SetNext(head, b);
}

inline nox_BuddySuper_t *SuperOfNode(const nox_BagNode_t *n) {
  return reinterpret_cast<nox_BuddySuper_t *>(const_cast<nox_BagNode_t *>(n));
}

// Orders a superblock (or a probe whose base is the address sought) against a superblock.
int CompareSupers(const void *key, const nox_BagNode_t *node, void *) {
  uintptr_t address = static_cast<const nox_BuddySuper_t *>(key)->base;
  const nox_BuddySuper_t *s = SuperOfNode(node);
  if (address < s->base) return -1;
  if (address >= s->end) return 1;
  return 0;
}

__attribute__((always_inline)) inline nox_BuddySuper_t *FindSuper(nox_BuddyHeap_t *h, uintptr_t address) {
  // Two ways a frame: a superblock that does not start on a frame shares its frames with its
  // neighbours, and one way would have them push each other out.
  nox_BuddySuper_t **slot = h->cache != nullptr ? &h->cache[((address >> 12) & h->cacheMask) * 2] : nullptr;
  if (slot != nullptr) {
    if (slot[0] != nullptr && address >= slot[0]->base && address < slot[0]->end) return slot[0];
    if (slot[1] != nullptr && address >= slot[1]->base && address < slot[1]->end) return slot[1];
  }
  nox_BagNode_t *root = h->supers.root;
  if (root != nullptr) {
    const nox_BuddySuper_t *s = SuperOfNode(root);
    if (address >= s->base && address < s->end) return SuperOfNode(root);
  }
  nox_BuddySuper_t probe{};
  probe.base = address;
  nox_BuddySuper_t *found = SuperOfNode(nox_BagFind(&h->supers, &probe));
  if (slot != nullptr && found != nullptr) {
    slot[1] = slot[0];
    slot[0] = found;
  }
  return found;
}

/* ---- Marks kept apart, by frame ---- */

constexpr uintptr_t kFrame = uintptr_t(1) << NOX_BUDDY_FRAME_SHIFT;

__attribute__((always_inline)) inline nox_BuddyMarks_t **Bucket(nox_BuddyHeap_t *h, uintptr_t address) {
  return &h->frames[(address >> NOX_BUDDY_FRAME_SHIFT) & h->framesMask];
}

// The record of the frame that holds an address, or NULL. A record found past the head of its
// bucket moves to the head, so that the frames in use are found first.
__attribute__((always_inline)) inline nox_BuddyMarks_t *FindFrame(nox_BuddyHeap_t *h, uintptr_t address) {
  const uintptr_t frame = address & ~(kFrame - 1);
  nox_BuddyMarks_t **bucket = Bucket(h, address);
  nox_BuddyMarks_t *m = *bucket;
  if (__builtin_expect(m != nullptr && m->base == frame, 1)) return m;
  if (m == nullptr) return nullptr;
  for (nox_BuddyMarks_t *previous = m; (m = previous->next) != nullptr; previous = m) {
    if (m->base == frame) {
      previous->next = m->next;
      m->next = *bucket;
      *bucket = m;
      return m;
    }
  }
  return nullptr;
}

// The record of an address's frame, made from the owner's supply when there is none (NULL when
// the supply has no more).
nox_BuddyMarks_t *MakeFrame(nox_BuddyHeap_t *h, uintptr_t address) {
  if (nox_BuddyMarks_t *m = FindFrame(h, address)) return m;
  auto *m = static_cast<nox_BuddyMarks_t *>(h->supply->take(h->supply->context));
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  m->base = address & ~(kFrame - 1);
  nox_BuddyMarks_t **bucket = Bucket(h, address);
  m->next = *bucket;
  *bucket = m;
  return m;
}

// Gives a frame's record back once no piece of the heap lies in the frame.
void DropFrameIfEmpty(nox_BuddyHeap_t *h, nox_BuddyMarks_t *m) {
  if (m == nullptr || m->pieces != 0) return;
  for (nox_BuddyMarks_t **link = Bucket(h, m->base); *link != nullptr; link = &(*link)->next) {
    if (*link == m) {
      *link = m->next;
      break;
    }
  }
  h->supply->give(h->supply->context, m);
}

inline uint64_t PieceBit(const nox_BuddyHeap_t *h, const nox_BuddyMarks_t *m, uintptr_t address) {
  return uint64_t(1) << ((address - m->base) >> h->maxOrder);
}

/* ---- Free marks, wherever they are kept ---- */

// The bitmap that holds an address's free mark, with the address its first bit stands for.
struct Marks {
  uint64_t *bits;
  uintptr_t base;
};

inline size_t Unit(const Marks &m, uintptr_t address) { return (address - m.base) >> kUnitShift; }

inline bool IsFree(const Marks &m, uintptr_t address) {
  size_t u = Unit(m, address);
  return (m.bits[u / 64] >> (u % 64)) & 1;
}

inline void MarkFree(const Marks &m, uintptr_t address, bool free) {
  size_t u = Unit(m, address);
  if (free) m.bits[u / 64] |= uint64_t(1) << (u % 64);
  else m.bits[u / 64] &= ~(uint64_t(1) << (u % 64));
}

inline Marks MarksOf(nox_BuddySuper_t *s) { return Marks{s->freeBits, s->base}; }
inline Marks MarksOf(nox_BuddyMarks_t *m) { return Marks{m->freeBits, m->base}; }

// The marks of a block of 1 << j bytes that lies whole in one of the heap's superblocks (a block
// of the largest order or below never crosses a frame): false when the block is not the heap's.
__attribute__((always_inline)) inline bool Locate(nox_BuddyHeap_t *h, uintptr_t a, uint32_t j, Marks *marks) {
  const uintptr_t size = uintptr_t(1) << j;
  if (h->supply != nullptr) {
    nox_BuddyMarks_t *m = FindFrame(h, a);
    if (m == nullptr || a % size != 0 || (m->pieces & PieceBit(h, m, a)) == 0) return false;
    *marks = MarksOf(m);
    return true;
  }
  nox_BuddySuper_t *s = FindSuper(h, a);
  if (s == nullptr || (a - s->base) % size != 0 || a + size > s->end) return false;
  *marks = MarksOf(s);
  return true;
}

inline uint32_t EffectiveOrder(int order) { return order < NOX_BUDDY_MIN_ORDER ? NOX_BUDDY_MIN_ORDER : uint32_t(order); }

// The range of whole pieces of a superblock: false (reported) when there is none or the address
// is not aligned to a piece.
bool PieceRange(const nox_BuddyHeap_t *h, void *address, uint32_t size, uintptr_t *end) {
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  *end = a + (size - size % piece);
  if (*end <= a) {
    BUDDY_REPORT("superblock is too small");
    return false;
  }
  if (a % piece != 0) {
    BUDDY_REPORT("misaligned superblock");
    return false;
  }
  return true;
}

// Where a superblock's record goes: past its last whole piece, taking pieces when it must. The
// end of the pieces left (at or before base when none is).
uintptr_t RecordPlace(const nox_BuddyHeap_t *h, uintptr_t base, uint32_t size, uintptr_t end) {
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  size_t need = NOX_BUDDY_SUPER_SIZE(end - base);
  uintptr_t limit = base + size;
  while (end > base && limit - end < need) end -= piece;
  return end;
}

// The marks of a block on a free list, which the heap put there: false when they are missing.
__attribute__((always_inline)) inline bool LocateListed(nox_BuddyHeap_t *h, uintptr_t a, Marks *marks) {
  if (h->supply != nullptr) {
    nox_BuddyMarks_t *m = FindFrame(h, a);
    if (m == nullptr) return false;
    *marks = MarksOf(m);
    return true;
  }
  nox_BuddySuper_t *s = FindSuper(h, a);
  if (s == nullptr) return false;
  *marks = MarksOf(s);
  return true;
}

// Whether a block of the heap lies in a free block: the free block that starts nearest below or
// at it in its piece (blocks never overlap, so no other one can hold it) holds it.
__attribute__((always_inline)) inline bool InFreeBlock(const nox_BuddyHeap_t *h, const Marks &m, uintptr_t a) {
  const size_t u = Unit(m, a);
  const size_t first = Unit(m, a & ~((uintptr_t(1) << h->maxOrder) - 1));
  size_t w = u / 64;
  uint64_t bits = m.bits[w] & (~uint64_t(0) >> (63 - u % 64));  // the units up to the block's own
  for (;;) {
    if (w == first / 64) bits &= ~uint64_t(0) << (first % 64);  // from the piece's first unit
    if (bits != 0) break;
    if (w == first / 64) return false;
    bits = m.bits[--w];
  }
  const size_t start = w * 64 + 63 - static_cast<size_t>(__builtin_clzll(bits));
  if (start == u) return true;
  const uintptr_t address = m.base + (start << kUnitShift);
  return address + (uintptr_t(1) << OrderOf(reinterpret_cast<const FreeBlock *>(address))) > a;
}

// Whether a free block starts in a block of order j past its first unit, as one does when a block
// is freed with a larger order than it was taken with. The block's units are aligned to their
// count: up to 64 of them lie in one word, more fill whole words.
__attribute__((always_inline)) inline bool HoldsFreeBlock(const Marks &m, uintptr_t a, uint32_t j) {
  const size_t u = Unit(m, a), n = size_t(1) << (j - kUnitShift);
  const uint64_t *w = &m.bits[u / 64];
  if (__builtin_expect(n <= 64, 1)) {
    const uint64_t units = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    return (*w & ((units - 1) << (u % 64))) != 0;  // all but the block's first unit
  }
  uint64_t any = w[0] & ~uint64_t(1);
  for (size_t k = 1; k < n / 64; ++k) any |= w[k];
  return any != 0;
}

}  // namespace

void nox_internal::BuddyUseMarks(nox_BuddyHeap_t *h, const nox_BuddyMarkSupply_t *supply, nox_BuddyMarks_t **table,
                                 uint32_t buckets) {
  // A frame's pieces must fit its 64 piece bits, and a piece must not cross a frame.
  if (h->maxOrder > NOX_BUDDY_FRAME_SHIFT || (kFrame >> h->maxOrder) > 64) BUDDY_REPORT("pieces do not fit a frame");
  h->supply = supply;
  h->frames = table;
  h->framesMask = buckets - 1;
}

void nox_internal::BuddyUseCache(nox_BuddyHeap_t *h, nox_BuddySuper_t **cache, uint32_t slots) {
  h->cache = cache;
  h->cacheMask = slots / 2 - 1;
}

nox_BuddySuper_t *nox_internal::BuddyFindSuper(nox_BuddyHeap_t *h, uintptr_t address) { return FindSuper(h, address); }

nox_BuddyHeap_t *nox_BuddyHeapInit(nox_BuddyHeap_t *h, int maxOrder) {
  if (h == nullptr) return nullptr;
  if (maxOrder < 3) BUDDY_REPORT("maximum is too small");
  // The smallest block here holds two links: a maximum below that is raised to it.
  if (maxOrder < NOX_BUDDY_MIN_ORDER) maxOrder = NOX_BUDDY_MIN_ORDER;
  h->maxOrder = static_cast<uint32_t>(maxOrder);
  h->cache = nullptr;
  h->cacheMask = 0;
  h->supply = nullptr;
  h->frames = nullptr;
  h->framesMask = 0;
  nox_BagInit(&h->supers, CompareSupers, nullptr);
  for (uint32_t k = 3; k <= h->maxOrder; ++k) {
    Head(h, k)->nextWord = reinterpret_cast<uintptr_t>(Head(h, k));
    Head(h, k)->previous = Head(h, k);
  }
  return h;
}

namespace {

// Adds the pieces [base, end) of a heap whose marks are kept by frame: every frame they touch
// gets a record first, so that a supply that runs out leaves the heap as it was.
bool AddPiecesByFrame(nox_BuddyHeap_t *h, uintptr_t base, uintptr_t end) {
  const uintptr_t piece = uintptr_t(1) << h->maxOrder;
  bool ok = true;
  for (uintptr_t p = base; p < end && ok; p += piece) {
    nox_BuddyMarks_t *m = MakeFrame(h, p);
    if (m == nullptr) {
      ok = false;
    } else if (m->pieces & PieceBit(h, m, p)) {
      BUDDY_REPORT("superblock overlaps another");
      ok = false;
    }
  }
  if (!ok) {
    for (uintptr_t p = base; p < end; p += piece) DropFrameIfEmpty(h, FindFrame(h, p));
    return false;
  }
  for (uintptr_t p = base; p < end; p += piece) {
    nox_BuddyMarks_t *m = FindFrame(h, p);
    m->pieces |= PieceBit(h, m, p);
    PushHead(h, h->maxOrder, reinterpret_cast<FreeBlock *>(p));
    MarkFree(MarksOf(m), p, true);
  }
  return true;
}

// Takes the pieces [base, end) of a heap whose marks are kept by frame out of it when every one
// is the heap's and a free block of the largest order.
int ReleasePiecesByFrame(nox_BuddyHeap_t *h, uintptr_t base, uintptr_t end) {
  const uintptr_t piece = uintptr_t(1) << h->maxOrder;
  for (uintptr_t p = base; p < end; p += piece) {
    Marks marks;
    if (!Locate(h, p, h->maxOrder, &marks) || !IsFree(marks, p) || OrderOf(reinterpret_cast<FreeBlock *>(p)) != h->maxOrder)
      return 0;
  }
  for (uintptr_t p = base; p < end; p += piece) {
    nox_BuddyMarks_t *m = FindFrame(h, p);
    Unlink(reinterpret_cast<FreeBlock *>(p));
    MarkFree(MarksOf(m), p, false);
    m->pieces &= ~PieceBit(h, m, p);
    DropFrameIfEmpty(h, m);
  }
  return 1;
}

}  // namespace

void *nox_BuddyHeapAddSuperBlock(nox_BuddyHeap_t *h, void *address, uint32_t size) {
  if (h == nullptr) return nullptr;
  uintptr_t end;
  if (!PieceRange(h, address, size, &end)) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  if (h->supply != nullptr) return AddPiecesByFrame(h, base, end) ? reinterpret_cast<void *>(end) : nullptr;
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  end = RecordPlace(h, base, size, end);
  if (end <= base) {
    BUDDY_REPORT("superblock is too small");
    return nullptr;
  }
  auto *s = reinterpret_cast<nox_BuddySuper_t *>(end);
  memset(s, 0, NOX_BUDDY_SUPER_SIZE(end - base));
  s->base = base;
  s->end = end;
  s->heap = h;
  if (nox_BagAdd(&h->supers, &s->node) != nullptr) {
    BUDDY_REPORT("superblock overlaps another");
    return nullptr;
  }
  for (uintptr_t p = base; p < end; p += piece) {
    PushHead(h, h->maxOrder, reinterpret_cast<FreeBlock *>(p));
    MarkFree(MarksOf(s), p, true);
  }
  return reinterpret_cast<void *>(end);
}

int nox_BuddyHeapReleaseSuperBlock(nox_BuddyHeap_t *h, void *address, uint32_t size) {
  if (h == nullptr) return 0;
  uintptr_t end;
  if (!PieceRange(h, address, size, &end)) return 0;
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  if (h->supply != nullptr) return ReleasePiecesByFrame(h, base, end);
  // The record lies where adding the same range put it.
  end = RecordPlace(h, base, size, end);
  if (end <= base) return 0;
  auto *s = reinterpret_cast<nox_BuddySuper_t *>(end);
  if (s->base != base || s->end != end || s->heap != h) return 0;
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  for (uintptr_t p = base; p < s->end; p += piece)
    if (!IsFree(MarksOf(s), p) || OrderOf(reinterpret_cast<FreeBlock *>(p)) != h->maxOrder) return 0;
  for (uintptr_t p = base; p < s->end; p += piece) Unlink(reinterpret_cast<FreeBlock *>(p));
  if (h->cache != nullptr)
    for (uintptr_t i = 0; i < 2 * (h->cacheMask + 1); ++i)
      if (h->cache[i] == s) h->cache[i] = nullptr;
  nox_BagRemove(&h->supers, s);
  s->heap = nullptr;
  return 1;
}

void *nox_internal::BuddyAlloc(nox_BuddyHeap_t *h, int order) {
  if (h == nullptr) return nullptr;
  if (order < 3 || order > static_cast<int>(h->maxOrder)) {
    BUDDY_REPORT("");
    return nullptr;
  }
  uint32_t k = EffectiveOrder(order);
  uint32_t j = k;
  while (j <= h->maxOrder && ListEmpty(h, j)) ++j;
  if (j > h->maxOrder) return nullptr;
  FreeBlock *b = Next(Head(h, j));
  uintptr_t a = reinterpret_cast<uintptr_t>(b);
  Marks marks;
  if (!LocateListed(h, a, &marks) || !IsFree(marks, a)) {
    BUDDY_REPORT("");  // a listed block that is not marked free: the lists cannot be trusted
    return nullptr;
  }
  Unlink(b);
  MarkFree(marks, a, false);
  while (j > k) {
    --j;
    uintptr_t half = a + (uintptr_t(1) << j);
    if ((half ^ (uintptr_t(1) << j)) != a) BUDDY_REPORT("bad alignment");
    if (!ListEmpty(h, j)) BUDDY_REPORT("list expected to be empty");
    PushHead(h, j, reinterpret_cast<FreeBlock *>(half));
    MarkFree(marks, half, true);
  }
  memset(b, 0, 2 * sizeof(void *));
  return b;
}

namespace {

// Checks a block of order j handed back to the heap: false (reported) when the block is not one
// of the heap's or is free already; else its marks.
bool CheckFreed(nox_BuddyHeap_t *h, uintptr_t a, uint32_t j, Marks *marks) {
  if (!Locate(h, a, j, marks)) {
    BUDDY_REPORT("block is not in this heap");
    return false;
  }
  // A block freed before may also have merged into a larger free block that starts below it; and
  // an order larger than the block's may name a range that holds free blocks after its start.
  if (InFreeBlock(h, *marks, a) || HoldsFreeBlock(*marks, a, j)) {
    BUDDY_REPORT("block is already free");
    return false;
  }
  return true;
}

// Frees a checked block of order j, merging it with its free buddies.
void FreeChecked(nox_BuddyHeap_t *h, const Marks &marks, uintptr_t a, uint32_t j) {
  while (j < h->maxOrder) {
    uintptr_t buddy = a ^ (uintptr_t(1) << j);
    if (!IsFree(marks, buddy)) break;
    auto *fb = reinterpret_cast<FreeBlock *>(buddy);
    if (OrderOf(fb) > j) BUDDY_REPORT("");
    if (OrderOf(fb) != j) break;
    Unlink(fb);
    MarkFree(marks, buddy, false);
    a = a < buddy ? a : buddy;
    ++j;
  }
  PushHead(h, j, reinterpret_cast<FreeBlock *>(a));
  MarkFree(marks, a, true);
}

inline bool OrderAccepted(const nox_BuddyHeap_t *h, int order) {
  if (order < 3 || order > static_cast<int>(h->maxOrder)) {
    BUDDY_REPORT("");
    return false;
  }
  return true;
}

}  // namespace

void nox_internal::BuddyFree(nox_BuddyHeap_t *h, void *block, int order) {
  if (h == nullptr || block == nullptr || !OrderAccepted(h, order)) return;
  const uint32_t j = EffectiveOrder(order);
  const uintptr_t a = reinterpret_cast<uintptr_t>(block);
  Marks marks;
  if (CheckFreed(h, a, j, &marks)) FreeChecked(h, marks, a, j);
}

void *nox_BuddyHeapAlloc(nox_BuddyHeap_t *h, int order) { return nox_internal::BuddyAlloc(h, order); }

void nox_BuddyHeapFree(nox_BuddyHeap_t *h, void *block, int order) { nox_internal::BuddyFree(h, block, order); }
