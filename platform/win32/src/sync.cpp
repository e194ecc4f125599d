// Events, mutexes and semaphores over the shared kernel objects of shm.h.
#include "synchapi.h"

#include "shm.h"

#include <cerrno>
#include <ctime>

#include <sched.h>
#include <unistd.h>

namespace w32::kern {

void InitEvent(SharedState* st, bool manualReset, bool initialState) {
    st->manualReset = manualReset ? 1 : 0;
    st->signalled = initialState ? 1 : 0;
}

bool SignalEvent(SharedState* st) {
    if (!LockState(st)) return false;
    st->signalled = 1;
    UnlockState(st);
    Wake(st);
    return true;
}

}  // namespace w32::kern

namespace {

using namespace w32::kern;

HANDLE CreateObject(Kind kind, DWORD access, LPCWSTR name, const StateInit& init) {
    bool existed = false;
    Segment* seg = CreateSegment(kind, name, 0, init, &existed);
    if (!seg) return nullptr;
    HANDLE h = w32::NewHandle(std::make_shared<SyncObject>(seg, access));
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenObject(Kind kind, DWORD access, LPCWSTR name) {
    Segment* seg = OpenSegment(kind, name);
    if (!seg) return nullptr;
    return w32::NewHandle(std::make_shared<SyncObject>(seg, access));
}

// The object behind a handle when it is of the kind and carries the right; null (last error set)
// otherwise. The returned pointer keeps the object alive while it is used.
std::shared_ptr<SyncObject> ObjectOf(HANDLE h, Kind kind, DWORD right) {
    auto obj = w32::LookupHandleAs<SyncObject>(h);
    if (!obj || obj->Shared()->kind != kind) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((obj->Access() & right) != right) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return obj;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return CreateObject(Kind::Event, EVENT_ALL_ACCESS, lpName,
                        [&](SharedState* st) { InitEvent(st, bManualReset != FALSE, bInitialState != FALSE); });
}

HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    return OpenObject(Kind::Event, dwDesiredAccess, lpName);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto obj = ObjectOf(hEvent, Kind::Event, EVENT_MODIFY_STATE);
    if (!obj) return FALSE;
    return SignalEvent(obj->Shared()) ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto obj = ObjectOf(hEvent, Kind::Event, EVENT_MODIFY_STATE);
    if (!obj) return FALSE;
    SharedState* st = obj->Shared();
    if (!LockState(st)) return FALSE;
    st->signalled = 0;
    UnlockState(st);
    return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    // Ownership asked by a caller that opens an existing mutex is ignored, as the creator set it.
    return CreateObject(Kind::Mutex, MUTEX_ALL_ACCESS, lpName, [&](SharedState* st) {
        if (bInitialOwner) SetOwner(st);
    });
}

HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    return OpenObject(Kind::Mutex, dwDesiredAccess, lpName);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto obj = ObjectOf(hMutex, Kind::Mutex, 0);
    if (!obj) return FALSE;
    SharedState* st = obj->Shared();
    if (!LockState(st)) return FALSE;
    if (!OwnedByCaller(st)) {
        UnlockState(st);
        ::SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // A count that is not one the owner could have made (written over) frees the mutex.
    const uint32_t recursion = st->recursion;
    const bool freed = recursion <= 1 || recursion > kMaxRecursion;
    if (freed) ClearOwner(st);
    else st->recursion = recursion - 1;
    UnlockState(st);
    if (freed) Wake(st);
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateObject(Kind::Semaphore, SEMAPHORE_ALL_ACCESS, lpName, [&](SharedState* st) {
        st->count = lInitialCount;
        st->maximum = lMaximumCount;
    });
}

HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    return OpenObject(Kind::Semaphore, dwDesiredAccess, lpName);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
    auto obj = ObjectOf(hSemaphore, Kind::Semaphore, SEMAPHORE_MODIFY_STATE);
    if (!obj) return FALSE;
    if (lReleaseCount <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SharedState* st = obj->Shared();
    if (!LockState(st)) return FALSE;
    const int32_t count = st->count;
    const int32_t maximum = st->maximum;
    if (!SemaphoreSound(count, maximum)) {
        // Written over: no count can be trusted to add to.
        UnlockState(st);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count > maximum - lReleaseCount) {
        UnlockState(st);
        ::SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (lpPreviousCount) *lpPreviousCount = count;
    st->count = count + lReleaseCount;
    UnlockState(st);
    Wake(st);
    return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        ::sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;) ::pause();
    }
    timespec left{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

}  // extern "C"
