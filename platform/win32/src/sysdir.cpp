// The system folder and the WOW64 calls. The system programs are built beside libw32.so (in
// its folder "sysprogs"); the system folder links to them, so that a program started by its
// path in the system folder is the one this substitute was built with.
#include "sysdir.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "sysinfoapi.h"
#include "wow64apiset.h"

namespace w32 {

namespace {

const char* const kSystemPrograms[] = {"rundll32", "net", "taskkill", "cmd", "w32spoold"};

// The folder the system programs were built into; empty when this code is not in libw32.so.
std::string ProgramsFolder() {
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&GetSystemDirectoryW), &info) || !info.dli_fname) return {};
    std::string library = info.dli_fname;
    size_t slash = library.rfind('/');
    if (slash == std::string::npos) return {};
    return library.substr(0, slash) + "/sysprogs";
}

// Points the link at the program, replacing a link to an older build; a file of the same name
// that is no link is left alone.
void LinkProgram(const std::string& folder, const std::string& from, const char* name) {
    const std::string target = from + "/" + name;
    const std::string link = folder + "/" + name;
    if (::access(target.c_str(), X_OK) != 0) return;
    char current[4096];
    ssize_t n = ::readlink(link.c_str(), current, sizeof current - 1);
    if (n >= 0) {
        if (std::string(current, static_cast<size_t>(n)) == target) return;
        ::unlink(link.c_str());
    }
    [[maybe_unused]] int rc = ::symlink(target.c_str(), link.c_str());
}

}  // namespace

std::string SystemFolder() {
    static std::mutex lock;
    static std::string made;
    std::lock_guard<std::mutex> guard(lock);
    if (!made.empty() && ::access(made.c_str(), F_OK) == 0) return made;
    const std::string folder = MachineRoot() + "/system";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    const std::string programs = ProgramsFolder();
    if (!programs.empty())
        for (const char* name : kSystemPrograms) LinkProgram(folder, programs, name);
    made = folder;
    return made;
}

}  // namespace w32

extern "C" {

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::string folder = w32::SystemFolder();
    if (folder.empty()) return 0;
    const std::u16string wide = w32::FromUtf8(folder);
    if (!lpBuffer || uSize <= wide.size()) return static_cast<UINT>(wide.size() + 1);
    std::memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<UINT>(wide.size());
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, LPBOOL Wow64Process) {
    if (!hProcess || !Wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = FALSE;
    return TRUE;
}

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    if (OldValue) *OldValue = nullptr;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }

}  // extern "C"
