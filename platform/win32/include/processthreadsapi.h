// Processes and threads.
//
// A process handle stands for a Linux process (through a pidfd): waitable, with its exit code.
// The command line of CreateProcessW is split into the program's argv by the rules of
// CommandLineToArgvW; argv[0] is the command line's first token as written.
#pragma once

#include "w32types.h"

#define STILL_ACTIVE 259u
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_PRIVILEGE_NOT_HELD 1314L

// Creation flags. CREATE_SUSPENDED holds the new process before its program starts until
// ResumeThread on its thread handle. The window, console and priority flags are accepted and
// have no effect here.
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

// Access rights of process handles: waits need SYNCHRONIZE, TerminateProcess PROCESS_TERMINATE
// and GetExitCodeProcess one of the query rights.
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

W32_BEGIN_DECLS

// Without an application name the program is the command line's first token: a path when it
// holds a separator, else looked up on PATH. A program name ending in ".exe" that does not exist
// is also tried without that ending. An environment block is a list of "name=value" strings
// ended by an empty one (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else narrow); it always carries
// the machine root (W32_ROOT) of the caller. Of the start-up record only cb is read. Handles are
// never inherited.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
// CreateProcessW as the user of a primary token (TOKEN_ASSIGN_PRIMARY or more). When the user is
// not the caller's, the process changes to that user before its program starts, which only a
// caller running as root may do (else ERROR_PRIVILEGE_NOT_HELD). An impersonation token gives
// ERROR_BAD_TOKEN_TYPE.
BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                 BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation);
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
// STILL_ACTIVE while the process runs. A process that ended by a signal other than
// TerminateProcess gives 128 plus the signal number. The exit code of a process that this
// process did not start cannot be known: FALSE with ERROR_NOT_SUPPORTED once it has ended.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// The full path of the program a process runs (flags must be 0), with PROCESS_QUERY_INFORMATION
// or PROCESS_QUERY_LIMITED_INFORMATION. *lpdwSize: the buffer's characters in, the path's out;
// ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_INVALID_PARAMETER once the process ended.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize);
// The pseudo handle of the calling process.
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetCurrentThreadId(void);
// The pseudo handle of the calling thread.
HANDLE WINAPI GetCurrentThread(void);

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
// Works on threads made suspended by CreateThread and on the main thread of a process made
// suspended by CreateProcessW; returns the previous suspend count, (DWORD)-1 on failure.
DWORD WINAPI ResumeThread(HANDLE hThread);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Milliseconds since the system started.
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);

W32_END_DECLS
