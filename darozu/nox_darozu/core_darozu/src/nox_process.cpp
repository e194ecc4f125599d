// Process, privilege and debugger queries (unit nox_misc): whether the process runs as a
// service, whether it has administrator rights, whether a debugger is attached, and where log
// records are copied.
#include <unistd.h>

#include "int_darozu.h"
#include "win32.h"
#include "winsta.h"

namespace {

struct ProcessFacts {
  nox_OneTimeInit_t once;
  uint8_t isService;
  uint8_t hasAdminPrivs;
} s_facts = {};

// A service has no visible window station. Administrator rights are those of the effective
// root user: the registry here has no key that only administrators may read.
int FindProcessFacts() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed))
    s_facts.isService = (flags.dwFlags & WSF_VISIBLE) == 0 ? 1 : 0;
  s_facts.hasAdminPrivs = geteuid() == 0 ? 1 : 0;
  return 0;
}

void EnsureFacts() {
  if (s_facts.once.done) return;
  intptr_t token = _nox_OneTimeInitBegin(&s_facts.once, nullptr);
  if (token == -1) {
    nox_Assert(__LINE__, __FILE_NAME__, "");
    return;
  }
  if (token == 0) return;
  if (_nox_OneTimeInitEnd(token, FindProcessFacts()) != 0) nox_Assert(__LINE__, __FILE_NAME__, "");
}

}  // namespace

int nox_IsService(void) {
  EnsureFacts();
  return s_facts.isService;
}

int nox_HasAdminPrivs(void) {
  EnsureFacts();
  return s_facts.hasAdminPrivs;
}

int nox_CheckDebugger(void) {
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  if (kernel == nullptr) return 0;
  int attached = 0;
  auto present = reinterpret_cast<BOOL(WINAPI *)(void)>(GetProcAddress(kernel, "IsDebuggerPresent"));
  if (present != nullptr && present()) attached = 1;
  FreeLibrary(kernel);
  return attached;
}

// The output flags belong to the log configuration, reached through parameter 23.
int nox_SetDebugger(int debugger) {
  uint8_t previous = 0;
  if (nox_DarozuParamLookup(nox_DAROZU_DEBUGGER_OUT_PARAM, &previous, 1) != 1) previous = 0;
  const uint8_t wanted = debugger != 0 ? 1 : 0;
  nox_DarozuParamInstall(nox_DAROZU_DEBUGGER_OUT_PARAM, &wanted, 1);
  return previous;
}
