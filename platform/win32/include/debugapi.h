// Developer traces and the debugger. Traces go to standard error when the environment variable
// W32_DEBUG is set (to anything), else nowhere.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

void WINAPI OutputDebugStringW(LPCWSTR text);
// Narrow text is written as it stands (the system's narrow text is UTF-8).
void WINAPI OutputDebugStringA(LPCSTR text);

// TRUE while a debugger (any tracer: gdb, strace, ...) is attached to the process.
BOOL WINAPI IsDebuggerPresent(void);
// Stops in the attached debugger (SIGTRAP on the calling thread); without one it does nothing,
// where Windows would end the process with a breakpoint exception.
void WINAPI DebugBreak(void);

W32_END_DECLS
