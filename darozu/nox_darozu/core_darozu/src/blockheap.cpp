// Block heaps: fixed-size raw blocks carved from superblocks drawn through a memory interface, a
// small cache of empty superblocks, and entries (kept in raw blocks used as containers) that
// chain blocks into singly or doubly linked block chains.
//
// Every operation first checks the heap's soundness; where a check fails in a way that going on
// would touch memory the heap does not own (a broken list, a pointer that is no block of it),
// the operation refuses with its failure result.
#include <stdio.h>
#include <string.h>

#include "mem_internal.h"
#include "nox_darozu.h"

namespace {

// A macro, not a function, so that __LINE__ gives the line of the failing check and not a line in
// here.
#define BH_REPORT(text) nox_Assert(__LINE__, "nox_mem", (text))
#define BH_WARN(text) nox_AssertWarn(__LINE__, "nox_mem", (text))

constexpr uint32_t kSuperHdr = NOX_BLOCKHEAP_SUPER_HDR_SIZE;
constexpr uint32_t kMinBlock = NOX_BLOCKHEAP_MIN_BLOCK_SIZE;
constexpr uint32_t kContainerHdr = sizeof(nox_BlockContainer_t);
constexpr uint32_t kEntrySize = sizeof(nox_BlockEntry_t);
constexpr uint32_t kWord = sizeof(void *);
constexpr uint32_t kDefaultBlock = 1024;

// The low 16 bits of state hold the cache limit and the next three bits are flags, which is why
// Sound rejects a state with anything set above 0x7FFFF and nox_BlockHeapCreate refuses a cache
// count above 0xFFFF.
constexpr uint32_t kCacheMask = 0xFFFFu;
constexpr uint32_t kActive = 1u << 16;
// Set in place of kActive when nox_BlockHeapDestroy is called with flags 2 while superblocks are
// still active; frees are then still accepted, allocations are not.
constexpr uint32_t kDeferred = 1u << 17;
constexpr uint32_t kDBlk = 1u << 18;

// An all-ones pointer that the chain operations refuse as an argument. RawPop writes the same bit
// pattern, as kAllOnes, into both links of each block it hands out, so a link read from a block
// nobody filled in shows up as this value.
nox_BlockEntry_t *const kBadNode = reinterpret_cast<nox_BlockEntry_t *>(~uintptr_t(0));
nox_BlockRawLink_t *const kAllOnes = reinterpret_cast<nox_BlockRawLink_t *>(~uintptr_t(0));

inline unsigned char *Bytes(void *p) { return static_cast<unsigned char *>(p); }

// How many whole raw blocks fit after the header. With 4096 bytes of room, blocks of 1024 take the
// shift by 10 and give 4; blocks of 1000 take the division and also give 4, leaving 96 bytes
// unused at the end.
inline uint32_t BlocksPerSuper(const nox_BlockHeap_t *h) {
  const uint32_t size = h->blockSize8, room = h->allocBlkSize8 - kSuperHdr;
  if (size == 0) return 0;
  return (size & (size - 1)) == 0 ? room >> __builtin_ctz(size) : room / size;
}

// Whether an offset from a superblock's first raw block is the start of one of its blocks; block
// sizes that are powers of two, the usual ones, are checked without a division.
inline bool StartOfBlock(const nox_BlockHeap_t *h, uintptr_t offset) {
  // Being a multiple of the block size is not enough. With blocks of 1000 in 4096 bytes of room,
  // offset 4000 is a multiple but has index 4, and only 0 to 3 exist, so it is rejected.
  const uint32_t size = h->blockSize8;
  if (size == 0) return false;
  if ((size & (size - 1)) == 0) return (offset & (size - 1)) == 0 && (offset >> __builtin_ctz(size)) < BlocksPerSuper(h);
  return offset % size == 0 && offset / size < BlocksPerSuper(h);
}

inline uint32_t CacheLimit(const nox_BlockHeap_t *h) { return h->state & kCacheMask; }

// The part of the check that even nox_BlockHeapDestroy insists on: exactly one of kActive and
// kDeferred is set, and the memory interface can be called. A zeroed heap has neither flag and so
// fails here.
inline bool Unsafe(const nox_BlockHeap_t *h) {
  return ((h->state & kActive) != 0) == ((h->state & kDeferred) != 0) || h->memMgt == nullptr ||
         h->memMgt->reallocProc == nullptr || h->memMgt->freeProc == nullptr;
}

// Besides the sizes and flags this holds three rules the list code must restore before it returns:
// a hint exists only while some superblock is active, the cache is within its limit, and the held
// container and its superblock are set or cleared together.
__attribute__((always_inline)) inline bool Sound(const nox_BlockHeap_t *h) {
  return h != nullptr && (h->state & ~0x7FFFFu) == 0 && h->blockSize8 >= kMinBlock &&
         h->allocBlkSize8 >= h->blockSize8 + kSuperHdr && !Unsafe(h) && (h->hint == nullptr || h->active.count > 0) &&
         (h->cache.count <= CacheLimit(h)) && ((h->heldContainer == nullptr) == (h->heldSuper == nullptr));
}

/* ---- Active superblocks by address ---- */

}  // namespace

// A superblock is entered once for each span it touches, so it can fill two slots, and neighbours
// that share a span give two slots with the same key. A key alone therefore does not identify a
// superblock.
struct nox_BlockIndexSlot_s {
  uintptr_t key;  // address >> indexShift
  nox_BlockSuper_t *super;  // NULL: the slot is empty
};

