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

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"
