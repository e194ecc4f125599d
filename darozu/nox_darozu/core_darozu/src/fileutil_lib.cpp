// Dynamic libraries loaded by path (virtual roots allowed), procedure look-up, and one typed
// registry read that checks what came back.
#include <cstring>

#include "libloaderapi.h"
#include "w32types.h"
#include "winreg.h"

#include "int_darozu.h"
#include "nox_file.h"
#include "nox_fileutil.h"
#include "nox_report.h"
#include "nox_task.h"

namespace {

// Loads and frees dynamic libraries, singly or as a list, finds procedures in them and reads
// registry values with a type and size check. The list loader calls the single loader for each
// path and, in its all-or-nothing mode, hands the array to the list unloader to roll back. A null
// handle marks an empty slot throughout, which lets partly filled arrays be unloaded.
const char kUnit[] = "fileutil";

// The longest path a load failure shows whole; a longer one shows "..." and its tail.
constexpr size_t kShownPath = 64;
// Three dots plus this tail equal kShownPath: a 70-character path is shown from index 9, as 3 + 61
// = 64 characters.
constexpr size_t kShownTail = 61;

typedef void *(*ProcLookup_t)(HMODULE library, const char *name);

}  // namespace

HMODULE nox_LibraryLoad(const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  char translated[NOX_PATH_SIZE];
  const char *osPath = nox_FileTranslatePathEx(translated, sizeof translated, path, 0);
  HMODULE library = osPath != nullptr ? LoadLibraryA(osPath) : nullptr;
  if (library == nullptr) {
    char errorText[100];
    const char *text = nox_OsErrText("", sizeof errorText, errorText);
    if (text == nullptr || text[0] == '\0') text = "error (unknown)";
    const size_t length = std::strlen(path);
    const bool cut = length > kShownPath;
    nox_AssertWarn(__LINE__, kUnit,
                   nox_AssertStr("@3:_nox_LoadLibInternal(\"%s%s\"): %s", cut ? "..." : "",
                                 cut ? path + length - kShownTail : path, text));
  }
  return library;
}

// With flags 0 the first failure undoes everything and gives -1; with flags 1 loading goes on and
// the result counts the null slots. If the second of three paths fails, flags 1 gives 1 and keeps
// the other handles that loaded.
int nox_LibraryLoadList(const char *const *paths, int count, HMODULE *handles, uint32_t flags) {
  if (paths == nullptr || count < 0 || handles == nullptr || flags > 1) {
    nox_Assert(__LINE__, kUnit, "nox_LibraryLoadList(): bad parameter(s)!");
    return -99;
  }
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    handles[i] = nox_LibraryLoad(paths[i]);
    if (handles[i] != nullptr) continue;
    ++failures;
    if (flags == 1) continue;
    // All or nothing: what loaded before the failure goes again.
    for (int j = i + 1; j < count; ++j) handles[j] = nullptr;
    if (nox_LibraryUnloadList(handles, count) != 0) nox_Assert(__LINE__, kUnit, "nox_LibraryUnloadList() failed!");
    return -1;
  }
  return failures;
}

// Frees in reverse load order and returns how many frees failed. Unlike the list loader, it
// rejects a count of 0 with -99.
int nox_LibraryUnloadList(HMODULE *handles, int count) {
  if (handles == nullptr || count <= 0) {
    nox_Assert(__LINE__, kUnit, "nox_LibraryUnloadList(): bad parameter(s)!");
    return -99;
  }
  int failures = 0;
  for (int i = count - 1; i >= 0; --i) {
    HMODULE library = handles[i];
    if (library == nullptr) continue;
    // Cleared before the free, so a second call skips this slot even if FreeLibrary fails.
    handles[i] = nullptr;
    if (FreeLibrary(library) == FALSE) ++failures;
  }
  return failures;
}

void *nox_LookupProcInLibrary(HMODULE library, const char *name) {
  if (library != nullptr && name != nullptr && name[0] != '\0')
    return reinterpret_cast<void *>(GetProcAddress(library, name));
  // A null library goes to the registered hook, if there is one, with the name passed on
  // unchecked.
  if (library == nullptr) {
    void *hook = nullptr;
    if (nox_DarozuParamLookup(_nox_PARAM_PROC_LOOKUP_HOOK, &hook, sizeof hook) > 0 && hook != nullptr)
      return reinterpret_cast<ProcLookup_t>(hook)(nullptr, name);
  }
  nox_Assert(__LINE__, kUnit,
             nox_AssertStr("nox_LookupProcInLibrary(%s, %c%s%c): bad parameter(s)!",
                           library != nullptr ? "libHndl" : "nox_LIBHNDL_BAD", name != nullptr ? '"' : '<',
                           name != nullptr ? name : "NULL", name != nullptr ? '"' : '>'));
  return nullptr;
}

int32_t _nox_RegRead1(HKEY key, const char *valueName, uint32_t type, void *data, uint32_t bufferSize,
                      uint32_t *size) {
  const bool variableSize = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  DWORD localSize = 0;
  // In: the buffer's capacity; out: the byte count from the registry. The caller's incoming *size
  // is ignored.
  DWORD *sizeVar = size != nullptr ? size : &localSize;
  *sizeVar = bufferSize;
  DWORD actualType = 0;
  const LSTATUS status =
      RegQueryValueExA(key, valueName, nullptr, &actualType, static_cast<BYTE *>(data), sizeVar);
  // Strings may come back shorter than the buffer, but other types must fill it exactly: a 4-byte
  // REG_DWORD read with bufferSize 8 returns 1.
  if (status == ERROR_SUCCESS && (actualType != type || (!variableSize && *sizeVar != bufferSize))) {
    nox_Assert(__LINE__, kUnit, "_nox_RegRead(): bad result type/size!");
    return 1;
  }
  return status;
}
