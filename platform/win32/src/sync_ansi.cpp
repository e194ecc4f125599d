// Narrow forms of the kernel object calls: UTF-8 names, one namespace with the UTF-16 names.
#include "synchapi.h"

#include "winnls.h"

#include <string>

namespace {

// The UTF-16 form of a name; false (last error set) when it is not valid UTF-8.
bool WideName(LPCSTR name, std::u16string* out) {
    out->clear();
    if (!name || !*name) return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n > 0) {
        out->resize(static_cast<size_t>(n));
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out->data(), n) == n) {
            out->pop_back();
            return true;
        }
    }
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
}

LPCWSTR OrNull(LPCSTR name, const std::u16string& wide) { return name && *name ? wide.c_str() : nullptr; }

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    std::u16string name;
    if (!WideName(lpName, &name)) return nullptr;
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, OrNull(lpName, name));
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    std::u16string name;
    if (!WideName(lpName, &name)) return nullptr;
    return CreateMutexW(lpMutexAttributes, bInitialOwner, OrNull(lpName, name));
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName) {
    std::u16string name;
    if (!WideName(lpName, &name)) return nullptr;
    return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount, OrNull(lpName, name));
}

}  // extern "C"
