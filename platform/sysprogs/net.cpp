// net: starts and stops the spooler service, which here is the spooler host w32spoold of the
// machine root: "net start spooler" and "net stop spooler [/yes]". The running host's process id
// is kept in "<root>/spool/w32spoold.pid", its output in "<root>/spool/w32spoold.log" (both its
// owner's alone, as the spool folder is); a host started by other means is found by the machine
// root's host lock.
#include "win32.h"
#include "w32spoolhost.h"
#include "platform/utf/Utf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// A new file of the spool folder, readable by its owner only: whatever had the name before is
// removed, never written through or changed; a folder is moved aside beside it with what it
// holds. -1 with errno set on failure.
int NewPrivateFile(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        const std::string aside = path + ".aside-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return -1;
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The id a pid file records; 0 when it records none or is no regular file (nothing by the name is
// followed, and nothing there can keep the read waiting).
long RecordedPid(const std::string& pidFile) {
    const int fd = ::open(pidFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat sb {};
    char text[32] = {};
    const ssize_t n = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    ::close(fd);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// Records the host's id: written whole under a fresh name, then put in place.
bool WritePidFile(const std::string& pidFile, pid_t host) {
    const std::string fresh = pidFile + ".new";
    const int fd = NewPrivateFile(fresh);
    if (fd < 0) return false;
    const std::string text = std::to_string(host) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(fresh.c_str(), pidFile.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

// The host's process when it runs: the recorded id names a living w32spoold, or else the host
// that holds the machine root's host lock is one (started by other means than this command).
pid_t RunningHost(const std::string& pidFile) {
    if (const pid_t host = LivingHost(RecordedPid(pidFile))) return host;
    const DWORD holder = W32SpoolHostHolder();
    return holder && holder != static_cast<DWORD>(-1) ? LivingHost(static_cast<long>(holder)) : 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int Start(const std::string& system) {
    const std::string spool = SpoolFolder(system);
    ::mkdir(spool.c_str(), 0700);
    const std::string pidFile = spool + "/w32spoold.pid";
    const std::string log = spool + "/w32spoold.log";
    if (RunningHost(pidFile)) {
        std::fprintf(stderr, "net: the spooler has already been started\n");
        return 2;
    }
    const std::string program = system + "/w32spoold";
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "net: the spooler host %s cannot be run\n", program.c_str());
        return 2;
    }
    const int out = NewPrivateFile(log);
    if (out < 0) {
        std::fprintf(stderr, "net: the spooler's log %s cannot be written\n", log.c_str());
        return 2;
    }
    // The host outlives this command: a session of its own, its output in the log, reaped by
    // whoever inherits it. The middle process tells the host's id through the pipe.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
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
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(out);
    ::close(report[1]);
    pid_t host = 0;
    const bool told = child > 0 && ::read(report[0], &host, sizeof host) == static_cast<ssize_t>(sizeof host);
    ::close(report[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!told || host <= 0) {
        std::fprintf(stderr, "net: the spooler host cannot be started\n");
        return 2;
    }
    if (!WritePidFile(pidFile, host))
        std::fprintf(stderr, "net: the spooler host's id cannot be recorded in %s\n", pidFile.c_str());
    // The host says how many monitors it loaded once it serves.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadAll(log).find("port monitor(s) loaded") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || ::kill(host, 0) != 0) {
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
    const pid_t host = RunningHost(pidFile);
    if (!host) {
        std::fprintf(stderr, "net: the spooler is not started\n");
        return 2;
    }
    ::kill(host, SIGTERM);
    // The host waits a few seconds at most for the jobs under way.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (RunningHost(pidFile)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "net: the spooler did not stop\n");
            return 2;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::unlink(pidFile.c_str());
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
