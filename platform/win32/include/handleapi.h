// Closing handles, and the local memory blocks (LocalAlloc) that calls such as CommandLineToArgvW
// return.
#pragma once

#include "w32types.h"

typedef HANDLE HLOCAL;

// Only fixed blocks: the handle is the block's address.
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

W32_BEGIN_DECLS

// Closes any handle of the substitute; the object goes when its last handle (in any process)
// is closed. FALSE with ERROR_INVALID_HANDLE for a handle that names nothing.
BOOL WINAPI CloseHandle(HANDLE hObject);

// A fixed block of at least uBytes (zeroed with LMEM_ZEROINIT); null with ERROR_NOT_ENOUGH_MEMORY,
// or ERROR_INVALID_PARAMETER for other flags (movable blocks are not offered).
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Frees a block returned by the substitute for LocalFree; null on success.
HLOCAL WINAPI LocalFree(HLOCAL hMem);

W32_END_DECLS
