// Memory of the support library: the two-procedure memory interface, memory managers (guarded
// blocks with alignment and deferred destruction), block heaps (fixed-size blocks and block
// chains), the buddy heap and the descriptor heap over a memory provider. None of them takes a
// lock unless it is made with one; sizes whose names end in 8 are byte counts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_report.h"

#include "nox_growbuf.h"
#include "nox_sem.h"
#include "nox_trees.h"

/* ---- Memory interface --------------------------------------------------------------------- */

// Any object that begins with these two procedures gives memory: reallocProc (NULL old block:
// allocate) and freeProc (non-zero on success). Streams take their memory through it too.
typedef struct nox_MemMgt_t nox_MemMgt_t;
struct nox_MemMgt_t {
  void *(*reallocProc)(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment);
  int (*freeProc)(const nox_MemMgt_t *memMgt, void *block);
};

/* ---- Memory managers ---------------------------------------------------------------------- */

typedef struct nox_MemMethods_s nox_MemMethods_t;

// The lower allocator's own words, filled by setupProc.
typedef struct nox_MemMgrState_s {
  const nox_MemMethods_t *methods;
  void *ctx;
} nox_MemMgrState_t;

// The lower allocator behind one memory manager. reallocProc may be NULL (no resize in place).
struct nox_MemMethods_s {
  void *(*beginProc)(void *ctx, const nox_MemMethods_t *methods, void *oldRaw, uint32_t size,
                     uint32_t mask);
  void (*setupProc)(void *ctx, const nox_MemMethods_t *methods, nox_MemMgrState_t *state);
  void (*doneProc)(void *ctx, void *raw, nox_MemMgrState_t *state);
  void *(*allocProc)(void *ctx, uint32_t size, uint32_t mask);
  void *(*reallocProc)(void *ctx, void *raw, uint32_t size, uint32_t mask);
  int (*freeProc)(void *ctx, void *raw);
};

// A memory manager is itself a memory interface: its first two words are its realloc and free.
typedef struct nox_MemMgr_s nox_MemMgr_t;
struct nox_MemMgr_s {
  nox_MemMgt_t memMgt;
  nox_MemMgrState_t *state;
  void *raw;                 // the raw block holding this record, for doneProc
  uint32_t destroyDeferred;  // 0 or 1
  nox_MemMgr_t **creatorVar;  // cleared at destruction while it still names this manager
  uint32_t blockCount;
  uint32_t totalMemSize8;
};

// The header right before a manager's block: guard, packed word (bits 0-1 gap & 3, bit 2 gap
// below 4, bits 3-6 shift, bits 7-31 size >> shift), the owning manager, guard. It sits at the
// user pointer minus its size, rounded down to its alignment; a gap of 4 or more bytes before it
// is stored in the word before it, and from 8 bytes a guard word comes before that.
typedef struct nox_MemMgrBlockHdr_s {
  uint32_t guard;
  uint32_t packed;
  uint32_t owner[2];
  uint32_t guard2;
} nox_MemMgrBlockHdr_t;

#define nox_MEMMGR_GUARD 0x5A5AA5A5u

/* ---- Buddy heap --------------------------------------------------------------------------- */

typedef struct nox_BuddyList_s {
  void *next;
  void *previous;
} nox_BuddyList_t;

// The smallest block: it holds the two links of a free list (and the order after them).
#define NOX_BUDDY_MIN_ORDER 4

// What a buddy heap knows of one superblock, kept in the superblock's own memory past its last
// whole piece (where no block's user writes): the range of its pieces, the heap it belongs to and
// one bit per smallest unit, set where a free block starts. Superblocks are found by address in a
// splay bag, or, in a heap of chunks, at a fixed place of the chunk that holds the address.
typedef struct nox_BuddySuper_s {
  nox_BagNode_t node;
  uintptr_t base;
  uintptr_t end;
  const struct nox_BuddyHeap_s *heap;
  uint64_t freeBits[1];
} nox_BuddySuper_t;

