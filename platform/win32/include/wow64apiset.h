// 32-bit programs on a 64-bit system. Everything here is 64-bit, so no process runs under
// WOW64 and there is no file-system redirection to switch.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// *Wow64Process becomes FALSE for any process handle.
BOOL WINAPI IsWow64Process(HANDLE hProcess, LPBOOL Wow64Process);
// Nothing to switch: both succeed; *OldValue becomes null.
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue);
BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OldValue);

W32_END_DECLS
