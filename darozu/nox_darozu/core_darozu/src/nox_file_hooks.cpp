// The two hooks of a file-system extension: the record of C procedures (secure files and the
// paths its predicate names) and the hook object (the operations by name on paths it claims, and
// overrides of the reading operations of files it owns). The File I/O module installs them.
#include "nox_darozu.h"
#include "nox_internals.h"

nox_FileIOHooks_t s_FileIOHooks;
nox_FileSysHook *s_FileSysHook;

nox_FileSysHook::nox_FileSysHook()
    : getcOverride(nullptr),
      ungetcOverride(nullptr),
      getsOverride(nullptr),
      vfscanfOverride(nullptr),
      seekOverride(nullptr),
      isEOFOverride(nullptr) {}

nox_FileSysHook::~nox_FileSysHook() = default;

// Not used by the library.
void nox_FileSysHook::Reserved6() {}

int _nox_FileHookClaims(const char *path) {
  nox_FileSysHook *hook = s_FileSysHook;
  return hook != nullptr ? hook->Claim(path) : 0;
}

bool _nox_FileRecordApplies(const void *entry, const char *path, uint32_t flags, bool secureSelects) {
  if (entry == nullptr || (flags & NOX_FILE_NO_HOOK_RECORD) != 0) return false;
  if (secureSelects && (flags & NOX_FILE_SECURE) != 0) return true;
  int (*isHooked)(const char *) = s_FileIOHooks.isHooked;
  return isHooked != nullptr && path != nullptr && isHooked(path) != 0;
}
