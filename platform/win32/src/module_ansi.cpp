// Narrow forms of the module functions: texts in the thread's ANSI code page.
#include <cstring>
#include <string>

#include "internal.h"
#include "libloaderapi.h"
#include "module.h"
#include "winnls.h"

namespace {

bool AnsiToWide(LPCSTR text, std::u16string* out) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, out->data(), n) != n) return false;
    out->pop_back();  // the terminator, which std::u16string keeps anyway
    return true;
}

}  // namespace

extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    std::u16string name;
    if (!lpLibFileName || !AnsiToWide(lpLibFileName, &name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryExW(name.c_str(), hFile, dwFlags);
}

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    return LoadLibraryExA(lpLibFileName, nullptr, 0);
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    w32::ModuleInfo info;
    if (!w32::FindModule(hModule, &info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename && nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string wide = w32::ModulePath(info);
    std::string path;
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        path.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), path.data(), n, nullptr, nullptr);
    }
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    if (nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}
