// Clocks and stopwatches (unit nox_timer): ticks of the performance counter, or of the processor's
// time-stamp counter where its measured rate can be trusted, and conversions between ticks and
// milliseconds that do not overflow.
#pragma once

#include <stdint.h>

#include "nox_export.h"
#include "nox_report.h"

// A stopwatch in the caller's memory. start 0 means not running.
typedef struct nox_Timer_s {
  uint64_t start;
  uint64_t accumulated;
  uint8_t safe;  // 1: performance-counter ticks; 0: time-stamp-counter ticks
} nox_Timer_t;

NOX_BEGIN_DECLS

// 1 when the time-stamp counter must not be used.
NOX_API int nox_TimerUseSafe(void);
NOX_API uint64_t nox_TimerSysElapsedSafe(void);
NOX_API void nox_TimerReset(nox_Timer_t *timer);
NOX_API void _nox_TimerResume(nox_Timer_t *timer);
NOX_API void _nox_TimerSuspend(nox_Timer_t *timer);
NOX_API void _nox_TimerUpdate(nox_Timer_t *timer);
NOX_API uint64_t nox_TimerGetMsEx(nox_Timer_t *timer);
// A NULL stopwatch converts on the fastest trusted clock.
NOX_API uint64_t nox_TimerConvertToMsEx(const nox_Timer_t *timer, uint64_t ticks);
NOX_API uint64_t nox_TimerConvertToElapsedEx(const nox_Timer_t *timer, uint64_t milliseconds);
// Obsolete; the timers start with the library.
NOX_API void nox_TimerFacilityInit(void);
// The Timers module's step trace (at most 63 letters), for diagnostics.
NOX_API const char *_nox_TimersTrace(void);

NOX_END_DECLS

// The time-stamp counter, for fast stopwatches; only allowed where nox_TimerUseSafe is 0.
static inline uint64_t nox_TimerSysElapsedFast(void) {
  if (nox_TimerUseSafe()) nox_Assert(__LINE__, "nox_timer", "nox_TimerSysElapsedFast(): not allowed!");
  return __builtin_ia32_rdtsc();
}

#ifdef __cplusplus
static_assert(sizeof(nox_Timer_t) == 24, "start, accumulated, safe flag");
#endif
