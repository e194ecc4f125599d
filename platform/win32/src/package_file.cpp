// A driver package's file that an installer copies into the machine root, judged as code that root
// loads and handed over as a descriptor of the judged file (w32package.h).
#include "w32package.h"

#include <string>

#include "internal.h"
#include "trusted_code.h"

extern "C" int WINAPI W32OpenPackageFileW(LPCWSTR lpFileName, LPCWSTR lpWhat) {
    if (!lpFileName || !*lpFileName || !lpWhat || !*lpWhat) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    int fd = -1;
    if (DWORD error = w32::JudgeFileToCopy(w32::ToLinuxPath(lpFileName), w32::ToUtf8(lpWhat), &fd)) {
        SetLastError(error);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return fd;
}
