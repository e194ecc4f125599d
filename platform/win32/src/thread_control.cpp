#include "thread_control.h"

#include "process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace w32::kern {

namespace {

constexpr int kUnset = INT_MIN;
// Windows' limit of the suspend count.
constexpr uint32_t kMaximumSuspendCount = 127;
// How long a suspension waits for the thread to park before it lets the signal act later, and
// how long an ending waits for the thread to end (and then for its kernel thread to go).
constexpr int kParkWaitMs = 2000;
constexpr int kEndWaitMs = 10000;

int ControlSignal() { return SIGRTMIN + 6; }

void FutexWake(std::atomic<uint32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word is `value`, at most `ms` (negative: no limit).
void FutexWait(std::atomic<uint32_t>* word, uint32_t value, int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, ms < 0 ? nullptr : &t, nullptr,
              0);
}

void OnControlSignal(int, siginfo_t* info, void*) {
    // Only this process's own requests carry a control's address.
    if (info->si_code != SI_QUEUE || info->si_pid != ::getpid() || !info->si_value.sival_ptr) return;
    const int saved = errno;
    static_cast<ThreadControl*>(info->si_value.sival_ptr)->OnSignal();
    errno = saved;
}

void InstallHandler() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnControlSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(ControlSignal(), &sa, nullptr) == 0;
    }();
    (void)installed;
}

bool ThreadExists(pid_t tid) { return ::syscall(SYS_tgkill, CurrentPid(), tid, 0) == 0 || errno != ESRCH; }

// An address below the whole frame of the caller, the registers it saved included.
[[gnu::noipa]] uintptr_t BelowCaller() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Under the leak checker: the ended thread's memory from `stoppedAt` (in its stack) up to the end
// of the block that holds its stack, its thread-local storage and its descriptor, is scanned from
// now on (see thread_control.h).
void KeepFramesInSight(pthread_t thread, uintptr_t stoppedAt) {
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attr;
    if (pthread_getattr_np(thread, &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(low), end = begin + size;
    if (known && stoppedAt >= begin && stoppedAt < end)
        __lsan_register_root_region(reinterpret_cast<void*>(stoppedAt), end - stoppedAt);
#else
    (void)thread;
    (void)stoppedAt;
#endif
}

// When the thread started, in clock ticks since boot (field 22 of its stat); 0 when this process
// has no thread of that id.
uint64_t StartTime(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t n;
    do n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // The name in parentheses may hold blanks: the fields are counted from its end, where the
    // state is field 3.
    const char* p = std::strrchr(text, ')');
    if (!p) return 0;
    ++p;
    for (int field = 3; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
    return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

// The process's own nice value, the one the priorities are relative to.
int BaseNice() {
    static const int base = [] {
        errno = 0;
        int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentPid()));
        return errno == 0 ? nice : 0;
    }();
    return base;
}

// Nice offsets of the seven priorities.
struct Level {
    int priority;
    int niceOffset;
};
constexpr Level kLevels[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};

int NiceFor(int priority) {
    for (const auto& l : kLevels)
        if (l.priority == priority) return std::clamp(BaseNice() + l.niceOffset, -20, 19);
    return INT_MIN;
}

// The level whose nice value is nearest (the lower level on a tie).
int LevelOfNice(int nice) {
    int best = 0, distance = INT_MAX;
    for (const auto& l : kLevels) {
        int d = std::abs(std::clamp(BaseNice() + l.niceOffset, -20, 19) - nice);
        if (d < distance) {
            distance = d;
            best = l.priority;
        }
    }
    return best;
}

}  // namespace

ThreadControl::ThreadControl(pid_t tid, uint64_t startTime) : tid_(tid), startTime_(startTime), priority_(kUnset) {
    InstallHandler();
}

bool ThreadControl::Send() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = ControlSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    info.si_value.sival_ptr = this;
    return ::syscall(SYS_rt_tgsigqueueinfo, CurrentPid(), tid_, ControlSignal(), &info) == 0;
}

void ThreadControl::OnSignal() {
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != tid_) return;
    if (terminate_.load()) EndFromSignal();
    if (count_.load() == 0) return;
    parked_.store(1);
    FutexWake(&parked_);
    for (;;) {
        // Read before the checks, so that a change made after them ends the sleep at once.
        const uint32_t seen = wake_.load();
        if (terminate_.load()) EndFromSignal();
        if (count_.load() == 0) break;
        FutexWait(&wake_, seen, -1);
    }
    parked_.store(0);
}

void ThreadControl::EndCallingThread(void (*lastly)(void*), void* arg) {
    // The callers' values kept in registers go onto this frame, which the thread leaves in place.
    __builtin_unwind_init();
    KeepFramesInSight(pthread_self(), BelowCaller());
    if (lastly) lastly(arg);
    Exit();
}

void ThreadControl::EndFromSignal() {
    // The interrupted registers sit in the signal's frame, above this one. Nothing here may wait
    // on a lock, since the thread may hold any: the thread that ends it keeps the frames in sight.
    thread_.store(pthread_self());
    stoppedAt_.store(BelowCaller());
    Exit();
}

