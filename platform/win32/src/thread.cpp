// Threads of this process (CreateThread, _beginthreadex, OpenThread), their suspension, ending
// and priority, and the tick count.
#include "processthreadsapi.h"

#include "process.h"
#include "synchapi.h"
#include "thread_control.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <type_traits>

#include <pthread.h>
#include <ucontext.h>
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

// One thread made by CreateThread. The creator, handles to the thread and the thread itself
// share it; a thread ended by TerminateThread never lets go of its share.
struct ThreadRecord : std::enable_shared_from_this<ThreadRecord> {
    ThreadRecord(LPTHREAD_START_ROUTINE s, LPVOID p, Segment* d) : start(s), param(p), done(d) {}
    ~ThreadRecord() { ReleaseSegment(done); }

    LPTHREAD_START_ROUTINE start;
    LPVOID param;
    Segment* done;  // manual-reset event, signalled when the thread has ended
    // Guards the start: the start gate's count and an ending before the start.
    std::mutex lock;
    std::condition_variable changed;
    // Set by the creator, which learns the id from the system thread, before `ready`: the thread
    // runs its procedure only after that.
    pid_t tid = 0;
    std::shared_ptr<ThreadControl> control;
    std::atomic<bool> ready{false};
    DWORD suspendCount = 0;  // of the start gate (CREATE_SUSPENDED)
    bool ended = false;      // TerminateThread came before the start
    // Once started, the thread may be held anywhere, even with `lock` taken: what follows is
    // read and written without it.
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

// The threads of CreateThread by id (for OpenThread), and the calling thread's record.
std::mutex g_threadsLock;
std::map<pid_t, std::weak_ptr<ThreadRecord>>* g_threads = new std::map<pid_t, std::weak_ptr<ThreadRecord>>;
thread_local ThreadRecord* t_record = nullptr;

void Forget(pid_t tid) {
    std::lock_guard<std::mutex> guard(g_threadsLock);
    g_threads->erase(tid);
}

std::shared_ptr<ThreadRecord> FindRecord(pid_t tid) {
    std::lock_guard<std::mutex> guard(g_threadsLock);
    auto it = g_threads->find(tid);
    return it != g_threads->end() ? it->second.lock() : nullptr;
}

// Where _endthreadex returns to on threads of CreateThread.
thread_local jmp_buf* t_exitPoint = nullptr;
thread_local DWORD t_exitCode = 0;

DWORD RunBody(LPTHREAD_START_ROUTINE start, LPVOID param) {
    jmp_buf exitPoint;
    t_exitPoint = &exitPoint;
    DWORD code;
    if (setjmp(exitPoint) == 0)
        code = start(param);
    else
        code = t_exitCode;
    t_exitPoint = nullptr;
    return code;
}

class ThreadObject : public ThreadHandle {
public:
    ThreadObject(std::shared_ptr<ThreadRecord> rec, DWORD access) : ThreadHandle(access), rec_(std::move(rec)) {}
    SharedState* Shared() const override { return rec_->done->state; }
    DWORD Resume() override {
        if (!rec_->started.load()) {
            std::lock_guard<std::mutex> guard(rec_->lock);
            if (!rec_->started.load()) {
                DWORD previous = rec_->suspendCount;
                if (previous > 0 && --rec_->suspendCount == 0) rec_->changed.notify_all();
                return previous;
            }
        }
        return rec_->control->Resume();
    }
    DWORD Suspend() override {
        if (!rec_->started.load()) {
            std::lock_guard<std::mutex> guard(rec_->lock);
            if (!rec_->started.load() && !rec_->ended) return rec_->suspendCount++;
        }
        return rec_->control->Suspend();
    }
    BOOL ExitCode(DWORD* code) override {
        *code = rec_->exitCode.load();
        return TRUE;
    }
    BOOL Terminate(DWORD code) override;
    // An ended thread has no priority any more (its exit code is stored before its handle is
    // signalled; `finished` only after).
    bool Ended() const { return rec_->finished.load() || rec_->exitCode.load() != STILL_ACTIVE; }
    BOOL SetPriority(int priority) override {
        if (Ended()) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return rec_->control->SetPriority(priority);
    }
    int Priority() override {
        if (Ended()) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return static_cast<int>(THREAD_PRIORITY_ERROR_RETURN);
        }
        return rec_->control->Priority();
    }
    pid_t Tid() const { return rec_->finished.load() ? 0 : rec_->tid; }

private:
    std::shared_ptr<ThreadRecord> rec_;
};

