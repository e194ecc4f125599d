#include "RunCommandLine.h"

#include "win32.h"

#include <algorithm>

void RunCommandLine(LPCWSTR commandLine)
{
    if (!commandLine) {
        return;
    }
    const LPCWSTR end = std::find(commandLine, commandLine + kMaxRunCommandLine, u'\0');
    if (end == commandLine + kMaxRunCommandLine) {
        return;
    }
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    WCHAR buffer[kMaxRunCommandLine] = {};
    std::copy(commandLine, end, buffer);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, buffer, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
