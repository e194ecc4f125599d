// The system folder: where the system's programs and the libraries installed for the whole
// machine lie; the processors.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// The machine root's system folder ("<root>/system"), made on first use with links to the
// system programs (rundll32, net, taskkill, cmd and the spooler host w32spoold). A library
// loaded by a bare name is looked for beside the program, then here. The answer is the length
// without the terminator; a buffer too small (uSize in characters) gets nothing and the answer
// is the size it needs, terminator included; 0 on failure.
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

W32_END_DECLS

/* ---- Processors ------------------------------------------------------------------------------ */

// Processors are the scheduler's CPUs: bit k of a mask is CPU k (CPUs from 64 on are not shown).
// For test children, the environment variable W32_CPU_COUNT (1 to 64) makes the process see that
// many processors (mask: the low bits, or W32_CPU_MASK in hexadecimal for the process's starting
// mask); the affinity calls then keep their masks without touching the scheduler.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;  // PROCESSOR_ARCHITECTURE_AMD64
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;  // the online processors
    DWORD dwNumberOfProcessors;       // online processors, at most 64
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;  // the processor's family (CPUID)
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

W32_BEGIN_DECLS

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

W32_END_DECLS

/* ---- System version -------------------------------------------------------------------------- */

// The version of the running system is the kernel's release ("6.1.0-18-amd64": major 6, minor 1,
// build 0): a workstation of the NT platform without service packs or suites. A program that
// must tell this system from Windows cannot do it by these numbers.
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_SUITE_EMBEDDEDNT 0x00000040
#define VER_SUITE_WH_SERVER 0x00008000

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

// GetSystemMetrics (winuser.h): non-zero on the second release of a Windows server; 0 here.
#define SM_SERVERR2 89

W32_BEGIN_DECLS

// dwOSVersionInfoSize must be the size of one of the two records (else ERROR_INVALID_PARAMETER);
// the fields of the extended one are filled only when it is given.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// As GetSystemInfo: the system is native x86-64 (PROCESSOR_ARCHITECTURE_AMD64).
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);

W32_END_DECLS