BOOL ThreadObject::Terminate(DWORD code) {
    ThreadRecord& rec = *rec_;
    if (rec.finished.load()) return TRUE;
    if (!rec.started.load()) {
        std::unique_lock<std::mutex> guard(rec.lock);
        if (!rec.started.load()) {
            // Held at the start gate: the thread ends there without running its procedure.
            rec.ended = true;
            rec.exitCode.store(code);
            rec.changed.notify_all();
            rec.changed.wait(guard, [&] { return rec.finished.load(); });
            return TRUE;
        }
    }
    if (&rec == t_record) {
        rec.control->Leave();
        Forget(rec.tid);
        rec.exitCode.store(code);
        rec.finished.store(true);
        rec.control->EndCallingThread([](void* done) { SignalEvent(static_cast<SharedState*>(done)); },
                                      rec.done->state);
    }
    switch (rec.control->Terminate()) {
        case ThreadControl::Ending::ByUs:
            Forget(rec.tid);
            rec.exitCode.store(code);
            rec.finished.store(true);
            SignalEvent(rec.done->state);
            return TRUE;
        case ThreadControl::Ending::ByItself:
            return TRUE;
        case ThreadControl::Ending::NotReached:
            break;
    }
    ::SetLastError(ERROR_TIMEOUT);
    return FALSE;
}

