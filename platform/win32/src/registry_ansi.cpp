// Narrow forms of the registry functions: names and string data in the thread's ANSI code page.
#include <cstring>
#include <string>

#include "internal.h"
#include "winnls.h"
#include "winreg.h"

namespace {

bool AnsiToWide(LPCSTR text, std::u16string* out) {
    out->clear();
    if (!text) return true;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, out->data(), n) != n) return false;
    out->pop_back();
    return true;
}

}  // namespace

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult) {
    std::u16string subKey;
    if (!AnsiToWide(lpSubKey, &subKey)) return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExW(hKey, lpSubKey ? subKey.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    std::u16string name;
    if (!AnsiToWide(lpValueName, &name)) return ERROR_INVALID_PARAMETER;
    DWORD type = 0, size = 0;
    std::string data;
    LONG err = RegQueryValueExW(hKey, name.c_str(), lpReserved, &type, nullptr, &size);
    while (err == ERROR_SUCCESS) {
        data.resize(size);
        DWORD got = size;
        err = RegQueryValueExW(hKey, name.c_str(), lpReserved, &type, reinterpret_cast<LPBYTE>(data.data()), &got);
        if (err == ERROR_MORE_DATA) {  // the value grew in between
            size = got;
            err = ERROR_SUCCESS;
            continue;
        }
        data.resize(got);
        break;
    }
    if (err) return err;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // Stored UTF-16 units (terminators included, as stored) become narrow text.
        std::u16string units(data.size() / 2, u'\0');
        std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
        std::string narrow;
        if (!units.empty()) {
            int n = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), nullptr, 0, nullptr,
                                        nullptr);
            if (n <= 0) return ERROR_NO_UNICODE_TRANSLATION;
            narrow.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), narrow.data(), n, nullptr,
                                nullptr);
        }
        data = std::move(narrow);
    }
    if (lpType) *lpType = type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(data.size());
    if (lpData) {
        if (*lpcbData < needed) {
            *lpcbData = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, data.data(), needed);
    }
    *lpcbData = needed;
    return ERROR_SUCCESS;
}
