#include "driver/support/SyncherLock.h"

#include <thread>

namespace {

// How long a waiter sleeps on its event before it looks at its flag again. Events do the
// hand-over; the flags are what counts, so that a missing event only slows the hand-over.
constexpr DWORD kPollMs = 10;

}  // namespace

SyncherLock::SyncherLock(SyncherLockWord* lockWord) : m_tail(lockWord) {
    m_arrival.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SyncherLock* predecessor = m_tail->exchange(this);
    if (!predecessor) return;
    predecessor->m_next.store(this);
    Meet(predecessor->m_arrival, predecessor->m_arrived, m_go, m_goSet);
}

SyncherLock::~SyncherLock() {
    SyncherLock* self = this;
    if (!m_tail->compare_exchange_strong(self, nullptr)) {
        // Someone queued behind: wait until it has linked in, then hand over.
        Await(m_arrival, m_arrived);
        SyncherLock* successor = m_next.load();
        Meet(successor->m_go, successor->m_goSet, m_arrival, m_arrived);
    }
    if (HANDLE go = m_go.load()) CloseHandle(go);
    if (HANDLE arrival = m_arrival.load()) CloseHandle(arrival);
}

// Installs a new auto-reset event in an empty word; the word's event either way (null when
// none exists and none could be made).
HANDLE SyncherLock::InstallEvent(std::atomic<HANDLE>& word) {
    HANDLE current = word.load();
    if (current) return current;
    HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!made) return word.load();
    if (word.compare_exchange_strong(current, made)) return made;
    CloseHandle(made);
    return current;
}

// Signals the partner and waits for one's own turn. Either side may come first; each installs
// the events it needs.
void SyncherLock::Meet(std::atomic<HANDLE>& partnerEvent, std::atomic<bool>& partnerFlag,
                       std::atomic<HANDLE>& ownEvent, std::atomic<bool>& ownFlag) {
    HANDLE partner = InstallEvent(partnerEvent);
    InstallEvent(ownEvent);
    // The event first, then the flag: once the flag is up the partner may be gone.
    if (partner) SetEvent(partner);
    partnerFlag.store(true);
    Await(ownEvent, ownFlag);
}

void SyncherLock::Await(std::atomic<HANDLE>& word, std::atomic<bool>& flag) {
    while (!flag.load()) {
        HANDLE event = word.load();
        if (!event) {
            Sleep(1);
            continue;
        }
        if (WaitForSingleObject(event, kPollMs) == WAIT_OBJECT_0) {
            // Woken by the partner, which raises the flag right after its signal.
            while (!flag.load()) std::this_thread::yield();
            return;
        }
    }
}
