// Loaded modules as the module and resource functions see them: the program and the shared
// libraries of the process, each named by its load address (its HMODULE).
#pragma once

#include <string>

#include "w32types.h"

namespace w32 {

struct ModuleInfo {
    uintptr_t base = 0;
    std::string path;  // as the dynamic loader knows it; the program's own from /proc/self/exe
    bool isProgram = false;
};

// The module loaded at that address, null meaning the program. False when no module is.
bool FindModule(HMODULE module, ModuleInfo* info);

// A dlopen handle of a loaded module, for dlsym; the caller dlcloses it. Null when the module
// is gone.
void* OpenModule(const ModuleInfo& info);

// The module's full path, absolute.
std::u16string ModulePath(const ModuleInfo& info);

// LoadLibraryW for a library that a database names (a port monitor's, a driver's module): a bare
// name is looked for as LoadLibraryExW looks for it (beside the program, then in the system
// folder), and the library is loaded only when JudgeCode (trusted_code.h) accepts it, by the path
// it judged. Null with the last error: ERROR_ACCESS_DENIED when it was refused (a line on standard
// error says why), ERROR_MOD_NOT_FOUND when there is no such library. With `sayMissing` a line
// names a missing file too (LibraryNotThere): for a driver's module, which a call needs at once. A
// port monitor's library is looked for again at every look of the spooler host, whose log a line
// each time would flood.
HMODULE LoadJudgedLibrary(const WCHAR* name, bool sayMissing = false);

// Writes the line for a library that is used or recorded but not there, one line naming it, and
// answers ERROR_MOD_NOT_FOUND.
DWORD LibraryNotThere(const std::string& name);

}  // namespace w32
