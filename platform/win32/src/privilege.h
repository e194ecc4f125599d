// The process's privileges as the other parts of the substitute consult them.
#pragma once

#include <cstddef>

namespace w32 {

// Bytes of memory the process may lock: all (SIZE_MAX) with CAP_IPC_LOCK, else its locked-memory
// limit.
size_t LockableMemory();

// True while the process has the lock-memory privilege enabled.
bool LockMemoryEnabled();

}  // namespace w32
