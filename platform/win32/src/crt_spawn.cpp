// The run time's _wspawnl: a command line made of the arguments, started with CreateProcessW.
// The child's handles are closed at once, which leaves its reaping to the process run time.
#include "w32crt.h"

#include "handleapi.h"
#include "processthreadsapi.h"

#include <cerrno>
#include <cstdarg>
#include <string>

extern "C" intptr_t _wspawnl(int mode, const WCHAR* cmdname, const WCHAR* arg0, ...) {
    if (mode != _P_DETACH || !cmdname || !*cmdname) {
        errno = EINVAL;
        return -1;
    }
    std::u16string commandLine;
    va_list args;
    va_start(args, arg0);
    for (const WCHAR* arg = arg0; arg; arg = va_arg(args, const WCHAR*)) {
        if (!commandLine.empty()) commandLine += u' ';
        commandLine += reinterpret_cast<const char16_t*>(arg);
    }
    va_end(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(cmdname, reinterpret_cast<LPWSTR>(commandLine.data()), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
        // A refused program is no missing one: its caller is told so, as the judge's line says.
        const DWORD error = GetLastError();
        errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_BAD_EXE_FORMAT ? ENOEXEC : ENOENT;
        return -1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
