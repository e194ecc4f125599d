// Process, privilege and debugger queries, not built yet. Each answers its failure value
// (pending.h).
#include "nox_darozu.h"
#include "pending.h"

int nox_IsService(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_HasAdminPrivs(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_CheckDebugger(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_SetDebugger(int /*debugger*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}
