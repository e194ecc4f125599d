// Clocks and stopwatches, not built yet: no clock is read, and each call answers its failure
// value (pending.h). nox_TimerUseSafe answers 1, so that nobody reads the time-stamp counter.
#include "nox_darozu.h"
#include "pending.h"

int nox_TimerUseSafe(void) {
  NOX_NOT_AVAILABLE();
  return 1;
}

uint64_t nox_TimerSysElapsedSafe(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

void nox_TimerReset(nox_Timer_t * /*timer*/) { NOX_NOT_AVAILABLE(); }
void _nox_TimerResume(nox_Timer_t * /*timer*/) { NOX_NOT_AVAILABLE(); }
void _nox_TimerSuspend(nox_Timer_t * /*timer*/) { NOX_NOT_AVAILABLE(); }
void _nox_TimerUpdate(nox_Timer_t * /*timer*/) { NOX_NOT_AVAILABLE(); }

uint64_t nox_TimerGetMsEx(nox_Timer_t * /*timer*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint64_t nox_TimerConvertToMsEx(const nox_Timer_t * /*timer*/, uint64_t /*ticks*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint64_t nox_TimerConvertToElapsedEx(const nox_Timer_t * /*timer*/, uint64_t /*milliseconds*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

void nox_TimerFacilityInit(void) { NOX_NOT_AVAILABLE(); }
