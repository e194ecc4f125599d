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
#define ERROR_SIGNAL_REFUSED 156L

// Creation flags. CREATE_SUSPENDED holds the new process before its program starts until
// ResumeThread on its thread handle. The window, console and priority flags are accepted and
// have no effect here.
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

// Access rights of process handles: waits need SYNCHRONIZE, TerminateProcess PROCESS_TERMINATE
// and GetExitCodeProcess one of the query rights.
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

// Start-up record flags: STARTF_USESTDHANDLES gives the new process hStdInput, hStdOutput and
// hStdError as its standard three (a null or invalid one: the null device).
#define STARTF_USESTDHANDLES 0x00000100u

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

// Access rights of thread handles: SuspendThread and ResumeThread need THREAD_SUSPEND_RESUME,
// TerminateThread THREAD_TERMINATE, SetThreadPriority one of the set rights and
// GetThreadPriority one of the query rights; waits need SYNCHRONIZE.
#define THREAD_TERMINATE 0x0001u
#define THREAD_SUSPEND_RESUME 0x0002u
#define THREAD_SET_INFORMATION 0x0020u
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_SET_LIMITED_INFORMATION 0x0400u
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800u
#define THREAD_ALL_ACCESS 0x001FFFFFu

// Thread priorities, the only values SetThreadPriority takes. On Linux each is a nice value
// relative to the process's own (the main thread's when the substitute first looks):
// idle +19, lowest +10, below normal +5, normal 0, above normal -5, highest -10,
// time critical -20 (clamped to -20..19).
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

W32_BEGIN_DECLS

// Without an application name the program is the command line's first token: a path when it
// holds a separator, else looked up on PATH. A program name ending in ".exe" that does not exist
// is also tried without that ending. An environment block is a list of "name=value" strings
// ended by an empty one (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else narrow); it always carries
// the machine root (W32_ROOT) of the caller. Of the start-up record only cb, dwFlags and the
// standard handles are read. No other handle is inherited. CREATE_NEW_PROCESS_GROUP starts the
// process in a process group of its own (the group's id is the process's), which the caller can
// end as a whole.
// Starting a program is using code, in every process: the program file found (a relative name, or
// one found on PATH, at its absolute name) is started only when it and every folder on its way are
// root's or the caller's and closed to other users' writes, its name's links followed only by that
// rule (or it lies in a folder that W32_TRUSTED_CODE names), and what runs is the file that was
// judged. Refused: FALSE with ERROR_ACCESS_DENIED after one line on standard error that names the
// program and says why; nothing is started.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
// CreateProcessW as the user of a primary token (TOKEN_ASSIGN_PRIMARY or more). When the user is
// not the caller's, the process changes to that user before its program starts, which only a
// caller running as root may do (else ERROR_PRIVILEGE_NOT_HELD). An impersonation token gives
// ERROR_BAD_TOKEN_TYPE. The program is judged as CreateProcessW judges it, for the caller (a
// program of the token's user is not the caller's own for that).
BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                 BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation);
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
// STILL_ACTIVE while the process runs. A process that ended by a signal other than
// TerminateProcess gives the exception code of a fault (SIGSEGV 0xC0000005, SIGBUS 0xC0000006,
// SIGILL 0xC000001D, SIGFPE 0xC0000094), or else 128 plus the signal number. A child of this
// process that was started some other way (fork, posix_spawn) and opened by its id gives its
// code the same way, its status left for whoever started it to collect. The exit code of any
// other process cannot be known: FALSE with ERROR_NOT_SUPPORTED once it has ended, unless
// TerminateProcess ended it (its code then).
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
// Suspension: a thread made with CREATE_SUSPENDED starts with a suspend count of 1 and runs
// once ResumeThread brings it to 0. SuspendThread holds a running thread of this process wherever
// it is (the real-time signal SIGRTMIN + 6, which the substitute keeps for itself, parks it in
// its handler; the call returns once it is parked) and ResumeThread lets it go on. As on Windows,
// a thread held while it owns a lock (the C library's heap lock among them) holds up everyone
// who needs that lock. Both return the previous suspend count, (DWORD)-1 on failure
// (ERROR_ACCESS_DENIED for a thread that has ended). They work on handles of CreateThread,
// _beginthreadex and OpenThread and on GetCurrentThread; ResumeThread also on the main thread
// of a process made suspended by CreateProcessW.
DWORD WINAPI SuspendThread(HANDLE hThread);
DWORD WINAPI ResumeThread(HANDLE hThread);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// A handle to a thread of this process by its id (threads of other processes cannot be opened:
// ERROR_INVALID_PARAMETER, as for an id that names no thread). The handle of a thread made by
// CreateThread or _beginthreadex is waitable and gives the exit code; a handle to another thread
// (the main thread, threads of other libraries) suspends, ends and prioritises it but cannot be
// waited on, and its exit code is STILL_ACTIVE while it runs.
HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);

// Ends a thread at once, without running any more of its code: no destructors, no thread-exit
// handlers, nothing released that it holds (its stack and what its frames own stay allocated),
// exactly the hazards of Windows' call; kernel mutexes it owns become abandoned. The thread is
// stopped by a real-time signal whose handler ends the kernel thread; the call returns once it
// has ended, and its handle is then signalled with dwExitCode. A thread still held by
// CREATE_SUSPENDED ends without having run. Ending the calling thread does not return. A thread
// that keeps the signal blocked for 10 seconds is not ended: FALSE with ERROR_TIMEOUT.
BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);