#define NOX_BUDDY_SUPER_SIZE(usableBytes) \
  (offsetof(nox_BuddySuper_t, freeBits) + \
   (((size_t)(usableBytes) >> NOX_BUDDY_MIN_ORDER) + 63) / 64 * sizeof(uint64_t))

// The free marks of one frame of a buddy heap whose marks are kept apart from its superblocks:
// the next record of its hash bucket, the frame's first address, one bit per piece of the largest
// order (set where a superblock's piece lies) and one bit per smallest unit (set where a free
// block starts). A frame is 1 << NOX_BUDDY_FRAME_SHIFT bytes aligned to its size; its record
// lives while any piece of the frame is the heap's.
#define NOX_BUDDY_FRAME_SHIFT 12
typedef struct nox_BuddyMarks_s {
  struct nox_BuddyMarks_s *next;
  uintptr_t base;
  uint64_t pieces;
  uint64_t freeBits[(1u << NOX_BUDDY_FRAME_SHIFT >> NOX_BUDDY_MIN_ORDER) / 64];
} nox_BuddyMarks_t;

// Where a buddy heap with marks apart takes its frames' records from (and gives them back to):
// blocks of at least sizeof(nox_BuddyMarks_t) bytes, 8-aligned. take gives NULL when there is none.
typedef struct nox_BuddyMarkSupply_s {
  void *(*take)(void *context);
  void (*give)(void *context, void *record);
  void *context;
} nox_BuddyMarkSupply_t;

// Caller-allocated, NOX_BUDDY_HEAP_SIZE(maxOrder) bytes: the maximum order M; where its free
// marks are kept: in each superblock's own record (supply NULL; the superblocks in a bag, and the
// owner's cache of them by 4 KiB frame: cacheMask + 1 pairs of slots, none when NULL), or in
// records of frames from the owner's supply (chained in the owner's table of framesMask + 1
// buckets by frame number); then one free list per order 3..M (order 3 stays empty: its requests
// take order 4).
typedef struct nox_BuddyHeap_s {
  uint32_t maxOrder;
  struct nox_BuddySuper_s **cache;
  uintptr_t cacheMask;
  const nox_BuddyMarkSupply_t *supply;
  nox_BuddyMarks_t **frames;
  uintptr_t framesMask;
  nox_Bag_t supers;
  nox_BuddyList_t lists[1];
} nox_BuddyHeap_t;

#define NOX_BUDDY_HEAP_SIZE(maxOrder) \
  (offsetof(nox_BuddyHeap_t, lists) + ((size_t)(maxOrder) - 2) * sizeof(nox_BuddyList_t))

/* ---- Descriptor heap ---------------------------------------------------------------------- */

// A memory provider: an object whose first word points to its allocate and free procedures.
typedef struct nox_MemProvider_s nox_MemProvider_t;
typedef struct nox_MemProviderProcs_s {
  void *(*alloc)(nox_MemProvider_t *provider, size_t size);
  int (*free)(nox_MemProvider_t *provider, void *pointer);
} nox_MemProviderProcs_t;
struct nox_MemProvider_s {
  const nox_MemProviderProcs_t *procs;
};

typedef struct nox_Heap_s nox_Heap_t;

// A block of the descriptor heap: the next descriptor, and the block's address with its state in
// the two low bits (0 used, 1 free, 2 gap, 3 lent to the small-block heap). A block runs to the
// next descriptor's address.
typedef struct nox_HeapDesc_s {
  struct nox_HeapDesc_s *next;
  uintptr_t addressState;
} nox_HeapDesc_t;

enum { nox_HEAP_USED = 0, nox_HEAP_FREE = 1, nox_HEAP_GAP = 2, nox_HEAP_LENT = 3 };

// A superblock from the provider.
typedef struct nox_HeapSuper_s {
  struct nox_HeapSuper_s *next;
  void *base;
  size_t size;
} nox_HeapSuper_t;