namespace {

using Slot = nox_BlockIndexSlot_s;

// The multiplication spreads neighbouring keys over the table, and the shift takes the better
// mixed upper bits. The mask works as a remainder only because capacity is a power of two, as
// IndexRoom keeps it by starting at 64 and doubling.
inline size_t SlotOf(uintptr_t key, uint32_t capacity) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

// The superblock's own address is excluded, since it belongs to the header and can be neither a
// raw block nor an entry.
inline bool Holds(const nox_BlockHeap_t *h, const nox_BlockSuper_t *s, const unsigned char *a) {
  return a > reinterpret_cast<const unsigned char *>(s) && a < reinterpret_cast<const unsigned char *>(s) + h->allocBlkSize8;
}

// Linear probing to the next empty slot. It ends only because IndexRoom keeps at least half of the
// slots empty; the caller must have made room first and counts the entry itself.
void IndexPut(Slot *slots, uint32_t capacity, uintptr_t key, nox_BlockSuper_t *s) {
  size_t i = SlotOf(key, capacity);
  while (slots[i].super != nullptr) i = (i + 1) & (capacity - 1);
  slots[i] = {key, s};
}

// Room for `more` entries at a load of at most one half; false when the table cannot grow.
bool IndexRoom(nox_BlockHeap_t *h, uint32_t more) {
  // With 64 slots, 30 entries and 2 more give 32 * 2 = 64, which fits; 31 and 2 more give 66, so
  // the table doubles to 128. The sum is widened to 64 bits before the doubling.
  if (uint64_t(h->indexCount + more) * 2 <= h->indexCapacity) return true;
  uint64_t capacity = h->indexCapacity != 0 ? uint64_t(h->indexCapacity) * 2 : 64;
  while (uint64_t(h->indexCount + more) * 2 > capacity) capacity *= 2;
  if (capacity * sizeof(Slot) > 0x7FFFFFFFu) return false;
  // The new table is filled before the old one is freed, so a failed allocation leaves the old
  // table as it was. Entries have to be put in again one by one because their home slots depend on
  // the capacity.
  auto *slots = static_cast<Slot *>(nox_MemMgtAlloc(h->memMgt, static_cast<uint32_t>(capacity * sizeof(Slot)), kWord));
  if (slots == nullptr) return false;
  memset(slots, 0, capacity * sizeof(Slot));
  for (uint32_t i = 0; i < h->indexCapacity; ++i)
    if (h->index[i].super != nullptr) IndexPut(slots, static_cast<uint32_t>(capacity), h->index[i].key, h->index[i].super);
  if (h->index != nullptr) nox_MemMgtFree(h->memMgt, h->index);
  h->index = slots;
  h->indexCapacity = static_cast<uint32_t>(capacity);
  return true;
}

void IndexRelease(nox_BlockHeap_t *h) {
  if (h->index != nullptr) nox_MemMgtFree(h->memMgt, h->index);
  h->index = nullptr;
  h->indexCapacity = h->indexCount = 0;
}

// The spans a superblock touches: its first and its last byte's.
inline uintptr_t FirstKey(const nox_BlockHeap_t *h, const nox_BlockSuper_t *s) {
  return reinterpret_cast<uintptr_t>(s) >> h->indexShift;
}
// indexShift makes a span at least as long as a superblock, so this is FirstKey or one more. For a
// superblock of 4160 bytes the span is 8192 bytes; one at address 71680 ends at 75839, which gives
// the keys 8 and 9.
inline uintptr_t LastKey(const nox_BlockHeap_t *h, const nox_BlockSuper_t *s) {
  return (reinterpret_cast<uintptr_t>(s) + h->allocBlkSize8 - 1) >> h->indexShift;
}

// Asks for two slots up front, the most one superblock can need, so the loop below cannot run out
// of room halfway. Once indexLost is set nothing clears it, and SuperOf walks the list for the
// rest of the heap's life.
void IndexAdd(nox_BlockHeap_t *h, nox_BlockSuper_t *s) {
  if (h->indexLost) return;
  if (!IndexRoom(h, 2)) {
    // Without the table the list is walked, as it always can be.
    h->indexLost = 1;
    IndexRelease(h);
    return;
  }
  for (uintptr_t key = FirstKey(h, s); key <= LastKey(h, s); ++key) {
    IndexPut(h->index, h->indexCapacity, key, s);
    ++h->indexCount;
  }
}

// Looks for the slot that has both this key and this superblock, as another superblock may be
// entered under the same key. Each removal must leave no gap inside a probe run, because IndexFind
// stops at the first empty slot.
void IndexRemove(nox_BlockHeap_t *h, nox_BlockSuper_t *s) {
  if (h->indexLost || h->index == nullptr) return;
  const uint32_t mask = h->indexCapacity - 1;
  for (uintptr_t key = FirstKey(h, s); key <= LastKey(h, s); ++key) {
    size_t i = SlotOf(key, h->indexCapacity);
    while (h->index[i].super != nullptr && !(h->index[i].key == key && h->index[i].super == s)) i = (i + 1) & mask;
    if (h->index[i].super == nullptr) continue;
    // Backward-shift deletion: later slots of the run move up where their home allows.
    size_t hole = i;
    for (size_t j = (i + 1) & mask; h->index[j].super != nullptr; j = (j + 1) & mask) {
      size_t home = SlotOf(h->index[j].key, h->indexCapacity);
      // An entry may move into the hole only if its home is not past the hole, measured round the
      // table. With the hole at 10 and j at 12, a home of 10 gives 2 >= 2 and it moves; a home of
      // 11 gives 1 >= 2, so it stays, since a probe starting at 11 would miss slot 10.
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        h->index[hole] = h->index[j];
        hole = j;
      }
    }
    h->index[hole] = {0, nullptr};
    --h->indexCount;
  }
}

// The active superblock holding the address by the table; NULL when none does.
nox_BlockSuper_t *IndexFind(const nox_BlockHeap_t *h, const unsigned char *a) {
  // Two superblocks can meet within one span, so a matching key still needs the range check, and
  // the probe goes on past a match that does not hold the address.
  const uintptr_t key = reinterpret_cast<uintptr_t>(a) >> h->indexShift;
  for (size_t i = SlotOf(key, h->indexCapacity); h->index[i].super != nullptr; i = (i + 1) & (h->indexCapacity - 1))
    if (h->index[i].key == key && Holds(h, h->index[i].super, a)) return h->index[i].super;
  return nullptr;
}

/* ---- Superblock lists ---- */

void Activate(nox_BlockHeap_t *h, nox_BlockSuper_t *s) { IndexAdd(h, s); }

void Deactivate(nox_BlockHeap_t *h, nox_BlockSuper_t *s) { IndexRemove(h, s); }

// The superblock must be in this very list: the count goes down without a check, and a missing
// neighbour is taken to mean that it is the list's head or tail.
void SuperUnlink(nox_BlockSuperList_t *list, nox_BlockSuper_t *s) {
  if (s->previous != nullptr) s->previous->next = s->next;
  else list->head = s->next;
  if (s->next != nullptr) s->next->previous = s->previous;
  else list->tail = s->previous;
  s->next = s->previous = nullptr;
  --list->count;
}

void SuperPushHead(nox_BlockSuperList_t *list, nox_BlockSuper_t *s) {
  s->previous = nullptr;
  s->next = list->head;
  if (list->head != nullptr) list->head->previous = s;
  else list->tail = s;
  list->head = s;
  ++list->count;
}

/* ---- Raw blocks inside one superblock ---- */

