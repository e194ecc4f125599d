// What a started program is given besides its command line: the three standard handles the
// start-up record names (STARTF_USESTDHANDLES), and a process group of its own
// (CREATE_NEW_PROCESS_GROUP) that the starter can end as a whole.
#include "win32.h"
#include "w32crt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Everything the descriptor gives until its writers are gone (at most 20 s).
std::string ReadToEnd(int fd) {
    std::string text;
    for (int waited = 0; waited < 100;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            ++waited;
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

struct Started {
    BOOL ok = FALSE;
    PROCESS_INFORMATION info{};
};

// The shell running `script`, its input from `in`, its output and errors into `out` (each -1:
// not given), with the flags.
Started Start(const std::string& script, int in, int out, DWORD flags) {
    std::u16string line = u"/bin/sh /C ";
    line += std::u16string(script.begin(), script.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in < 0 ? nullptr : reinterpret_cast<HANDLE>(_get_osfhandle(in));
    startup.hStdOutput = out < 0 ? nullptr : reinterpret_cast<HANDLE>(_get_osfhandle(out));
    startup.hStdError = startup.hStdOutput;
    Started s;
    s.ok = CreateProcessW(u"/bin/sh", line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &s.info);
    return s;
}

DWORD End(Started& s) {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(s.info.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(s.info.hProcess, &code);
    CloseHandle(s.info.hThread);
    CloseHandle(s.info.hProcess);
    return code;
}

// The child reads the given input and writes both its streams into the given pipe, and nothing
// else reaches it: a handle not given is the null device, and a pipe of the starter's stays its own.
TEST(StartHandles, TheChildGetsTheGivenStandardThree) {
    int input[2], output[2], kept[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(kept, 0), 0);  // inheritable, yet never given
    ASSERT_EQ(::write(input[1], "given\n", 6), 6);
    ::close(input[1]);
    Started s = Start("read line; echo \"out $line\"; echo err >&2; ls /proc/self/fd | wc -l", input[0], output[1], 0);
    ASSERT_TRUE(s.ok) << GetLastError();
    ::close(input[0]);
    ::close(output[1]);
    EXPECT_EQ(ReadToEnd(output[0]), "out given\nerr\n4\n");  // 0, 1, 2 and the listing's own folder
    EXPECT_EQ(End(s), 0u);
    ::close(output[0]);
    ::close(kept[0]);
    ::close(kept[1]);

    // No input handle: the null device, read as an immediate end.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    s = Start("cat; echo end", -1, output[1], 0);
    ASSERT_TRUE(s.ok) << GetLastError();
    ::close(output[1]);
    EXPECT_EQ(ReadToEnd(output[0]), "end\n");
    EXPECT_EQ(End(s), 0u);
    ::close(output[0]);

    // A handle that stands for nothing starts nothing.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7654));
    PROCESS_INFORMATION info{};
    std::u16string line = u"/bin/sh /C true";
    EXPECT_FALSE(CreateProcessW(u"/bin/sh", line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// In a group of its own, the child and what it starts end together when the group is killed; the
// starter's own group is untouched.
TEST(StartHandles, ANewProcessGroupEndsAsAWhole) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Started s = Start("sleep 60 & read x y z w group rest < /proc/$$/stat; echo $group; wait", -1, output[1],
                      CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(s.ok) << GetLastError();
    ::close(output[1]);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        pollfd p{output[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 20000), 0) << text;
        char buffer[64];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << text;
        text.append(buffer, static_cast<size_t>(n));
    }
    const pid_t group = std::stoi(text);
    EXPECT_EQ(group, static_cast<pid_t>(s.info.dwProcessId));
    EXPECT_NE(group, ::getpgrp());
    ASSERT_EQ(::kill(-group, SIGKILL), 0);
    EXPECT_EQ(End(s), 128u + SIGKILL);
    // The background sleeper, which holds the pipe too, is gone as well.
    EXPECT_EQ(ReadToEnd(output[0]), "");
    ::close(output[0]);
}

}  // namespace
