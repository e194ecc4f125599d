// The small services of the tasking unit that need no task record: sleeping, the thread and
// process ids.
#include "nox_task.h"
#include "win32.h"

void nox_TaskSleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t nox_GetCurrentThreadID(void) { return GetCurrentThreadId(); }

uint32_t nox_GetCurrentProcessID(void) { return GetCurrentProcessId(); }