void RawAppend(nox_BlockSuper_t *s, void *block) {
  // A free raw block stores its list links in its own first words, so freeing overwrites whatever
  // the user had there. Appending at the tail while RawPop takes from the head means a freed block
  // is reused last.
  auto *b = static_cast<nox_BlockRawLink_t *>(block);
  b->next = nullptr;
  b->previous = s->freeTail;
  if (s->freeTail != nullptr) s->freeTail->next = b;
  else s->freeHead = b;
  s->freeTail = b;
  ++s->freeCount;
}

void *RawPop(nox_BlockSuper_t *s) {
  nox_BlockRawLink_t *b = s->freeHead;
  if (b == nullptr) return nullptr;
  s->freeHead = b->next;
  if (s->freeHead != nullptr) s->freeHead->previous = nullptr;
  else s->freeTail = nullptr;
  --s->freeCount;
  // Both links become all ones, so a block handed out is not zeroed. The container code can still
  // use such a block, as ContPushHead overwrites both links.
  b->next = b->previous = kAllOnes;
  return b;
}

/* ---- Containers ---- */

void ContUnlink(nox_BlockContainer_t **head, nox_BlockContainer_t **tail, nox_BlockContainer_t *c) {
  // Works for the full and the non-full list alike and so leaves nonFullCount alone; callers that
  // unlink from the non-full list lower it themselves.
  if (c->previous != nullptr) c->previous->next = c->next;
  else *head = c->next;
  if (c->next != nullptr) c->next->previous = c->previous;
  else *tail = c->previous;
  c->next = c->previous = nullptr;
}

void ContPushHead(nox_BlockContainer_t **head, nox_BlockContainer_t **tail, nox_BlockContainer_t *c) {
  c->previous = nullptr;
  c->next = *head;
  if (*head != nullptr) (*head)->previous = c;
  else *tail = c;
  *head = c;
}

void ContPushTail(nox_BlockContainer_t **head, nox_BlockContainer_t **tail, nox_BlockContainer_t *c) {
  c->next = nullptr;
  c->previous = *tail;
  if (*tail != nullptr) (*tail)->next = c;
  else *head = c;
  *tail = c;
}

bool ContInList(nox_BlockContainer_t *head, nox_BlockContainer_t *c, uint32_t limit) {
  // A superblock cannot have more containers than raw blocks, so the limit ends the walk even if
  // the links form a loop.
  for (uint32_t i = 0; head != nullptr && i <= limit; head = head->next, ++i)
    if (head == c) return true;
  return false;
}

/* ---- Superblocks of the heap ---- */

void SuperFree(nox_BlockHeap_t *h, nox_BlockSuper_t *s) {
  memset(s, 0, kSuperHdr);
  if (nox_MemMgtFree(h->memMgt, s) == 0) BH_REPORT("s_SuperBlockFree(): nox_MemMgtFree() failed!");
}

// Moves an empty superblock from the active list to the cache, freeing what the cache cannot
// keep. False when it is not empty after all.
bool SuperRecycle(nox_BlockHeap_t *h, nox_BlockSuper_t *s) {
  // An empty superblock has all of its raw blocks in the free list. A container in use, or the
  // held one, is missing from that list and so keeps its superblock from passing this test.
  if (s->freeCount != BlocksPerSuper(h)) {
    BH_REPORT("s_SuperBlkRecycle(): superblock isn't actually empty!");
    return false;
  }
  if (s->nonFullHead != nullptr || s->fullHead != nullptr) {
    BH_REPORT("s_SuperBlkRecycle(): superblock state is corrupt!");
    return false;
  }
  // The hint moves on before the unlinking, which clears s->next. If s was the last in the list
  // the hint falls back to the head, and it becomes NULL when no active superblock is left, as
  // Sound requires.
  if (h->hint == s) h->hint = s->next;
  SuperUnlink(&h->active, s);
  Deactivate(h, s);
  if (h->hint == nullptr) h->hint = h->active.head;
  // Pushing first and trimming afterwards means s itself may be freed: with a limit of 1 and one
  // superblock already cached, s is the new head and goes at once, while the older one stays.
  // Callers must not touch s after this call.
  SuperPushHead(&h->cache, s);
  if (!(h->state & kActive) && CacheLimit(h) != 0) BH_REPORT("INACTIVE BLOCK HEAP MUST NOT CACHE SUPERBLOCKS!");
  while (h->cache.count > CacheLimit(h)) {
    nox_BlockSuper_t *first = h->cache.head;
    SuperUnlink(&h->cache, first);
    SuperFree(h, first);
  }
  return true;
}

// The held empty container goes back to its superblock's free raw blocks; its superblock, or
// NULL when none was held or the pair is broken.
nox_BlockSuper_t *RecycleEmptyEntriesBlk(nox_BlockHeap_t *h) {
  if (h->heldContainer == nullptr && h->heldSuper == nullptr) return nullptr;
  if (h->heldContainer == nullptr || h->heldSuper == nullptr) {
    BH_REPORT("s_RecycleEmptyEntriesBlk(): bad emptyEntries info!");
    return nullptr;
  }
  // The held container is in none of its superblock's lists, neither among the free raw blocks nor
  // among the containers, so appending it here cannot enter it twice.
  nox_BlockSuper_t *s = h->heldSuper;
  unsigned char *c = Bytes(h->heldContainer);
  if (c < Bytes(s) + kSuperHdr || c + h->blockSize8 > Bytes(s) + h->allocBlkSize8) {
    BH_REPORT("s_RecycleEmptyEntriesBlk(): invalid superBlk!");
    return nullptr;
  }
  h->heldContainer = nullptr;
  h->heldSuper = nullptr;
  RawAppend(s, c);
  return s;
}

// Walks the active list forwards from the hint, round to it, for the first superblock that
// `wanted` accepts. bad is set when the list is broken.
template <class Pred>
nox_BlockSuper_t *WalkFromHint(nox_BlockHeap_t *h, Pred wanted, bool *bad) {
  *bad = false;
  nox_BlockSuper_t *start = h->hint != nullptr ? h->hint : h->active.head;
  if (start == nullptr) return nullptr;
  nox_BlockSuper_t *s = start;
  // An intact list comes back to start after as many steps as it has members. With three
  // superblocks and start at the second, the walk looks at the second, third and first, then
  // returns NULL. Using up the steps without meeting start means the links or the count are wrong.
  for (uint32_t steps = 0; steps <= h->active.count; ++steps) {
    if (wanted(s)) return s;
    s = s->next != nullptr ? s->next : h->active.head;
    if (s == start) return nullptr;
    if (s == nullptr) break;
  }
  BH_REPORT(h->active.head == nullptr ? "CORRUPT superBlkList!" : "INFINITE LOOP: superStart missing!");
  *bad = true;
  return nullptr;
}

