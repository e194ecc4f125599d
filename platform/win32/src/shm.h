// Kernel objects of the substitute: events, mutexes, semaphores and file mappings whose state
// lives in shared memory, so that every process of one machine root sees the same object.
//
// A named object is a POSIX shared-memory segment named after the machine root and the object
// name (mode 0600). Each process that uses the object maps it once and keeps one descriptor of
// it open with a shared flock(); the last process to let go finds no other lock holder and
// unlinks the name. A process that dies drops its lock with it, so a crash never keeps a name
// alive. Creating, opening and letting go are serialised among processes by a lock file in the
// machine root.
//
// Nothing in a named object's page is trusted: its owner, who may be another user than the
// caller, can write it at will or shrink its file. Sizes come from the file itself, the page is
// mapped under the bus-error guard (view_guard.h), and its lock is never waited on without a
// bound. An unnamed event, mutex or semaphore has no page at all: its state lives in this
// process's memory, where no other process reaches it.
#pragma once

#include "internal.h"

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

namespace w32::kern {

enum class Kind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Mapping = 4 };

// The shared part of a kernel object, at the start of its segment. Every process of the machine
// root reads the same bytes, so it holds only fixed-size fields.
struct SharedState {
    uint32_t magic;
    Kind kind;
    uint64_t order;        // random key: several objects' locks are always taken in this order
    uint32_t seq;          // futex word, bumped whenever the object may have become signalled
    uint32_t sleepers;     // threads asleep (or about to sleep) on `seq`; without them a bump wakes no one
    pthread_mutex_t lock;  // robust and process-shared; guards every field below
    // events
    uint32_t manualReset;
    uint32_t signalled;
    // semaphores
    int32_t count;
    int32_t maximum;
    // mutexes: `owner` is held by the owning thread for as long as it owns the mutex, so the
    // kernel's robust-futex clean-up tells the next taker when that thread or process died.
    pthread_mutex_t owner;
    uint64_t ownerToken;   // the owning thread's token (0 when free)
    int32_t ownerPid;
    int32_t ownerTid;
    uint32_t recursion;
    uint32_t abandoned;    // the last owner died and no taker has been told yet
    // file mappings: bytes of data, which start one page into the segment
    uint64_t size;
};

// One process's view of a kernel object.
struct Segment {
    SharedState* state = nullptr;
    size_t mapped = 0;    // bytes mapped at `state`; 0 for a private state in this process's memory
    int fd = -1;          // holds the shared flock that counts this process as a user
    std::string shmName;  // empty for unnamed objects
    uint32_t users = 0;   // handles and views of this process
};

using StateInit = std::function<void(SharedState*)>;

// Creates a kernel object, or opens the object of that name when one exists (`*existed` tells
// which). `init` fills a new object's state; `dataBytes` is the size of a mapping's data. A null
// or empty name makes an unnamed object. Null on failure, with the last error set.
Segment* CreateSegment(Kind kind, const WCHAR* name, uint64_t dataBytes, const StateInit& init, bool* existed);
// Opens the existing object of that name; null with the last error set when there is none or it
// is of another kind.
Segment* OpenSegment(Kind kind, const WCHAR* name);
void AcquireSegment(Segment* seg);
// The data bytes of a mapping, once its file was seen to hold them; false with the last error
// ERROR_INVALID_HANDLE when the page records more than the file holds.
bool MappingSize(const Segment* seg, uint64_t* size);
// Drops one user. The object's memory is kept while a thread of this process owns a mutex in it,
// since the robust-futex list of that thread still points there.
void ReleaseSegment(Segment* seg);
size_t PageSize();

// --- monotonic time points, for the bounded waits on a state lock and on objects ----------
inline timespec MonotonicNow() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}
inline timespec AddMs(timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}
inline bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// --- state helpers ------------------------------------------------------------------------
// Takes the object's lock. A holder that keeps it longer than a bound (a process of another
// user that never lets go, or a lock word written over) makes this fail with the last error
// ERROR_TIMEOUT; a lock word that is no lock at all fails with ERROR_INVALID_HANDLE.
[[nodiscard]] bool LockState(SharedState* st);
// The same, giving up at `deadline` (CLOCK_MONOTONIC) when that comes before the bound; *late
// tells that the deadline ended it.
[[nodiscard]] bool LockStateBy(SharedState* st, const timespec* deadline, bool* late);
// Takes the object's lock when it is free; false at once otherwise.
[[nodiscard]] bool TryLockState(SharedState* st);
void UnlockState(SharedState* st);
// Bumps the futex word and wakes every waiter; called after a change that may let one proceed.
void Wake(SharedState* st);
// A random token that tells the calling thread from every other thread of the machine.
uint64_t ThreadToken();
// The calling thread's and process's kernel ids, kept after the first call (and renewed in the
// child of a fork).
pid_t CurrentTid();
pid_t CurrentPid();

void InitEvent(SharedState* st, bool manualReset, bool initialState);
// False (last error set) when the object's lock could not be had.
bool SignalEvent(SharedState* st);

// --- waitable handles ---------------------------------------------------------------------
class Waitable : public Object {
public:
    explicit Waitable(DWORD access) : access_(access) {}
    // The shared state for events, mutexes, semaphores and thread completion; null otherwise.
    virtual SharedState* Shared() const { return nullptr; }
    // A descriptor that becomes readable, and stays so, once the object is signalled (processes).
    virtual int PollFd() const { return -1; }
    DWORD Access() const { return access_; }

private:
    DWORD access_;
};

// A handle to an event, mutex or semaphore.
class SyncObject : public Waitable {
public:
    SyncObject(Segment* seg, DWORD access) : Waitable(access), seg_(seg) {}
    ~SyncObject() override { ReleaseSegment(seg_); }
    SharedState* Shared() const override { return seg_->state; }

private:
    Segment* seg_;
};

}  // namespace w32::kern
