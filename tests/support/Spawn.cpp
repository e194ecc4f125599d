/*
 * Starts child processes for tests and ends them again. Spawn forks and executes a program on the
 * three descriptors given, and asks the kernel to kill it when its parent dies. SpawnWithLog adds
 * a log file for its output, and EnvironmentWith prepares the settings either can pass on. The
 * caller owns the returned pid and must reap it, for which EndProcess serves.
 */
#include "tests/support/Spawn.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr auto PollStep = std::chrono::milliseconds(20);

// The pointers lead into the strings of texts, which must stay alive and unchanged while they are
// used. The closing null is what exec needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t Spawn(std::vector<std::string> arguments, int in, int out, int err,
            const std::vector<std::string>* environment)
{
    // Everything the child needs is made before the fork: from there on it may only make
    // async-signal-safe calls.
    std::vector<std::string> settings = environment ? *environment : std::vector<std::string>();
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(settings);
    // Taken before the fork, for the child to compare with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid shows this, and the child ends itself.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close_range(3, ~0u, 0);
        if (environment)
            ::execvpe(argv[0], argv.data(), envp.data());
        else
            ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // A program that cannot be executed is no error here: the child then exits with 127, which the
    // caller sees on waiting.
    return pid;
}

pid_t SpawnWithLog(std::vector<std::string> arguments, const std::string& log, bool append,
                   const std::vector<std::string>* environment)
{
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    std::exception_ptr failure;
    if (out < 0 || null < 0) {
        // Failures are held back rather than thrown, so that whichever descriptors were opened are
        // closed first.
        failure = std::make_exception_ptr(std::runtime_error("cannot open the log " + log));
    } else {
        try {
            // Output and errors share one descriptor and so one file position, which keeps them in
            // the order written.
            pid = Spawn(std::move(arguments), null, out, out, environment);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (out >= 0)
        ::close(out);
    if (null >= 0)
        ::close(null);
    if (failure)
        std::rethrow_exception(failure);
    return pid;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // The name keeps its "=", so that a setting "TMPDIR=/b" replaces "TMPDIR=/a" but leaves
        // "TMP=/a" alone.
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& setting : settings)
            replaced = replaced || setting.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

void EndProcess(pid_t pid, std::chrono::milliseconds wait)
{
    // kill takes 0 and negative numbers for process groups, so these must not get through.
    if (pid <= 0)
        return;
    // With a wait of zero the process gets no SIGTERM and is killed at once.
    if (wait.count() > 0) {
        ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            // The process is reaped here, so its number must not be signalled after this.
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(PollStep);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace TestSupport
