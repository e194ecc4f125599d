/*
 * Starts child processes and threads through the Win32 calls and checks what they receive, when
 * they run and how they end. The children are mostly this test program itself: a TEST_CHILD body
 * runs in the started process and reports back through a file named in its arguments or through
 * its exit code. A test therefore waits for the child's end before it reads such a file, and uses
 * named events to hold a child at a known point. POSIX calls such as access, getcwd and kill serve
 * as an independent check on what the Win32 side reports.
 */
#include "KernelTestUtil.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/ScopedSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using w32test::UniqueName;
using w32test::Wide;

namespace {

std::string Root() { return TestSupport::ScratchFolder(); }

// The NUL-separated texts a child wrote.
std::vector<std::string> ReadTexts(const std::string& path) {
    // A file that cannot be opened gives no texts, so a child that wrote nothing shows up as a
    // failed comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> texts;
    std::string s = all.str();
    // Empty texts are kept: the bytes "a", NUL, NUL give "a" and then "", since the second NUL is
    // found right where the search starts.
    for (size_t start = 0; start < s.size();) {
        size_t end = s.find('\0', start);
        texts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

// Each text gets its own NUL, the last one too, so an empty argument still leaves a byte in the
// file and the number of texts survives.
void WriteTexts(const std::string& path, const std::vector<std::string>& texts) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& t : texts) out << t << '\0';
}

// The outcome of one CreateProcessW call. The error is 0 when ok is set, and pi holds handles to
// end only in that case.
struct Started {
    BOOL ok;
    DWORD error;
    PROCESS_INFORMATION pi;
};

// The line is taken by value because CreateProcessW wants a buffer it may write to. An empty line
// is passed as a null pointer.
Started Start(const std::u16string* app, std::u16string line, DWORD flags = 0, const void* env = nullptr,
              const std::u16string* dir = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    Started s{};
    s.ok = CreateProcessW(app ? app->c_str() : nullptr, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE,
                          flags, const_cast<void*>(env), dir ? dir->c_str() : nullptr, &si, &s.pi);
    // The error is read directly after the call, before any other call can replace it.
    s.error = s.ok ? 0 : GetLastError();
    return s;
}

// Signal 0 delivers nothing and only looks the process up. A zombie still counts as existing, so
// ESRCH means that the child has also been reaped, not merely that it ended.
bool Gone(pid_t pid) { return ::kill(pid, 0) < 0 && errno == ESRCH; }

}  // namespace

// The first argument names the output file. The rest is written back as it arrived, so the file
// shows how the command line was split.
TEST_CHILD(proc_argv) {
    WriteTexts(args.at(0), std::vector<std::string>(args.begin() + 1, args.end()));
    return 0;
}

// Writes four texts in a fixed order: working folder, FOO, W32_ROOT and whether PATH is set.
// "(none)" tells an unset variable from an empty one.
TEST_CHILD(proc_env) {
    char cwd[4096] = {};
    const char* foo = std::getenv("FOO");
    const char* root = std::getenv("W32_ROOT");
    WriteTexts(args.at(0), {::getcwd(cwd, sizeof cwd) ? cwd : "?", foo ? foo : "(none)", root ? root : "(none)",
                            std::getenv("PATH") ? "path" : "no path"});
    return 0;
}

TEST_CHILD(proc_exit) { return std::atoi(args.at(0).c_str()); }

TEST_CHILD(proc_mark) {
    std::ofstream(args.at(0)) << "ran";
    return 0;
}

// The wait is limited to 20 seconds so that a failed test does not leave the child hanging. The
// exit code 99 stands for an event that could not be opened or was not signalled in time; the
// tests expect other codes.
TEST_CHILD(proc_waitev) {
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, Wide(args.at(0)).c_str());
    if (!ev || WaitForSingleObject(ev, 20000) != WAIT_OBJECT_0) return 99;
    return std::atoi(args.at(1).c_str());
}

