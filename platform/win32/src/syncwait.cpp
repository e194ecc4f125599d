// WaitForSingleObject and WaitForMultipleObjects.
//
// Objects in shared memory (events, mutexes, semaphores, thread completion) carry a futex word
// that every change which may let a waiter proceed bumps. A waiter reads the words, tries to take
// its objects under their locks and, failing that, sleeps on all the words at once until one of
// them moves; so a change made after the try is never missed. Two things move no word: the death
// of a mutex's owner (found by its ids and start times) and the end of a process (its pidfd
// becomes readable). Waits that include mutexes, or processes along with other objects, therefore
// look again at least every kPollSlice.
//
// A wait answers WAIT_TIMEOUT only for objects it has looked at under their locks and found not
// signalled, whatever its timeout, zero included: their holders keep them for a few instructions,
// so each look takes them within the bound of LockState, not the wait's deadline. A lock that
// another process keeps past that bound ends the wait with WAIT_FAILED and ERROR_TIMEOUT.
#include "synchapi.h"

#include "shm.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace w32::kern;

constexpr long kPollSliceMs = 50;

enum class Outcome { NotReady, Ready, Abandoned };

using w32::kern::AddMs;
using w32::kern::Before;

timespec Now() { return w32::kern::MonotonicNow(); }

long MsUntil(const timespec& when) {
    timespec now = Now();
    if (!Before(now, when)) return 0;
    long long ms = (when.tv_sec - now.tv_sec) * 1000LL + (when.tv_nsec - now.tv_nsec + 999999L) / 1000000L;
    return static_cast<long>(std::min<long long>(ms, INT_MAX));
}

struct Deadline {
    bool infinite;
    timespec at;
    explicit Deadline(DWORD ms) : infinite(ms == INFINITE), at(AddMs(Now(), infinite ? 0 : static_cast<long>(ms))) {}
    bool Passed() const { return !infinite && !Before(Now(), at); }
};

// With the object's lock held: takes the object for the calling thread when it is signalled.
// `lookAtOwner`: a mutex that another thread owns is taken as abandoned when that thread ended.
// The page's words are checked as they are read: a word no call could have made leaves the object
// unsignalled (or, for a mutex's owner, counts as an owner that ended).
Outcome TakeLocked(SharedState* st, bool lookAtOwner) {
    switch (st->kind) {
        case Kind::Event:
        case Kind::Timer:
            if (!st->signalled) return Outcome::NotReady;
            if (!st->manualReset) st->signalled = 0;
            return Outcome::Ready;
        case Kind::Semaphore: {
            const int32_t count = st->count;
            if (!SemaphoreSound(count, st->maximum) || count == 0) return Outcome::NotReady;
            st->count = count - 1;
            return Outcome::Ready;
        }
        case Kind::Mutex: {
            if (OwnedByCaller(st)) {
                const uint32_t recursion = st->recursion;
                if (recursion == 0 || recursion > kMaxRecursion) st->recursion = 1;
                else if (recursion < kMaxRecursion) st->recursion = recursion + 1;
                return Outcome::Ready;
            }
            bool abandoned = st->abandoned != 0;
            if (__atomic_load_n(&st->ownerToken, __ATOMIC_RELAXED) != 0) {
                if (!lookAtOwner || !OwnerDied(st)) return Outcome::NotReady;
                abandoned = true;
            }
            SetOwner(st);
            return abandoned ? Outcome::Abandoned : Outcome::Ready;
        }
        case Kind::Mapping: break;
    }
    return Outcome::NotReady;
}

// With the object's lock held: gives back what TakeLocked took (a wait for all objects found
// another one not signalled).
void UndoLocked(SharedState* st, Outcome how) {
    switch (st->kind) {
        case Kind::Event:
        case Kind::Timer:
            if (!st->manualReset) st->signalled = 1;
            break;
        case Kind::Semaphore:
            if (SemaphoreSound(st->count, st->maximum) && st->count < st->maximum) ++st->count;
            break;
        case Kind::Mutex:
            if (st->recursion > 1 && st->recursion <= kMaxRecursion) {
                --st->recursion;
            } else {
                ClearOwner(st);
                if (how == Outcome::Abandoned) st->abandoned = 1;
            }
            break;
        case Kind::Mapping: break;
    }
}