// A thread that CreateThread did not start. Its end is not seen, so it cannot be waited on.
class OtherThreadObject : public ThreadHandle {
public:
    OtherThreadObject(std::shared_ptr<ThreadControl> control, DWORD access)
        : ThreadHandle(access & ~SYNCHRONIZE), control_(std::move(control)) {}
    DWORD Resume() override { return control_->Resume(); }
    DWORD Suspend() override { return control_->Suspend(); }
    BOOL ExitCode(DWORD* code) override {
        if (!control_->Alive()) {
            ::SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        *code = STILL_ACTIVE;
        return TRUE;
    }
    BOOL Terminate(DWORD) override {
        switch (control_->Terminate()) {
            case ThreadControl::Ending::ByUs:
            case ThreadControl::Ending::ByItself: return TRUE;
            case ThreadControl::Ending::NotReached: break;
        }
        ::SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    BOOL SetPriority(int priority) override { return control_->SetPriority(priority); }
    int Priority() override { return control_->Priority(); }
    pid_t Tid() const { return control_->Alive() ? control_->Tid() : 0; }

private:
    std::shared_ptr<ThreadControl> control_;
};

void* ThreadMain(void* arg) {
    std::shared_ptr<ThreadRecord> rec = std::move(*static_cast<std::shared_ptr<ThreadRecord>*>(arg));
    delete static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    // The creator is a few instructions from handing over: worth a short look before sleeping.
    for (int i = 0; i < 256 && !rec->ready.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    bool run;
    {
        std::unique_lock<std::mutex> guard(rec->lock);
        rec->changed.wait(guard, [&] { return rec->ready.load() && (rec->suspendCount == 0 || rec->ended); });
        run = !rec->ended;
        rec->started.store(true);
    }
    if (run) {
        t_record = rec.get();
        const DWORD code = RunBody(rec->start, rec->param);
        t_record = nullptr;
        // From here on the thread is neither held nor ended from outside.
        rec->control->Leave();
        rec->exitCode.store(code);
    }
    Forget(rec->tid);
    SignalEvent(rec->done->state);
    {
        std::lock_guard<std::mutex> guard(rec->lock);
        rec->finished.store(true);
        rec->changed.notify_all();
    }
    return nullptr;
}

// The thread a handle names, when it has the rights asked for (any one of them); GetCurrentThread
// names the calling thread with every right.
std::shared_ptr<ThreadHandle> ThreadOf(HANDLE h, DWORD rights) {
    if (h == GetCurrentThread()) {
        if (t_record) return std::make_shared<ThreadObject>(t_record->shared_from_this(), THREAD_ALL_ACCESS);
        if (auto control = OtherThreadControl(CurrentTid()))
            return std::make_shared<OtherThreadObject>(control, THREAD_ALL_ACCESS);
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto obj = w32::LookupHandleAs<ThreadHandle>(h);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(obj->Access() & rights)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return obj;
}

// Runs an exported call's body; what it throws (only allocation failures can) becomes the
// call's failure value with ERROR_NOT_ENOUGH_MEMORY.
template <class R, class F>
R Guarded(R failure, F body) {
    try {
        return body();
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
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
    // The kernel wrote the new thread's id into its descriptor before pthread_create returned;
    // its CPU-time clock carries that id (the kernel's encoding: ~(id << 3) | flags), read while
    // the thread is still joinable so that its descriptor cannot be gone.
    clockid_t clock{};
    rc = pthread_getcpuclockid(thread, &clock);
    pthread_detach(thread);
    const pid_t tid = rc == 0 ? static_cast<pid_t>(~(clock >> 3)) : 0;
    HANDLE h = nullptr;
    try {
        rec->tid = tid;
        rec->control = NewStartedThreadControl(tid);
        {
            std::lock_guard<std::mutex> threads(g_threadsLock);
            (*g_threads)[tid] = rec;
        }
        h = w32::NewHandle(std::make_shared<ThreadObject>(rec, THREAD_ALL_ACCESS));
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    {
        // The thread runs once handed over; without a handle it ends at its start gate.
        std::lock_guard<std::mutex> guard(rec->lock);
        if (!h || !rec->control) rec->ended = true;
        rec->ready.store(true, std::memory_order_release);
    }
    rec->changed.notify_all();
    if (h && lpThreadId) *lpThreadId = static_cast<DWORD>(tid);
    return h;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    return Guarded(static_cast<DWORD>(-1), [&] {
        auto obj = ThreadOf(hThread, THREAD_SUSPEND_RESUME);
        return obj ? obj->Resume() : static_cast<DWORD>(-1);
    });
}

DWORD WINAPI SuspendThread(HANDLE hThread) {
    return Guarded(static_cast<DWORD>(-1), [&] {
        auto obj = ThreadOf(hThread, THREAD_SUSPEND_RESUME);
        return obj ? obj->Suspend() : static_cast<DWORD>(-1);
    });
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    return Guarded<BOOL>(FALSE, [&] {
        auto obj = ThreadOf(hThread, THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION);
        if (!obj) return FALSE;
        if (!lpExitCode) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return obj->ExitCode(lpExitCode);
    });
}

HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL, DWORD dwThreadId) {
    return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
        const pid_t tid = static_cast<pid_t>(dwThreadId);
        if (tid <= 0) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (auto rec = FindRecord(tid)) return w32::NewHandle(std::make_shared<ThreadObject>(rec, dwDesiredAccess));
        auto control = OtherThreadControl(tid);
        if (!control) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return w32::NewHandle(std::make_shared<OtherThreadObject>(control, dwDesiredAccess));
    });
}

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    return Guarded<BOOL>(FALSE, [&] {
        auto obj = ThreadOf(hThread, THREAD_TERMINATE);
        return obj ? obj->Terminate(dwExitCode) : FALSE;
    });
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    return Guarded<BOOL>(FALSE, [&] {
        auto obj = ThreadOf(hThread, THREAD_SET_INFORMATION | THREAD_SET_LIMITED_INFORMATION);
        return obj ? obj->SetPriority(nPriority) : FALSE;
    });
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    return Guarded(static_cast<int>(THREAD_PRIORITY_ERROR_RETURN), [&] {
        auto obj = ThreadOf(hThread, THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION);
        return obj ? obj->Priority() : static_cast<int>(THREAD_PRIORITY_ERROR_RETURN);
    });
}

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned (*start_address)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr) {
    static_assert(std::is_same_v<DWORD, unsigned>, "the run time's thread procedure is a Win32 one");
    if (!start_address) {
        errno = EINVAL;
        return 0;
    }
    DWORD id = 0;
    HANDLE h = nullptr;
    try {
        h = CreateThread(nullptr, stack_size, start_address, arglist, initflag & CREATE_SUSPENDED, &id);
    } catch (...) {
    }
    if (!h) {
        errno = EAGAIN;
        return 0;
    }
    if (thrdaddr) *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(h);
}

HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription) {
    if (!lpThreadDescription) return E_INVALIDARG;
    return Guarded<HRESULT>(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), [&]() -> HRESULT {
        pid_t tid = 0;
        if (hThread == GetCurrentThread()) {
            tid = CurrentTid();
        } else {
            auto obj = ThreadOf(hThread, THREAD_SET_LIMITED_INFORMATION | THREAD_SET_INFORMATION);
            if (!obj) return HRESULT_FROM_WIN32(::GetLastError());
            // A thread whose procedure has returned counts as gone, although its system thread may
            // still be on its way out and would take the name.
            if (auto* own = dynamic_cast<ThreadObject*>(obj.get())) tid = own->Ended() ? 0 : own->Tid();
            else if (auto* other = dynamic_cast<OtherThreadObject*>(obj.get())) tid = other->Tid();
        }
        char name[16];
        size_t n = 0;
        for (; n < 15 && lpThreadDescription[n] != 0; ++n)
            name[n] = lpThreadDescription[n] < 0x80 ? static_cast<char>(lpThreadDescription[n]) : '?';
        name[n] = '\n';
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
        FILE* comm = tid > 0 ? std::fopen(path, "w") : nullptr;
        if (!comm) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        const bool written = std::fwrite(name, 1, n + 1, comm) == n + 1;
        const bool closed = std::fclose(comm) == 0;
        return written && closed ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    });
}

