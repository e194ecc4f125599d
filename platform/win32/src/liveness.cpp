#include "liveness.h"

#include "shm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32::kern {

namespace {

// What a stat file tells: field 3, the state; field 9, the flags; field 22, the start time. The
// command name (field 2) may hold spaces and parentheses, so the fields count from its last ')'.
struct Stat {
    char state = 0;
    uint64_t flags = 0;
    uint64_t start = 0;
    // Ended, waiting only to be reaped or being reaped.
    bool Ended() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

bool ReadText(const char* path, char* buf, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do n = ::read(fd, buf, size - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    return true;
}

bool ReadStat(const char* path, Stat* stat) {
    char buf[1024];
    if (!ReadText(path, buf, sizeof buf)) return false;
    const char* p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ' || !p[2]) return false;
    Stat parsed;
    parsed.state = p[2];
    int field = 2;
    for (; *p && field < 22; ++p) {
        if (*p != ' ') continue;
        if (++field == 9) parsed.flags = std::strtoull(p + 1, nullptr, 10);
    }
    if (field != 22 || *p < '0' || *p > '9') return false;
    char* end = nullptr;
    errno = 0;
    parsed.start = std::strtoull(p, &end, 10);
    if (errno != 0 || end == p) return false;
    *stat = parsed;
    return true;
}

void StatPath(pid_t pid, pid_t tid, char (&path)[64]) {
    if (tid)
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(pid), static_cast<int>(tid));
    else
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
}

// The process's start, kept with the process id it belongs to: a forked child finds another id
// there and reads its own. Either thread that reads it first stores the same values.
std::atomic<pid_t> g_startPid{0};
std::atomic<uint64_t> g_start{0};

thread_local pid_t t_startTid = 0;
thread_local uint64_t t_threadStart = 0;

bool Exists(int32_t pid, int32_t tid) {
    const long rc = tid ? ::syscall(SYS_tgkill, pid, tid, 0) : ::kill(pid, 0);
    // EPERM: it exists, as another user's.
    return rc == 0 || errno != ESRCH;
}

}  // namespace

bool StartTime(pid_t pid, pid_t tid, uint64_t* start) {
    char path[64];
    StatPath(pid, tid, path);
    Stat stat;
    if (!ReadStat(path, &stat)) return false;
    *start = stat.start;
    return true;
}

uint64_t OwnStart() {
    const pid_t pid = CurrentPid();
    if (g_startPid.load(std::memory_order_acquire) == pid) return g_start.load(std::memory_order_relaxed);
    uint64_t start = 0;
    if (!StartTime(pid, 0, &start)) return 0;  // asked again next time
    g_start.store(start, std::memory_order_relaxed);
    g_startPid.store(pid, std::memory_order_release);
    return start;
}

uint64_t OwnThreadStart() {
    const pid_t tid = CurrentTid();
    if (t_startTid != tid) {
        uint64_t start = 0;
        if (!StartTime(CurrentPid(), tid, &start)) return 0;
        t_threadStart = start;
        t_startTid = tid;
    }
    return t_threadStart;
}

namespace {

// Whether the process (tid 0) or thread that started at `start` (0: unknown) still runs. One that
// ended but was not reaped yet has ended.
bool Runs(int32_t pid, int32_t tid, uint64_t start) {
    if (!Exists(pid, tid)) return false;
    char path[64];
    StatPath(pid, tid, path);
    Stat stat;
    // Unreadable: the id in use is all there is to go by.
    if (!ReadStat(path, &stat)) return true;
    if (stat.Ended()) return false;
    // Unknown when it was recorded: likewise.
    return start == 0 || stat.start == start;
}

}  // namespace

bool ProcessAlive(int32_t pid, uint64_t start) {
    if (pid <= 0 || pid > kMaxProcessId) return false;
    return Runs(pid, 0, start);
}

bool RunningStart(int32_t pid, uint64_t* start) {
    if (pid <= 0 || pid > kMaxProcessId) return false;
    char path[64];
    StatPath(pid, 0, path);
    Stat stat;
    if (!ReadStat(path, &stat) || stat.Ended()) return false;
    *start = stat.start;
    return true;
}

bool ProcessEnding(int32_t pid) {
    if (pid <= 0 || pid > kMaxProcessId) return true;
    if (!Exists(pid, 0)) return true;
    char path[64];
    StatPath(pid, 0, path);
    Stat stat;
    // Unreadable: an id in use is a process that may run.
    if (!ReadStat(path, &stat)) return false;
    // Its first thread already ending (the process exits).
    constexpr uint64_t kExiting = 0x4;
    if (stat.Ended() || (stat.flags & kExiting)) return true;
    // A SIGKILL on its way, to the process or to its first thread.
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    char status[4096];
    if (!ReadText(path, status, sizeof status)) return false;
    constexpr uint64_t kKill = 1ull << (SIGKILL - 1);
    for (const char* line = status; line; line = std::strchr(line, '\n')) {
        if (*line == '\n') ++line;
        const bool pending = std::strncmp(line, "ShdPnd:", 7) == 0 || std::strncmp(line, "SigPnd:", 7) == 0;
        if (pending && (std::strtoull(line + 7, nullptr, 16) & kKill)) return true;
    }
    return false;
}

bool ThreadAlive(int32_t pid, uint64_t start, int32_t tid, uint64_t threadStart) {
    if (tid <= 0 || tid > kMaxProcessId) return false;
    if (pid == CurrentPid()) {
        // This process: the one recorded, unless a process that had its id before recorded it.
        const uint64_t own = OwnStart();
        if (start != 0 && own != 0 && start != own) return false;
    } else if (!ProcessAlive(pid, start)) {
        return false;
    }
    return Runs(pid, tid, threadStart);
}

bool ThreadEnded(int32_t tid, uint32_t stamp) {
    if (tid <= 0 || tid > kMaxProcessId) return true;
    // Any thread's id names its process to kill(), which tells whether a task has that id at all.
    if (::kill(tid, 0) != 0 && errno == ESRCH) return true;
    char path[64];
    StatPath(tid, tid, path);
    Stat stat;
    // Unreadable: the id in use is all there is to go by.
    if (!ReadStat(path, &stat)) return false;
    if (stat.Ended()) return true;
    return stamp != 0 && static_cast<uint32_t>(stat.start) != stamp;
}

}  // namespace w32::kern