// Each case appends a tail of quoted arguments to the line that starts proc_argv and compares the
// child's argv with the expected split.
TEST(Process, CommandLineQuotingReachesTheChildsArgv) {
    const std::u16string self = Wide(TestSupport::SelfPath());
    struct Case {
        bool withApp;  // application name given, command line without the program
        std::string tail;
        // Backslashes count only in front of a quote, where each pair gives one and an odd one
        // left over makes the quote literal. So a\\\"b becomes a\"b, while a\\b stays as it is. In
        // a\\\\"b c" four backslashes become two and the quote opens a part that may hold blanks.
        std::vector<std::string> expected;
    } cases[] = {
        {false, R"(a "b c" d)", {"a", "b c", "d"}},
        {false, R"("" "C:\job file.qmx" "/ui" "/jobstatus=JobID:17")", {"", R"(C:\job file.qmx)", "/ui", "/jobstatus=JobID:17"}},
        {false, R"("/clean=C:\dir\*.qmx" "C:\dir\\")", {R"(/clean=C:\dir\*.qmx)", R"(C:\dir\)"}},
        {false, R"("a\"b" a\\\"b a\\b)", {R"(a"b)", R"(a\"b)", R"(a\\b)"}},
        {false, R"(a\\\\"b c" "x""y")", {R"(a\\b c)", R"(x"y)"}},
        {false, "tab\tseparated   \"\"  ", {"tab", "separated", ""}},
        // The driver's form: the program is named apart and the line starts with a blank.
        {true, R"( "" "job.qmx" "/job-name=a'b")", {"", "job.qmx", "/job-name=a'b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        std::string out = Root() + "/" + UniqueName("argv");
        // Without an application name the program is the first word of the line, quoted because
        // its path may hold blanks. With one, head is empty and the line begins with the blank
        // before --test-child.
        std::string head = c.withApp ? "" : "\"" + TestSupport::SelfPath() + "\"";
        Started s = Start(c.withApp ? &self : nullptr, Wide(head + " --test-child proc_argv \"" + out + "\" " + c.tail));
        ASSERT_TRUE(s.ok) << s.error;
        // The child has to end first: only then is its output file complete.
        EXPECT_EQ(TestSupport::EndChild(s.pi), 0u);
        EXPECT_EQ(ReadTexts(out), c.expected);
    }
}

TEST(Process, ProgramIsTakenAsGivenOrFoundOnPath) {
    std::string dir = Root() + "/" + UniqueName("bin");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The link gives this test program a second name, so a lookup that finds it can be proved by
    // running proc_exit.
    ASSERT_EQ(::symlink(TestSupport::SelfPath().c_str(), (dir + "/w32kid").c_str()), 0);
    // This file exists but has no execute permission, whereas the next one has it and fails later,
    // when its contents turn out not to be a program. The two lead to different errors.
    std::ofstream(dir + "/plain") << "not a program";
    ::chmod((dir + "/plain").c_str(), 0644);
    std::ofstream(dir + "/garbage") << "neither an ELF file nor a script";
    ::chmod((dir + "/garbage").c_str(), 0755);
    // PATH may be unset, and a std::string must not be made from a null pointer.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The new folder goes in front so that its names are found first. The object needs a name: a
    // temporary would already end with this statement.
    const TestSupport::ScopedVariable path("PATH", dir + ":" + oldPath);

    // The cases set near misses side by side. w32kid.exe starts the file w32kid, but W32KID.EXE is
    // not found. A folder and a file without execute permission do exist, so they give access
    // denied and not file not found.
    struct Case {
        std::string line;
        DWORD error;  // 0: starts, and the child exits with 5
    } cases[] = {
        {"w32kid --test-child proc_exit 5", 0},
        {"W32KID.EXE --test-child proc_exit 5", ERROR_FILE_NOT_FOUND},  // names are case-sensitive here
        {"w32kid.exe --test-child proc_exit 5", 0},
        {"\"" + dir + "/w32kid\" --test-child proc_exit 5", 0},
        {"\"" + dir + "\\w32kid\" --test-child proc_exit 5", 0},
        {"w32-no-such-program", ERROR_FILE_NOT_FOUND},
        {"\"" + dir + "/missing\"", ERROR_FILE_NOT_FOUND},
        {"\"" + dir + "\"", ERROR_ACCESS_DENIED},
        {"plain", ERROR_ACCESS_DENIED},
        {"garbage", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Started s = Start(nullptr, Wide(c.line));
        // Start reports 0 on success, so this one comparison covers both the cases that start and
        // those that fail.
        EXPECT_EQ(s.error, c.error);
        if (s.ok) {
            EXPECT_EQ(TestSupport::EndChild(s.pi), 5u);
        }
    }
}

TEST(Process, CurrentDirectoryAndEnvironmentBlock) {
    // The child reports its folder through getcwd, which resolves symbolic links, so the
    // comparison below needs a Root() path that holds none.
    std::string dir = Root() + "/" + UniqueName("cwd");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::u16string wideDir = Wide(dir);
    // Each block ends with the literal's own terminator after an empty entry.
    static const char16_t wideBlock[] = u"FOO=b\u00e4r\0=C:=C:\\\0";
    // Without CREATE_UNICODE_ENVIRONMENT the block is read as narrow strings, so the flags in the
    // table have to match the type of each block.
    static const char narrowBlock[] = "FOO=narrow\0OTHER=1\0";
    struct Case {
        const void* block;
        DWORD flags;
        // The value as the child sees it, in UTF-8: U+00E4 from the wide block arrives as the two
        // bytes C3 A4.
        std::string foo;
    } cases[] = {
        {wideBlock, CREATE_UNICODE_ENVIRONMENT, "b\xc3\xa4r"},
        {narrowBlock, 0, "narrow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foo);
        std::string out = Root() + "/" + UniqueName("env");
        Started s = Start(nullptr, TestSupport::ChildCommandLine("proc_env", {out}), c.flags, c.block, &wideDir);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(TestSupport::EndChild(s.pi), 0u);
        // The block replaces the environment, but the machine root stays the caller's.
        EXPECT_EQ(ReadTexts(out), (std::vector<std::string>{dir, c.foo, w32test::MachineRoot(), "no path"}));
    }
    // The program itself exists here, so the failure can only come from the starting folder, and
    // the error has to say so.
    std::u16string missing = Wide(dir + "/missing");
    Started bad = Start(nullptr, Wide("\"" + TestSupport::SelfPath() + "\""), 0, nullptr, &missing);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, static_cast<DWORD>(ERROR_DIRECTORY));
}

// Uses a child that leaves a file as soon as it runs, so the file's absence shows that a suspended
// program has not begun.
TEST(Process, SuspendedProcessRunsOnlyAfterResume) {
    std::string mark = Root() + "/" + UniqueName("mark");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("proc_mark", {mark}, &pi, CREATE_SUSPENDED | CREATE_NO_WINDOW));
    ASSERT_NE(pi.hProcess, nullptr);
    // The first thread has the same id as its process, as on Linux.
    EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 200), WAIT_TIMEOUT);
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the program ran before ResumeThread";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for the thread made
    // suspended, and 0 below, once it has ended.
    EXPECT_EQ(ResumeThread(pi.hThread), 1u);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(pi.hThread), 0u);
    EXPECT_EQ(::access(mark.c_str(), F_OK), 0);
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);

    // Killed before it was let go: resuming it afterwards harms nobody.
    std::string never = Root() + "/" + UniqueName("never");
    PROCESS_INFORMATION killed;
    ASSERT_TRUE(TestSupport::StartChild("proc_mark", {never}, &killed, CREATE_SUSPENDED));
    EXPECT_TRUE(TerminateProcess(killed.hProcess, 3));
    EXPECT_EQ(WaitForSingleObject(killed.hProcess, 20000), WAIT_OBJECT_0);
    // The count is still 1 because nobody resumed this thread before the process was killed. The
    // call must neither start the program nor replace the exit code 3 checked next.
    EXPECT_EQ(ResumeThread(killed.hThread), 1u);
    EXPECT_EQ(TestSupport::EndChild(killed), 3u);
    EXPECT_NE(::access(never.c_str(), F_OK), 0);
}

