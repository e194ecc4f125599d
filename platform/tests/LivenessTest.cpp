// Whether a process still runs has one answer in the substitute, whoever asks: the reader of
// process liveness itself, the spooler about an application it follows and about a host that
// holds its lock, and the service command (net) about a host it started.
#include "liveness.h"
#include "spool_host.h"
#include "w32spoolhost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The answers to "does the process that started at `start` still run".
struct Answers {
    bool alive;     // the liveness reader
    bool followed;  // an application the spooler follows
    bool hostRuns;  // a host holding the spooler's lock, not ending
    bool service;   // the service command's host
};

Answers Ask(pid_t pid, uint64_t start) {
    w32::spool::FollowedJob job;
    job.pid = pid;
    job.started = start;
    return {w32::kern::ProcessAlive(pid, start), w32::spool::StillRunning(job),
            !w32::spool::HostEnding(static_cast<DWORD>(pid)), W32SpoolProcessRunning(static_cast<DWORD>(pid)) != FALSE};
}

// A child that waits until `go` is closed, then ends; -1 on failure.
pid_t Start(int go[2]) {
    if (::pipe2(go, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        char c;
        [[maybe_unused]] ssize_t n = ::read(go[0], &c, 1);
        ::_exit(0);
    }
    ::close(go[0]);
    return pid;
}

// The answers as another user sees them, to whom /proc shows none of root's processes (a private
// /proc mounted with hidepid=2); false when that view cannot be made here.
bool AskHidden(pid_t pid, uint64_t start, Answers* answers) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const pid_t observer = ::fork();
    if (observer == 0) {
        ::close(report[0]);
        char out[5] = {0, 0, 0, 0, 0};
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") == 0 &&
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::access(stat.c_str(), F_OK) != 0) {
            const Answers seen = Ask(pid, start);
            out[0] = 1;
            out[1] = seen.alive;
            out[2] = seen.followed;
            out[3] = seen.hostRuns;
            out[4] = seen.service;
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], out, sizeof out);
        ::_exit(0);
    }
    ::close(report[1]);
    char in[5] = {};
    const bool read = observer > 0 && ::read(report[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
    ::close(report[0]);
    if (observer > 0) ::waitpid(observer, nullptr, 0);
    if (!read || !in[0]) return false;
    *answers = {in[1] != 0, in[2] != 0, in[3] != 0, in[4] != 0};
    return true;
}

}  // namespace

TEST(Liveness, EveryoneWhoAsksWhetherAProcessRunsGetsOneAnswer) {
    enum Kind { kRunning, kEndedNotReaped, kReaped, kIdTakenByAnother, kHiddenFromTheAsker };
    const struct {
        Kind kind;
        const char* what;
        bool runs;
    } cases[] = {
        {kRunning, "running", true},
        {kEndedNotReaped, "ended, not reaped yet", false},
        {kReaped, "ended and reaped", false},
        {kIdTakenByAnother, "another process with its id", false},
        {kHiddenFromTheAsker, "running, hidden from the asker's /proc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The subject ends and is reaped when the row ends, however it ends.
        struct Subject {
            int go[2] = {-1, -1};
            pid_t pid = Start(go);
            bool reaped = false;
            ~Subject() {
                if (go[1] >= 0) ::close(go[1]);
                if (pid > 0 && !reaped) ::waitpid(pid, nullptr, 0);
            }
        } subject;
        const pid_t pid = subject.pid;
        ASSERT_GT(pid, 0);
        uint64_t start = 0;
        ASSERT_TRUE(w32::kern::StartTime(pid, 0, &start));
        const bool ends = c.kind == kEndedNotReaped || c.kind == kReaped;
        if (ends) {
            ::close(subject.go[1]);
            subject.go[1] = -1;
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, c.kind == kReaped ? WEXITED : WEXITED | WNOWAIT),
                      0);
            subject.reaped = c.kind == kReaped;
        }
        Answers seen{};
        bool asked = true;
        if (c.kind == kHiddenFromTheAsker) {
            asked = AskHidden(pid, start, &seen);
            if (!asked) std::printf("[ note ] no private /proc for another user here: the hidden row is left out\n");
        } else {
            seen = Ask(pid, c.kind == kIdTakenByAnother ? start + 1 : start);
        }
        if (asked) {
            EXPECT_EQ(seen.alive, c.runs);
            EXPECT_EQ(seen.followed, c.runs) << "the spooler's answer about an application it follows";
            // These know a process by its id alone.
            if (c.kind != kIdTakenByAnother) {
                EXPECT_EQ(seen.hostRuns, c.runs) << "the spooler's answer about the host that holds its lock";
                EXPECT_EQ(seen.service, c.runs) << "the service command's answer about its host";
            }
        }
        // The start the spooler records of an application it is handed: read only while it runs.
        uint64_t running = 0;
        EXPECT_EQ(w32::kern::RunningStart(pid, &running), !ends);
        if (!ends) {
            EXPECT_EQ(running, start);
        }
    }
}

// A lock's holder is known by its thread id and the low half of its thread's start time: it has
// ended once no task has the id, once the task that has it ended (reaped or not), or once a
// thread of another start has it. A start that could not be read (0) leaves the id alone to tell.
TEST(Liveness, AThreadHasEndedWithItsTaskOrWhenAnotherThreadHasItsId) {
    using w32::kern::ThreadEnded;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread other([&] {
        tid = ::gettid();
        while (!done) ::usleep(1000);
    });
    while (!tid) ::usleep(1000);
    uint64_t start = 0;
    const bool known = w32::kern::StartTime(::getpid(), tid, &start);
    done = true;
    if (!known) other.join();
    ASSERT_TRUE(known);
    const uint32_t stamp = static_cast<uint32_t>(start);
    EXPECT_FALSE(ThreadEnded(tid, stamp)) << "running";
    EXPECT_FALSE(ThreadEnded(tid, 0)) << "running, its start unknown";
    EXPECT_TRUE(ThreadEnded(tid, stamp + 1)) << "another thread with its id";
    other.join();
    // The joined thread's task goes a moment after the join returns.
    bool ended = false;
    for (int i = 0; i < 5000 && !(ended = ThreadEnded(tid, stamp)); ++i) ::usleep(1000);
    EXPECT_TRUE(ended) << "ended";

    int go[2];
    const pid_t child = Start(go);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(w32::kern::StartTime(child, child, &start));
    ::close(go[1]);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(ThreadEnded(child, static_cast<uint32_t>(start))) << "ended, not reaped yet";
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(ThreadEnded(child, static_cast<uint32_t>(start))) << "ended and reaped";

    EXPECT_TRUE(ThreadEnded(0, 0)) << "no thread's id";
    EXPECT_TRUE(ThreadEnded(w32::kern::kMaxProcessId + 1, 0)) << "an id out of range";
}
