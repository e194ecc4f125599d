// Inside the library: what the CPU Info and Timers modules run when they are built, started and
// shut down; their state lives with the units (cpuinfo.cpp, timer.cpp).
#pragma once

#include <stdint.h>

#include "int_darozu.h"

namespace nox_internal {

// Fills the processor table (once per process; a second start is reported).
void CPUInfoStartStop(int start);

// The Timers module's steps. TimersStart answers 0, or the error code its module raises.
int TimersStart();
void TimersStop();
int TimersFinishStartup();
int TimersShutdownPhase(int phase);
// Appends to the module's step trace.
void TimersTrace(const char *letters);

}  // namespace nox_internal
