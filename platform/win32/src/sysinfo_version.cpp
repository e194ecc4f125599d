// The system's version: the numbers of the running kernel's release.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "sysinfoapi.h"

extern "C" {

// Fills the caller's structure from the release string that uname reports. The caller must set
// dwOSVersionInfoSize beforehand, as it tells the plain structure from the extended one.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct utsname names {};
    if (::uname(&names) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Kept aside because the memset wipes the field, and the size is needed again below.
    const DWORD size = info->dwOSVersionInfoSize;
    std::memset(info, 0, size);
    info->dwOSVersionInfoSize = size;
    // "major.minor.patch" and whatever the distribution adds; missing numbers stay 0.
    unsigned major = 0, minor = 0, patch = 0;
    // A release of "6.8.0-45-generic" gives 6, 8 and 0; parsing stops at the first mismatch.
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = patch;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // wProductType lies past the end of the plain structure, so it is written only for the
    // extended size.
    if (size == sizeof(OSVERSIONINFOEXA)) reinterpret_cast<LPOSVERSIONINFOEXA>(info)->wProductType = VER_NT_WORKSTATION;
    return TRUE;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetSystemInfo(lpSystemInfo); }

}  // extern "C"
