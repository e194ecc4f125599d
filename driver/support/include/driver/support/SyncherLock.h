// A first-come, first-served queue lock for short critical sections within one process.
#pragma once

#include "win32.h"

#include <atomic>

class SyncherLock;

// The word a SyncherLock queues on: static storage, null while the lock is free. It needs no
// initialisation beyond static zero, so it can guard the lazy creation of singletons.
using SyncherLockWord = std::atomic<SyncherLock*>;

// The section is the lifetime of the object, which lives on the stack of the entering thread.
// Threads enter in the order of their arrival on the word; each waiter sleeps on its own event,
// so leaving wakes exactly one thread. Not re-entrant.
class SyncherLock {
public:
    explicit SyncherLock(SyncherLockWord* lockWord);
    ~SyncherLock();

    SyncherLock(const SyncherLock&) = delete;
    SyncherLock& operator=(const SyncherLock&) = delete;

private:
    static void Meet(std::atomic<HANDLE>& partnerEvent, std::atomic<bool>& partnerFlag,
                     std::atomic<HANDLE>& ownEvent, std::atomic<bool>& ownFlag);
    static HANDLE InstallEvent(std::atomic<HANDLE>& word);
    static void Await(std::atomic<HANDLE>& word, std::atomic<bool>& flag);

    SyncherLockWord* m_tail;
    std::atomic<SyncherLock*> m_next{nullptr};
    // Signalled by the predecessor when this node's turn has come.
    std::atomic<HANDLE> m_go{nullptr};
    std::atomic<bool> m_goSet{false};
    // Signalled by the successor once it has linked itself in behind this node.
    std::atomic<HANDLE> m_arrival{nullptr};
    std::atomic<bool> m_arrived{false};
};
