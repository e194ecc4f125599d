// Keeps wxWidgets' base library initialised, from a thread of its own, while any driver state
// exists in the process.
#pragma once

#include "win32.h"

// One per process (Instance). Each driver state Acquires at construction and Releases at
// destruction: the first user starts the thread, which initialises the library and then waits;
// the last user stops it, and the library is uninitialised on that same thread. When the thread
// cannot be started, Acquire counts the user without waiting and the next Acquire tries again.
class CDAKWXManager {
public:
    CDAKWXManager();
    virtual ~CDAKWXManager();

    CDAKWXManager(const CDAKWXManager&) = delete;
    CDAKWXManager& operator=(const CDAKWXManager&) = delete;

    void Acquire();
    void Release();

    // The users counted now, and whether the thread runs (for tests and diagnostics).
    LONG GetCount() const;
    bool IsRunning() const;

    // The process's manager, constructed with the module's static objects.
    static CDAKWXManager& Instance();

    // The worker thread; param is the manager.
    static DWORD WINAPI ThreadProc(LPVOID param);

    // Test hook: the next thread starts fail as if CreateThread had failed.
    static void FailThreadStartsForTest(int count);

private:
    HANDLE m_thread = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_stop = nullptr;
    LONG m_count = 0;
};
