#include "driver/support/SyncherLock.h"

#include <thread>

namespace {

// Looks at a signal this many times before its waiter goes to sleep: the sections are short, so
// the holder is usually out before a sleep would have begun.
constexpr int kSpins = 200;

}  // namespace

SyncherLock::SyncherLock(SyncherLockWord* lockWord) : m_tail(lockWord) {
    SyncherLock* predecessor = m_tail->exchange(this, std::memory_order_acq_rel);
    if (!predecessor) return;
    predecessor->m_next.store(this, std::memory_order_relaxed);
    // The predecessor cannot leave before this raise: from here on it is not touched again.
    Raise(predecessor->m_arrived);
    Await(m_go);
}

SyncherLock::~SyncherLock() {
    SyncherLock* self = this;
    if (m_tail->compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) return;
    // Someone queued behind: wait until it has linked in, then hand over.
    Await(m_arrived);
    Raise(m_next.load(std::memory_order_relaxed)->m_go);
}

// The store is the last touch of the partner's node, which may be gone as soon as it is seen; the
// wake that follows, only when the partner sleeps, names the word's address and reads nothing.
void SyncherLock::Raise(std::atomic<uint32_t>& signal) {
    if (signal.exchange(kRaised, std::memory_order_acq_rel) == kSleeping) signal.notify_one();
}

void SyncherLock::Await(std::atomic<uint32_t>& signal) {
    for (int i = 0; i < kSpins; ++i) {
        if (signal.load(std::memory_order_acquire) == kRaised) return;
        if (i >= kSpins / 2) std::this_thread::yield();
    }
    uint32_t seen = kClear;
    if (signal.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel) || seen == kSleeping) {
        while (signal.load(std::memory_order_acquire) != kRaised) signal.wait(kSleeping, std::memory_order_acquire);
    }
}
