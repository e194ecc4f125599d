/*
 * Owns the DNS-SD requests and serves their sockets on one thread. m_requests maps each request to
 * active or finishing, guarded by m_mutex together with the stop and waiting flags. Callers add
 * requests or mark them finishing, and WakeUp makes run take a new snapshot, poll the sockets and
 * let the readable requests process their replies. While the thread runs, requests leave the map
 * only in TakeSnapshot, which deletes them, so a pointer stays valid for the rest of a pass.
 * Methods lock m_mutex again while holding it, so it must stay recursive.
 */
#include "discovery/DNSInterrogator.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>

#include "DNSCompat.h"
#include "DNSDummyReq.h"
#include "discovery/DNSRequest.h"

namespace {

// At most this many sockets are waited on in one pass; further requests wait for a later one.
constexpr size_t kMaxSockets = 64;

}  // namespace

// An empty lock holds no mutex and releases nothing.
DNSInterrogator::ActiveLock::~ActiveLock() {
    if (m_mutex) m_mutex->unlock();
}

bool DNSInterrogator::DNSDefDummyReqUpdater::OnEnd() {
    Poco::Mutex::ScopedLock lock(m_interrogator->m_mutex);
    m_interrogator->m_wakeUp = nullptr;
    return true;
}

// The library is readied before a request can use it, and the thread starts last.
DNSInterrogator::DNSInterrogator() {
    PrepareCompatibilityLibrary();
    m_thread.setName("DNSInterrogator");
    m_thread.start(*this);
}

// The order matters: the stop flag is set, WakeUp breaks off a poll that could otherwise wait for
// ever, and after the join no reply can touch the requests being deleted.
DNSInterrogator::~DNSInterrogator() {
    Stop();
    WakeUp();
    m_thread.join();
    Poco::Mutex::ScopedLock lock(m_mutex);
    for (auto& entry : m_requests) delete entry.first;
    m_requests.clear();
    m_wakeUp = nullptr;
}

// Does not interrupt a poll in progress by itself; the thread sees the flag once poll returns.
void DNSInterrogator::Stop() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_event.set();
    m_stop = true;
}

// True hands the request over to the interrogator, which deletes it later; a refused request stays
// with the caller. One that is already held also gives false, but remains in the map.
bool DNSInterrogator::AddRequest(DNSRequest* request) {
    if (!request) return false;
    bool added = false;
    bool acceptable = false;
    {
        // The parent check and the insertion share one lock, so the parent cannot be removed in
        // between and leave this child unmarked.
        Poco::Mutex::ScopedLock lock(m_mutex);
        DNSRequest* parent = request->GetParent();
        acceptable = request->IsValid() && (!parent || IsActive(parent));
        if (acceptable && m_requests.find(request) == m_requests.end()) {
            m_requests[request] = kActive;
            m_event.set();
            added = true;
        }
    }
    if (added) {
        WakeUp();
        return true;
    }
    // Finishing a request that is not held removes nothing; it only tells its updater.
    if (!acceptable) request->Finish();
    return false;
}

// Only marks the request; the object lives until TakeSnapshot, which lets a request remove itself
// from its own callback. The look-up is by pointer value, so an unknown pointer is not
// dereferenced.
bool DNSInterrogator::RemoveRequest(DNSRequest* request) {
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        auto it = m_requests.find(request);
        if (it == m_requests.end()) return false;
        it->second = kFinishing;
        // What was started on the request's behalf calls back into it: it ends with it.
        for (auto& entry : m_requests)
            if (entry.first && entry.first->GetParent() == request) entry.second = kFinishing;
    }
    WakeUp();
    return true;
}

// The lock is dropped on return, so the answer can be out of date at once unless the caller
// already holds the mutex.
bool DNSInterrogator::IsActive(DNSRequest* request) { return bool(LockIfActive(request)); }