// Priorities are kept as set and reported by GetThreadPriority; the nice value is applied where
// the process may: lowering always works, raising needs CAP_SYS_NICE or RLIMIT_NICE room, and a
// refused raise leaves the nice value as it was while the call still succeeds (a priority is a
// scheduling hint, and the callers' arithmetic on priorities must hold). A value that is not one
// of the seven THREAD_PRIORITY_* levels gives ERROR_INVALID_PARAMETER. A new thread is normal.
// A thread whose priority was never set here reads the level nearest its nice value. Once the
// thread has ended both calls fail (THREAD_PRIORITY_ERROR_RETURN, ERROR_ACCESS_DENIED).
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);

// Thread-local slots: a new slot reads null in every thread; TlsGetValue sets the last error to
// ERROR_SUCCESS when it succeeds, so that a null value can be told from a failure. A slot that
// is not allocated gives ERROR_INVALID_PARAMETER; none left gives TLS_OUT_OF_INDEXES with
// ERROR_NO_MORE_ITEMS.
DWORD WINAPI TlsAlloc(void);
BOOL WINAPI TlsFree(DWORD dwTlsIndex);
LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

// The C run time's thread start: CreateThread with CREATE_SUSPENDED as the only flag it reads;
// the handle (closed with CloseHandle), or 0 with errno set (EINVAL for a null procedure).
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);
// Ends the calling thread with the exit code. On a thread made by CreateThread or _beginthreadex
// it goes straight back to the thread's start without running the destructors of the frames in
// between (as on Windows), and the thread then ends normally: its handle is signalled and its
// thread-local storage is cleaned up. On any other thread it is pthread_exit.
[[noreturn]] void _endthreadex(unsigned retval);

// Names a thread for debuggers and for the system, which keeps the first 15 characters
// (characters outside ASCII become '?'); GetCurrentThread names the caller. Naming raises no
// exception. S_OK, or HRESULT_FROM_WIN32 of the error (a handle without
// THREAD_SET_LIMITED_INFORMATION: ERROR_ACCESS_DENIED; a thread that has ended: ERROR_INVALID_HANDLE).
HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);

// The processor state of a thread: the x86-64 integer registers, the flags and the instruction
// pointer (what stack walks and fault reports read). ContextFlags says which parts to fill.
#define THREAD_GET_CONTEXT 0x0008u
#define CONTEXT_AMD64 0x00100000L
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1L)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2L)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER)
typedef struct _CONTEXT {
    DWORD ContextFlags;
    DWORD EFlags;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
} CONTEXT, *PCONTEXT, *LPCONTEXT;
// Only the calling thread (GetCurrentThread or a handle to itself): the state at the call, the
// instruction pointer inside GetThreadContext. Another thread: ERROR_NOT_SUPPORTED.
BOOL WINAPI GetThreadContext(HANDLE hThread, LPCONTEXT lpContext);

// Ends the process with the exit code, run-time clean-up included. A code above 255 reaches a
// parent that started the process with CreateProcessW whole (GetExitCodeProcess), though Linux
// keeps only its low byte.
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

// Milliseconds since the system started. The 32-bit count is moved by the environment variable
// W32_TICK_OFFSET (milliseconds, read once), for tests that meet its wrap.
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);

// The calling thread's token (Thread null or GetCurrentThread()): a token makes it act as the
// token's user (ImpersonateLoggedOnUser), none ends that (RevertToSelf). Another thread's token
// cannot be set here: ERROR_NOT_SUPPORTED.
BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token);

W32_END_DECLS

/* ---- Processor affinity (masks: sysinfoapi.h) ------------------------------------------------ */

typedef DWORD_PTR* PDWORD_PTR;

W32_BEGIN_DECLS

// The process's mask and the system's (the online processors). Only the calling process
// (GetCurrentProcess) can be asked: other handles give ERROR_NOT_SUPPORTED.
BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask, PDWORD_PTR lpSystemAffinityMask);
// Moves every thread of the process onto the mask, which must be a non-empty part of the
// system's (ERROR_INVALID_PARAMETER).
BOOL WINAPI SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask);
// The thread's previous mask, or 0 on failure: the mask must be a non-empty part of the
// process's (ERROR_INVALID_PARAMETER). Only the calling thread (GetCurrentThread) can be moved:
// other handles give ERROR_NOT_SUPPORTED.
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask);

W32_END_DECLS

/* ---- Narrow process start -------------------------------------------------------------------- */

// The command interpreter, Windows' "cmd.exe" here: started as the application with the command
// line "<interpreter> /C <text>", it runs the text as "/bin/sh -c <text>".
#define W32_COMMAND_INTERPRETER "/bin/sh"

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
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
} STARTUPINFOA, *LPSTARTUPINFOA;

W32_BEGIN_DECLS

// CreateProcessW with its texts in the ANSI code page; the environment block is narrow unless
// CREATE_UNICODE_ENVIRONMENT says otherwise. With W32_COMMAND_INTERPRETER as the application
// (written plain or quoted at the start of the command line) and the switch "/C" (or "/c"), the
// rest of the line after one blank is the shell's text, one argument, not split by the rules
// of CommandLineToArgvW; CreateProcessW does the same.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);

W32_END_DECLS
