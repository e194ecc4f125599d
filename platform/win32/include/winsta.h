// Window stations. There is one per process: visible for an ordinary process, invisible for the
// processes the substitute runs as services. The spooler host marks itself so by setting the
// environment variable W32_SERVICE to "1" (W32MarkServiceProcess), and the programs it starts
// inherit the mark, as a service's children share its station on Windows.
#pragma once

#include "w32types.h"

typedef struct HWINSTA__* HWINSTA;

#define UOI_FLAGS 1
#define UOI_NAME 2
#define WSF_VISIBLE 0x0001u

typedef struct tagUSEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
} USEROBJECTFLAGS, *PUSEROBJECTFLAGS;

W32_BEGIN_DECLS
// The calling process's window station; never NULL, never to be closed.
HWINSTA WINAPI GetProcessWindowStation(void);
// UOI_FLAGS: a USEROBJECTFLAGS; UOI_NAME: "WinSta0" or, for a service, "Service-0x0-3e7$". A buffer
// that is too small fails with ERROR_INSUFFICIENT_BUFFER and *lpnLengthNeeded set.
BOOL WINAPI GetUserObjectInformationA(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength, LPDWORD lpnLengthNeeded);
// Marks this process (and the ones it starts afterwards) as running as a service.
void W32MarkServiceProcess(void);
W32_END_DECLS
