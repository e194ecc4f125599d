// The performance counter: the system's monotonic clock, counted in nanoseconds.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// The monotonic clock's reading in nanoseconds (it never goes back and does not stop while the
// process runs). Fails only for a null pointer (ERROR_INVALID_PARAMETER).
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *lpPerformanceCount);
// Always 1,000,000,000: the counter counts nanoseconds.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER *lpFrequency);

W32_END_DECLS
