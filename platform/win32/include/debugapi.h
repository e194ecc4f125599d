// Developer traces. They go to standard error when the environment variable W32_DEBUG
// is set (to anything), else nowhere.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

void WINAPI OutputDebugStringW(LPCWSTR text);
// Narrow text is written as it stands (the system's narrow text is UTF-8).
void WINAPI OutputDebugStringA(LPCSTR text);

W32_END_DECLS
