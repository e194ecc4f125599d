// Threads of this process (CreateThread) and the tick count.
#include "processthreadsapi.h"

#include "process.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace w32::kern;

// The calling thread's ids, asked of the kernel once per thread: the locks ask for them on every
// take and release. A child made by fork() starts with a new pid and tid in its only thread, so
// the fork handler forgets them there; the thread's token is renewed too, so that the child never
// passes for the parent's thread as the owner of a mutex.
thread_local pid_t t_tid = 0;
thread_local uint64_t t_token = 0;
std::atomic<pid_t> g_pid{0};

void ForgetIdsAfterFork() {
    t_tid = 0;
    t_token = 0;
    g_pid.store(0, std::memory_order_relaxed);
}

// Registered before the first id is kept, so that no kept id survives a fork.
void WatchForks() {
    static const int registered = pthread_atfork(nullptr, nullptr, ForgetIdsAfterFork);
    (void)registered;
}

struct ThreadRecord {
    ThreadRecord(LPTHREAD_START_ROUTINE s, LPVOID p, Segment* d) : start(s), param(p), done(d) {}
    ~ThreadRecord() { ReleaseSegment(done); }

    LPTHREAD_START_ROUTINE start;
    LPVOID param;
    Segment* done;  // manual-reset event, signalled when the thread has ended
    std::mutex lock;
    std::condition_variable changed;
    pid_t tid = 0;
    DWORD suspendCount = 0;
    DWORD exitCode = STILL_ACTIVE;
};

class ThreadObject : public ThreadHandle {
public:
    explicit ThreadObject(std::shared_ptr<ThreadRecord> rec)
        : ThreadHandle(PROCESS_ALL_ACCESS), rec_(std::move(rec)) {}
    SharedState* Shared() const override { return rec_->done->state; }
    DWORD Resume() override {
        std::lock_guard<std::mutex> guard(rec_->lock);
        DWORD previous = rec_->suspendCount;
        if (previous > 0 && --rec_->suspendCount == 0) rec_->changed.notify_all();
        return previous;
    }
    BOOL ExitCode(DWORD* code) override {
        std::lock_guard<std::mutex> guard(rec_->lock);
        *code = rec_->exitCode;
        return TRUE;
    }

private:
    std::shared_ptr<ThreadRecord> rec_;
};

void* ThreadMain(void* arg) {
    std::shared_ptr<ThreadRecord> rec = std::move(*static_cast<std::shared_ptr<ThreadRecord>*>(arg));
    delete static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    {
        std::unique_lock<std::mutex> guard(rec->lock);
        rec->tid = CurrentTid();
        rec->changed.notify_all();
        rec->changed.wait(guard, [&] { return rec->suspendCount == 0; });
    }
    DWORD code = rec->start(rec->param);
    {
        std::lock_guard<std::mutex> guard(rec->lock);
        rec->exitCode = code;
    }
    SignalEvent(rec->done->state);
    return nullptr;
}

ULONGLONG Milliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<ULONGLONG>(t.tv_sec) * 1000u + static_cast<ULONGLONG>(t.tv_nsec / 1000000);
}

}  // namespace

namespace w32::kern {

pid_t CurrentTid() {
    if (t_tid == 0) {
        WatchForks();
        t_tid = ::gettid();
    }
    return t_tid;
}

pid_t CurrentPid() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        WatchForks();
        pid = ::getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

uint64_t ThreadToken() {
    if (t_token == 0) {
        WatchForks();
        uint64_t key = 0;
        while (::getrandom(&key, sizeof key, 0) < 0 && errno == EINTR) {
        }
        t_token = key | 1;
    }
    return t_token;
}

}  // namespace w32::kern

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    Segment* done =
        CreateSegment(Kind::Event, nullptr, 0, [](SharedState* st) { InitEvent(st, true, false); }, &existed);
    if (!done) return nullptr;
    auto rec = std::make_shared<ThreadRecord>(lpStartAddress, lpParameter, done);
    rec->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize) {
        const SIZE_T least = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, dwStackSize < least ? least : dwStackSize);
    }
    auto* arg = new std::shared_ptr<ThreadRecord>(rec);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ThreadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        w32::SetLastErrorFromErrno(rc);
        return nullptr;
    }
    {
        // The id is the new thread's own, known once it runs.
        std::unique_lock<std::mutex> guard(rec->lock);
        rec->changed.wait(guard, [&] { return rec->tid != 0; });
        if (lpThreadId) *lpThreadId = static_cast<DWORD>(rec->tid);
    }
    return w32::NewHandle(std::make_shared<ThreadObject>(rec));
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto obj = w32::LookupHandleAs<ThreadHandle>(hThread);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    return obj->Resume();
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto obj = w32::LookupHandleAs<ThreadHandle>(hThread);
    if (!obj || !lpExitCode) {
        ::SetLastError(obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return obj->ExitCode(lpExitCode);
}

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(CurrentTid()); }

DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(Milliseconds()); }

ULONGLONG WINAPI GetTickCount64(void) { return Milliseconds(); }

}  // extern "C"
