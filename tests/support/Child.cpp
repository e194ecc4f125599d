/*
 * Lets a test binary run itself again as a second process. Entry points sit by name in one map;
 * StartChild starts the binary's own path with the child switch, a name and arguments, and in the
 * new process RunTests sees the switch and calls that entry point instead of the tests. A name
 * must therefore be registered before RunTests looks it up. EndChild collects the exit code and
 * closes the handles, and Child ties this to an object's lifetime.
 */
#include "tests/support/Child.h"

#include "platform/cmdline/QuoteArgument.h"

#include <atomic>
#include <cstring>
#include <map>

#include <unistd.h>

namespace TestSupport {

namespace {

constexpr DWORD kKilled = 0xDEAD;

// Built on first use, so that static initializers of other source files can register children
// whatever order they run in.
std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}

}  // namespace

bool RegisterChild(const char* name, ChildMain main) {
    Children()[name] = main;
    return true;
}

bool RunChild(int argc, char** argv, int& exitCode) {
    // argv holds the program, the switch and the name; from argv[3] on come the child's own
    // arguments, so "prog <switch> echo a b" calls "echo" with {"a", "b"}.
    if (argc < 3 || std::strcmp(argv[1], kChildSwitch) != 0) return false;
    const auto child = Children().find(argv[2]);
    exitCode = child == Children().end() ? 127 : child->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

int RunTests(int argc, char** argv) {
    int exitCode = 0;
    // Comes before InitGoogleTest, which would take arguments that look like its flags away from
    // the child.
    if (RunChild(argc, argv, exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

std::string SelfPath() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string UniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    // The process id separates programs running side by side, the counter the calls within one of
    // them.
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::u16string ChildCommandLine(const std::string& name, const std::vector<std::string>& args) {
    // Written by the rules that split it again, so that every argument (quotes, backslashes and
    // empty ones included) reaches the child as it was given.
    std::string line = w32cmdline::QuoteProgramName(SelfPath(), w32cmdline::Quoting::kAlways) + " " + kChildSwitch +
                       " " + w32cmdline::QuoteArgument(name);
    for (const std::string& arg : args) line += " " + w32cmdline::QuoteArgument(arg, w32cmdline::Quoting::kAlways);
    return Wide(line);
}

::testing::AssertionResult StartChild(const std::string& name, const std::vector<std::string>& args,
                                      PROCESS_INFORMATION* pi, DWORD flags) {
    // CreateProcessW may write into its command line, hence a buffer of our own that can be
    // changed.
    std::u16string line = ChildCommandLine(name, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    *pi = PROCESS_INFORMATION{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, pi)) {
        const DWORD error = GetLastError();
        *pi = PROCESS_INFORMATION{};
        return ::testing::AssertionFailure() << "the child " << name << " did not start: error " << error;
    }
    return ::testing::AssertionSuccess();
}

DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms) {
    DWORD code = kKilled;
    if (!pi.hProcess) return code;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        // The exit code is not fetched on this path: the caller gets kKilled, as set at the start.
        TerminateProcess(pi.hProcess, kKilled);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    if (pi.hThread) CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // With the handles cleared, a second call returns kKilled at once and closes nothing twice;
    // the destructor may so follow an explicit End.
    pi = PROCESS_INFORMATION{};
    return code;
}

// A child that did not start keeps empty handles: Started() says so.
Child::Child(const std::string& name, const std::vector<std::string>& args) { StartChild(name, args, &m_process); }

Child::~Child() { End(0); }

DWORD Child::End(DWORD waitMs) { return EndChild(m_process, waitMs); }

}  // namespace TestSupport
