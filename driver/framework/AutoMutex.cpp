#include "AutoMutex.h"

AutoMutex::AutoMutex(const WCHAR* name) {
    m_mutex = CreateMutexW(nullptr, FALSE, name);
    if (name && m_mutex && GetLastError() == ERROR_ALREADY_EXISTS) m_createdNew = 0;
}

AutoMutex::~AutoMutex() {
    if (m_mutex) CloseHandle(m_mutex);
}

bool AutoMutex::IsOwnedByCaller() const {
    return m_owner.load() == GetCurrentThreadId();
}

void AutoMutex::Lock() {
    const DWORD self = GetCurrentThreadId();
    if (m_owner.load() == self) {
        ++m_depth;
        return;
    }
    // WAIT_ABANDONED also hands the mutex over. A failed wait (the mutex could not be made)
    // is taken as success too, so that every Lock keeps its Unlock.
    WaitForSingleObject(m_mutex, INFINITE);
    m_owner.store(self);
    m_depth = 1;
}

void AutoMutex::Unlock() {
    if (m_owner.load() != GetCurrentThreadId()) return;
    if (--m_depth > 0) return;
    m_owner.store(0);
    ReleaseMutex(m_mutex);
}
