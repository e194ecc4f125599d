#pragma once

#include "win32.h"

// A developer trace: formats a UTF-16 printf text (the Windows rules: %s takes a wide text) and
// writes it to the debugger output. 1 when written, 0 when the format is null or the formatting
// fails. The traces end with a line feed of their own.
int TraceMessage(const WCHAR* format, ...);
