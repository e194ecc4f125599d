// Suspension, forced end and priority of one thread of this process, known by its kernel id.
//
// Linux has no call that holds or ends another thread from outside, so the thread is sent a
// real-time signal (with this object's address as its value) whose handler does it on the
// thread itself: it parks there while the suspend count is above 0, or ends the kernel thread
// with the exit system call, so that no more of the thread's code runs (no unwinding, which in
// C++ would run destructors at an arbitrary point and meet noexcept frames and catch(...)).
//
// What the ended thread's frames hold stays allocated, as on Windows. Its stack stays mapped (the
// thread never runs the exit path that would give it back), so under the leak checker the frames,
// from where the thread stopped up to its thread-local storage, are scanned from then on as the
// frames of a live thread are: what they hold is not reported, a leak made elsewhere still is.
// The sanitizer's own list of threads never learns of the end, and its leak check says that it
// could not stop such a thread.
#pragma once

#include "w32types.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace w32::kern {

class ThreadControl;
std::shared_ptr<ThreadControl> NewStartedThreadControl(pid_t tid);
std::shared_ptr<ThreadControl> OtherThreadControl(pid_t tid);

class ThreadControl {
public:
    // startTime identifies the thread behind the id for a thread that this substitute did not
    // start (ids are reused); 0 for threads of CreateThread, whose end the substitute sees.
    ThreadControl(pid_t tid, uint64_t startTime);
    ThreadControl(const ThreadControl&) = delete;
    ThreadControl& operator=(const ThreadControl&) = delete;

    pid_t Tid() const { return tid_; }

    // The previous suspend count; (DWORD)-1 with the last error set when the thread has ended.
    // Returns once the thread is parked (on the calling thread: once it has been resumed).
    DWORD Suspend();
    DWORD Resume();

    enum class Ending { ByUs, ByItself, NotReached };
    // Ends the thread; on the calling thread it does not return.
    Ending Terminate();
    // The thread is leaving by itself (called on it, before it lets go of anything): from now
    // on it is neither held nor ended from outside.
    void Leave();
    bool Alive() const;

    BOOL SetPriority(int priority);
    int Priority() const;

    // Ends the calling thread (whose control this is) at once; `lastly(arg)` runs just before the
    // end, once the thread's frames are in sight of the leak checker.
    [[noreturn]] void EndCallingThread(void (*lastly)(void*) = nullptr, void* arg = nullptr);

    // The signal handler's part, on the thread itself.
    void OnSignal();

private:
    friend std::shared_ptr<ThreadControl> NewStartedThreadControl(pid_t tid);
    friend std::shared_ptr<ThreadControl> OtherThreadControl(pid_t tid);

    bool Send();
    // The handler's ending: it tells the thread that ends it where it stopped.
    [[noreturn]] void EndFromSignal();
    [[noreturn]] void Exit();

    const pid_t tid_;
    const uint64_t startTime_;
    std::mutex lock_;  // one suspension, resumption or ending at a time
    std::atomic<uint32_t> count_{0};      // suspend count
    std::atomic<uint32_t> wake_{0};       // bumped when the parked thread is to look again
    std::atomic<uint32_t> parked_{0};     // the thread sits in the handler
    std::atomic<uint32_t> terminate_{0};  // the thread is to end
    std::atomic<uint32_t> ended_{0};      // it ended in the handler
    std::atomic<uint32_t> leaving_{0};    // it is leaving by itself
    // Set by the handler before `ended_`: the thread and the lowest address of its frames.
    std::atomic<pthread_t> thread_{0};
    std::atomic<uintptr_t> stoppedAt_{0};
    std::atomic<int> priority_;
};

// The control of a thread that CreateThread has just started, made by its creator: a
// normal-priority thread (it inherited its creator's nice value, which is set back here).
std::shared_ptr<ThreadControl> NewStartedThreadControl(pid_t tid);
// The control of a thread of this process that CreateThread did not start (the main thread,
// threads of other libraries), one per thread; null when no thread of this process has the id.
std::shared_ptr<ThreadControl> OtherThreadControl(pid_t tid);

}  // namespace w32::kern
