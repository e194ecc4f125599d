// The debugger queries: a process is "debugged" while a tracer is attached, and a break stops it
// only then.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "debugapi.h"

namespace {

TEST(Debugger, ABreakWithoutADebuggerDoesNothing) {
    // Under gdb or strace this test would see a tracer; ctest runs it without one.
    if (IsDebuggerPresent()) GTEST_SKIP() << "a tracer is attached to the test";
    DebugBreak();
    SUCCEED();
}

TEST(Debugger, ATracerIsSeenAndABreakStopsInIt) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (IsDebuggerPresent()) ::_exit(2);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        if (!IsDebuggerPresent()) ::_exit(4);
        DebugBreak();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "tracing is not allowed here";
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
    // Go on without delivering the trap.
    ASSERT_EQ(::ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