// An active superblock with a free raw block: the first one met walking on from the hint, round
// to it; then the held empty container's, a cached one, or a new one.
nox_BlockSuper_t *GetSuperBlkWithSpace(nox_BlockHeap_t *h) {
  bool bad = false;
  // The common case takes the hint without a walk; the hint is usually the superblock of the last
  // allocation or free.
  nox_BlockSuper_t *s = h->hint != nullptr && h->hint->freeCount > 0
                            ? h->hint
                            : WalkFromHint(h, [](nox_BlockSuper_t *x) { return x->freeCount > 0; }, &bad);
  if (bad) return nullptr;
  // The held container is given up before a cached or new superblock is used, so the heap does not
  // grow while one of its own blocks lies idle. Its superblock is already active and needs no
  // entry in the index.
  if (s == nullptr) s = RecycleEmptyEntriesBlk(h);
  if (s == nullptr && h->cache.head != nullptr) {
    // A cached superblock still has its full free list from the time it was recycled, so it is not
    // carved again; it only has to be listed as active and put back in the index.
    s = h->cache.head;
    SuperUnlink(&h->cache, s);
    SuperPushHead(&h->active, s);
    Activate(h, s);
  }
  if (s == nullptr) {
    if (h->active.count >= h->maxActive) {
      BH_WARN("s_GetSuperBlkWithSpace(): maximum heap size encountered.");
      return nullptr;
    }
    s = static_cast<nox_BlockSuper_t *>(nox_MemMgtAlloc(h->memMgt, h->allocBlkSize8, kWord));
    if (s == nullptr) {
      BH_REPORT("s_GetSuperBlkWithSpace(): nox_MemMgtAlloc() failed!");
      return nullptr;
    }
    memset(s, 0, kSuperHdr);
    uint32_t n = BlocksPerSuper(h);
    if (n == 0) {
      BH_REPORT("s_GetSuperBlkWithSpace(): super blocks too small!");
      nox_MemMgtFree(h->memMgt, s);
      return nullptr;
    }
    // The blocks are queued in address order, so a fresh superblock is handed out from its lowest
    // address upwards.
    for (uint32_t i = 0; i < n; ++i) RawAppend(s, Bytes(s) + kSuperHdr + i * h->blockSize8);
    SuperPushHead(&h->active, s);
    Activate(h, s);
  }
  h->hint = s;
  return s;
}

nox_BlockSuper_t *SuperOfByWalk(nox_BlockHeap_t *h, const unsigned char *a, bool *bad);

// The active superblock that holds the address (strictly after its start, before its end): the
// hint's when it holds it, else the table's answer. bad is set when the list is broken.
nox_BlockSuper_t *SuperOf(nox_BlockHeap_t *h, const void *address, bool *bad) {
  *bad = false;
  const unsigned char *a = static_cast<const unsigned char *>(address);
  if (h->hint != nullptr && Holds(h, h->hint, a)) return h->hint;
  // A table that is absent but not lost means that no superblock has become active yet, so no
  // address can belong to the heap.
  if (!h->indexLost) return h->index != nullptr ? IndexFind(h, a) : nullptr;
  return SuperOfByWalk(h, a, bad);
}

// The same by walking backwards from the hint through the list, for a heap whose table could
// not grow.
nox_BlockSuper_t *SuperOfByWalk(nox_BlockHeap_t *h, const unsigned char *a, bool *bad) {
  // Bounded like WalkFromHint, but going through the previous links and wrapping round from the
  // head to the tail.
  nox_BlockSuper_t *start = h->hint != nullptr ? h->hint : h->active.tail;
  if (start == nullptr) return nullptr;
  nox_BlockSuper_t *s = start;
  for (uint32_t steps = 0; steps <= h->active.count; ++steps) {
    if (a > Bytes(s) && a < Bytes(s) + h->allocBlkSize8) return s;
    s = s->previous != nullptr ? s->previous : h->active.tail;
    if (s == start) return nullptr;
    if (s == nullptr) break;
  }
  BH_REPORT(h->active.tail == nullptr ? "CORRUPT superBlkList (no tail)!" : "INFINITE LOOP: superEnd missing!");
  *bad = true;
  return nullptr;
}

/* ---- The operations handed out by nox_BlockHeapQuery ---- */

void *AllocRawBlock(nox_BlockHeap_t *h) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapAllocRawBlock(): bad blkHeap!");
    return nullptr;
  }
  if (!(h->state & kActive)) {
    BH_WARN("nox_BlockHeapAllocRawBlock(): attempt to allocate blocks after nox_BlockHeapDestroy()!");
    return nullptr;
  }
  // The superblock found has at least one free raw block, so an empty RawPop below means that
  // freeCount and the list disagree.
  nox_BlockSuper_t *s = GetSuperBlkWithSpace(h);
  if (s == nullptr) return nullptr;
  void *b = RawPop(s);
  if (b == nullptr) BH_REPORT("nox_BlockHeapAllocRawBlock(): bad superBlk free list!");
  return b;
}

// Returns 0 for NULL and -1 for an address that is not the start of a block in an active
// superblock. After success on a heap whose destruction is deferred, the heap itself may be gone,
// so callers must not read h again.
int FreeRawBlockInner(nox_BlockHeap_t *h, void *block) {
  if (block == nullptr) return 0;
  bool bad = false;
  nox_BlockSuper_t *s = SuperOf(h, block, &bad);
  if (s == nullptr) return -1;
  // The next allocation looks here first and finds the block just freed, unless the superblock is
  // recycled below, in which case SuperRecycle moves the hint on.
  h->hint = s;
  uintptr_t offset = static_cast<uintptr_t>(Bytes(block) - Bytes(s));
  if (offset < kSuperHdr || !StartOfBlock(h, offset - kSuperHdr)) {
    BH_REPORT("nox_BlockHeapFreeRawBlock(): rawBlkPtr not start-of-block pointer!");
    return -1;
  }
  RawAppend(s, block);
  if (s->freeCount == BlocksPerSuper(h) && s != h->heldSuper) SuperRecycle(h, s);
  // Tries the postponed destruction again after each free. It returns 1 as long as active
  // superblocks remain, and releases the heap with the free that empties the last one.
  if (h->state & kDeferred) nox_BlockHeapDestroy(h, 2);
  return 0;
}

int FreeRawBlock(nox_BlockHeap_t *h, void *block) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapFreeRawBlock(): bad blkHeap!");
    return -1;
  }
  return FreeRawBlockInner(h, block);
}

