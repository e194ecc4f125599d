// The temporary folder the monitor gives a job of this test's own user: the one a thread acting
// as that user is given, in the machine root.
#pragma once

#include "win32.h"

#include <filesystem>
#include <string>

namespace monitortest {

inline std::filesystem::path OwnTempFolder() {
    HANDLE token = nullptr;
    std::string folder;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) && ImpersonateLoggedOnUser(token)) {
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        RevertToSelf();
        for (DWORD i = 0; i < length && i <= MAX_PATH; ++i) folder += static_cast<char>(buffer[i]);
    }
    if (token) CloseHandle(token);
    return folder;
}

}  // namespace monitortest
