// Kernel objects of the substitute: events, mutexes, semaphores and file mappings whose state
// lives in shared memory, so that every process of one machine root sees the same object.
//
// A named object is a file in its user's object folder (object_folder.h), mode 0600. Each
// process that uses the object maps it once and keeps one descriptor of it open with a shared
// flock(); the last process to let go finds no other lock holder and unlinks the name. A process
// that dies drops its lock with it, and the next process of the user to use the folder removes
// the files nobody locks (SweepFolder). Creating, opening and letting go are serialised among the
// processes of a folder by a lock file in it.
//
// A shared page holds only plain words: futex words, counts, ids and sizes. It holds no pthread
// mutex or condition variable, no robust-list entry and no pointer, because the object's user can
// write it at will while a root process that serves her (the spooler host) uses it, and whatever
// is written there is never trusted. Every word is checked where it is read (kind, counts within their range, ids
// plausible); a word out of place makes only that object misbehave (a wrong count, a wake-up for
// nothing, a wait that times out, WAIT_FAILED), never the reader abort, hang or write through it.
// The page's lock is a futex word that is never waited on without a bound; beside it, in the same
// atomic 8 bytes, lies its holder thread's start time, so that a holder that died is found and the
// lock taken over. A mutex's owner is recorded by its process's and thread's ids and start times:
// an owner that died leaves the mutex abandoned, which the next taker is told. Sizes come from the file
// itself, and the page is mapped under the bus-error guard (view_guard.h). An unnamed event,
// mutex or semaphore has no page at all: its state lives in this process's memory, where no
// other process reaches it.
#pragma once

#include "internal.h"

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace w32::kern {

// A waitable timer keeps an event's words but is a kind of its own: no event call takes it, and
// its name opens no event (nor an event's name a timer).
enum class Kind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Mapping = 4, Timer = 5 };

// A lock in shared memory that any of its users may write. `word` is the futex word: the holder's
// thread id (kLockWaiters set while someone sleeps on it), 0 when free. `stamp` is the low half of
// the holder thread's start time (0: unknown), which tells a holder that ended, or whose id a newer
// thread has, from one that runs. The two make one 8-byte word that a holder takes and lets go of
// with one atomic operation each, so that a holder stopped at any instruction leaves them either
// free or naming itself, and the next locker takes over from one that died (LockWord).
struct alignas(8) WordLock {
    uint32_t word;
    uint32_t stamp;
    uint32_t unused[4];  // keeps the place of the fields that follow a lock in a page
};
static_assert(offsetof(WordLock, stamp) == 4 && sizeof(WordLock) == 24 && alignof(WordLock) == 8,
              "the word and the stamp make one aligned 8-byte word; the lock keeps its size in every page");

inline constexpr uint32_t kLockWaiters = 0x80000000u;

// Takes the lock, giving up at `deadline` (CLOCK_MONOTONIC, may be null) or after `boundMs`,
// whichever comes first; *late (may be null) tells that the deadline ended it. A holder still
// there after the first short sleep is looked at, and again at every sleep after that: one whose
// thread has ended (or whose id a newer thread has) is taken over. Fails with the last error
// ERROR_TIMEOUT, or ERROR_INVALID_HANDLE when the word names no thread at all.
[[nodiscard]] bool LockWord(WordLock* lock, long boundMs, const timespec* deadline, bool* late);
[[nodiscard]] bool TryLockWord(WordLock* lock);
void UnlockWord(WordLock* lock);

// The shared part of a kernel object, at the start of its segment. Every process of the machine
// root reads the same bytes, so it holds only fixed-size words.
struct SharedState {
    uint32_t magic;
    Kind kind;
    uint64_t order;        // random key: several objects' locks are always taken in this order
    uint32_t seq;          // futex word, bumped whenever the object may have become signalled
    uint32_t sleepers;     // threads asleep (or about to sleep) on `seq`; without them a bump wakes no one
    WordLock lock;         // guards every field below
    // events
    uint32_t manualReset;
    uint32_t signalled;
    // semaphores
    int32_t count;
    int32_t maximum;
    // mutexes: the owning thread (ownerToken 0 when free), found dead by its ids and start times
    uint64_t ownerToken;
    int32_t ownerPid;
    int32_t ownerTid;
    uint64_t ownerStart;
    uint64_t ownerThreadStart;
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
    std::string key;      // the user and file name; empty for unnamed objects
    int folder = -1;      // named objects: the user's object folder (object_folder.h), and the file in it
    std::string file;
    uid_t uid = 0;        // the user the object belongs to
    gid_t gid = 0;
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
// Drops one user; the last one's going ends the object in this process.
void ReleaseSegment(Segment* seg);
size_t PageSize();
// Gives a new shared file its size and reserves every page of it, so that a file system without
// room for them fails here (errno set, the file left empty). Unreserved, the first write to a
// missing page would fault instead, and the fault guard's private zero page would keep that write
// from everyone.
bool SizeAndReserve(int fd, size_t bytes);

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
// Takes the object's lock. A holder that died is found and the lock taken over. A holder that
// keeps it longer than a bound (a process of another user that never lets go, or a lock word
// written over) makes this fail with the last error ERROR_TIMEOUT; a lock word that names no
// thread at all fails with ERROR_INVALID_HANDLE.
[[nodiscard]] bool LockState(SharedState* st);
// The same, giving up at `deadline` (CLOCK_MONOTONIC) when that comes before the bound; *late
// tells that the deadline ended it.
[[nodiscard]] bool LockStateBy(SharedState* st, const timespec* deadline, bool* late);
void UnlockState(SharedState* st);
// Bumps the futex word and wakes every waiter; called after a change that may let one proceed.
void Wake(SharedState* st);
// A random token that tells the calling thread from every other thread of the machine.
uint64_t ThreadToken();
// The calling thread's and process's kernel ids, kept after the first call (and renewed in the
// child of a fork).
pid_t CurrentTid();
pid_t CurrentPid();

// Mutex ownership, with the object's lock held. The owner's token is written with atomic stores,
// since its owner reads it without the lock: only the owning thread ever finds its own token there.
void SetOwner(SharedState* st);
void ClearOwner(SharedState* st);
bool OwnedByCaller(const SharedState* st);
// Whether the recorded owner (a thread of this or another process) has ended. Words that name no
// thread at all count as an owner that ended.
bool OwnerDied(const SharedState* st);

// The most times one thread may hold a mutex; a larger count on a page is garbage.
inline constexpr uint32_t kMaxRecursion = 0x7fffffff;
// Whether a semaphore's words are ones its calls could have made.
inline bool SemaphoreSound(int32_t count, int32_t maximum) { return maximum > 0 && count >= 0 && count <= maximum; }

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