// What chain means depends on the heap's mode. With kDBlk it is a chain record with head and tail,
// and the entry is appended at the tail; otherwise it is an entry, and the new one is inserted
// right after it. NULL leaves the new entry unchained in both modes.
nox_BlockEntry_t *AllocEntry(nox_BlockHeap_t *h, void *chain, void *blkData, uintptr_t value) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapAllocEntry(): bad blkHeap!");
    return nullptr;
  }
  if (!(h->state & kActive)) {
    BH_WARN("nox_BlockHeapAllocEntry(): attempt to allocate an entry after nox_BlockHeapDestroy()!");
    return nullptr;
  }
  bool dblk = (h->state & kDBlk) != 0;
  if (!dblk && chain == kBadNode) {
    BH_REPORT("Illegal NULL/bad node(s)!");
    return nullptr;
  }
  bool bad = false;
  // Containers with a free entry are used up first, in whichever superblock they are; then the
  // held empty container is taken back, and only then does a raw block become a new container.
  nox_BlockSuper_t *s = WalkFromHint(h, [](nox_BlockSuper_t *x) { return x->nonFullHead != nullptr; }, &bad);
  if (bad) return nullptr;
  if (s == nullptr && h->heldContainer != nullptr && h->heldSuper != nullptr) {
    s = h->heldSuper;
    // The held container was emptied by FreeEntry and still has its complete list of free entries,
    // so it only needs to be listed again.
    ContPushHead(&s->nonFullHead, &s->nonFullTail, h->heldContainer);
    ++s->nonFullCount;
    h->heldContainer = nullptr;
    h->heldSuper = nullptr;
  }
  if (s == nullptr) {
    s = GetSuperBlkWithSpace(h);
    if (s == nullptr) return nullptr;
    auto *c = static_cast<nox_BlockContainer_t *>(RawPop(s));
    if (c == nullptr) {
      BH_REPORT("nox_BlockHeapAllocEntry(): bad superBlk free list!");
      return nullptr;
    }
    uint32_t n = NOX_BLOCKHEAP_ENTRIES_PER_CONTAINER(h->blockSize8);
    if (n == 0) {
      BH_REPORT("nox_BlockHeapAllocEntry(): blocks too small for entries!");
      RawAppend(s, c);
      return nullptr;
    }
    auto *entries = reinterpret_cast<nox_BlockEntry_t *>(Bytes(c) + kContainerHdr);
    // Free entries are chained through link1, the field that also links block chains, so an entry
    // needs no extra space while it is free.
    for (uint32_t i = 0; i < n; ++i) {
      entries[i].link1 = i + 1 < n ? &entries[i + 1] : nullptr;
      entries[i].link2 = nullptr;
      entries[i].blkData = nullptr;
      entries[i].value = 0;
    }
    c->freeEntries = entries;
    c->freeCount = n;
    ContPushHead(&s->nonFullHead, &s->nonFullTail, c);
    ++s->nonFullCount;
  }
  h->hint = s;
  nox_BlockContainer_t *c = s->nonFullHead;
  nox_BlockEntry_t *e = c->freeEntries;
  if (e == nullptr || c->freeCount == 0) {
    BH_REPORT("nox_BlockHeapAllocEntry(): bad freeEntriesList state!");
    return nullptr;
  }
  c->freeEntries = e->link1;
  // A container that gives its last free entry moves to the full list. FreeEntry relies on this:
  // it picks the list to search by whether freeCount is 0.
  if (--c->freeCount == 0) {
    ContUnlink(&s->nonFullHead, &s->nonFullTail, c);
    --s->nonFullCount;
    ContPushTail(&s->fullHead, &s->fullTail, c);
  }
  e->blkData = blkData;
  e->value = value;
  e->link1 = e->link2 = nullptr;
  if (dblk) {
    auto *d = static_cast<nox_BlockDChain_t *>(chain);
    if (d != nullptr) {
      e->link2 = d->tail;
      if (d->tail != nullptr) d->tail->link1 = e;
      else d->head = e;
      d->tail = e;
    }
  } else if (chain != nullptr) {
    // Inserting B after A in the chain A, C gives A, B, C: the new entry takes over the link of
    // the entry before it.
    auto *node = static_cast<nox_BlockEntry_t *>(chain);
    e->link1 = node->link1;
    node->link1 = e;
  }
  return e;
}

