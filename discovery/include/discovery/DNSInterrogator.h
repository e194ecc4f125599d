// Serves DNS-SD requests on a thread of its own: the thread waits on the sockets of all its
// requests at once and lets each request process the reply that arrived. Requests can be added
// and removed from any thread; a loopback TCP pair (the wake-up request) interrupts the wait so
// that the change is seen at once. Every request callback and every DNSBrowserUpdater call of
// its requests runs on that thread while the interrogator's (recursive) mutex is held.
//
// A request accepted by AddRequest belongs to the interrogator, which deletes it on its own
// thread once it was finished or removed, or in its destructor. A refused request stays with
// the caller.
#pragma once

#include <map>
#include <vector>

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "discovery/DNSUpdater.h"

class DNSRequest;
class DNSDummyReq;

class DNSInterrogator : public Poco::Runnable {
public:
    // Holds the interrogator's mutex for as long as it lives, when it was taken for an active
    // request; empty (and holding nothing) otherwise.
    class ActiveLock {
    public:
        ActiveLock() = default;
        explicit ActiveLock(Poco::Mutex* mutex) : m_mutex(mutex) {}
        ActiveLock(ActiveLock&& other) noexcept : m_mutex(other.m_mutex) { other.m_mutex = nullptr; }
        ActiveLock(const ActiveLock&) = delete;
        ActiveLock& operator=(const ActiveLock&) = delete;
        ActiveLock& operator=(ActiveLock&&) = delete;
        ~ActiveLock();
        explicit operator bool() const { return m_mutex != nullptr; }

    private:
        Poco::Mutex* m_mutex = nullptr;
    };

    // Starts the thread at once.
    DNSInterrogator();
    // Stops and wakes the thread, joins it and deletes every request still held.
    ~DNSInterrogator() override;
    DNSInterrogator(const DNSInterrogator&) = delete;
    DNSInterrogator& operator=(const DNSInterrogator&) = delete;

    void run() override;
    // Asks the thread to end; it ends at its next wake-up (the destructor wakes it).
    virtual void Stop();

    // Takes a valid request that is not held yet (true). An invalid request, or one whose
    // parent is not active, is finished and refused (false); a request held already is
    // refused as it is. A refused request stays with the caller.
    bool AddRequest(DNSRequest* request);
    // Marks a held request, and the requests started on its behalf, as finishing; they are
    // deleted at the thread's next pass. False when the request is not held.
    bool RemoveRequest(DNSRequest* request);
    bool IsActive(DNSRequest* request);
    ActiveLock LockIfActive(DNSRequest* request);

    // Observations of the thread's state: whether it is waiting on the sockets, and the
    // listening port of the current wake-up pair (0 without one).
    bool IsWaiting();
    int WakeUpPort();

private:
    class DNSDefDummyReqUpdater : public DNSDefaultReqUpdater {
    public:
        explicit DNSDefDummyReqUpdater(DNSInterrogator* interrogator) : m_interrogator(interrogator) {}
        bool OnEnd() override;

    private:
        DNSInterrogator* m_interrogator;
    };

    enum RequestState { kActive = 0, kFinishing = 3 };

    void WakeUp();
    std::vector<DNSRequest*> TakeSnapshot();

    Poco::Mutex m_mutex;
    Poco::Event m_event{Poco::Event::EVENT_AUTORESET};
    Poco::Thread m_thread;
    std::map<DNSRequest*, RequestState> m_requests;
    DNSDummyReq* m_wakeUp = nullptr;
    bool m_stop = false;
    bool m_inSelect = false;
    DNSDefDummyReqUpdater m_dummyUpdater{this};
};
