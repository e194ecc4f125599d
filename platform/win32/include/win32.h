// Umbrella header of the Windows substitute: everything the system's code calls.
#pragma once

#include "w32types.h"
#include "windef.h"
#if __has_include("w32string.h")
#include "w32string.h"
#endif
#if __has_include("winnls.h")
#include "winnls.h"
#endif
#if __has_include("fileapi.h")
#include "fileapi.h"
#endif
#if __has_include("winbase.h")
#include "winbase.h"
#endif
#if __has_include("winuser.h")
#include "winuser.h"
#endif
#if __has_include("debugapi.h")
#include "debugapi.h"
#endif
#if __has_include("handleapi.h")
#include "handleapi.h"
#endif
#if __has_include("synchapi.h")
#include "synchapi.h"
#endif
#if __has_include("memoryapi.h")
#include "memoryapi.h"
#endif
#if __has_include("processthreadsapi.h")
#include "processthreadsapi.h"
#endif
#if __has_include("shellapi.h")
#include "shellapi.h"
#endif
#if __has_include("winreg.h")
#include "winreg.h"
#endif
#if __has_include("libloaderapi.h")
#include "libloaderapi.h"
#endif
#if __has_include("securitybaseapi.h")
#include "securitybaseapi.h"
#endif
#if __has_include("userenv.h")
#include "userenv.h"
#endif
#if __has_include("winspool.h")
#include "winspool.h"
#endif
#include "wincrypt.h"
#include "objbase.h"
#include "rpc.h"
#include "wingdi.h"
#include "aclapi.h"
#include "actctx.h"
#include "shlobj.h"
// The system folder, the process's command line, WOW64 and the INF store.
#include "sysinfoapi.h"
#include "processenv.h"
#include "wow64apiset.h"
#include "setupapi.h"
#if __has_include("winsta.h")
#include "winsta.h"
#endif
