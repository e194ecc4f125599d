#include "handleapi.h"

#include "internal.h"

#include <cstdlib>

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (!w32::ReleaseHandle(hObject)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (uFlags & ~LMEM_ZEROINIT) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A block of no bytes is still a block of its own.
    const size_t bytes = uBytes ? uBytes : 1;
    void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
    if (!block) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"
