// Closing handles, and freeing the memory blocks that calls such as CommandLineToArgvW return.
#pragma once

#include "w32types.h"

typedef HANDLE HLOCAL;

W32_BEGIN_DECLS

// Closes any handle of the substitute; the object goes when its last handle (in any process)
// is closed. FALSE with ERROR_INVALID_HANDLE for a handle that names nothing.
BOOL WINAPI CloseHandle(HANDLE hObject);

// Frees a block returned by the substitute for LocalFree; null on success.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

W32_END_DECLS