void ThreadControl::Exit() {
    ended_.store(1);
    FutexWake(&ended_);
    // The kernel thread ends here; the kernel releases its robust mutexes as abandoned.
    for (;;) ::syscall(SYS_exit, 0);
}

bool ThreadControl::Alive() const {
    if (ended_.load()) return false;
    if (startTime_ == 0) return !leaving_.load();
    return StartTime(tid_) == startTime_;
}

DWORD ThreadControl::Suspend() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!Alive()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    const uint32_t previous = count_.load();
    if (previous >= kMaximumSuspendCount) {
        ::SetLastError(ERROR_SIGNAL_REFUSED);
        return static_cast<DWORD>(-1);
    }
    count_.store(previous + 1);
    if (previous > 0) return previous;
    if (tid_ == CurrentTid()) {
        // The handler runs before the signal call returns, and parks until someone resumes us.
        guard.unlock();
        Send();
        return previous;
    }
    if (!Send()) {
        count_.store(0);
        ::SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
        return static_cast<DWORD>(-1);
    }
    // Windows holds the thread asynchronously too; waiting here makes "suspended" mean parked
    // for the caller. A thread that blocks the signal longer is held once it lets it in.
    for (int waited = 0; parked_.load() == 0 && waited < kParkWaitMs && Alive(); waited += 10)
        FutexWait(&parked_, 0, 10);
    return previous;
}

DWORD ThreadControl::Resume() {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t previous = count_.load();
    if (previous == 0) return 0;
    count_.store(previous - 1);
    if (previous == 1) {
        wake_.fetch_add(1);
        FutexWake(&wake_);
    }
    return previous;
}

ThreadControl::Ending ThreadControl::Terminate() {
    if (tid_ == CurrentTid()) EndCallingThread();
    std::lock_guard<std::mutex> guard(lock_);
    if (!Alive()) return ended_.load() ? Ending::ByUs : Ending::ByItself;
    terminate_.store(1);
    // A parked thread ends from its parking loop (the signal is blocked while it is there).
    wake_.fetch_add(1);
    FutexWake(&wake_);
    if (!parked_.load() && !Send()) return ThreadExists(tid_) ? Ending::NotReached : Ending::ByItself;
    for (int waited = 0; !ended_.load() && waited < kEndWaitMs; waited += 10) {
        if (leaving_.load()) return Ending::ByItself;
        if (startTime_ != 0 && StartTime(tid_) != startTime_) return Ending::ByItself;
        FutexWait(&ended_, 0, 10);
    }
    if (!ended_.load()) {
        terminate_.store(0);
        return Ending::NotReached;
    }
    // The flag is set just before the exit call: wait for the kernel thread itself to go (on a busy
    // machine that may take a while), since the caller tells the thread's end from here on.
    for (int i = 0; i < kEndWaitMs * 10 && ThreadExists(tid_); ++i) ::usleep(100);
    if (const uintptr_t stoppedAt = stoppedAt_.load()) KeepFramesInSight(thread_.load(), stoppedAt);
    return Ending::ByUs;
}

void ThreadControl::Leave() {
    leaving_.store(1);
    FutexWake(&parked_);
    // A request already on its way finds nothing to do (the handler checks the counts), and none
    // can reach the thread from here on.
    sigset_t control;
    sigemptyset(&control);
    sigaddset(&control, ControlSignal());
    pthread_sigmask(SIG_BLOCK, &control, nullptr);
    std::lock_guard<std::mutex> guard(lock_);
}

BOOL ThreadControl::SetPriority(int priority) {
    const int nice = NiceFor(priority);
    if (nice == INT_MIN) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A refused raise (EACCES, EPERM) keeps the nice value; a thread that has ended keeps its
    // recorded priority as Windows keeps it.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), nice);
    priority_.store(priority);
    return TRUE;
}

int ThreadControl::Priority() const {
    const int recorded = priority_.load();
    if (recorded != kUnset) return recorded;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
    return errno == 0 ? LevelOfNice(nice) : THREAD_PRIORITY_NORMAL;
}

std::shared_ptr<ThreadControl> NewStartedThreadControl(pid_t tid) {
    auto control = std::make_shared<ThreadControl>(tid, 0);
    // A new thread is normal whatever its creator's level (Linux lets it inherit the creator's
    // nice value, which is the calling thread's own); where the raise back is refused, it keeps
    // that value.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice != BaseNice()) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), BaseNice());
    control->priority_.store(THREAD_PRIORITY_NORMAL);
    return control;
}

std::shared_ptr<ThreadControl> OtherThreadControl(pid_t tid) {
    static std::mutex lock;
    static auto* known = new std::map<pid_t, std::shared_ptr<ThreadControl>>;
    const uint64_t started = tid > 0 ? StartTime(tid) : 0;
    if (started == 0) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    auto it = known->find(tid);
    if (it != known->end() && it->second->startTime_ == started) return it->second;
    if (known->size() >= 256)
        for (auto i = known->begin(); i != known->end();) i = i->second->Alive() ? std::next(i) : known->erase(i);
    auto control = std::make_shared<ThreadControl>(tid, started);
    (*known)[tid] = control;
    return control;
}

}  // namespace w32::kern