// Descriptors are buddy blocks of order 4, superblock records of order 5 and the free marks of
// the small-block heap's 4 KiB frames of order 6, all from the descriptor pages. Small blocks take
// orders 4 to 6 from 320-byte blocks of the heap at 64-byte alignment, lent to the small-block
// buddy heap. General blocks hold their descriptor in their first word, with bit 0 set when the
// block was handed out whole, larger than asked, for want of a descriptor: its last word then
// holds the size asked, first word included, rounded up to 8. Block sizes are multiples of 8.
#define NOX_HEAP_DESC_ORDER 4
#define NOX_HEAP_SUPER_ORDER 5
#define NOX_HEAP_MARKS_ORDER 6
#define NOX_HEAP_DESC_MAX_ORDER 6
#define NOX_HEAP_SMALL_MAX_ORDER 6
#define NOX_HEAP_GRAIN 8u
#define NOX_HEAP_LEND_SIZE 320u
#define NOX_HEAP_LEND_ALIGN NOX_HEAP_SMALL_MAX_ORDER
#define NOX_HEAP_PAGE_SIZE 4096u
#define NOX_HEAP_RESERVE 640u
#define NOX_HEAP_RESERVE_ROOM \
  (NOX_HEAP_RESERVE + NOX_BUDDY_SUPER_SIZE(NOX_HEAP_RESERVE) + (1u << NOX_HEAP_DESC_MAX_ORDER))
#define NOX_HEAP_PAGE_CACHE 256u
#define NOX_HEAP_FRAME_BUCKETS 512u
#define nox_HEAP_MAGIC 0x0BAD1DEAu

struct nox_Heap_s {
  uint32_t magic;
  uint32_t flags;
  nox_Sem_t mutex;
  union {
    nox_BuddyHeap_t heap;
    unsigned char room[NOX_BUDDY_HEAP_SIZE(NOX_HEAP_SMALL_MAX_ORDER)];
  } small;
  union {
    nox_BuddyHeap_t heap;
    unsigned char room[NOX_BUDDY_HEAP_SIZE(NOX_HEAP_DESC_MAX_ORDER)];
  } descs;
  void *pages;  // descriptor pages, chained through their first word
  uint32_t pageCount;
  nox_HeapSuper_t *supers;
  nox_HeapDesc_t *first;
  nox_HeapDesc_t *tail;  // the end sentinel
  nox_HeapDesc_t *rover;
  uint32_t superblockSize;
  nox_MemProvider_t *provider;
  unsigned char reserve[NOX_HEAP_RESERVE_ROOM];  // the first descriptors
  nox_BuddySuper_t *pageCache[NOX_HEAP_PAGE_CACHE];  // the descriptor heap's cache of its pages
  nox_BuddyMarkSupply_t marksSupply;                 // the small-block heap's frames' records
  nox_BuddyMarks_t *frames[NOX_HEAP_FRAME_BUCKETS];  // and its table of them by frame number
};

#define nox_HEAP_OWN_MUTEX 1u

/* ---- Block heaps -------------------------------------------------------------------------- */

typedef struct nox_BlockHeap_s nox_BlockHeap_t;

// nox_BlockHeapCreate's settings; NULL or zero fields take the defaults.
typedef struct nox_BlockHeapParams_s {
  const nox_MemMgt_t *memMgt;  // NULL: the library's default pair over the C run time
  uint32_t blockSize8;
  uint32_t allocBlkSize8;  // the superblock size
  uint32_t maxHeapSize8;
  int32_t maxAllocCacheCount;
  uint32_t flags;  // nox_BLOCKHEAP_DBLK
  uint32_t unused;
} nox_BlockHeapParams_t;

#define nox_BLOCKHEAP_DBLK 1u

// An entry of a block chain: links (SBlk: next; DBlk: next and previous), the raw block it
// describes and the caller's word (the block length when made with its block).
typedef struct nox_BlockEntry_s {
  struct nox_BlockEntry_s *link1;
  struct nox_BlockEntry_s *link2;
  void *blkData;
  uintptr_t value;
} nox_BlockEntry_t;

// A doubly linked block chain.
typedef struct nox_BlockDChain_s {
  nox_BlockEntry_t *head;
  nox_BlockEntry_t *tail;
} nox_BlockDChain_t;

