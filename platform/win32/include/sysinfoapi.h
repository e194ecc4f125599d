// The system folder: where the system's programs and the libraries installed for the whole
// machine lie.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// The machine root's system folder ("<root>/system"), made on first use with links to the
// system programs (rundll32, net, taskkill, cmd and the spooler host w32spoold). A library
// loaded by a bare name is looked for beside the program, then here. The answer is the length
// without the terminator; a buffer too small (uSize in characters) gets nothing and the answer
// is the size it needs, terminator included; 0 on failure.
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

W32_END_DECLS