int FreeEntry(nox_BlockHeap_t *h, nox_BlockEntry_t *e) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapFreeEntry(): bad blkHeap!");
    return -1;
  }
  if (e == nullptr) return 0;
  bool dblk = (h->state & kDBlk) != 0;
  // Only the entry's own links can be tested. In a singly linked chain the last entry has no link1
  // and passes, so the caller must already have cut the link that leads to it.
  if (e->link1 != nullptr || (dblk && e->link2 != nullptr)) {
    BH_REPORT("nox_BlockHeapFreeEntry(): attempt to free an entry chained to another block entry!");
    return -1;
  }
  // The raw block must be freed and blkData cleared beforehand; dropping the entry would lose the
  // only pointer the heap's structures keep to that block.
  if (e->blkData != nullptr) {
    BH_REPORT("nox_BlockHeapFreeEntry(): attempt to free an entry with associated blkData!");
    return -1;
  }
  bool bad = false;
  nox_BlockSuper_t *s = SuperOf(h, e, &bad);
  if (s == nullptr) {
    BH_REPORT("nox_BlockHeapFreeEntry(): invalid entry!");
    return -1;
  }
  h->hint = s;
  // The container: the raw block that holds the entry, listed where its fill says.
  uintptr_t offset = static_cast<uintptr_t>(Bytes(e) - Bytes(s));
  nox_BlockContainer_t *c = nullptr;
  if (offset < kSuperHdr || offset >= h->allocBlkSize8) {
    BH_REPORT("s_GetBlkEntryContainer(): blkEntry not in superblock!");
  } else {
    // Rounds the address down to the raw block around it. With blocks of 1024, an entry 2100 bytes
    // past the header has index 2; the candidate starts at 2048 and the entry lies 52 bytes inside
    // it.
    uintptr_t index = (offset - kSuperHdr) / h->blockSize8;
    auto *candidate = reinterpret_cast<nox_BlockContainer_t *>(Bytes(s) + kSuperHdr + index * h->blockSize8);
    uintptr_t inner = static_cast<uintptr_t>(Bytes(e) - Bytes(candidate));
    // The candidate may be an ordinary data block whose bytes merely look like a container header.
    // Its freeCount only chooses the list to search; being found in that list is what shows it to
    // be a container.
    uint32_t limit = BlocksPerSuper(h);
    if (index >= limit) {
      BH_REPORT("s_GetBlkEntryContainer(): blkEntry not in superblock!");
    } else if (candidate->freeCount != 0 && !ContInList(s->nonFullHead, candidate, limit)) {
      BH_REPORT("s_GetBlkEntryContainer(): expected non-full entries blk!");
    } else if (candidate->freeCount == 0 && !ContInList(s->fullHead, candidate, limit)) {
      BH_REPORT("s_GetBlkEntryContainer(): expected full entries blk!");
    } else if (inner < kContainerHdr || (inner - kContainerHdr) % kEntrySize != 0 ||
               (inner - kContainerHdr) / kEntrySize >= NOX_BLOCKHEAP_ENTRIES_PER_CONTAINER(h->blockSize8)) {
      BH_REPORT("s_FindBlkEntryContainer(): blkEntry doesn't point to the start of an entry!");
    } else {
      c = candidate;
    }
  }
  if (c == nullptr) {
    BH_REPORT("nox_BlockHeapFreeEntry(): bad entry!");
    return -1;
  }
  // A full container regains a free entry and goes to the front of the non-full list, so the next
  // allocation in this superblock uses it first.
  if (c->freeCount == 0) {
    ContUnlink(&s->fullHead, &s->fullTail, c);
    ContPushHead(&s->nonFullHead, &s->nonFullTail, c);
    ++s->nonFullCount;
  }
  e->link1 = c->freeEntries;
  e->link2 = nullptr;
  e->value = 0;
  c->freeEntries = e;
  if (++c->freeCount == NOX_BLOCKHEAP_ENTRIES_PER_CONTAINER(h->blockSize8)) {
    ContUnlink(&s->nonFullHead, &s->nonFullTail, c);
    --s->nonFullCount;
    // One empty container is kept ready, so that freeing and allocating a single entry in turn
    // does not rebuild its entry list each time. A deferred heap keeps none, because a held
    // container would stop its superblock from ever becoming empty.
    if (h->heldContainer == nullptr && (h->state & kActive)) {
      h->heldContainer = c;
      h->heldSuper = s;
    } else {
      // Must be the last step: on a deferred heap this can release the heap as well.
      return FreeRawBlockInner(h, c) == 0 ? 0 : -1;
    }
  }
  return 0;
}

nox_BlockEntry_t *AllocDataEntry(nox_BlockHeap_t *h, void *chain) {
  void *block = AllocRawBlock(h);
  if (block == nullptr) return nullptr;
  // The entry's value is the size of its block. If no entry can be had, the block goes back, so a
  // failure leaves nothing allocated to the caller.
  nox_BlockEntry_t *e = AllocEntry(h, chain, block, h->blockSize8);
  if (e == nullptr) FreeRawBlock(h, block);
  return e;
}

nox_BlockEntry_t *ConsumeFirstSBlk(nox_BlockHeap_t *h, nox_BlockEntry_t *e) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapConsumeFirstSBlk(): bad blkHeap!");
    return nullptr;
  }
  if (h->state & kDBlk) {
    BH_REPORT("nox_BlockHeapConsumeFirstSBlk(): block-heap not inited for SBlks!");
    return nullptr;
  }
  if (e == nullptr) return nullptr;
  if (e == kBadNode) {
    BH_REPORT("Illegal NULL/bad node(s)!");
    return nullptr;
  }
  nox_BlockEntry_t *next = e->link1;
  // The block is freed before the entry. The entry's container keeps at least one superblock
  // active, so a deferred heap survives this call and is released by FreeEntry at the earliest.
  // The next link is read beforehand because FreeEntry demands a cleared link1 and then reuses it.
  if (FreeRawBlock(h, e->blkData) != 0) BH_REPORT("nox_BlockHeapConsumeFirstSBlk(): FreeRawBlock() failed!");
  e->link1 = nullptr;
  e->blkData = nullptr;
  if (FreeEntry(h, e) != 0) BH_REPORT("nox_BlockHeapConsumeFirstSBlk(): FreeEntry() failed!");
  return next;
}

nox_BlockEntry_t *ConsumeFirstDBlk(nox_BlockHeap_t *h, nox_BlockDChain_t *chain) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapConsumeFirstDBlk(): bad blkHeap!");
    return nullptr;
  }
  if (!(h->state & kDBlk)) {
    BH_REPORT("nox_BlockHeapConsumeFirstDBlk(): block-heap not inited for DBlks!");
    return nullptr;
  }
  if (chain == nullptr) {
    BH_REPORT("nox_BlockHeapConsumeFirstDBlk(): dChain is NULL!");
    return nullptr;
  }
  nox_BlockEntry_t *first = chain->head;
  if (first == nullptr) return nullptr;
  if (first == kBadNode) {
    BH_REPORT("Illegal NULL/bad node(s)!");
    return nullptr;
  }
  // The entry is taken out of the chain completely, with the new head's link2 and, for the last
  // entry, the tail cleared, before FreeEntry sees it, which refuses entries with links in either
  // direction.
  chain->head = first->link1;
  if (chain->head != nullptr) chain->head->link2 = nullptr;
  else chain->tail = nullptr;
  first->link1 = first->link2 = nullptr;
  if (FreeRawBlock(h, first->blkData) != 0) BH_REPORT("nox_BlockHeapConsumeFirstDBlk(): FreeRawBlock() failed!");
  first->blkData = nullptr;
  nox_BlockEntry_t *head = chain->head;
  if (FreeEntry(h, first) != 0) BH_REPORT("nox_BlockHeapConsumeFirstDBlk(): FreeEntry() failed!");
  return head;
}

// Rounds down, so 5.9 percent counts as 5; the tests against 5 in nox_BlockHeapCreate depend on
// this. A whole of 0 gives 0.
int PercentOf(uint64_t part, uint64_t whole) { return whole != 0 ? static_cast<int>(part * 100 / whole) : 0; }

}  // namespace

