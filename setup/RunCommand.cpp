/*
 * Joins a program name and its arguments into one command line, then runs that program from the
 * system folder and returns its exit code. The first space ends the program name, so RunCommand
 * splits the line where MakeCommandLine first joined it. The start goes through a replaceable
 * runner, with RunProcess used while none is set.
 */
#include "RunCommand.h"

#include "app/frame/TraceMessage.h"
#include "platform/cmdline/QuoteArgument.h"

int RunProcess(const std::u16string& application, const std::u16string& commandLine)
{
    // CreateProcessW may write into its command line, so it gets a copy.
    std::u16string line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(exitCode) : -1;
}

namespace {

CommandRunner& Runner()
{
    static CommandRunner runner;
    return runner;
}

}  // namespace

bool MakeCommandLine(const std::u16string& program, const std::vector<std::u16string>& arguments,
                     std::u16string* line)
{
    std::u16string result = program;
    for (const auto& argument : arguments) {
        // A refusal leaves *line untouched, as the result is built apart.
        if (argument.find(u'"') != std::u16string::npos) {
            return false;
        }
        result += u" " + w32cmdline::QuoteArgument(argument);
    }
    *line = std::move(result);
    return true;
}

int RunCommand(const std::u16string& commandLine)
{
    // "net stop spooler" gives "net"; without a space, end is npos and the whole line is the name.
    const size_t end = commandLine.find(u' ');
    const std::u16string program = commandLine.substr(0, end);
    if (program.empty() || program.find_first_of(u"/\\\"") != std::u16string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    std::u16string system(size, u'\0');
    const UINT length = size ? GetSystemDirectoryW(system.data(), size) : 0;
    // The first call's size counts the terminating null, the second's length does not, so a length
    // that reaches size means the buffer was too small.
    if (length == 0 || length >= size) {
        return -1;
    }
    system.resize(length);
    const std::u16string application = system + u"/" + program;
    TraceMessage(u"Running %s: %s\n", application.c_str(), commandLine.c_str());
    return Runner() ? Runner()(application, commandLine) : RunProcess(application, commandLine);
}

CommandRunner SetCommandRunner(CommandRunner runner)
{
    CommandRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}