// A superblock's header; its raw blocks of blockSize8 bytes follow it. Free raw blocks are
// chained through their first two words, containers of entries sit in two lists.
typedef struct nox_BlockRawLink_s {
  struct nox_BlockRawLink_s *next;
  struct nox_BlockRawLink_s *previous;
} nox_BlockRawLink_t;

typedef struct nox_BlockContainer_s nox_BlockContainer_t;

typedef struct nox_BlockSuper_s {
  struct nox_BlockSuper_s *next;
  struct nox_BlockSuper_s *previous;
  nox_BlockRawLink_t *freeHead;
  nox_BlockRawLink_t *freeTail;
  uintptr_t freeCount;
  nox_BlockContainer_t *nonFullHead;
  nox_BlockContainer_t *nonFullTail;
  uintptr_t nonFullCount;
  nox_BlockContainer_t *fullHead;
  nox_BlockContainer_t *fullTail;
} nox_BlockSuper_t;

// A raw block used for entries: this header, then entries of sizeof(nox_BlockEntry_t) bytes.
struct nox_BlockContainer_s {
  nox_BlockContainer_t *next;
  nox_BlockContainer_t *previous;
  nox_BlockEntry_t *freeEntries;
  uintptr_t freeCount;
};

typedef struct nox_BlockSuperList_s {
  nox_BlockSuper_t *head;
  nox_BlockSuper_t *tail;
  uint32_t count;
} nox_BlockSuperList_t;

// The block heap record. state: bits 0-15 maxAllocCacheCount, bit 16 active, bit 17 destroy
// deferred, bit 18 DBlk mode.
struct nox_BlockHeap_s {
  uint32_t blockSize8;
  uint32_t allocBlkSize8;
  nox_BlockSuperList_t active;
  nox_BlockSuperList_t cache;
  uint32_t state;
  uint32_t maxActive;
  const nox_MemMgt_t *memMgt;
  nox_BlockSuper_t *hint;
  nox_BlockContainer_t *heldContainer;
  nox_BlockSuper_t *heldSuper;
  uintptr_t refCon;
  // The active superblocks found by address: an open-addressed table, drawn through memMgt, of
  // (address >> indexShift, superblock) for each span of 1 << indexShift bytes that a superblock
  // touches; the list is walked instead once the table could not grow (indexLost).
  struct nox_BlockIndexSlot_s *index;
  uint32_t indexCapacity;  // a power of two, or 0
  uint32_t indexCount;
  uint32_t indexShift;
  uint32_t indexLost;
};

// Sizes that follow from the records: the superblock header, and the smallest raw block (a
// container with room for four entries).
#define NOX_BLOCKHEAP_SUPER_HDR_SIZE ((uint32_t)sizeof(nox_BlockSuper_t))
#define NOX_BLOCKHEAP_MIN_BLOCK_SIZE \
  ((uint32_t)(sizeof(nox_BlockContainer_t) + 4 * sizeof(nox_BlockEntry_t)))
#define NOX_BLOCKHEAP_ENTRIES_PER_CONTAINER(blockSize8) \
  (((uint32_t)(blockSize8) - (uint32_t)sizeof(nox_BlockContainer_t)) / (uint32_t)sizeof(nox_BlockEntry_t))