// NULL parameters, like zero fields, select the defaults. The values are worked out on a local
// copy, so the caller's structure is not changed, but the memory interface is kept by pointer and
// has to outlive the heap.
nox_BlockHeap_t *nox_BlockHeapCreate(const nox_BlockHeapParams_t *params) {
  nox_BlockHeapParams_t p{};
  if (params != nullptr) p = *params;
  if (p.memMgt == nullptr) p.memMgt = nox_internal::DefaultMemMgt();
  if (p.memMgt->reallocProc == nullptr || p.memMgt->freeProc == nullptr) {
    BH_REPORT("nox_BlockHeapCreate(): bad memMgt specified!");
    return nullptr;
  }
  if (p.flags & ~nox_BLOCKHEAP_DBLK) {
    BH_REPORT("nox_BlockHeapCreate(): invalid flags specified!");
    return nullptr;
  }
  uint32_t block = p.blockSize8;
  if (block == 0) {
    block = kDefaultBlock;
    if (p.allocBlkSize8 != 0 && p.allocBlkSize8 > kSuperHdr) {
      // Derives a block size from the given superblock size, aiming for two blocks at least. With
      // 8-byte words, room for 4500 bytes holds 4 blocks of 1024 and wastes 404; spread over the
      // blocks that is 101 each, and 1125 rounded down to a word gives 1120.
      uint32_t room = p.allocBlkSize8 - kSuperHdr;
      uint32_t c = room >= 2 * kMinBlock ? room / 2 : room;
      if (kDefaultBlock > c) {
        block = c & ~(kWord - 1);
      } else {
        uint32_t n = room / kDefaultBlock, waste = room - n * kDefaultBlock;
        if (waste >= kWord * n) block = (kDefaultBlock + waste / n) & ~(kWord - 1);
      }
    }
  }
  if (block < kMinBlock) {
    BH_REPORT("nox_BlockHeapCreate(): blockSize8 too small!");
    return nullptr;
  }
  // Raw blocks keep pointers in their first words: their size is a whole number of words.
  if (block > 0xFFFFFFFFu - kWord) {
    BH_REPORT("nox_BlockHeapCreate(): blockSize8 too small!");
    return nullptr;
  }
  // Rounds up to whole words: with 8-byte words 1001 becomes 1008. The check before it keeps the
  // addition from wrapping round.
  block = (block + kWord - 1) & ~(kWord - 1);
  if (block > 1024u * 128) BH_WARN("nox_BlockHeapCreate(): blockSize8 may be excessive?");
  uint32_t super;
  if (p.allocBlkSize8 != 0) {
    if (uint64_t(p.allocBlkSize8) < uint64_t(block) + kSuperHdr) {
      BH_REPORT("nox_BlockHeapCreate(): allocBlkSize8 too small!");
      return nullptr;
    }
    if (p.allocBlkSize8 > 1024u * 512) BH_WARN("nox_BlockHeapCreate(): allocBlkSize8 may be excessive?");
    super = p.allocBlkSize8;
  } else {
    // Aims at four blocks, within about 4 to 64 KiB for the whole superblock. For blocks of 40000
    // and a header of, say, 64 bytes, room is first cut to 65472; one block leaves 25472 over, 38
    // percent, so room grows to two blocks, 80000.
    uint64_t room = uint64_t(block) * 4;
    if (room < 4u * 1024 - kSuperHdr) room = 4u * 1024 - kSuperHdr;
    if (uint64_t(block) * 4 > 64u * 1024 - kSuperHdr) room = block > 64u * 1024 - kSuperHdr ? block : 64u * 1024 - kSuperHdr;
    uint64_t leftover = room % block;
    if (PercentOf(leftover, room) > 5) room = (room / block + 1) * block;
    if (room + kSuperHdr > 0xFFFFFFFFu) {
      BH_REPORT("nox_BlockHeapCreate(): allocBlkSize8 too small!");
      return nullptr;
    }
    super = static_cast<uint32_t>(room + kSuperHdr);
  }
  // Zero means the default of one cached superblock and a negative count means no cache at all, so
  // a caller cannot ask for an empty cache by passing 0.
  int32_t cache = p.maxAllocCacheCount;
  if (cache == 0) cache = 1;
  else if (cache < 0) cache = 0;
  if (cache > 0xFFFF) {
    BH_REPORT("nox_BlockHeapCreate(): maxAllocCacheCount too large!");
    return nullptr;
  }
  if (cache > 1 && uint64_t(cache) * super >= 1024u * 256)
    BH_WARN("nox_BlockHeapCreate(): maxAllocCacheCount may be excessive?");
  uint32_t maxActive = 0x7FFFFFFF;
  if (p.maxHeapSize8 != 0) {
    // Only whole superblocks count. A maximum of 10000 bytes with superblocks of 4160 allows 2 and
    // leaves 1680 bytes out of reach, 16 percent, which brings the warning.
    maxActive = p.maxHeapSize8 / super;
    if (maxActive == 0) {
      BH_REPORT("nox_BlockHeapCreate(): maxHeapSize8 too small!");
      return nullptr;
    }
    unsigned lost = static_cast<unsigned>(PercentOf(p.maxHeapSize8 - uint64_t(maxActive) * super, p.maxHeapSize8));
    if (lost >= 5) {
      char text[128];
      snprintf(text, sizeof text, "nox_BlockHeapCreate(): %u%% of maxHeapSize8=%lu will be inaccessible!", lost,
               static_cast<unsigned long>(p.maxHeapSize8));
      BH_WARN(text);
    }
  }
  auto *h = static_cast<nox_BlockHeap_t *>(nox_MemMgtAlloc(p.memMgt, sizeof(nox_BlockHeap_t), kWord));
  if (h == nullptr) {
    BH_REPORT("nox_BlockHeapCreate(): nox_MemMgtAlloc() failed!");
    return nullptr;
  }
  memset(h, 0, sizeof *h);
  h->blockSize8 = block;
  h->allocBlkSize8 = super;
  h->state = static_cast<uint32_t>(cache) | kActive | ((p.flags & nox_BLOCKHEAP_DBLK) ? kDBlk : 0);
  h->maxActive = maxActive;
  h->memMgt = p.memMgt;
  // A span of at least a superblock, so that each superblock touches at most two.
  while ((uint64_t(1) << h->indexShift) < super) ++h->indexShift;
  if (!Sound(h)) BH_REPORT("BAD SETUP!");
  return h;
}

