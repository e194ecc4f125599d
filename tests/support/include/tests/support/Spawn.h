// Starting and ending the helper programs of a test (ippeveprinter, avahi-publish, QMXPrint,
// ipptool, ...). A spawned program dies with the test process, so that a test that crashes
// leaves nothing running.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

// Starts arguments[0] (looked up on PATH) with in, out and err as its standard input, output
// and error and no other descriptor of the test's. environment: the program's whole
// environment as "NAME=value", or null for the test's own. Throws when the fork fails.
pid_t Spawn(std::vector<std::string> arguments, int in, int out, int err,
            const std::vector<std::string>* environment = nullptr);

// The same with standard input on /dev/null and standard output and error into the log file
// (emptied first, or appended to). Throws when the log cannot be opened or the fork fails.
pid_t SpawnWithLog(std::vector<std::string> arguments, const std::string& log, bool append,
                   const std::vector<std::string>* environment = nullptr);

// The test's environment with the given "NAME=value" settings put in (replacing those of the
// same names).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);

// Ends the process and reaps it: SIGTERM, then SIGKILL once wait has passed (at once for a
// zero wait).
void EndProcess(pid_t pid, std::chrono::milliseconds wait);

}  // namespace TestSupport