// nox_BlockHeapQuery codes; codes 2..8 give the procedures of the types below.
enum {
  nox_BLOCKHEAP_Q_SOUND = 0,
  nox_BLOCKHEAP_Q_REFCON = 1,
  nox_BLOCKHEAP_Q_ALLOC_RAW_BLOCK = 2,
  nox_BLOCKHEAP_Q_FREE_RAW_BLOCK = 3,
  nox_BLOCKHEAP_Q_ALLOC_ENTRY = 4,
  nox_BLOCKHEAP_Q_FREE_ENTRY = 5,
  nox_BLOCKHEAP_Q_ALLOC_DATA_ENTRY = 6,
  nox_BLOCKHEAP_Q_CONSUME_FIRST_SBLK = 7,
  nox_BLOCKHEAP_Q_CONSUME_FIRST_DBLK = 8,
  nox_BLOCKHEAP_Q_DBLK_MODE = 9,
  nox_BLOCKHEAP_Q_MEMMGT = 10,
  nox_BLOCKHEAP_Q_BLOCK_SIZE = 11,
  nox_BLOCKHEAP_Q_ALLOC_BLK_SIZE = 12,
  nox_BLOCKHEAP_Q_MAX_HEAP_SIZE = 13,
  nox_BLOCKHEAP_Q_MAX_CACHE_COUNT = 14,
  nox_BLOCKHEAP_Q_BYTES_HELD = 15,
  nox_BLOCKHEAP_Q_BYTES_FREE = 16,
  nox_BLOCKHEAP_Q_BYTES_USED = 17,
  nox_BLOCKHEAP_Q_DESTROY_DEFERRED = 18
};

typedef void *(*nox_BlockHeapAllocRawBlock_t)(nox_BlockHeap_t *heap);
typedef int (*nox_BlockHeapFreeRawBlock_t)(nox_BlockHeap_t *heap, void *rawBlock);
typedef nox_BlockEntry_t *(*nox_BlockHeapAllocEntry_t)(nox_BlockHeap_t *heap, void *chain,
                                                        void *blkData, uintptr_t value);
typedef int (*nox_BlockHeapFreeEntry_t)(nox_BlockHeap_t *heap, nox_BlockEntry_t *entry);
typedef nox_BlockEntry_t *(*nox_BlockHeapAllocDataEntry_t)(nox_BlockHeap_t *heap, void *chain);
typedef nox_BlockEntry_t *(*nox_BlockHeapConsumeFirstSBlk_t)(nox_BlockHeap_t *heap,
                                                              nox_BlockEntry_t *entry);
typedef nox_BlockEntry_t *(*nox_BlockHeapConsumeFirstDBlk_t)(nox_BlockHeap_t *heap,
                                                              nox_BlockDChain_t *dChain);

NOX_BEGIN_DECLS

// Memory managers.
NOX_API nox_MemMgr_t *nox_MemMgrCreate(const nox_MemMethods_t *methods, void *ctx,
                                       nox_MemMgr_t **out);
NOX_API void *nox_MemMgrRealloc(nox_MemMgr_t *memMgr, void *pointer, int32_t memSize8,
                                uint32_t alignment);
NOX_API int nox_MemMgrFree(nox_MemMgr_t *memMgr, void *pointer);
NOX_API int nox_MemMgrDestroy(nox_MemMgr_t *memMgr, int allowDeferral);
NOX_API uint32_t nox_MemMgrTotalUsage8(const nox_MemMgr_t *memMgr);
NOX_API uint32_t nox_MemMgrMemBlockSize8(const void *pointer);

// Buddy heap.
NOX_API nox_BuddyHeap_t *nox_BuddyHeapInit(nox_BuddyHeap_t *heap, int maxOrder);
// The end of the usable part of the superblock.
NOX_API void *nox_BuddyHeapAddSuperBlock(nox_BuddyHeap_t *heap, void *address, uint32_t size);
NOX_API int nox_BuddyHeapReleaseSuperBlock(nox_BuddyHeap_t *heap, void *address, uint32_t size);
NOX_API void *nox_BuddyHeapAlloc(nox_BuddyHeap_t *heap, int order);
// order must be the one the block was taken with. A larger one is refused as a double free
// ("block is already free") when its range holds a free block; a range that holds only blocks in
// use cannot be told from a sound free (the heap keeps no order per block in use) and is freed
// whole, those blocks with it.
NOX_API void nox_BuddyHeapFree(nox_BuddyHeap_t *heap, void *block, int order);

// Descriptor heap.
NOX_API nox_MemProvider_t *nox_OsMemory(void);
// 1 with the heap in *out, or 0 with *out NULL.
NOX_API int nox_HeapCreate(uint32_t superblockSize, uint32_t flags, nox_MemProvider_t *provider,
                           nox_Heap_t **out);
