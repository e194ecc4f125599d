// Waitable timers: an event's words under a kind of their own, signalled by a thread of the
// process that set the timer once the due time passes.
#include "synchapi.h"

#include "internal.h"
#include "shm.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace w32::kern;
using Clock = std::chrono::steady_clock;

// What a setting of the timer and its thread share: a new setting, a cancel or the closing of
// the handle bumps the generation, and the thread of an older one ends without signalling.
struct TimerControl {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t generation = 0;
};

class TimerObject : public SyncObject {
public:
    TimerObject(Segment* seg, DWORD access) : SyncObject(seg, access), control(std::make_shared<TimerControl>()) {}
    ~TimerObject() override { Bump(); }

    void Bump() {
        std::lock_guard<std::mutex> lock(control->mutex);
        ++control->generation;
        control->changed.notify_all();
    }

    const std::shared_ptr<TimerControl> control;
};

// Sleeps until `due`, then signals the timer unless it was set again, cancelled or closed;
// repeats every `period` when there is one.
void RunTimer(std::weak_ptr<TimerObject> weak, std::shared_ptr<TimerControl> control, uint64_t generation,
              Clock::time_point due, std::chrono::milliseconds period) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(control->mutex);
            if (control->changed.wait_until(lock, due, [&] { return control->generation != generation; })) return;
        }
        std::shared_ptr<TimerObject> timer = weak.lock();
        if (!timer) return;
        // A state that cannot be locked is left as it is; the next period tries again.
        (void)SignalEvent(timer->Shared());
        if (period.count() == 0) return;
        due += period;
    }
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

extern "C" {

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR lpTimerName) {
    bool existed = false;
    Segment* seg = CreateSegment(
        Kind::Timer, lpTimerName, 0, [&](SharedState* st) { InitEvent(st, bManualReset != FALSE, false); }, &existed);
    if (!seg) return nullptr;
    HANDLE h = w32::NewHandle(std::make_shared<TimerObject>(seg, EVENT_ALL_ACCESS));
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                             PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL) {
    auto timer = w32::LookupHandleAs<TimerObject>(hTimer);
    if (!timer) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpDueTime || lPeriod < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pfnCompletionRoutine) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Clock::time_point due = Clock::now();
    const int64_t value = lpDueTime->QuadPart;
    if (value < 0) {
        due += std::chrono::microseconds(-(value / 10));
    } else {
        const auto wall = std::chrono::system_clock::time_point(
            std::chrono::microseconds((value - kUnixEpochAsFileTime) / 10));
        due += std::chrono::duration_cast<Clock::duration>(wall - std::chrono::system_clock::now());
    }
    // A new setting starts unsignalled and ends the thread of the last one.
    SharedState* st = timer->Shared();
    if (!LockState(st)) return FALSE;
    st->signalled = 0;
    UnlockState(st);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(timer->control->mutex);
        generation = ++timer->control->generation;
        timer->control->changed.notify_all();
    }
    std::thread(RunTimer, std::weak_ptr<TimerObject>(timer), timer->control, generation, due,
                std::chrono::milliseconds(lPeriod))
        .detach();
    return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE hTimer) {
    auto timer = w32::LookupHandleAs<TimerObject>(hTimer);
    if (!timer) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    timer->Bump();
    return TRUE;
}

}  // extern "C"
