// The narrow process start, the command interpreter's "/C" line, and exit codes of processes
// that end by a signal, whether this process started them through the substitute or not.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

TEST_CHILD(pa_args) {
    const std::vector<std::string> expected = {"a b", "c\"d", ""};
    return args == expected ? 0 : 40 + static_cast<int>(args.size());
}

struct Ran {
    BOOL ok;
    DWORD error;
    DWORD exitCode;
};

// CreateProcessA, then waits for the process: its exit code.
Ran RunA(const char* application, std::string line, const char* directory = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Ran r{};
    r.ok = CreateProcessA(application, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          directory, &si, &pi);
    r.error = r.ok ? 0 : GetLastError();
    if (!r.ok) return r;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &r.exitCode));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

std::string Shell(const std::string& text) { return std::string(W32_COMMAND_INTERPRETER) + " /C " + text; }

TEST(ProcessAnsi, CommandLineIsSplitByTheWindowsRules) {
    const std::string line = "\"" + TestSupport::SelfPath() + "\" --test-child pa_args \"a b\" c\\\"d \"\"";
    Ran r = RunA(nullptr, line);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 0u);
    // The program named as the application, the command line its arguments as written.
    r = RunA(TestSupport::SelfPath().c_str(), line);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 0u);
}

TEST(ProcessAnsi, InterpreterRunsTheTextWhole) {
    const std::string quoted = std::string("\"") + W32_COMMAND_INTERPRETER + "\" /c exit 6";
    const struct {
        std::string line;
        DWORD code;
    } cases[] = {
        {Shell("exit 7"), 7},
        // The quotes reach the shell as written: a Windows split would have taken them away.
        {Shell("test \"a b\" = 'a b' && test x\"\"y = xy"), 0},
        {Shell("exit 3; exit 4"), 3},
        {Shell(""), 0},
        {quoted, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Ran r = RunA(W32_COMMAND_INTERPRETER, c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.exitCode, c.code);
    }
    // Without the interpreter as the application the line is an ordinary one: "/C" is a file
    // the shell cannot read.
    const Ran plain = RunA(nullptr, Shell("exit 7"));
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_NE(plain.exitCode, 7u);
}

TEST(ProcessAnsi, DirectoryAndFailures) {
    const std::string dir = w32test::MachineRoot();
    Ran r = RunA(W32_COMMAND_INTERPRETER, Shell("test \"$(pwd -P)\" = \"$(cd '" + dir + "' && pwd -P)\""), dir.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 0u);

    r = RunA("/nonexistent/program", "program");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    PROCESS_INFORMATION pi{};
    char line[] = "true";
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The shell text that ends the shell itself by a signal, without leaving a core file.
std::string Killed(const char* signal) { return std::string("ulimit -c 0; kill -") + signal + " $$"; }

const struct {
    const char* signal;
    DWORD code;
} kSignalCodes[] = {
    {"SEGV", 0xC0000005u}, {"BUS", 0xC0000006u}, {"ILL", 0xC000001Du},
    {"FPE", 0xC0000094u},  {"TERM", 128u + SIGTERM}, {"ABRT", 128u + SIGABRT},
};

TEST(ProcessAnsi, FaultSignalsGiveExceptionCodes) {
    for (const auto& c : kSignalCodes) {
        SCOPED_TRACE(c.signal);
        const Ran r = RunA(W32_COMMAND_INTERPRETER, Shell(Killed(c.signal)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.exitCode, c.code);
    }
}

// Starts /bin/sh -c text past the substitute: a child it knows nothing of.
pid_t SpawnShell(const std::string& text) {
    std::string sh = "/bin/sh", dashC = "-c", body = text;
    char* argv[] = {sh.data(), dashC.data(), body.data(), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

constexpr DWORD kAccess = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION;

TEST(ProcessAnsi, ChildStartedElsewhereOpenedById) {
    // Its code is read and its status left for the one that started it.
    for (const auto& c : kSignalCodes) {
        SCOPED_TRACE(c.signal);
        const pid_t pid = SpawnShell(Killed(c.signal));
        ASSERT_GT(pid, 0);
        HANDLE h = OpenProcess(kAccess, FALSE, static_cast<DWORD>(pid));
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(h, &code)) << GetLastError();
        EXPECT_EQ(code, c.code);
        CloseHandle(h);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
    }

    // Waited for while it runs, then ended.
    const pid_t pid = SpawnShell("exec sleep 30");
    ASSERT_GT(pid, 0);
    HANDLE h = OpenProcess(kAccess, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(h, 9));
    EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(h);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(ProcessAnsi, ProcessOfAnotherParentOpenedById) {
    // The shell starts the sleeper in the background and ends: the sleeper is nobody's child here.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    for (const char* ends : {"30", "0.5"}) {
        SCOPED_TRACE(ends);
        std::string sh = "/bin/sh", dashC = "-c", body = std::string("sleep ") + ends + " >/dev/null & echo $!";
        char* argv[] = {sh.data(), dashC.data(), body.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t shell = 0;
        ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        char text[32] = {};
        ASSERT_GT(::read(out[0], text, sizeof text - 1), 0);
        ::waitpid(shell, nullptr, 0);
        const DWORD pid = static_cast<DWORD>(std::atoi(text));

        HANDLE h = OpenProcess(kAccess, FALSE, pid);
        ASSERT_NE(h, nullptr) << GetLastError();
        DWORD code = 0;
        if (std::string(ends) == "30") {
            EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
            EXPECT_TRUE(TerminateProcess(h, 5));
            EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
            EXPECT_TRUE(GetExitCodeProcess(h, &code));
            EXPECT_EQ(code, 5u) << "the code it was ended with";
        } else {
            EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
            // Its code went to its new parent, unless that is this process.
            int adopts = 0;
            ::prctl(PR_GET_CHILD_SUBREAPER, &adopts);
            if (!adopts && ::getpid() != 1) {
                EXPECT_FALSE(GetExitCodeProcess(h, &code));
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
            }
        }
        CloseHandle(h);
    }
    ::close(out[0]);
    ::close(out[1]);
}

TEST(ProcessAnsi, ChildWhoseHandlesWereClosedKeepsItsCode) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = Shell("sleep 0.3; exit 4");
    ASSERT_TRUE(CreateProcessA(W32_COMMAND_INTERPRETER, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    HANDLE h = OpenProcess(kAccess, FALSE, pi.dwProcessId);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code)) << GetLastError();
    EXPECT_EQ(code, 4u);
    CloseHandle(h);
}

}  // namespace