NOX_API int nox_HeapDestroy(nox_Heap_t *heap);
// A block that cannot be split for want of a descriptor is handed out whole (nox_HeapBlockSize
// tells its size); NULL when the bytes in front of an aligned block cannot be split off.
NOX_API nox_HeapDesc_t *nox_HeapAllocH(nox_Heap_t *heap, uint32_t size, int alignmentLog2);
NOX_API int nox_HeapFreeH(nox_Heap_t *heap, nox_HeapDesc_t *block);
NOX_API nox_HeapDesc_t *nox_HeapShortenH(nox_Heap_t *heap, nox_HeapDesc_t *block,
                                         uint32_t newSize);
NOX_API int nox_HeapBlockSize(nox_Heap_t *heap, const nox_HeapDesc_t *block, uint32_t *size);
// Requests of 0 to 32 and 49 to 64 bytes take blocks of the small-block heap, others general
// blocks, handed out whole as by nox_HeapAllocH when they cannot be split.
NOX_API void *nox_HeapAlloc(nox_Heap_t *heap, int size);
// size must be the size the block was allocated with; a general block checks it. A small block
// keeps no size: freed with a larger small size, it is refused ("block is already free") when the
// range of that size holds a free block, but a range that holds only blocks in use is freed whole,
// those blocks with it, as nothing tells it from a sound free.
NOX_API void nox_HeapFree(nox_Heap_t *heap, void *pointer, int size);
NOX_API void nox_HeapCompact(nox_Heap_t *heap);

// Block heaps.
NOX_API nox_BlockHeap_t *nox_BlockHeapCreate(const nox_BlockHeapParams_t *params);
// flags 0 refuse while blocks are out, 1 force, 2 defer until the last block comes back.
NOX_API int nox_BlockHeapDestroy(nox_BlockHeap_t *heap, int flags);
NOX_API uintptr_t nox_BlockHeapSetRefCon(nox_BlockHeap_t *heap, uintptr_t refCon);
NOX_API uintptr_t nox_BlockHeapQuery(nox_BlockHeap_t *heap, int code);

NOX_END_DECLS

// The address of a descriptor heap block.
static inline void *nox_HeapDescAddress(const nox_HeapDesc_t *block) {
  return (void *)(block->addressState & ~(uintptr_t)3);
}

#ifdef __cplusplus
static_assert(sizeof(nox_MemMgt_t) == 16, "two procedures");
static_assert(sizeof(nox_MemMgrState_t) == 16, "methods and context");
static_assert(sizeof(nox_MemMethods_t) == 48, "six procedures");
static_assert(sizeof(nox_MemMgrBlockHdr_t) == 20 && alignof(nox_MemMgrBlockHdr_t) == 4, "five words");
static_assert(sizeof(nox_MemMgr_t) == 56, "manager record with pointer-sized words");
static_assert(NOX_BUDDY_HEAP_SIZE(4) == 112, "order, caches, supply, bag, two free lists");
static_assert(sizeof(nox_BuddyMarks_t) <= (1u << NOX_HEAP_MARKS_ORDER), "a frame's marks");
static_assert(NOX_BUDDY_SUPER_SIZE(320) == 56, "range, owner and 20 free bits");
static_assert(sizeof(nox_HeapSuper_t) <= (1u << NOX_HEAP_SUPER_ORDER), "superblock record");
static_assert(sizeof(nox_HeapDesc_t) == (1u << NOX_HEAP_DESC_ORDER), "descriptor");
static_assert(sizeof(nox_HeapDesc_t) == 16, "next and address");
static_assert(sizeof(nox_BlockHeapParams_t) == 32, "block heap settings");
static_assert(sizeof(nox_BlockEntry_t) == 32, "four pointer-sized words");
static_assert(sizeof(nox_BlockSuper_t) == 80, "superblock header: ten pointer-sized words");
static_assert(sizeof(nox_BlockContainer_t) == 32, "container header: four pointer-sized words");
static_assert(sizeof(nox_BlockHeap_t) == 128, "block heap record");
#endif
