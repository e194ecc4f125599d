// A helper program of a test (QMXPrint, ipptool, ...) whose standard output and error go to
// one log file and whose standard input is /dev/null. It dies with the test process; the
// destructor kills what is still running.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

class LoggedProcess {
public:
    // environment: "NAME=value" settings added to (or replacing those of) the test's own.
    LoggedProcess(std::vector<std::string> arguments, const std::filesystem::path& log,
                  const std::vector<std::string>& environment = {});
    ~LoggedProcess();
    LoggedProcess(const LoggedProcess&) = delete;
    LoggedProcess& operator=(const LoggedProcess&) = delete;

    std::string Log() const;
    // Polls the log until it holds the text or the time is up.
    bool WaitForLog(const std::string& text, std::chrono::steady_clock::duration wait) const;
    // The exit code; -1 when the process had to be killed or did not exit by itself.
    int Wait(std::chrono::steady_clock::duration wait);

private:
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_exitCode = -1;
};

}  // namespace TestSupport
