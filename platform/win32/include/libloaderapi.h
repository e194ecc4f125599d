// Modules and their resources.
// A module is a shared library (dlopen) or the program itself; an HMODULE is the address at which
// the module is loaded, as on Windows, so that an address inside a module leads to its handle.
// Resources are compiled at build time by w32rc into a table that each module exports
// (cmake/Resources.cmake: w32_add_resources, w32_add_resource_module).
#pragma once

#include "w32types.h"

// An exported function, to be cast to its real type. Declared with no result (Windows gives it
// INT_PTR) because g++ casts this one function type to any other without a warning.
typedef void (*FARPROC)(void);

// LoadLibraryExW flags. Both are accepted; a library is always loaded with its code, and the
// libraries it needs are found by the usual Linux rules.
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

// Reasons passed to a module's entry routine.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Resource names and types are either texts or 16-bit numbers carried in the pointer.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_DLGINIT MAKEINTRESOURCEW(240)

W32_BEGIN_DECLS

// Loads a library by path (separators '\' or '/') or by bare file name; a bare name is looked for
// beside the program first, then in the system folder, then by the dynamic loader's search.
// Failure: null with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// A symbol exported by that very module (not by the libraries it uses); ERROR_PROC_NOT_FOUND
// when it has none of that name.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Null: the program. A name: an already loaded module whose file name (or full path) it is;
// the reference count is not changed.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);

// The module's full path. A buffer that is too small receives the truncated, terminated path;
// the result is then nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Resources of a module (null: the program). FindResourceExW matches the language exactly, but
// for the neutral language (0), which asks for what FindResourceW takes: any language, preferring
// the thread's user interface language (GetThreadUILanguage, winnls.h), then that language of
// another territory, then neutral, then US English, then the first one.
// Misses: ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// The data stays valid while the module stays loaded; there is nothing to free.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);

// String uID of the module's string tables. cchBufferMax 0: lpBuffer receives a pointer to the
// text inside the module (not terminated) and the result is its length.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Substitute extension: the module that contains an address (null when none does).
HMODULE WINAPI W32ModuleFromAddress(const void* address);

// Substitute extension: LoadLibraryW for a library that the spooler's database or the registry
// names, such as a driver's plug-in. It is loaded only when it and every folder on its way belong
// to root or to the caller's own user and no one else can write them (or it lies in a folder that
// the caller's environment names in W32_TRUSTED_CODE), and its name is absolute or a bare name
// found beside the program or in the system folder.
// Refused: null with ERROR_ACCESS_DENIED, and a line on standard error that names the file and
// says why. No such library: ERROR_MOD_NOT_FOUND.
HMODULE WINAPI W32LoadJudgedLibraryW(LPCWSTR lpLibFileName);

// Substitute extension: a program that a process starts on its own, such as a service's host that
// root starts, judged as W32LoadJudgedLibraryW judges a library and as CreateProcessW judges the
// program it starts: its absolute name (a relative one in the current folder), the file and every
// folder on its way root's or the caller's and writable by no one else (or in a folder that the
// caller's environment names in W32_TRUSTED_CODE). The result is a descriptor of the very file that was judged
// (O_PATH, close-on-exec), to be run by it (fexecve, or execveat with AT_EMPTY_PATH), so that what runs is that file
// whatever its name leads to later; the caller closes it. A script's interpreter opens the script by its descriptor,
// which must then be left open across the exec. Refused: -1 with ERROR_ACCESS_DENIED, after a line on standard error
// that names the file and says why. Nothing there: -1 with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
int WINAPI W32OpenJudgedProgramW(LPCWSTR lpFileName);

// Substitute extension: whether a program may be recorded by its name to be started later (the
// printing application that the registry names). A name kept for later in a folder that another
// user can write, a sticky one such as /tmp included, is hers to make again once its entry goes.
// So the absolute name must lead, through links of root's (or the caller's) alone, to a regular
// file that it and every folder on its way are root's or one user's (a developer's clone) and
// closed to every other user's writes, no sticky folder excepted; a name that is not there yet is
// judged as far as it goes. TRUE when it may be recorded; refused: FALSE with ERROR_ACCESS_DENIED,
// after a line on standard error that names it and says why.
BOOL WINAPI W32JudgeKeptProgramW(LPCWSTR lpFileName);

W32_END_DECLS

// Substitute extension: the module whose code calls it, in place of the handle that Windows
// passes to a module's entry routine. Each module that includes this header gets its own copy.
static inline HMODULE W32ThisModule(void) {
    static const char anchor = 0;
    return W32ModuleFromAddress(&anchor);
}
