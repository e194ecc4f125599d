#pragma once

#include <exception>
#include <string>

namespace Poco {
class Logger;
}

// The edge of a QMXPrint run: the one place where the cause of a failure becomes the line the
// user reads and the exit code the run leaves. Below it a failure keeps its cause (the caught
// exception, or its words) and answers nothing but that it failed.

// The kinds of failure and the exit codes they leave.
enum class RunFailure {
    kUsage,          // the command line was refused: EX_USAGE (64)
    kMode,           // a mode met an exception: EX_SOFTWARE (70), as the print mode's other failures
    kConfiguration,  // the application could not set itself up: EX_CONFIG (78)
};

// The words of a caught exception, for the user: an IPP client error as "<operation>: <what it
// means>", a status the printer answered in plain words with the printer's own "status-message"
// when it gave one, a failure on the way (refused connection, time-out, certificate pin
// mismatch, HTTP status...) in plain words with the words met; a POCO exception's display text,
// a standard exception's what(), "unknown exception" for anything else. Text from the printer is
// escaped (ConsoleText.h).
std::string DescribeCause(const std::exception_ptr& error);

// Logs "<what> failed: <cause>" as an error and answers the exit code of the failure.
int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what, const std::string& cause);
int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what,
                  const std::exception_ptr& error);
