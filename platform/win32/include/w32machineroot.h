// Substitute extension: the machine root asked about before its first use. A process uses the
// machine root that W32_ROOT names, else "w32root" under XDG_DATA_HOME, else ".local/share/w32root"
// under HOME, else "w32root-<uid>" in the temporary folder ($TMPDIR, else /tmp). At its first use
// the library judges it, and a refused one ends the process at once (exit code 2) with the judge's
// line; a program that would rather end otherwise asks first.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// Why the judge would refuse the machine root that this process would use, judged by the rule of
// its first use as its name stands now, leaving nothing made, closed or ended. 0 when it passes,
// or when it is not there yet and its first use can make it (this user's alone): that its first
// missing folder can be made is told by making it and removing it again at once. Otherwise the
// text "the machine root <name> is refused: <reason>" (the reason in the judge's words, naming the
// file or folder at fault): its length when it fits in nSize characters with its terminating null,
// else the size it needs, its null included.
DWORD WINAPI W32MachineRootRefusalW(LPWSTR lpBuffer, DWORD nSize);

W32_END_DECLS
