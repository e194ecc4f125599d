// The process's own command line.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// The command line the process was started with: the very text CreateProcessW was given (the
// application name when there was none), else, for a process started otherwise, its arguments
// joined and quoted by the rules CommandLineToArgvW reads. The text stays for the process's life.
LPWSTR WINAPI GetCommandLineW(void);

W32_END_DECLS
