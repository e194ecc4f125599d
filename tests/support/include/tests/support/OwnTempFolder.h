// The temporary folder of the user running the test as the substitute gives it to that user's
// processes (a job's owner): the monitor's and the driver's working folders lie in it.
#pragma once

#include "win32.h"

#include <filesystem>
#include <string>

namespace TestSupport {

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

}  // namespace TestSupport
