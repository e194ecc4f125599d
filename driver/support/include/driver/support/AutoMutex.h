// A Win32 mutex that its owning thread may take again without blocking.
#pragma once

#include "win32.h"

#include <atomic>

// Named, it is shared by every process that uses the same name; unnamed, it guards data within
// one process. The owning thread may lock it again without waiting: each Lock needs its Unlock,
// and the mutex is released by the outermost one. A wait that ends because the previous owner
// died while holding it counts as taking it.
class AutoMutex {
public:
    explicit AutoMutex(const WCHAR* name = nullptr);
    virtual ~AutoMutex();

    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;

    // Waits without time-out unless the calling thread owns it already.
    void Lock();
    // Called by a thread that does not own the mutex, it does nothing.
    void Unlock();

    // 1 unless the mutex was named and existed already.
    DWORD CreatedNew() const { return m_createdNew; }
    // Whether the calling thread owns it.
    bool IsOwnedByCaller() const;

private:
    // The lock of an unnamed AutoMutex: it never leaves the process, so it needs no kernel object.
    struct LocalLock;

    LocalLock* m_local = nullptr;
    HANDLE m_mutex = nullptr;  // a named mutex (or an unnamed one when no LocalLock could be made)
    std::atomic<DWORD> m_owner{0};
    DWORD m_createdNew = 1;
    // Locks taken by the owner and not yet given back; only the owner touches it.
    DWORD m_depth = 0;
};

// Holds an AutoMutex for the lifetime of the scope.
class AutoMutexLock {
public:
    explicit AutoMutexLock(AutoMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~AutoMutexLock() { m_mutex.Unlock(); }

    AutoMutexLock(const AutoMutexLock&) = delete;
    AutoMutexLock& operator=(const AutoMutexLock&) = delete;

private:
    AutoMutex& m_mutex;
};
