// Inside the library's memory units: the default memory interface that block heaps fall back on.
#pragma once

#include "nox_mem.h"

namespace nox_internal {

// The library's default pair over the C run time (s_DefaultRealloc, s_DefaultFree).
const nox_MemMgt_t *DefaultMemMgt();

}  // namespace nox_internal
