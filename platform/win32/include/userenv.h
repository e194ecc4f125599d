// A user's environment block, for processes started as that user.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// The block (UTF-16 "name=value" strings, ended by an empty one) of the token's user: HOME,
// USER, LOGNAME, SHELL and PATH of that user, TMPDIR, the machine root (W32_ROOT) and the
// folders of code the caller trusts (W32_TRUSTED_CODE); with bInherit, the caller's other
// variables too. Freed with DestroyEnvironmentBlock.
BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment);

W32_END_DECLS