// On success the mutex stays locked until the returned ActiveLock is destroyed, so no other thread
// can end the request during that time.
DNSInterrogator::ActiveLock DNSInterrogator::LockIfActive(DNSRequest* request) {
    m_mutex.lock();
    auto it = m_requests.find(request);
    if (it != m_requests.end() && it->second == kActive) return ActiveLock(&m_mutex);
    m_mutex.unlock();
    return ActiveLock();
}

bool DNSInterrogator::IsWaiting() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_inSelect;
}

int DNSInterrogator::WakeUpPort() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_wakeUp ? m_wakeUp->GetPort() : 0;
}

void DNSInterrogator::WakeUp() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // The event covers a thread that is not waiting on the sockets yet: it is between two
    // passes, or its last snapshot was empty because no wake-up pair existed.
    m_event.set();
    if (m_inSelect && m_wakeUp) m_wakeUp->Send();
    if (!m_wakeUp) {
        // Put into the map directly, because AddRequest would call WakeUp again while m_wakeUp is
        // still null. An invalid pair is dropped, and the next call tries again.
        auto* wakeUp = new DNSDummyReq(this, &m_dummyUpdater);
        if (wakeUp->IsValid()) {
            m_requests[wakeUp] = kActive;
            m_wakeUp = wakeUp;
        } else {
            delete wakeUp;
        }
    }
}

std::vector<DNSRequest*> DNSInterrogator::TakeSnapshot() {
    std::vector<DNSRequest*> snapshot;
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Without a wake-up pair nothing could break off a poll, so the empty snapshot sends run back
    // to wait on the event.
    if (!m_wakeUp || !m_wakeUp->IsValid()) return snapshot;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (!it->first || it->second == kFinishing) {
            delete it->first;
            it = m_requests.erase(it);
        } else {
            snapshot.push_back(it->first);
            ++it;
        }
    }
    return snapshot;
}

void DNSInterrogator::run() {
    for (;;) {
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_stop) break;
        }
        m_event.wait();
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_stop) break;
        }

        std::map<DNSRequest*, int> used;
        std::vector<pollfd> sockets;
        for (DNSRequest* request : TakeSnapshot()) {
            if (used.size() >= kMaxSockets) break;
            const int fd = request->GetSocket();
            if (fd < 0) continue;
            used[request] = fd;
            // Requests that share a descriptor have it polled once: descriptors 7, 7 and 9 give
            // three entries in used but two in sockets.
            if (std::none_of(sockets.begin(), sockets.end(),
                             [fd](const pollfd& p) { return p.fd == fd; }))
                sockets.push_back(pollfd{fd, POLLIN, 0});
        }
        if (used.empty()) continue;

        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            // A change made between the snapshot and this point sent no wake-up bytes (the
            // thread was not waiting yet): take a fresh snapshot instead of waiting.
            if (m_stop || m_event.tryWait(0)) {
                m_event.set();
                continue;
            }
            m_inSelect = true;
        }
        int ready;
        do {
            ready = ::poll(sockets.data(), sockets.size(), -1);
        } while (ready < 0 && errno == EINTR);
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            m_inSelect = false;
        }
        // Replies arrive without any change to the map, so the event is set here to let the next
        // pass through its wait at once.
        m_event.set();
        if (ready <= 0) continue;

        // The second snapshot leaves out requests finished during the poll, and used is searched
        // by pointer only, so the deleted ones are not touched. Requests added meanwhile are not
        // in used and wait for the next pass.
        for (DNSRequest* request : TakeSnapshot()) {
            auto it = used.find(request);
            if (it == used.end()) continue;
            const int fd = it->second;
            auto p = std::find_if(sockets.begin(), sockets.end(),
                                  [fd](const pollfd& s) { return s.fd == fd; });
            if (p == sockets.end() || p->revents == 0 || request->GetSocket() != fd) continue;
            if (request->ProcessResult() != kDNSServiceErr_NoError) request->Finish();
        }
    }
}
