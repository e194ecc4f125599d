// The rendering side of the private escapes (driver/ui/PrivateEscape.h).
#pragma once

#include "printoem.h"
#include "win32.h"

#include "driver/ui/PrivateEscape.h"

// The hooked DrvEscape: 1 when a private escape was handled, else the core's own DrvEscape's
// answer with the same arguments (0 when the surface has no device of the plug-in).
ULONG OEMEscape(SURFOBJ* surface, ULONG code, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out);