BOOL WINAPI GetThreadContext(HANDLE hThread, LPCONTEXT lpContext) {
    if (!lpContext) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hThread != GetCurrentThread()) {
        auto obj = ThreadOf(hThread, THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION);
        if (!obj) return FALSE;
        auto* own = dynamic_cast<ThreadObject*>(obj.get());
        auto* other = dynamic_cast<OtherThreadObject*>(obj.get());
        const pid_t tid = own ? own->Tid() : other ? other->Tid() : 0;
        if (tid != CurrentTid()) {
            ::SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
    }
#if defined(__x86_64__)
    ucontext_t now;
    if (::getcontext(&now) != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const greg_t* r = now.uc_mcontext.gregs;
    const DWORD flags = lpContext->ContextFlags;
    if ((flags & CONTEXT_CONTROL) == CONTEXT_CONTROL) {
        lpContext->Rip = static_cast<DWORD64>(r[REG_RIP]);
        lpContext->Rsp = static_cast<DWORD64>(r[REG_RSP]);
        lpContext->Rbp = static_cast<DWORD64>(r[REG_RBP]);
        lpContext->EFlags = static_cast<DWORD>(r[REG_EFL]);
    }
    if ((flags & CONTEXT_INTEGER) == CONTEXT_INTEGER) {
        lpContext->Rax = static_cast<DWORD64>(r[REG_RAX]);
        lpContext->Rcx = static_cast<DWORD64>(r[REG_RCX]);
        lpContext->Rdx = static_cast<DWORD64>(r[REG_RDX]);
        lpContext->Rbx = static_cast<DWORD64>(r[REG_RBX]);
        lpContext->Rsi = static_cast<DWORD64>(r[REG_RSI]);
        lpContext->Rdi = static_cast<DWORD64>(r[REG_RDI]);
        lpContext->R8 = static_cast<DWORD64>(r[REG_R8]);
        lpContext->R9 = static_cast<DWORD64>(r[REG_R9]);
        lpContext->R10 = static_cast<DWORD64>(r[REG_R10]);
        lpContext->R11 = static_cast<DWORD64>(r[REG_R11]);
        lpContext->R12 = static_cast<DWORD64>(r[REG_R12]);
        lpContext->R13 = static_cast<DWORD64>(r[REG_R13]);
        lpContext->R14 = static_cast<DWORD64>(r[REG_R14]);
        lpContext->R15 = static_cast<DWORD64>(r[REG_R15]);
    }
    return TRUE;
#else
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
#endif
}

void _endthreadex(unsigned retval) {
    if (t_exitPoint) {
        t_exitCode = retval;
        longjmp(*t_exitPoint, 1);
    }
    pthread_exit(nullptr);
}

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(CurrentTid()); }

ULONGLONG WINAPI GetTickCount64(void) { return Milliseconds(); }

}  // extern "C"
