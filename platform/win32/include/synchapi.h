// Events, mutexes, semaphores and waits; critical sections and interlocked operations.
//
// Named objects are shared by every process of the machine root (W32_ROOT) and readable only by
// their owner. "Global\" and "Local\" prefixes are accepted and name one and the same namespace;
// names are case-sensitive. Events, mutexes, semaphores and file mappings share that namespace.
// An object lives while any process holds a handle to it (or a view, for a mapping).
#pragma once

#include "w32types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Access rights: waits need SYNCHRONIZE, SetEvent/ResetEvent EVENT_MODIFY_STATE and
// ReleaseSemaphore SEMAPHORE_MODIFY_STATE.
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// A lock of one process, taken again freely by the thread that holds it (each Enter needs its
// own Leave). Threads that find it held spin up to SpinCount times, then sleep in the kernel.
// Its fields are the substitute's own; callers only pass its address.
typedef struct _CRITICAL_SECTION {
    LONG LockWord;        // 0 free, 1 held, 2 held with sleepers
    DWORD OwningThread;   // kernel id of the holding thread, 0 when free
    LONG RecursionCount;  // Enters of the holding thread not yet left
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

W32_BEGIN_DECLS

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// TRUE when the calling thread now holds it (it may already have held it); FALSE at once when
// another thread does.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Atomic operations on aligned words, each a full barrier. The increment and decrement answer
// the new value; the others the value the word held before.
LONG WINAPI InterlockedIncrement(LONG volatile* lpAddend);
LONG WINAPI InterlockedDecrement(LONG volatile* lpAddend);
LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);
PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value);
PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand);

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

// A mutex may be taken again by its owning thread; each wait needs its own ReleaseMutex. When the
// owning thread or its process ends without releasing it, the next wait returns WAIT_ABANDONED
// (and owns it).
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName);
HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// Narrow forms: the name is UTF-8 and names the same object as its UTF-16 form (a name that is
// not valid UTF-8 is refused with ERROR_INVALID_NAME).
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName);
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName);

// Waits work on events, mutexes, semaphores, threads and processes.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
// Signals one object (sets an event, releases a mutex or one count of a semaphore), then waits
// on the other. The two steps are not one: a signal of the awaited object that comes between
// them is still seen, since events and semaphores keep their state until a wait takes it.
// WAIT_FAILED without waiting when the signal fails. Alertable waits are not offered.
DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds,
                                 BOOL bAlertable);

// --- Waitable timers ---------------------------------------------------------------------------
// A timer is a waitable object that becomes signalled when its due time passes: a
// manual-reset timer stays signalled until it is set again, a synchronisation timer releases
// one waiter. A timer signals only while the handle it was set through is open;
// completion routines are not offered (ERROR_NOT_SUPPORTED). Due time: negative, relative in
// 100 ns units; positive, absolute as a FILETIME (UTC). Period in ms: 0 signals once.
typedef void (*PTIMERAPCROUTINE)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue, DWORD dwTimerHighValue);
HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName);
BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                             PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine, BOOL fResume);
// Stops a set timer before it signals again; its signalled state is kept.
BOOL WINAPI CancelWaitableTimer(HANDLE hTimer);

void WINAPI Sleep(DWORD dwMilliseconds);

W32_END_DECLS
