// The file-ready event: how the port monitor tells QMXPrint that the job file is complete.
#pragma once

#include "win32.h"

// Creates or opens the named file-ready event: auto-reset, unsignalled when new, no security
// attributes. The monitor makes it when it reads the job header and sets it once when the job
// file is closed and complete; QMXPrint creates or opens the same name and waits on it before
// reading the file. Either side may come first and closes only its own handle. A null or
// empty name makes no event (null).
HANDLE CreateFileReadyEvent(const WCHAR* name);