TEST(Process, WaitExitCodeAndOpenById) {
    std::string evName = UniqueName("go");
    // The event is manual-reset and so stays signalled after the child's wait. The wait for both
    // handles further down needs that: an auto-reset event would be used up by the child.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, Wide(evName).c_str());
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("proc_waitev", {evName, "42"}, &pi));
    ASSERT_NE(pi.hProcess, nullptr);
    DWORD code = 0;
    // The child cannot have ended yet, since it blocks until the event is set. That makes
    // STILL_ACTIVE a certain answer and not a matter of timing.
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Three handles to one process with different rights: the calls below must be judged by the
    // rights of the handle and not by the process behind it.
    HANDLE byId = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
    HANDLE waitOnly = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);
    HANDLE queryOnly = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(WaitForSingleObject(byId, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(TerminateProcess(waitOnly, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(GetExitCodeProcess(waitOnly, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Without SYNCHRONIZE the wait fails outright. A timeout here would wrongly mean that the
    // handle could be waited on.
    EXPECT_EQ(WaitForSingleObject(queryOnly, 0), WAIT_FAILED);

    SetEvent(go);
    HANDLE both[] = {byId, go};
    // Waiting for all objects gives WAIT_OBJECT_0 once both are signalled, here the ended process
    // and the event that is still set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), WAIT_OBJECT_0);
    // The limited query right is enough to read the exit code, and it reads the same through each
    // handle.
    for (HANDLE h : {pi.hProcess, byId, queryOnly}) {
        EXPECT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, 42u);
    }
    EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
    EXPECT_EQ(code, 42u);
    for (HANDLE h : {byId, waitOnly, queryOnly, go}) CloseHandle(h);
    EXPECT_EQ(TestSupport::EndChild(pi), 42u);

    // Neither id names a process that could be opened: 0 means the caller's own group to kill, and
    // INT_MAX lies above the largest pid Linux gives out.
    for (DWORD pid : {0u, static_cast<DWORD>(INT_MAX)}) {
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Process, TerminateProcessGivesItsExitCode) {
    // Nobody sets this event, so the child is still waiting when it is terminated. Its own exit
    // code would be 0, which keeps it apart from the 7 given below.
    std::string never = UniqueName("never");
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, Wide(never).c_str());
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("proc_waitev", {never, "0"}, &pi));
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pi.dwProcessId);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(TerminateProcess(h, 7));
    EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    // The handle does have the right to terminate, so the refusal comes from the process having
    // ended already. The first exit code, 7, must stay.
    EXPECT_FALSE(TerminateProcess(h, 8));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(TestSupport::EndChild(pi), 7u);
    CloseHandle(h);
    CloseHandle(ev);
}

TEST(Process, EndedChildrenAreReaped) {
    // One child ends while its handles are open, one after they were closed.
    std::string evName = UniqueName("later");
    HANDLE later = CreateEventW(nullptr, TRUE, FALSE, Wide(evName).c_str());
    PROCESS_INFORMATION early;
    ASSERT_TRUE(TestSupport::StartChild("proc_exit", {"0"}, &early));
    PROCESS_INFORMATION late;
    ASSERT_TRUE(TestSupport::StartChild("proc_waitev", {evName, "0"}, &late));
    // The pids are noted before the handles are closed, because afterwards they are the only way
    // to look the children up.
    pid_t earlyPid = static_cast<pid_t>(early.dwProcessId), latePid = static_cast<pid_t>(late.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(early.hProcess, 20000), WAIT_OBJECT_0);
    // The late child still waits for its event at this point, so it ends with no handle open and
    // nobody waiting for it.
    for (HANDLE h : {early.hProcess, early.hThread, late.hProcess, late.hThread}) CloseHandle(h);
    SetEvent(later);
    for (pid_t pid : {earlyPid, latePid}) {
        bool gone = false;
        // Reaping may lag behind the child's end, so this polls for up to 2000 times 5 ms, about
        // 10 seconds.
        for (int i = 0; i < 2000 && !gone; ++i) {
            gone = Gone(pid);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(gone) << "pid " << pid << " left behind";
    }
    CloseHandle(later);
}

// Leaves its own thread id where the creator can compare it with the id from CreateThread, and
// returns 5 as a recognisable exit code.
DWORD WINAPI RecordThread(LPVOID arg) {
    auto* seen = static_cast<std::atomic<DWORD>*>(arg);
    *seen = GetCurrentThreadId();
    return 5;
}

TEST(Thread, RunsWaitsAndReportsExitCode) {
    for (DWORD flags : {0u, static_cast<DWORD>(CREATE_SUSPENDED)}) {
        SCOPED_TRACE(flags);
        std::atomic<DWORD> seen{0};
        DWORD id = 0;
        HANDLE t = CreateThread(nullptr, 0, RecordThread, &seen, flags, &id);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(id, GetCurrentThreadId());
        // A suspended thread must not have touched seen. The short wait gives it time to do so if
        // it were running.
        if (flags & CREATE_SUSPENDED) {
            EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
            EXPECT_EQ(seen, 0u);
            DWORD code = 0;
            EXPECT_TRUE(GetExitCodeThread(t, &code));
            EXPECT_EQ(code, STILL_ACTIVE);
            EXPECT_EQ(ResumeThread(t), 1u);
        }
        EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(seen, id);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 5u);
        EXPECT_EQ(ResumeThread(t), 0u);
        CloseHandle(t);
    }
    // An event is a valid handle of the wrong kind. The result is -1, since 0 would mean a thread
    // that was not suspended.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(ResumeThread(ev), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(ev);
}

// Every start judges its program as code, whoever starts it and however it is named: a program of
// another user, or one in a folder that others can write, is not started (its script would leave a
// mark), CreateProcessW fails with ERROR_ACCESS_DENIED, and one line on standard error names the
// program at its absolute name, also when it was found on PATH or named from the current folder.
// Root's own programs start.
TEST(Process, OnlyAProgramThatNoOtherUserCanChangeIsStarted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a program of user 65534";
    const std::string dir = Root() + "/" + UniqueName("judged");
    const std::string roots = dir + "/roots", open = dir + "/open", mark = dir + "/mark";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir applies the umask to its mode, so the exact 0777 needs a chmod. The expected message
    // quotes this mode.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    // Writes a script that creates the mark file when run. The stream is a temporary, so the file
    // is closed before its owner and mode are set and long before it is started.
    auto script = [&](const std::string& path, uid_t owner) {
        std::ofstream(path) << "#!/bin/sh\n: > '" << mark << "'\n";
        return ::chown(path.c_str(), owner, owner) == 0 && ::chmod(path.c_str(), 0755) == 0;
    };
    // The folder is root's and closed to others, which leaves the owner as the only ground for
    // refusal. In the open folder it is the reverse: root's scripts in a folder with the wrong
    // mode.
    ASSERT_TRUE(script(roots + "/hers", 65534));
    for (const char* name : {"named", "w32onpath", "relative"}) ASSERT_TRUE(script(open + "/" + name, 0));
    ASSERT_EQ(::symlink("/bin/true", (roots + "/true").c_str()), 0);
    const TestSupport::ScopedWorkingFolder working(dir);
    ASSERT_TRUE(working.Changed());
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string openFolder = "the folder " + open + " is writable by other users (mode 0777)";
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const TestSupport::ScopedVariable path("PATH", open + ":" + oldPath);

    struct Case {
        const char* what;
        std::string line;
        std::string refused;  // the name the line gives; empty: started
        std::string why;
    } cases[] = {
        {"another user's program", "\"" + roots + "/hers\"", roots + "/hers", roots + "/hers belongs to user 65534"},
        {"root's program in a folder others can write", "\"" + open + "/named\"", open + "/named", openFolder},
        {"found on PATH in a folder others can write", "w32onpath", open + "/w32onpath", openFolder},
        {"named from the current folder, in a folder others can write", "open/relative",
         std::string(here) + "/open/relative", openFolder},
        {"root's /bin/true", "/bin/true", "", ""},
        {"root's program named from the current folder", "roots/true", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the start itself is captured, and the capture is ended before any check can leave
        // the test.
        testing::internal::CaptureStderr();
        Started s = Start(nullptr, Wide(c.line));
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.refused.empty()) {
            ASSERT_TRUE(s.ok) << s.error;
            EXPECT_EQ(TestSupport::EndChild(s.pi), 0u);
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        if (s.ok) TestSupport::EndChild(s.pi);
        // rfind with position 0 tests whether the text starts with the expected words. What
        // follows the reason is left open.
        EXPECT_EQ(said.rfind("w32: the program " + c.refused + " is refused: " + c.why + ". ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // The scripts share one mark file, so it is removed after each refused case. Otherwise one
        // program that did run would fail the later cases too.
        EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the program ran";
        ::unlink(mark.c_str());
    }
    TestSupport::RemoveTree(dir);
}
