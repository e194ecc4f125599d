// The spool folder's own files, as the program that starts the host keeps them: the library's way.
#include <cerrno>
#include <string>

#include "internal.h"
#include "own_files.h"
#include "w32spoolhost.h"

extern "C" BOOL WINAPI W32PutAsideW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (w32::own::PutAside(w32::ToLinuxPath(lpFileName))) return TRUE;
    w32::SetLastErrorFromErrno(errno);
    return FALSE;
}

extern "C" int WINAPI W32CreateFreshFileW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const int fd = w32::own::FreshFile(w32::ToLinuxPath(lpFileName));
    if (fd < 0) w32::SetLastErrorFromErrno(errno);
    return fd;
}
