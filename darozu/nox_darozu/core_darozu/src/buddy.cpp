// The buddy heap: power-of-two blocks over aligned superblocks that the caller hands in. A free
// block keeps its list links and its order inside itself; whether a block is free is a bit of its
// superblock's bitmap, kept past the superblock's last whole piece where no block reaches, so
// that what a caller writes into a block in use can never make it look free.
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
  if (h->chunkShift != 0) {
    // The record lies in the same chunk, so in the same page as the address: reading it cannot
    // fault where the address itself is readable.
    const uintptr_t base = address & ~((uintptr_t(1) << h->chunkShift) - 1);
    auto *s = reinterpret_cast<nox_BuddySuper_t *>(base + h->chunkRecord);
    return s->heap == h && s->base == base ? s : nullptr;
  }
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

inline size_t Unit(const nox_BuddySuper_t *s, uintptr_t address) { return (address - s->base) >> kUnitShift; }

inline bool IsFree(const nox_BuddySuper_t *s, uintptr_t address) {
  size_t u = Unit(s, address);
  return (s->freeBits[u / 64] >> (u % 64)) & 1;
}

inline void MarkFree(nox_BuddySuper_t *s, uintptr_t address, bool free) {
  size_t u = Unit(s, address);
  if (free) s->freeBits[u / 64] |= uint64_t(1) << (u % 64);
  else s->freeBits[u / 64] &= ~(uint64_t(1) << (u % 64));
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

}  // namespace

void nox_internal::BuddyUseChunks(nox_BuddyHeap_t *h, uint32_t shift) {
  const uintptr_t chunk = uintptr_t(1) << shift;
  h->chunkShift = static_cast<uint16_t>(shift);
  h->chunkRecord = static_cast<uint16_t>(RecordPlace(h, 0, static_cast<uint32_t>(chunk), chunk));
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
  h->chunkShift = 0;
  h->chunkRecord = 0;
  h->cache = nullptr;
  h->cacheMask = 0;
  nox_BagInit(&h->supers, CompareSupers, nullptr);
  for (uint32_t k = 3; k <= h->maxOrder; ++k) {
    Head(h, k)->nextWord = reinterpret_cast<uintptr_t>(Head(h, k));
    Head(h, k)->previous = Head(h, k);
  }
  return h;
}

void *nox_BuddyHeapAddSuperBlock(nox_BuddyHeap_t *h, void *address, uint32_t size) {
  if (h == nullptr) return nullptr;
  uintptr_t end;
  if (!PieceRange(h, address, size, &end)) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  end = RecordPlace(h, base, size, end);
  if (end <= base) {
    BUDDY_REPORT("superblock is too small");
    return nullptr;
  }
  if (h->chunkShift != 0 && (size != (uint32_t(1) << h->chunkShift) || base % size != 0)) {
    BUDDY_REPORT("misaligned superblock");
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
    MarkFree(s, p, true);
  }
  return reinterpret_cast<void *>(end);
}

int nox_BuddyHeapReleaseSuperBlock(nox_BuddyHeap_t *h, void *address, uint32_t size) {
  if (h == nullptr) return 0;
  uintptr_t end;
  if (!PieceRange(h, address, size, &end)) return 0;
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  // The record lies where adding the same range put it.
  end = RecordPlace(h, base, size, end);
  if (end <= base) return 0;
  auto *s = reinterpret_cast<nox_BuddySuper_t *>(end);
  if (s->base != base || s->end != end || s->heap != h) return 0;
  uintptr_t piece = uintptr_t(1) << h->maxOrder;
  for (uintptr_t p = base; p < s->end; p += piece)
    if (!IsFree(s, p) || OrderOf(reinterpret_cast<FreeBlock *>(p)) != h->maxOrder) return 0;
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
  nox_BuddySuper_t *s = FindSuper(h, a);
  if (s == nullptr || !IsFree(s, a)) {
    BUDDY_REPORT("");  // a listed block that is not marked free: the lists cannot be trusted
    return nullptr;
  }
  Unlink(b);
  MarkFree(s, a, false);
  while (j > k) {
    --j;
    uintptr_t half = a + (uintptr_t(1) << j);
    if ((half ^ (uintptr_t(1) << j)) != a) BUDDY_REPORT("bad alignment");
    if (!ListEmpty(h, j)) BUDDY_REPORT("list expected to be empty");
    PushHead(h, j, reinterpret_cast<FreeBlock *>(half));
    MarkFree(s, half, true);
  }
  memset(b, 0, 2 * sizeof(void *));
  return b;
}

namespace {

// Checks a block handed back to the heap: its superblock, or NULL (reported) when the block is
// not one of the heap's or is free already.
nox_BuddySuper_t *CheckFreed(nox_BuddyHeap_t *h, uintptr_t a, uint32_t j) {
  nox_BuddySuper_t *s = FindSuper(h, a);
  if (s == nullptr || (a - s->base) % (uintptr_t(1) << j) != 0 || a + (uintptr_t(1) << j) > s->end) {
    BUDDY_REPORT("block is not in this heap");
    return nullptr;
  }
  if (IsFree(s, a)) {
    BUDDY_REPORT("block is already free");
    return nullptr;
  }
  // A block freed before may have merged into a larger free block that starts below it: the
  // free block of each larger order that would hold it is looked at too.
  const uintptr_t offset = a - s->base;
  for (uint32_t k = j + 1; k <= h->maxOrder; ++k) {
    const uintptr_t outer = s->base + (offset & ~((uintptr_t(1) << k) - 1));
    if (outer != a && IsFree(s, outer) && OrderOf(reinterpret_cast<FreeBlock *>(outer)) >= k) {
      BUDDY_REPORT("block is already free");
      return nullptr;
    }
  }
  return s;
}

// Frees a checked block of order j, merging it with its free buddies.
void FreeChecked(nox_BuddyHeap_t *h, nox_BuddySuper_t *s, uintptr_t a, uint32_t j) {
  while (j < h->maxOrder) {
    uintptr_t buddy = a ^ (uintptr_t(1) << j);
    if (!IsFree(s, buddy)) break;
    auto *fb = reinterpret_cast<FreeBlock *>(buddy);
    if (OrderOf(fb) > j) BUDDY_REPORT("");
    if (OrderOf(fb) != j) break;
    Unlink(fb);
    MarkFree(s, buddy, false);
    a = a < buddy ? a : buddy;
    ++j;
  }
  PushHead(h, j, reinterpret_cast<FreeBlock *>(a));
  MarkFree(s, a, true);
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
  if (nox_BuddySuper_t *s = CheckFreed(h, a, j)) FreeChecked(h, s, a, j);
}

void *nox_BuddyHeapAlloc(nox_BuddyHeap_t *h, int order) { return nox_internal::BuddyAlloc(h, order); }

void nox_BuddyHeapFree(nox_BuddyHeap_t *h, void *block, int order) { nox_internal::BuddyFree(h, block, order); }