// With flags 0 a heap that still has active superblocks is kept and -1 returned; flags 1 frees
// them along with any blocks in use; flags 2 postpones the destruction to the last free and
// returns 1. The two large constants report an unusable heap and bad flags.
int nox_BlockHeapDestroy(nox_BlockHeap_t *h, int flags) {
  if (h == nullptr) return 0;
  bool damaged = false;
  if (!Sound(h)) {
    BH_WARN("nox_BlockHeapDestroy(): block heap damaged?");
    damaged = true;
  }
  if (Unsafe(h)) {
    BH_REPORT("nox_BlockHeapDestroy(): unsafe heap (already destroyed?)!");
    return 0x0BADDEED;
  }
  if (flags < 0 || flags > 2) {
    BH_REPORT("nox_BlockHeapDestroy(): invalid flags specified!");
    return 0x0BADF1A6;
  }
  // The held container has to go back first: it may be all that keeps its superblock from being
  // empty. The cache limit is cleared before the recycling, so that superblock is freed and not
  // cached.
  nox_BlockSuper_t *held = RecycleEmptyEntriesBlk(h);
  h->state &= ~kCacheMask;
  if (held != nullptr && held->freeCount == BlocksPerSuper(h)) SuperRecycle(h, held);
  // With the limit now 0 the cache keeps nothing.
  while (h->cache.head != nullptr) {
    nox_BlockSuper_t *s = h->cache.head;
    SuperUnlink(&h->cache, s);
    SuperFree(h, s);
  }
  if (flags == 1) {
    while (h->active.head != nullptr) {
      nox_BlockSuper_t *s = h->active.head;
      SuperUnlink(&h->active, s);
      Deactivate(h, s);
      SuperFree(h, s);
    }
    h->hint = nullptr;
  } else if (h->active.head != nullptr) {
    if (flags != 2) {
      BH_WARN("nox_BlockHeapDestroy(): some blocks have not been freed!");
      return -1;
    }
    // From here on allocations are refused, and FreeRawBlockInner calls this function again after
    // each successful free.
    h->state = (h->state & ~kActive) | kDeferred;
    return 1;
  }
  IndexRelease(h);
  // The interface pointer is saved because the next line wipes the heap that contains it.
  const nox_MemMgt_t *memMgt = h->memMgt;
  memset(h, 0, sizeof *h);
  if (nox_MemMgtFree(memMgt, h) == 0) {
    BH_REPORT("nox_BlockHeapDestroy(): nox_MemMgtFree() failed!");
    return -1;
  }
  return damaged ? -1 : 0;
}

// Swaps in the new value and returns the old one. A damaged heap is reported but still served;
// only NULL ends the call early, with 0.
uintptr_t nox_BlockHeapSetRefCon(nox_BlockHeap_t *h, uintptr_t refCon) {
  if (!Sound(h)) {
    BH_REPORT("nox_BlockHeapSetRefCon(): bad blkHeap!");
    if (h == nullptr) return 0;
  }
  uintptr_t old = h->refCon;
  h->refCon = refCon;
  return old;
}

uintptr_t nox_BlockHeapQuery(nox_BlockHeap_t *h, int code) {
  // The soundness query is answered before any report, so it can be used to probe a heap, NULL
  // included, without raising an assertion.
  bool sound = Sound(h);
  if (code == nox_BLOCKHEAP_Q_SOUND) return sound ? 1 : 0;
  if (!sound) {
    BH_REPORT("nox_BlockHeapQuery(): block heap damaged?");
    if (h == nullptr) return 0;
  }
  switch (code) {
    case nox_BLOCKHEAP_Q_REFCON: return h->refCon;
    // The operations are given out as integers. The inner static_cast makes the compiler check
    // each function against its public pointer type, which the reinterpret_cast alone would not
    // do.
    case nox_BLOCKHEAP_Q_ALLOC_RAW_BLOCK: return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapAllocRawBlock_t>(AllocRawBlock));
    case nox_BLOCKHEAP_Q_FREE_RAW_BLOCK: return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapFreeRawBlock_t>(FreeRawBlock));
    case nox_BLOCKHEAP_Q_ALLOC_ENTRY: return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapAllocEntry_t>(AllocEntry));
    case nox_BLOCKHEAP_Q_FREE_ENTRY: return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapFreeEntry_t>(FreeEntry));
    case nox_BLOCKHEAP_Q_ALLOC_DATA_ENTRY:
      return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapAllocDataEntry_t>(AllocDataEntry));
    case nox_BLOCKHEAP_Q_CONSUME_FIRST_SBLK:
      return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapConsumeFirstSBlk_t>(ConsumeFirstSBlk));
    case nox_BLOCKHEAP_Q_CONSUME_FIRST_DBLK:
      return reinterpret_cast<uintptr_t>(static_cast<nox_BlockHeapConsumeFirstDBlk_t>(ConsumeFirstDBlk));
    case nox_BLOCKHEAP_Q_DBLK_MODE: return (h->state & kDBlk) ? 1 : 0;
    case nox_BLOCKHEAP_Q_MEMMGT: return reinterpret_cast<uintptr_t>(h->memMgt);
    case nox_BLOCKHEAP_Q_BLOCK_SIZE: return h->blockSize8;
    case nox_BLOCKHEAP_Q_ALLOC_BLK_SIZE: return h->allocBlkSize8;
    case nox_BLOCKHEAP_Q_MAX_HEAP_SIZE: {
      // Capped at 32 bits: without a given maximum, maxActive is 0x7FFFFFFF and the product is far
      // beyond that, so the answer is 0xFFFFFFFF.
      uint64_t max = uint64_t(h->maxActive) * h->allocBlkSize8;
      return max > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uintptr_t>(max);
    }
    case nox_BLOCKHEAP_Q_MAX_CACHE_COUNT: return CacheLimit(h);
    case nox_BLOCKHEAP_Q_BYTES_HELD: return uintptr_t(h->active.count + h->cache.count) * h->allocBlkSize8;
    case nox_BLOCKHEAP_Q_BYTES_FREE:
    case nox_BLOCKHEAP_Q_BYTES_USED: {
      // The held container counts as free although it is in no free list, while containers in use
      // count as used. One active superblock of 4160 bytes with one free block of 1024 and nothing
      // cached gives 1024 free and 3136 used, the header included.
      uintptr_t freeBlocks = h->heldContainer != nullptr ? 1 : 0;
      uint32_t steps = 0;
      for (nox_BlockSuper_t *s = h->active.head; s != nullptr && steps <= h->active.count; s = s->next, ++steps)
        freeBlocks += s->freeCount;
      uintptr_t freeBytes = freeBlocks * h->blockSize8 + uintptr_t(h->cache.count) * (h->allocBlkSize8 - kSuperHdr);
      if (code == nox_BLOCKHEAP_Q_BYTES_FREE) return freeBytes;
      return uintptr_t(h->active.count + h->cache.count) * h->allocBlkSize8 - freeBytes;
    }
    case nox_BLOCKHEAP_Q_DESTROY_DEFERRED: return (h->state & kDeferred) ? 1 : 0;
    default: BH_REPORT("nox_BlockHeapQuery(): BAD QUERY PARAM!"); return 0x0BADC0DE;
  }
}
