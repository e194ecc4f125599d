#include "module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "judge.h"
#include "libloaderapi.h"
#include "sysdir.h"
#include "trusted_code.h"
#include "userenv.h"

namespace w32 {

namespace {

std::string ProgramPath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    if (::getcwd(buf, sizeof buf)) return std::string(buf) + "/" + path;
    return path;
}

// The modules in the loader's order; the program comes first.
std::vector<ModuleInfo> LoadedModules() {
    std::vector<ModuleInfo> modules;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            auto* list = static_cast<std::vector<ModuleInfo>*>(data);
            uintptr_t lowest = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
                    lowest = info->dlpi_phdr[i].p_vaddr;
            if (lowest == UINTPTR_MAX) return 0;
            uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
            ModuleInfo m;
            m.base = (info->dlpi_addr + lowest) & ~(page - 1);
            m.isProgram = list->empty();
            m.path = m.isProgram ? ProgramPath() : std::string(info->dlpi_name ? info->dlpi_name : "");
            list->push_back(std::move(m));
            return 0;
        },
        &modules);
    return modules;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HMODULE BaseOfHandle(void* handle) {
    struct link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    Dl_info info;
    if (!::dladdr(map->l_ld, &info)) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// The system libraries whose calls the substitute itself implements, and the rich edit library,
// which programs load for its window classes though their dialogs here use none of them.
bool IsSubstituteLibrary(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* own : {"userenv", "spoolss", "kernel32", "riched32"})
        if (lower == own || lower == std::string(own) + ".dll") return true;
    return false;
}

}  // namespace

bool FindModule(HMODULE module, ModuleInfo* info) {
    std::vector<ModuleInfo> modules = LoadedModules();
    for (auto& m : modules) {
        if ((module == nullptr && m.isProgram) || m.base == reinterpret_cast<uintptr_t>(module)) {
            *info = std::move(m);
            return true;
        }
    }
    return false;
}

void* OpenModule(const ModuleInfo& info) {
    if (info.isProgram) return ::dlopen(nullptr, RTLD_LAZY);
    return ::dlopen(info.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

std::u16string ModulePath(const ModuleInfo& info) {
    return FromUtf8(Absolute(info.path));
}

}  // namespace w32

using w32::ModuleInfo;

namespace w32 {

namespace {

// The file LoadLibraryExW loads for a name: a path as it stands (made absolute); a bare name
// beside the program first, as Windows searches the program's folder first, then in the system
// folder, where libraries installed for the machine lie, never in the current folder. A bare
// name found in neither is left to the dynamic loader's search. False with the last error set
// when the name stands for the substitute itself and that cannot be found.
bool LibraryFile(const std::string& path, std::string* target) {
    *target = path;
    if (path.find('/') != std::string::npos) {
        *target = Absolute(path);
    } else if (IsSubstituteLibrary(path)) {
        // Libraries of the system whose functions this substitute provides are the module that
        // holds the substitute.
        Dl_info info;
        if (!::dladdr(reinterpret_cast<void*>(&CreateEnvironmentBlock), &info) || !info.dli_fname ||
            !*info.dli_fname) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return false;
        }
        *target = info.dli_fname;
    } else {
        std::string program = ProgramPath();
        std::string beside = program.substr(0, program.rfind('/') + 1) + path;
        if (IsFile(beside)) {
            *target = beside;
        } else {
            const std::string system = SystemFolder();
            if (!system.empty() && IsFile(system + "/" + path)) *target = system + "/" + path;
        }
    }
    return true;
}

HMODULE Open(const std::string& target) {
    void* handle = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = BaseOfHandle(handle);
    if (!module) {
        ::dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

}  // namespace

DWORD LibraryNotThere(const std::string& name) {
    const std::string line = "w32: the library " + judge::Printable(name) + " is not there.\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere else to say it.
    }
    return ERROR_MOD_NOT_FOUND;
}

HMODULE LoadJudgedLibrary(const WCHAR* name, bool sayMissing) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = ToLinuxPath(name);
    std::string target;
    // A relative name with a folder part would be taken from whatever the current folder is.
    if (path.find('/') == std::string::npos) {
        if (!LibraryFile(path, &target)) return nullptr;
    } else {
        target = path;
    }
    // A bare name found nowhere is not handed to the dynamic loader's search.
    if (target.find('/') == std::string::npos) {
        const std::string line = "w32: the library " + judge::Printable(path) +
                                 " is found neither beside the program nor in the system folder.\n";
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
            // Nowhere else to say it.
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    JudgedCode judged;
    if (DWORD error = JudgeCode(target, CodeUse::kLoad, &judged)) {
        if (error != ERROR_ACCESS_DENIED && sayMissing) LibraryNotThere(target);
        SetLastError(error == ERROR_ACCESS_DENIED ? error : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!judged.StillNamed()) return nullptr;
    return Open(judged.Path());
}

}  // namespace w32

extern "C" HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD) {
    if (!lpLibFileName || !*lpLibFileName || hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string target;
    if (!w32::LibraryFile(w32::ToLinuxPath(lpLibFileName), &target)) return nullptr;
    return w32::Open(target);
}

extern "C" HMODULE WINAPI W32LoadJudgedLibraryW(LPCWSTR lpLibFileName) { return w32::LoadJudgedLibrary(lpLibFileName); }

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return LoadLibraryExW(lpLibFileName, nullptr, 0);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    ModuleInfo info;
    void* handle = w32::FindModule(hLibModule, &info) ? w32::OpenModule(info) : nullptr;
    if (!handle || !hLibModule) {
        if (handle) ::dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ::dlclose(handle);  // the reference just taken
    if (info.isProgram) return TRUE;
    if (::dlclose(handle) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    ModuleInfo info;
    if (!w32::FindModule(hModule, &info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* handle = w32::OpenModule(info);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = ::dlsym(handle, lpProcName);
    // dlsym also searches the libraries a module uses; Windows looks at the module's own exports.
    Dl_info where;
    if (symbol && (!::dladdr(symbol, &where) || reinterpret_cast<uintptr_t>(where.dli_fbase) != info.base))
        symbol = nullptr;
    ::dlclose(handle);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    std::vector<ModuleInfo> modules = w32::LoadedModules();
    if (!lpModuleName) return reinterpret_cast<HMODULE>(modules.front().base);
    std::string name = w32::ToLinuxPath(lpModuleName);
    bool byPath = name.find('/') != std::string::npos;
    if (!byPath && w32::IsSubstituteLibrary(name)) return W32ModuleFromAddress(reinterpret_cast<void*>(&GetModuleHandleW));
    std::string wanted = byPath ? w32::Canonical(name) : name;
    for (const auto& m : modules) {
        if (m.path.empty()) continue;
        if (byPath ? w32::Canonical(m.path) == wanted : w32::BaseName(m.path) == wanted)
            return reinterpret_cast<HMODULE>(m.base);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    ModuleInfo info;
    if (!w32::FindModule(hModule, &info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename && nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string path = w32::ModulePath(info);
    if (path.size() < nSize) {
        std::memcpy(lpFilename, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        return static_cast<DWORD>(path.size());
    }
    if (nSize) {
        std::memcpy(lpFilename, path.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}

extern "C" HMODULE WINAPI W32ModuleFromAddress(const void* address) {
    Dl_info info;
    if (!address || !::dladdr(address, &info) || !info.dli_fbase) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}
