// net: starts and stops the spooler service, which here is the spooler host w32spoold of the
// machine root: "net start spooler" and "net stop spooler [/yes]". The host that serves the machine
// root is the one that holds its host lock, whoever started it. The host this command starts has
// its process id recorded in "<root>/spool/w32spoold.pid", for administrators, and its output in
// "<root>/spool/w32spoold.log" (both its owner's alone, as the spool folder is).
#include "win32.h"
#include "w32spoolhost.h"
#include "platform/utf/Utf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    if (n == 0 || n >= 4096) return {};
    return w32utf::Utf16ToUtf8(std::u16string_view(buffer, n));
}

std::string SpoolFolder(const std::string& system) { return system.substr(0, system.rfind('/')) + "/spool"; }

// The process when it is a living w32spoold; 0 otherwise. Whether it lives is the spooler's own
// answer, the one it gives of the host that holds the machine root's lock.
pid_t LivingHost(long pid) {
    if (pid <= 0 || pid > INT32_MAX || !W32SpoolProcessRunning(static_cast<DWORD>(pid))) return 0;
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return 0;
    const std::string path(exe, static_cast<size_t>(n));
    if (path.size() < 9 || path.compare(path.size() - 9, 9, "w32spoold") != 0) return 0;
    return static_cast<pid_t>(pid);
}

// The host that serves this machine root: the process that holds its host lock, while it is a
// living w32spoold; 0 when there is none. The pid file does not tell: it may have been left by
// anyone who could once write the spool folder, and the id it records may since name another
// process, another machine root's host among them.
pid_t RunningHost() {
    const DWORD holder = W32SpoolHostHolder();
    return holder && holder != static_cast<DWORD>(-1) ? LivingHost(static_cast<long>(holder)) : 0;
}

// The spool folder's own files are kept the library's way: whatever stands at a name, which
// another user may have left while the folder was open to her, is put aside (a folder, with what
// it holds, beside it; anything else unlinked), never followed, opened or waited on, and a file is
// made afresh, readable by its owner only.
bool PutAside(const std::string& path) { return W32PutAsideW(w32utf::Utf8ToUtf16(path).c_str()); }

int FreshFile(const std::string& path) { return W32CreateFreshFileW(w32utf::Utf8ToUtf16(path).c_str()); }

// Records the host's id: written whole under a fresh name, then put in place of whatever stands at
// the pid file's name (a folder is put aside first, as a rename cannot replace it).
bool WritePidFile(const std::string& pidFile, pid_t host) {
    const std::string fresh = pidFile + ".new";
    const int fd = FreshFile(fresh);
    if (fd < 0) return false;
    const std::string text = std::to_string(host) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    struct stat sb {};
    const bool clear = ::lstat(pidFile.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || PutAside(pidFile);
    if (!written || !clear || ::rename(fresh.c_str(), pidFile.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Reads exactly `size` bytes, or fewer when the other end closes first; the count read.
size_t ReadFully(int fd, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int Start(const std::string& system) {
    const std::string spool = SpoolFolder(system);
    ::mkdir(spool.c_str(), 0700);
    const std::string pidFile = spool + "/w32spoold.pid";
    const std::string log = spool + "/w32spoold.log";
    if (RunningHost()) {
        std::fprintf(stderr, "net: the spooler has already been started\n");
        return 2;
    }
    // Root runs it: judged as every program root starts, and run by the descriptor of the file
    // that was judged. A refusal has said why on standard error.
    const std::string program = system + "/w32spoold";
    const int image = W32OpenJudgedProgramW(w32utf::Utf8ToUtf16(program).c_str());
    if (image < 0) {
        if (GetLastError() != ERROR_ACCESS_DENIED)
            std::fprintf(stderr, "net: the spooler host %s cannot be run\n", program.c_str());
        return 2;
    }
    const int out = FreshFile(log);
    if (out < 0) {
        ::close(image);
        std::fprintf(stderr, "net: the spooler's log %s cannot be written\n", log.c_str());
        return 2;
    }
    // The host outlives this command: a session of its own, its output in the log, reaped by
    // whoever inherits it. The middle process tells the host's id through the pipe, and the host
    // the cause when its program could not be run; a successful exec closes the pipe.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(image);
        ::close(out);
        std::fprintf(stderr, "net: the spooler host cannot be started\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t host = ::fork();
        if (host != 0) {
            [[maybe_unused]] ssize_t n = ::write(report[1], &host, sizeof host);
            ::_exit(host > 0 ? 0 : 1);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::fexecve(image, argv, environ);
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(image);
    ::close(out);
    ::close(report[1]);
    pid_t host = 0;
    int execError = 0;
    const bool told = child > 0 && ReadFully(report[0], &host, sizeof host) == sizeof host;
    const bool failed = told && ReadFully(report[0], &execError, sizeof execError) == sizeof execError;
    ::close(report[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!told || host <= 0) {
        std::fprintf(stderr, "net: the spooler host cannot be started\n");
        return 2;
    }
    if (failed) {
        std::fprintf(stderr, "net: the spooler host %s cannot be run (%s)\n", program.c_str(),
                     std::strerror(execError));
        return 2;
    }
    if (!WritePidFile(pidFile, host))
        std::fprintf(stderr, "net: the spooler host's id cannot be recorded in %s\n", pidFile.c_str());
    // The host says how many monitors it loaded once it serves.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadAll(log).find("port monitor(s) loaded") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !W32SpoolProcessRunning(static_cast<DWORD>(host))) {
            std::fprintf(stderr, "net: the spooler host did not start (see %s)\n", log.c_str());
            return 2;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::printf("The spooler service was started successfully.\n");
    return 0;
}

int Stop(const std::string& system) {
    const std::string pidFile = SpoolFolder(system) + "/w32spoold.pid";
    // The host is held by a process descriptor, taken while its id is still the lock holder's, so
    // that the signal and the wait are for that process even once its id is free again.
    pid_t host = 0;
    int process = -1;
    for (int attempt = 0; attempt < 8 && process < 0; ++attempt) {
        host = RunningHost();
        if (!host) break;
        process = static_cast<int>(::syscall(SYS_pidfd_open, host, 0));
        if (process >= 0 && RunningHost() != host) {
            ::close(process);
            process = -1;
        }
    }
    if (process < 0) {
        std::fprintf(stderr, "net: the spooler is not started\n");
        return 2;
    }
    ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0);
    // The host waits a few seconds at most for the jobs under way; it has ended when its
    // descriptor turns readable.
    struct pollfd ended = {process, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&ended, 1, 30000);
    } while (ready < 0 && errno == EINTR);
    ::close(process);
    if (ready <= 0) {
        std::fprintf(stderr, "net: the spooler did not stop\n");
        return 2;
    }
    PutAside(pidFile);
    std::printf("The spooler service was stopped successfully.\n");
    return 0;
}

std::string Lower(const char* text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? Lower(argv[1]) : "";
    const std::string service = argc > 2 ? Lower(argv[2]) : "";
    const bool yes = argc > 3 && Lower(argv[3]) == "/yes";
    const bool usable = service == "spooler" && ((verb == "start" && argc == 3) || (verb == "stop" && (argc == 3 || (argc == 4 && yes))));
    if (!usable) {
        std::fprintf(stderr, "net: only \"net start spooler\" and \"net stop spooler [/yes]\" are offered here\n");
        return 1;
    }
    const std::string system = SystemFolder();
    if (system.empty()) {
        std::fprintf(stderr, "net: the system folder cannot be made\n");
        return 2;
    }
    return verb == "start" ? Start(system) : Stop(system);
}
