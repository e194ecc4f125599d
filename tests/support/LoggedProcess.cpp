/*
 * Runs a program with its output going to a log file, which tests can read or poll while it runs.
 * Wait collects the exit code, and a process not yet collected is killed when the object goes.
 */
#include "tests/support/LoggedProcess.h"
#include "tests/support/Spawn.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace TestSupport {

namespace {

constexpr auto PollStep = std::chrono::milliseconds(20);

}  // namespace

std::string ReadFile(const std::filesystem::path& path)
{
    // A file that cannot be opened yields an empty string, so WaitForLog simply polls on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

LoggedProcess::LoggedProcess(std::vector<std::string> arguments, const std::filesystem::path& log,
                             const std::vector<std::string>& environment)
    : m_log(log)
{
    const std::vector<std::string> settings = EnvironmentWith(environment);
    // With no settings given, the null pointer lets the child inherit the environment as it is.
    m_pid = SpawnWithLog(std::move(arguments), log.string(), false, environment.empty() ? nullptr : &settings);
}

LoggedProcess::~LoggedProcess()
{
    EndProcess(m_pid, std::chrono::milliseconds(0));
}

std::string LoggedProcess::Log() const
{
    return ReadFile(m_log);
}

bool LoggedProcess::WaitForLog(const std::string& text, std::chrono::steady_clock::duration wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The whole log is read afresh each time, so a text written in two pieces is still found; it
    // is looked for at least once, even with a wait of zero.
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(PollStep);
    }
    return true;
}

int LoggedProcess::Wait(std::chrono::steady_clock::duration wait)
{
    // Already collected: the stored code is returned, as the process cannot be waited for twice.
    if (m_pid <= 0)
        return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // A process ended by a signal has no exit code and counts as -1, as does one killed
            // below for running past the wait.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_exitCode;
        }
        std::this_thread::sleep_for(PollStep);
    }
    EndProcess(m_pid, std::chrono::milliseconds(0));
    m_pid = -1;
    return -1;
}

}  // namespace TestSupport
