// The narrow process start: texts in the ANSI code page, handed on to CreateProcessW.
#include <string>

#include "processthreadsapi.h"
#include "winnls.h"

namespace {

// The wide form of an optional narrow text; false when it has none in the ANSI code page.
bool Widen(LPCSTR text, std::u16string* out) {
    if (!text) return true;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, out->data(), n) != n) return false;
    out->pop_back();  // the terminator, which std::u16string keeps anyway
    return true;
}

}  // namespace

extern "C" BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string application, commandLine, directory;
    if (!Widen(lpApplicationName, &application) || !Widen(lpCommandLine, &commandLine) ||
        !Widen(lpCurrentDirectory, &directory)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = lpStartupInfo->dwFlags;
    startup.wShowWindow = lpStartupInfo->wShowWindow;
    return CreateProcessW(lpApplicationName ? application.c_str() : nullptr,
                          lpCommandLine ? commandLine.data() : nullptr, lpProcessAttributes, lpThreadAttributes,
                          bInheritHandles, dwCreationFlags, lpEnvironment,
                          lpCurrentDirectory ? directory.c_str() : nullptr, &startup, lpProcessInformation);
}
