// A first-come, first-served queue lock for short critical sections within one process.
#pragma once

#include "win32.h"

#include <atomic>
#include <cstdint>

class SyncherLock;

// The word a SyncherLock queues on: static storage, null while the lock is free. It needs no
// initialisation beyond static zero, so it can guard the lazy creation of singletons.
using SyncherLockWord = std::atomic<SyncherLock*>;

// The section is the lifetime of the object, which lives on the stack of the entering thread.
// Threads enter in the order of their arrival on the word; each waiter waits on a word of its own
// node, so leaving wakes exactly one thread. Taking a free lock and leaving it with nobody behind
// are two atomic operations each: a thread sleeps in the kernel only when it actually has to wait,
// and only then does its partner make a system call to wake it. Not re-entrant.
class SyncherLock {
public:
    explicit SyncherLock(SyncherLockWord* lockWord);
    ~SyncherLock();

    SyncherLock(const SyncherLock&) = delete;
    SyncherLock& operator=(const SyncherLock&) = delete;

private:
    // A one-shot hand-over between two threads: kClear until the partner raises it, kSleeping
    // while its owner sleeps on it, kRaised once raised.
    static constexpr uint32_t kClear = 0;
    static constexpr uint32_t kSleeping = 1;
    static constexpr uint32_t kRaised = 2;
    static void Raise(std::atomic<uint32_t>& signal);
    static void Await(std::atomic<uint32_t>& signal);

    SyncherLockWord* m_tail;
    std::atomic<SyncherLock*> m_next{nullptr};
    // Raised by the predecessor when this node's turn has come.
    std::atomic<uint32_t> m_go{kClear};
    // Raised by the successor once it has linked itself in behind this node.
    std::atomic<uint32_t> m_arrived{kClear};
};
