// Inside the library's memory units: the default memory interface that block heaps fall back on,
// and the chunk mode of the buddy heap that the descriptor heap lends its small blocks from.
#pragma once

#include "nox_mem.h"

namespace nox_internal {

// The library's default pair over the C run time (s_DefaultRealloc, s_DefaultFree).
const nox_MemMgt_t *DefaultMemMgt();

// Makes an empty buddy heap a heap of chunks: it then takes only superblocks of 1 << shift bytes
// (at most a page) aligned to their size, and finds a block's superblock by masking its address.
void BuddyUseChunks(nox_BuddyHeap_t *heap, uint32_t shift);

}  // namespace nox_internal
