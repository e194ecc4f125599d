// GetCommandLineW. A child of CreateProcessW receives its line in the environment; the line is
// taken only while it still splits into the arguments the process really has, so that a
// variable inherited by a program started some other way (a shell script's child, say) is not
// mistaken for its own line. Otherwise the arguments are joined and quoted.
#include "command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "internal.h"
#include "platform/cmdline/QuoteArgument.h"
#include "process.h"
#include "processenv.h"

namespace w32 {

namespace {

std::vector<std::string> OwnArguments() {
    std::vector<std::string> arguments;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return arguments;
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::u16string MakeCommandLine() {
    const std::vector<std::string> arguments = OwnArguments();
    if (const char* given = std::getenv(kCommandLineVariable)) {
        const std::u16string line = FromUtf8(given);
        const std::vector<std::u16string> split = kern::SplitCommandLine(line);
        bool same = split.size() == arguments.size();
        for (size_t i = 0; same && i < split.size(); ++i) same = ToUtf8(split[i]) == arguments[i];
        if (same) return line;
    }
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string wide = FromUtf8(arguments[i]);
        if (i > 0) line += u' ';
        line += i == 0 ? w32cmdline::QuoteProgramName(wide) : w32cmdline::QuoteArgument(wide);
    }
    return line;
}

}  // namespace

std::string CommandLineEntry(LPCWSTR applicationName, LPCWSTR commandLine) {
    std::string entry = std::string(kCommandLineVariable) + "=";
    if (commandLine) entry += ToUtf8(commandLine);
    else if (applicationName) entry += ToUtf8(w32cmdline::QuoteProgramName(applicationName));
    return entry;
}

}  // namespace w32

extern "C" LPWSTR WINAPI GetCommandLineW(void) {
    static std::once_flag once;
    static std::u16string* line = nullptr;
    std::call_once(once, [] { line = new std::u16string(w32::MakeCommandLine()); });
    return line->data();
}
