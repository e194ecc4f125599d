#include "driver/support/AutoMutex.h"

#include <cerrno>
#include <new>

#include <pthread.h>

// A robust mutex of this process: the kernel marks it when its owning thread ends while holding
// it, so the next taker gets it and is told, as with an abandoned kernel mutex.
struct AutoMutex::LocalLock {
    pthread_mutex_t mutex;

    LocalLock() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }

    void Take() {
        if (pthread_mutex_lock(&mutex) == EOWNERDEAD)
            pthread_mutex_consistent(&mutex);
    }

    void Give() { pthread_mutex_unlock(&mutex); }

    // Destroys the lock unless another thread holds it: that thread's list of robust mutexes
    // still points into it, so its memory must outlive the thread (a caller's fault, which costs
    // a few bytes rather than a corrupted heap).
    static void Dispose(LocalLock* lock) {
        int rc = pthread_mutex_trylock(&lock->mutex);
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&lock->mutex);
            rc = 0;
        }
        if (rc != 0)
            return;
        pthread_mutex_unlock(&lock->mutex);
        pthread_mutex_destroy(&lock->mutex);
        delete lock;
    }
};

AutoMutex::AutoMutex(const WCHAR* name) {
    if (!name || !*name)
        m_local = new (std::nothrow) LocalLock;
    if (m_local)
        return;
    m_mutex = CreateMutexW(nullptr, FALSE, name);
    if (name && m_mutex && GetLastError() == ERROR_ALREADY_EXISTS) m_createdNew = 0;
}

AutoMutex::~AutoMutex() {
    if (m_local) {
        if (m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId())
            m_local->Give();
        LocalLock::Dispose(m_local);
    }
    if (m_mutex) CloseHandle(m_mutex);
}

// m_owner needs no ordering of its own: the mutex orders the data it guards, and a thread only
// ever finds its own id there after it stored it itself.
bool AutoMutex::IsOwnedByCaller() const {
    return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void AutoMutex::Lock() {
    const DWORD self = GetCurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    if (m_local) {
        m_local->Take();
    } else {
        // WAIT_ABANDONED also hands the mutex over. A failed wait (the mutex could not be made)
        // is taken as success too, so that every Lock keeps its Unlock.
        WaitForSingleObject(m_mutex, INFINITE);
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

void AutoMutex::Unlock() {
    if (m_owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    if (--m_depth > 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    if (m_local)
        m_local->Give();
    else
        ReleaseMutex(m_mutex);
}