bool FdReady(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

using Objects = std::vector<std::shared_ptr<Waitable>>;

std::optional<DWORD> TryAny(const Objects& objs, bool lookAtOwners) {
    for (size_t i = 0; i < objs.size(); ++i) {
        if (SharedState* st = objs[i]->Shared()) {
            if (!LockState(st)) return WAIT_FAILED;
            Outcome o = TakeLocked(st, lookAtOwners);
            UnlockState(st);
            if (o == Outcome::Ready) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            if (o == Outcome::Abandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        } else if (FdReady(objs[i]->PollFd())) {
            return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
    }
    return std::nullopt;
}

// All or nothing: every object's lock is held (in the shared order, so that two processes never
// wait on each other) while the objects are taken, and what was taken is given back when one of
// them is not signalled.
std::optional<DWORD> TryAll(const Objects& objs, const std::vector<SharedState*>& locks, bool lookAtOwners) {
    for (size_t n = 0; n < locks.size(); ++n) {
        if (!LockState(locks[n])) {
            while (n-- > 0) UnlockState(locks[n]);
            return WAIT_FAILED;
        }
    }
    std::vector<Outcome> taken(objs.size(), Outcome::NotReady);
    std::optional<DWORD> abandonedAt;
    bool all = true;
    for (size_t i = 0; i < objs.size() && all; ++i) {
        if (SharedState* st = objs[i]->Shared()) {
            taken[i] = TakeLocked(st, lookAtOwners);
            all = taken[i] != Outcome::NotReady;
            if (taken[i] == Outcome::Abandoned && !abandonedAt) abandonedAt = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        } else {
            all = FdReady(objs[i]->PollFd());
        }
    }
    if (!all)
        for (size_t i = objs.size(); i-- > 0;)
            if (taken[i] != Outcome::NotReady) UndoLocked(objs[i]->Shared(), taken[i]);
    for (size_t i = locks.size(); i-- > 0;) UnlockState(locks[i]);
    if (!all) return std::nullopt;
    return abandonedAt ? *abandonedAt : WAIT_OBJECT_0;
}

// Sleeps until one of the words differs from what was seen, the deadline or the slice; true when
// the slice ended it.
bool SleepOnWords(const std::vector<SharedState*>& words, const std::vector<uint32_t>& seen, const Deadline& d,
                  bool slice) {
    bool timed = !d.infinite || slice;
    timespec at = d.at;
    if (slice) {
        timespec s = AddMs(Now(), kPollSliceMs);
        if (d.infinite || Before(s, at)) at = s;
    }
    futex_waitv waiters[MAXIMUM_WAIT_OBJECTS] = {};
    for (size_t i = 0; i < words.size(); ++i) {
        waiters[i].val = seen[i];
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(&words[i]->seq);
        waiters[i].flags = FUTEX_32;
        // Counted before the sleep begins, so that Wake knows to call the kernel (see Wake).
        __atomic_add_fetch(&words[i]->sleepers, 1, __ATOMIC_SEQ_CST);
    }
    const long r = ::syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(words.size()), 0, timed ? &at : nullptr,
                       CLOCK_MONOTONIC);
    if (r < 0 && errno == ENOSYS) {
        // Kernels without vectored waits: watch the first word and look at the rest often.
        timespec s = AddMs(Now(), 10);
        if (!d.infinite && Before(d.at, s)) s = d.at;
        ::syscall(SYS_futex, &words[0]->seq, FUTEX_WAIT_BITSET, seen[0], &s, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    const bool timedOut = r < 0 && (errno == ETIMEDOUT || errno == ENOSYS);
    for (SharedState* st : words) __atomic_sub_fetch(&st->sleepers, 1, __ATOMIC_SEQ_CST);
    return timedOut;
}

DWORD WaitObjects(const Objects& objs, bool waitAll, DWORD ms) {
    Deadline deadline(ms);
    std::vector<SharedState*> words;
    std::vector<int> fds;
    bool slice = false;
    for (const auto& obj : objs) {
        if (SharedState* st = obj->Shared()) {
            if (std::find(words.begin(), words.end(), st) == words.end()) words.push_back(st);
            slice = slice || st->kind == Kind::Mutex;
        } else {
            fds.push_back(obj->PollFd());
        }
    }
    slice = slice || (!fds.empty() && !words.empty());
    std::vector<SharedState*> locks = words;
    std::sort(locks.begin(), locks.end(), [](SharedState* a, SharedState* b) {
        return a->order != b->order ? a->order < b->order : a < b;
    });

    std::vector<uint32_t> seen(words.size());
    // Mutex owners are looked at first, and again each time a slice passed with no word moving.
    bool lookAtOwners = true;
    for (;;) {
        for (size_t i = 0; i < words.size(); ++i) seen[i] = __atomic_load_n(&words[i]->seq, __ATOMIC_SEQ_CST);
        std::optional<DWORD> r = waitAll ? TryAll(objs, locks, lookAtOwners) : TryAny(objs, lookAtOwners);
        if (r) return *r;
        if (deadline.Passed()) return WAIT_TIMEOUT;
        if (words.empty()) {
            // Processes only: sleep on those not yet ended.
            std::vector<pollfd> pending;
            for (int fd : fds)
                if (!FdReady(fd)) pending.push_back(pollfd{fd, POLLIN, 0});
            int timeout = deadline.infinite ? -1 : static_cast<int>(MsUntil(deadline.at));
            if (!pending.empty()) ::poll(pending.data(), pending.size(), timeout);
        } else {
            lookAtOwners = SleepOnWords(words, seen, deadline, slice);
        }
    }
}

std::shared_ptr<Waitable> WaitableOf(HANDLE h) {
    auto obj = w32::LookupHandleAs<Waitable>(h);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(obj->Access() & SYNCHRONIZE)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return obj;
}

}  // namespace

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto obj = WaitableOf(hHandle);
    if (!obj) return WAIT_FAILED;
    SharedState* st = obj->Shared();
    if (st) {
        // The object is often signalled already: one look, before the wait is set up.
        if (!LockState(st)) return WAIT_FAILED;
        const Outcome o = TakeLocked(st, true);
        UnlockState(st);
        if (o == Outcome::Ready) return WAIT_OBJECT_0;
        if (o == Outcome::Abandoned) return WAIT_ABANDONED;
        if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    }
    return WaitObjects({obj}, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects objs;
    for (DWORD i = 0; i < nCount; ++i) {
        auto obj = WaitableOf(lpHandles[i]);
        if (!obj) return WAIT_FAILED;
        objs.push_back(std::move(obj));
    }
    if (bWaitAll) {
        // The same object twice cannot be taken all at once.
        for (size_t i = 0; i < objs.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                bool same = objs[i]->Shared() ? objs[i]->Shared() == objs[j]->Shared()
                                              : objs[j]->Shared() == nullptr && objs[i]->PollFd() == objs[j]->PollFd();
                if (same) {
                    ::SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
    }
    return WaitObjects(objs, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds, BOOL) {
    auto obj = w32::LookupHandleAs<Waitable>(hObjectToSignal);
    SharedState* st = obj ? obj->Shared() : nullptr;
    BOOL signalled = FALSE;
    if (!st) ::SetLastError(ERROR_INVALID_HANDLE);
    else if (st->kind == Kind::Event) signalled = SetEvent(hObjectToSignal);
    else if (st->kind == Kind::Mutex) signalled = ReleaseMutex(hObjectToSignal);
    else if (st->kind == Kind::Semaphore) signalled = ReleaseSemaphore(hObjectToSignal, 1, nullptr);
    else ::SetLastError(ERROR_INVALID_HANDLE);
    if (!signalled) return WAIT_FAILED;
    return WaitForSingleObject(hObjectToWaitOn, dwMilliseconds);
}

}  // extern "C"
