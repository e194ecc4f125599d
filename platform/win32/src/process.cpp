// Processes: CreateProcessW over fork and an exec of the judged file, handles over pidfds, exit codes, and the
// reaping of every child this process started.
#include "processthreadsapi.h"

#include "process.h"
#include "object_folder.h"
#include "command_line.h"
#include "exit_code.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace w32::kern;

constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);  // P_PIDFD

bool Ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Reaps children whose handles were all closed before they ended. A child it holds can be taken
// back (OpenProcess by its id), so that its exit code is not lost to the reaper.
class Reaper {
public:
    static void Adopt(pid_t pid, int pidfd) { Instance().Add(pid, pidfd); }

    // The descriptor of the held child `pid`, which the caller now owns; -1 when none is held.
    static int Reclaim(pid_t pid) { return Instance().Take(pid); }

private:
    struct Held {
        pid_t pid;
        int pidfd;
    };

    static Reaper& Instance() {
        static Reaper* reaper = new Reaper;  // lives as long as the process
        return *reaper;
    }

    void Add(pid_t pid, int pidfd) {
        std::lock_guard<std::mutex> guard(lock_);
        if (wake_[0] < 0) {
            if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
                wake_[0] = wake_[1] = -1;
                ::close(pidfd);
                return;
            }
            std::thread([this] { Run(); }).detach();
        }
        held_.push_back(Held{pid, pidfd});
        Wake();
    }

    int Take(pid_t pid) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find_if(held_.begin(), held_.end(), [pid](const Held& h) { return h.pid == pid; });
        if (it == held_.end()) return -1;
        const int fd = it->pidfd;
        held_.erase(it);
        Wake();
        return fd;
    }

    void Wake() {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> polled;
            {
                std::lock_guard<std::mutex> guard(lock_);
                polled.push_back(pollfd{wake_[0], POLLIN, 0});
                for (const Held& h : held_) polled.push_back(pollfd{h.pidfd, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            std::lock_guard<std::mutex> guard(lock_);
            for (size_t i = 1; i < polled.size(); ++i) {
                if (!polled[i].revents) continue;
                // A child taken back while the poll ran is no longer ours to reap.
                auto it = std::find_if(held_.begin(), held_.end(),
                                       [fd = polled[i].fd](const Held& h) { return h.pidfd == fd; });
                if (it == held_.end()) continue;
                siginfo_t si{};
                int rc = ::waitid(kByPidfd, static_cast<id_t>(it->pidfd), &si, WEXITED | WNOHANG);
                if ((rc == 0 && si.si_pid != 0) || (rc < 0 && errno == ECHILD)) {
                    ::close(it->pidfd);
                    held_.erase(it);
                }
            }
        }
    }

    std::mutex lock_;
    std::vector<Held> held_;
    int wake_[2] = {-1, -1};
};

// The exit code of a process ended by a signal: the fault signals as the exception codes a
// Windows process ends with, the others 128 plus the signal number as a shell reports them.
DWORD SignalExitCode(int signal) {
    switch (signal) {
        case SIGSEGV: return 0xC0000005u;  // access violation
        case SIGBUS: return 0xC0000006u;   // in-page error
        case SIGILL: return 0xC000001Du;   // illegal instruction
        case SIGFPE: return 0xC0000094u;   // integer division by zero
        default: return 128u + static_cast<DWORD>(signal);
    }
}

// One process as this process knows it; shared by its process handle and its main thread handle.
struct ProcessRecord {
    ProcessRecord(pid_t p, int fd, bool ours) : pid(p), pidfd(fd), child(ours) {}
    ~ProcessRecord();

    // With `lock` held: reaps an ended child and keeps its exit code. A process that is not ours
    // to reap is only looked at: when it is a child started some other way (fork, posix_spawn)
    // its status is read and left for whoever started it; of any other process only an end
    // that TerminateProcess caused is known.
    void Collect() {
        if (known) return;
        siginfo_t si{};
        const int options = WEXITED | WNOHANG | (child ? 0 : WNOWAIT);
        if (::waitid(kByPidfd, static_cast<id_t>(pidfd), &si, options) == 0) {
            if (si.si_pid == 0) return;
            known = true;
            if (si.si_code == CLD_EXITED) {
                exitCode = static_cast<DWORD>(si.si_status);
                if (child) w32::TakeFullExitCode(pid, si.si_status, &exitCode);
            }
            else if (terminateAsked && si.si_status == SIGKILL) exitCode = terminateCode;
            else exitCode = SignalExitCode(si.si_status);
        } else if (errno == ECHILD) {
            child = false;  // reaped elsewhere, or not a child: the code is lost
            if (terminateAsked && Ended(pidfd)) {
                known = true;
                exitCode = terminateCode;
            }
        }
    }

    BOOL ExitCode(DWORD* code) {
        std::lock_guard<std::mutex> guard(lock);
        Collect();
        if (known) {
            *code = exitCode;
            return TRUE;
        }
        if (!Ended(pidfd)) {
            *code = STILL_ACTIVE;
            return TRUE;
        }
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }

    DWORD Resume() {
        std::lock_guard<std::mutex> guard(lock);
        if (gate < 0) return 0;
        char go = 1;
        [[maybe_unused]] ssize_t n = ::send(gate, &go, 1, MSG_NOSIGNAL);
        ::close(gate);
        gate = -1;
        return 1;
    }

    const pid_t pid;
    const int pidfd;
    std::mutex lock;
    bool child;               // ours to reap
    bool known = false;       // exit code collected
    DWORD exitCode = 0;
    bool terminateAsked = false;
    DWORD terminateCode = 0;
    int gate = -1;            // write end of the start gate of a suspended child
    std::string image;        // the program file it was started on, when this process started it
};

std::mutex g_childrenLock;
std::unordered_map<pid_t, std::weak_ptr<ProcessRecord>>& Children() {
    static auto* children = new std::unordered_map<pid_t, std::weak_ptr<ProcessRecord>>;
    return *children;
}

ProcessRecord::~ProcessRecord() {
    // Closing the gate unheard lets a suspended child end without running its program.
    if (gate >= 0) ::close(gate);
    if (child) {
        {
            std::lock_guard<std::mutex> guard(g_childrenLock);
            auto it = Children().find(pid);
            if (it != Children().end() && it->second.expired()) Children().erase(it);
        }
        Collect();
        if (child && !known) {
            Reaper::Adopt(pid, pidfd);
            return;
        }
    }
    ::close(pidfd);
}

class ProcessObject : public Waitable {
public:
    ProcessObject(std::shared_ptr<ProcessRecord> rec, DWORD access) : Waitable(access), rec_(std::move(rec)) {}
    int PollFd() const override { return rec_->pidfd; }
    ProcessRecord& record() const { return *rec_; }

private:
    std::shared_ptr<ProcessRecord> rec_;
};

// The main thread of a started process: it ends with the process.
class MainThreadObject : public ThreadHandle {
public:
    explicit MainThreadObject(std::shared_ptr<ProcessRecord> rec)
        : ThreadHandle(PROCESS_ALL_ACCESS), rec_(std::move(rec)) {}
    int PollFd() const override { return rec_->pidfd; }
    DWORD Resume() override { return rec_->Resume(); }
    BOOL ExitCode(DWORD* code) override { return rec_->ExitCode(code); }

private:
    std::shared_ptr<ProcessRecord> rec_;
};

bool EndsWithExe(const std::string& s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".exe";
}

// A program file that can be run: the name as given, or without a ".exe" that is not there. A
// name behind a folder this process may not search is hidden, not missing: the first such name
// goes to *hidden, for the judge to say which folder.
bool Runnable(const std::string& path, std::string* found, DWORD* err, std::string* hidden) {
    for (int pass = 0; pass < 2; ++pass) {
        std::string p = path;
        if (pass == 1) {
            if (!EndsWithExe(path)) break;
            p.resize(p.size() - 4);
        }
        struct stat sb {};
        if (::stat(p.c_str(), &sb) != 0) {
            if (errno == EACCES && hidden->empty()) *hidden = p;
            continue;
        }
        if (S_ISDIR(sb.st_mode) || ::access(p.c_str(), X_OK) != 0) {
            *err = ERROR_ACCESS_DENIED;
            continue;
        }
        *found = p;
        return true;
    }
    return false;
}

// The program file that `name` names, found on PATH when `search` is set. A program found nowhere,
// but behind a folder that may not be searched, is handed on by that name: the judge refuses it
// and says why, where "not found" would send its caller looking elsewhere.
bool ResolveProgram(const std::string& name, bool search, std::string* found) {
    DWORD err = ERROR_FILE_NOT_FOUND;
    std::string hidden;
    if (!name.empty()) {
        if (!search) {
            if (Runnable(name, found, &err, &hidden)) return true;
        } else {
            const char* env = std::getenv("PATH");
            std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
            size_t start = 0;
            for (;;) {
                size_t end = path.find(':', start);
                std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (Runnable((dir.empty() ? "." : dir) + "/" + name, found, &err, &hidden)) return true;
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    if (!hidden.empty()) {
        *found = hidden;
        return true;
    }
    ::SetLastError(err);
    return false;
}

std::vector<std::string> EnvironmentFrom(const void* block, bool wide) {
    std::vector<std::string> env;
    if (wide) {
        for (auto* p = static_cast<const WCHAR*>(block); *p;) {
            size_t len = w32::WLen(p);
            if (*p != u'=') env.push_back(w32::ToUtf8(std::u16string_view(p, len)));
            p += len + 1;
        }
    } else {
        for (auto* p = static_cast<const char*>(block); *p;) {
            size_t len = std::strlen(p);
            if (*p != '=') env.emplace_back(p, len);
            p += len + 1;
        }
    }
    // The machine root names the machine, not the user: a child on another root would see other
    // named objects and another registry.
    bool hasRoot = false;
    for (const auto& e : env) hasRoot = hasRoot || e.rfind("W32_ROOT=", 0) == 0;
    if (!hasRoot) env.push_back("W32_ROOT=" + w32::MachineRoot());
    return env;
}

void CloseRange(int from, int to) {
    if (from <= to) ::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0u);
}

// Closes every descriptor from 3 up but the three kept (-1: none).
void CloseAllBut(int a, int b, int c) {
    int keep[3] = {a, b, c};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2 - i; ++j)
            if (keep[j] > keep[j + 1]) {
                const int t = keep[j];
                keep[j] = keep[j + 1];
                keep[j + 1] = t;
            }
    int from = 3;
    for (int fd : keep) {
        if (fd < from) continue;
        CloseRange(from, fd - 1);
        from = fd + 1;
    }
    CloseRange(from, INT32_MAX);
}

[[noreturn]] void ExecFailed(int errFd) {
    int e = errno;
    if (errFd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(errFd, &e, sizeof e);
    }
    ::_exit(127);
}

// Runs the file that `program` holds open, never a name: no one can put another file in its place.
// A script's interpreter reads the script through /dev/fd/N; the kernel starts no script whose
// descriptor closes at the exec (ENOENT), so for one the descriptor is left open to it.
void ExecHeld(int program, char* const* argv, char* const* envp) {
    ::syscall(SYS_execveat, program, "", argv, envp, AT_EMPTY_PATH);
    if (errno == ENOENT && ::fcntl(program, F_SETFD, 0) == 0)
        ::syscall(SYS_execveat, program, "", argv, envp, AT_EMPTY_PATH);
}

// The child between fork and the exec: only async-signal-safe calls. It starts as a fresh process
// would: no blocked or ignored signals and no descriptors beyond the standard three. A detached
// child has no console: its standard three lead to the null device, so that it holds none of its
// parent's (a pipe the parent's reader waits on would not end while the child runs).
// The program run is the file that was judged, held open by `program` (close-on-exec).
// `standard`, when given, holds the descriptors the child gets as its standard three (-1: the null
// device); `newGroup` puts it into a process group of its own.
[[noreturn]] void StartChild(int program, char* const* argv, char* const* envp, const char* dir, int gateRead,
                             int gateWrite, int errFd, const RunAs* user, bool detached, const int* standard,
                             bool newGroup) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction sa;
        if (sigaction(s, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) {
            sa.sa_handler = SIG_DFL;
            sigaction(s, &sa, nullptr);
        }
    }
    if (newGroup && ::setpgid(0, 0) < 0) ExecFailed(errFd);
    if (gateWrite >= 0) ::close(gateWrite);
    // Above the standard three, which a detached child gives to the null device.
    if (program < 3) program = ::fcntl(program, F_DUPFD_CLOEXEC, 3);
    if (program < 0) ExecFailed(errFd);
    if (standard) {
        // Each is copied above the standard three first, so that putting one in place cannot close
        // another still to be placed; the copies go with the closing below.
        int moved[3];
        for (int fd = 0; fd < 3; ++fd) {
            moved[fd] = standard[fd] >= 0 ? ::fcntl(standard[fd], F_DUPFD, 3) : ::open("/dev/null", O_RDWR);
            if (moved[fd] < 0) ExecFailed(errFd);
        }
        for (int fd = 0; fd < 3; ++fd)
            if (::dup2(moved[fd], fd) < 0) ExecFailed(errFd);
        detached = false;
    }
    CloseAllBut(gateRead, errFd, program);
    if (detached) {
        // Without close-on-exec: it may itself be one of the three (a parent without them).
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ExecFailed(errFd);
        for (int fd = 0; fd < 3; ++fd)
            if (fd != null && ::dup2(null, fd) < 0) ExecFailed(errFd);
        if (null > 2) ::close(null);
    }
    if (gateRead >= 0) {
        char go = 0;
        ssize_t r;
        do {
            r = ::read(gateRead, &go, 1);
        } while (r < 0 && errno == EINTR);
        if (r != 1) ::_exit(1);
        ::close(gateRead);
    }
    if (user && (::setgroups(0, nullptr) < 0 || ::setgid(user->gid) < 0 || ::setuid(user->uid) < 0))
        ExecFailed(errFd);
    if (dir && ::chdir(dir) < 0) ExecFailed(errFd);
    ExecHeld(program, argv, envp);
    ExecFailed(errFd);
}

// The command interpreter's line "<interpreter> /C <text>" (the interpreter as the application,
// written plain or quoted, the switch in either case): the text, which the shell reads whole.
bool InterpreterText(LPCWSTR application, LPCWSTR line, std::string* text) {
    if (!application || !line || w32::ToLinuxPath(application) != W32_COMMAND_INTERPRETER) return false;
    std::u16string_view rest(line, w32::WLen(line));
    const std::u16string_view app(application, w32::WLen(application));
    if (rest.starts_with(u'"')) {
        if (!rest.substr(1).starts_with(app) || rest.substr(1 + app.size()).substr(0, 1) != u"\"") return false;
        rest.remove_prefix(app.size() + 2);
    } else {
        if (!rest.starts_with(app)) return false;
        rest.remove_prefix(app.size());
    }
    if (rest.size() < 3 || rest[0] != u' ' || rest[1] != u'/' || (rest[2] != u'C' && rest[2] != u'c')) return false;
    rest.remove_prefix(3);
    if (!rest.empty() && rest[0] != u' ') return false;
    if (!rest.empty()) rest.remove_prefix(1);
    *text = w32::ToUtf8(rest);
    return true;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> ptrs;
    for (auto& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

}  // namespace

namespace w32::kern {

BOOL SpawnProcess(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, DWORD dwCreationFlags, LPVOID lpEnvironment,
                  LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation,
                  const RunAs* user) {
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args;
    std::string shellText;
    if (InterpreterText(lpApplicationName, lpCommandLine, &shellText)) {
        args = {W32_COMMAND_INTERPRETER, "-c", shellText};
    } else if (lpCommandLine) {
        for (const auto& a : SplitCommandLine(std::u16string_view(lpCommandLine, w32::WLen(lpCommandLine))))
            args.push_back(w32::ToUtf8(a));
    }
    std::string program;
    bool search = false;
    if (lpApplicationName) {
        program = w32::ToLinuxPath(lpApplicationName);
        if (args.empty()) args.push_back(w32::ToUtf8(lpApplicationName));
    } else if (!args.empty()) {
        program = args[0];
        std::replace(program.begin(), program.end(), '\\', '/');
        search = program.find('/') == std::string::npos;
    }
    std::string path;
    if (!ResolveProgram(program, search, &path)) return FALSE;
    const std::string image = path;  // as the caller named it, for the queue's reasons
    // Whoever can change the program file, or anything on its way, runs code as this process's
    // user (or the token's): every start is judged, wherever it happens and whatever named the
    // program. The child runs the judged file itself, by the descriptor the judge opened: its name
    // is not looked up again, so what stands at it later changes nothing.
    w32::JudgedCode code;
    if (DWORD error = JudgeProgram(path, &code)) {
        ::SetLastError(error);
        return FALSE;
    }

    std::string dir;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        dir = w32::ToLinuxPath(lpCurrentDirectory);
        struct stat sb {};
        if (::stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            ::SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    std::vector<std::string> env;
    if (lpEnvironment) {
        env = EnvironmentFrom(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    } else {
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    }
    if (user) {
        // A process of another user cannot read the machine root: it is told where its objects are.
        std::string objects;
        if (ObjectsEntryFor(user->uid, user->gid, &objects)) {
            const std::string variable = std::string(kObjectsVariable) + "=";
            std::erase_if(env, [&](const std::string& e) { return e.rfind(variable, 0) == 0; });
            env.push_back(objects);
        }
    }
    // The child's GetCommandLineW answers the very line it was given.
    std::erase_if(env, [](const std::string& e) {
        return e.rfind(std::string(w32::kCommandLineVariable) + "=", 0) == 0;
    });
    env.push_back(w32::CommandLineEntry(lpApplicationName, lpCommandLine));
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    int standard[3] = {-1, -1, -1};
    const bool useStandard = (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
    if (useStandard) {
        const HANDLE given[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
        for (int i = 0; i < 3; ++i) {
            if (!given[i] || given[i] == INVALID_HANDLE_VALUE) continue;
            standard[i] = w32::DescriptorOfHandle(given[i]);
            if (standard[i] < 0) return FALSE;  // ERROR_INVALID_HANDLE is set
        }
    }

    const bool suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
    int gate[2] = {-1, -1};
    int err[2] = {-1, -1};
    // The gate is a socket pair so that opening it after the child was killed raises no SIGPIPE.
    if ((suspended && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) < 0) ||
        (!suspended && ::pipe2(err, O_CLOEXEC) < 0)) {
        w32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    pid_t pid = ::fork();
    if (pid == 0)
        StartChild(code.Descriptor(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(), gate[0], gate[1],
                   err[1], user, (dwCreationFlags & DETACHED_PROCESS) != 0, useStandard ? standard : nullptr,
                   (dwCreationFlags & CREATE_NEW_PROCESS_GROUP) != 0);
    int forkErr = errno;
    // Also from this side, so that the group stands before the caller may end it.
    if (pid > 0 && (dwCreationFlags & CREATE_NEW_PROCESS_GROUP)) ::setpgid(pid, pid);
    if (gate[0] >= 0) ::close(gate[0]);
    if (err[1] >= 0) ::close(err[1]);
    auto fail = [&](int e) {
        if (gate[1] >= 0) ::close(gate[1]);
        if (err[0] >= 0) ::close(err[0]);
        w32::SetLastErrorFromErrno(e);
        return FALSE;
    };
    if (pid < 0) return fail(forkErr);
    if (!suspended) {
        // The descriptor closes at a successful exec; otherwise the child sends its errno.
        int childErr = 0;
        ssize_t n;
        do {
            n = ::read(err[0], &childErr, sizeof childErr);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof childErr)) {
            ::waitpid(pid, nullptr, 0);
            fail(childErr);
            if (childErr == ENOEXEC) ::SetLastError(ERROR_BAD_EXE_FORMAT);
            return FALSE;
        }
        ::close(err[0]);
        err[0] = -1;
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(e);
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    auto rec = std::make_shared<ProcessRecord>(pid, pidfd, true);
    rec->gate = gate[1];
    rec->image = image;
    {
        std::lock_guard<std::mutex> guard(g_childrenLock);
        Children()[pid] = rec;
    }
    lpProcessInformation->hProcess = w32::NewHandle(std::make_shared<ProcessObject>(rec, PROCESS_ALL_ACCESS));
    lpProcessInformation->hThread = w32::NewHandle(std::make_shared<MainThreadObject>(rec));
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

bool LiveProcessId(HANDLE process, DWORD rights, pid_t* pid) {
    auto obj = w32::LookupHandleAs<ProcessObject>(process);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((obj->Access() & rights) == 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The descriptor names the process itself: while it answers, its id is still this process's.
    if (::syscall(SYS_pidfd_send_signal, obj->record().pidfd, 0, nullptr, 0) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *pid = obj->record().pid;
    return true;
}

bool StartedImage(HANDLE process, std::string* image) {
    auto obj = w32::LookupHandleAs<ProcessObject>(process);
    if (!obj || obj->record().image.empty()) return false;
    *image = obj->record().image;
    return true;
}

}  // namespace w32::kern

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    return SpawnProcess(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                        lpStartupInfo, lpProcessInformation, nullptr);
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
    pid_t pid = 0;
    if (!lpdwSize || dwFlags != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!w32::kern::LiveProcessId(hProcess, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, &pid))
        return FALSE;
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        w32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    const std::u16string path = w32::FromUtf8(std::string_view(target, static_cast<size_t>(n)));
    if (!lpExeName || *lpdwSize <= path.size()) {
        *lpdwSize = static_cast<DWORD>(path.size() + 1);
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpExeName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    *lpdwSize = static_cast<DWORD>(path.size());
    return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    pid_t pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<ProcessRecord> rec;
    {
        std::lock_guard<std::mutex> guard(g_childrenLock);
        auto it = Children().find(pid);
        if (it != Children().end()) rec = it->second.lock();
    }
    if (!rec) {
        // A child whose handles were all closed while it ran is ours again, with its exit code.
        const int held = Reaper::Reclaim(pid);
        if (held >= 0) {
            rec = std::make_shared<ProcessRecord>(pid, held, true);
            std::lock_guard<std::mutex> guard(g_childrenLock);
            Children()[pid] = rec;
        }
    }
    if (!rec) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            if (errno == ESRCH || errno == EINVAL) ::SetLastError(ERROR_INVALID_PARAMETER);
            else w32::SetLastErrorFromErrno(errno);
            return nullptr;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        rec = std::make_shared<ProcessRecord>(pid, fd, false);
    }
    return w32::NewHandle(std::make_shared<ProcessObject>(rec, dwDesiredAccess));
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto obj = w32::LookupHandleAs<ProcessObject>(hProcess);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(obj->Access() & PROCESS_TERMINATE)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ProcessRecord& rec = obj->record();
    std::lock_guard<std::mutex> guard(rec.lock);
    if (rec.known || Ended(rec.pidfd)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::syscall(SYS_pidfd_send_signal, rec.pidfd, SIGKILL, nullptr, 0) < 0) {
        w32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    rec.terminateAsked = true;
    rec.terminateCode = uExitCode;
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto obj = w32::LookupHandleAs<ProcessObject>(hProcess);
    if (!obj || !lpExitCode) {
        ::SetLastError(obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(obj->Access() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return obj->record().ExitCode(lpExitCode);
}

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

}  // extern "C"
