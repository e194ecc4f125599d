// Minimum-period actions, not built yet: no action runs, and each call answers -1 (pending.h).
#include "nox_darozu.h"
#include "pending.h"

int nox_MinPeriodicAction(nox_MinPeriodic_t * /*record*/, void * /*argument*/,
                          nox_MinPeriodicProc_t /*action*/, uint32_t /*periodMs*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MinPeriodicActionWait(nox_MinPeriodic_t * /*record*/, void * /*argument*/,
                              nox_MinPeriodicProc_t /*action*/, uint32_t /*periodMs*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MinPeriodicActionEx(nox_MinPeriodic_t * /*record*/, void * /*argument*/,
                            nox_MinPeriodicProc_t /*action*/, uint32_t /*periodMs*/, int /*wait*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

void nox_MinPeriodic_Free(nox_MinPeriodic_t * /*record*/) { NOX_NOT_AVAILABLE(); }
