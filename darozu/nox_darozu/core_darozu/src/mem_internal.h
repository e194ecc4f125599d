// Inside the library's memory units: the default memory interface that block heaps fall back on,
// and the buddy heap's modes that the descriptor heap's two buddy heaps use.
#pragma once

#include "nox_mem.h"

namespace nox_internal {

// The library's default pair over the C run time (s_DefaultRealloc, s_DefaultFree).
const nox_MemMgt_t *DefaultMemMgt();

// Makes an empty buddy heap keep its free marks apart from its superblocks, in one record a frame
// from the supply, so that every byte of a superblock goes to blocks; the records are chained in
// a table of buckets by frame number (buckets: a power of two, zeroed; both kept by the caller
// for the heap's life).
void BuddyUseMarks(nox_BuddyHeap_t *heap, const nox_BuddyMarkSupply_t *supply, nox_BuddyMarks_t **table, uint32_t buckets);
// Gives an empty buddy heap a cache of its superblocks by the 4 KiB frame of an address in them
// (slots: a power of two of at least 2, zeroed, two to a frame; kept by the caller for the heap's
// life), so that most look-ups of a block's superblock need no search of the bag.
void BuddyUseCache(nox_BuddyHeap_t *heap, nox_BuddySuper_t **cache, uint32_t slots);

// The superblock that holds an address, or NULL.
nox_BuddySuper_t *BuddyFindSuper(nox_BuddyHeap_t *heap, uintptr_t address);

// nox_BuddyHeapAlloc and nox_BuddyHeapFree for the library's own heaps: a direct call, where the
// exported names cost a jump through the procedure table.
void *BuddyAlloc(nox_BuddyHeap_t *heap, int order);
void BuddyFree(nox_BuddyHeap_t *heap, void *block, int order);

}  // namespace nox_internal
