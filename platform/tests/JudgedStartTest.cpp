// What a start runs is the file that the judge passed, held open from the judging to the exec: a
// name swapped, removed or moved afterwards changes nothing, and a name swapped over and over never
// runs what the judge would refuse. A program behind a folder the starting process may not search
// is refused with the judge's line (error 5), not answered "not found". A printing application is
// recorded only by a name that no other user can make again. Needs root: user 65534's files and
// processes, and a folder of root's closed to others (tests/support/ClosedFolder.h) for the trees.
#include "KernelTestUtil.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/ClosedFolder.h"
#include "w32crt.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using w32test::Wide;

namespace {

constexpr uid_t kHer = 65534;
constexpr gid_t kHerGroup = 65534;

const char kCodeAdvice[] =
    "Check it, then make it and every folder on its way root's and closed to other users' writes; for a build of "
    "one's own, name its folder in W32_TRUSTED_CODE";
const char kKeptAdvice[] =
    "A recorded name must not lead through a folder that another user can write, a sticky one such as /tmp included: "
    "keep the program in folders of root's (or of its owner's alone) closed to other users' writes, and record that "
    "name";

using TestSupport::StderrCapture;

// Waits for a started process and closes its handles: its exit code, or 0xDEAD when it had to be
// killed.
DWORD Ended(PROCESS_INFORMATION& info) {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "waited 20 s for a started program to end";
        TerminateProcess(info.hProcess, 0xDEAD);
        WaitForSingleObject(info.hProcess, 20000);
    } else {
        GetExitCodeProcess(info.hProcess, &code);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// Starts the program by its name with the flags: the handles in *info, or the error of the start.
DWORD Start(const std::string& program, DWORD flags, PROCESS_INFORMATION* info) {
    const std::u16string application = Wide(program);
    std::u16string line = u"\"" + application + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    *info = {};
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                       info))
        return ERROR_SUCCESS;
    return GetLastError();
}

// A process that keeps exchanging two names in a folder until it is stopped (or for a minute at
// most).
class Swapper {
public:
    Swapper(const std::string& a, const std::string& b) {
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) return;
        const char* first = a.c_str();
        const char* second = b.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exit.
            ::close(stop[1]);
            struct timespec start, now;
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (unsigned n = 0;; ++n) {
                ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
                if (n % 64 != 0) continue;
                struct pollfd told = {stop[0], POLLIN, 0};
                if (::poll(&told, 1, 0) != 0) ::_exit(0);
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec - start.tv_sec > 60) ::_exit(2);
            }
        }
        ::close(stop[0]);
        stop_ = stop[1];
    }
    ~Swapper() {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

class JudgedStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: user 65534's files and processes";
        if (!TestSupport::InPrivateFolder()) return;  // the case runs again where its folder is a tmpfs
        base_ = TestSupport::MakeClosedFolder("w32start");
        ASSERT_FALSE(base_.empty());
        marks_ = base_ + "/marks";
        ASSERT_EQ(::mkdir(marks_.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(marks_.c_str(), 01777), 0);
        ASSERT_EQ(::setenv("W32_TEST_MARKS", marks_.c_str(), 1), 0);
    }
    void TearDown() override {
        ::unsetenv("W32_TEST_MARKS");
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }

    static void Folder(const std::string& path, mode_t mode, uid_t owner = 0) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), owner, owner ? kHerGroup : 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    // A script that leaves the mark when it runs.
    static void Script(const std::string& to, const char* mark, uid_t owner = 0) {
        std::ofstream(to) << "#!/bin/sh\n: > \"$W32_TEST_MARKS/" << mark << "\"\n";
        ASSERT_EQ(::chown(to.c_str(), owner, owner ? kHerGroup : 0), 0) << to;
        ASSERT_EQ(::chmod(to.c_str(), 0755), 0) << to;
    }
    // The marker program (it leaves "good"), copied.
    static void Program(const std::string& to) {
        std::error_code error;
        ASSERT_TRUE(fs::copy_file(W32_MARK_PROGRAM, to, error)) << to << ": " << error.message();
        ASSERT_EQ(::chmod(to.c_str(), 0755), 0) << to;
    }
    bool Marked(const char* mark) const { return ::access((marks_ + "/" + mark).c_str(), F_OK) == 0; }
    void ClearMarks() const {
        for (const char* mark : {"good", "other", "hers"}) ::unlink((marks_ + "/" + mark).c_str());
    }

    std::string base_, marks_;
};

// A suspended start holds the judged file; whatever then happens to its name or folder, resuming
// it runs that file and nothing else.
TEST_F(JudgedStartTest, SuspendedStartRunsTheJudgedFileWhateverItsNameBecomes) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const std::string folder = base_ + "/bin", name = folder + "/program", other = base_ + "/other";
    const struct {
        const char* what;
        std::function<int()> change;
    } changes[] = {
        {"another program renamed over its name", [&] { return ::rename(other.c_str(), name.c_str()); }},
        {"its name removed", [&] { return ::unlink(name.c_str()); }},
        {"its folder moved away and another made with another program at its name",
         [&] {
             return ::rename(folder.c_str(), (folder + ".old").c_str()) || ::mkdir(folder.c_str(), 0755) ||
                    ::rename(other.c_str(), name.c_str());
         }},
    };
    for (const bool script : {false, true}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(script ? "a script: " : "a program: ") + c.what);
            ClearMarks();
            fs::remove_all(folder + ".old");
            fs::remove_all(folder);
            ASSERT_NO_FATAL_FAILURE(Folder(folder, 0755));
            if (script)
                ASSERT_NO_FATAL_FAILURE(Script(name, "good"));
            else
                ASSERT_NO_FATAL_FAILURE(Program(name));
            ASSERT_NO_FATAL_FAILURE(Script(other, "other"));
            PROCESS_INFORMATION info{};
            ASSERT_EQ(Start(name, CREATE_SUSPENDED, &info), static_cast<DWORD>(ERROR_SUCCESS));
            const int changed = c.change();
            ResumeThread(info.hThread);
            EXPECT_EQ(changed, 0) << std::strerror(errno);
            EXPECT_EQ(Ended(info), 0u);
            EXPECT_TRUE(Marked("good"));
            EXPECT_FALSE(Marked("other"));
            ::unlink(other.c_str());
        }
    }
}

// Root's program and her script (which the judge refuses) keep exchanging their names while the
// program is started again and again: each start runs root's program or nothing, never hers.
TEST_F(JudgedStartTest, NameSwappedOverAndOverNeverRunsWhatTheJudgeRefuses) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const std::string folder = base_ + "/bin", name = folder + "/program", hers = folder + "/hers";
    ASSERT_NO_FATAL_FAILURE(Folder(folder, 0755));
    ASSERT_NO_FATAL_FAILURE(Program(name));
    ASSERT_NO_FATAL_FAILURE(Script(hers, "hers", kHer));
    int ran = 0;
    {
        Swapper swapper(name, hers);
        ASSERT_TRUE(swapper.Running());
        StderrCapture refusals;  // the judge's lines for her script, when it stood at the name
        for (int i = 0; i < 2000 && !Marked("hers"); ++i) {
            PROCESS_INFORMATION info{};
            if (Start(name, 0, &info) == ERROR_SUCCESS) ran += Ended(info) == 0;
        }
    }
    EXPECT_FALSE(Marked("hers"));
    EXPECT_GT(ran, 0) << "root's program never ran";
    EXPECT_TRUE(Marked("good"));
}

// The program's start as user 65534: `how` it is named ("name": its absolute name; "path": a bare
// name looked for in the folders given after it, as PATH; "current": a name relative to the folder
// given after it; "spawn": _wspawnl). The exit code: 0 when it started and ended with 0, else the
// start's error.
TEST_CHILD(judged_start_as_her) {
    const std::string how = args.at(0), program = args.at(1);
    if (how == "spawn") {
        const std::u16string wide = Wide(program);
        if (_wspawnl(_P_DETACH, wide.c_str(), wide.c_str(), nullptr) == 0) return 0;
        return errno == EACCES ? ERROR_ACCESS_DENIED : errno == ENOENT ? ERROR_FILE_NOT_FOUND : 99;
    }
    if (how == "path" && ::setenv("PATH", args.at(2).c_str(), 1) != 0) return 98;
    if (how == "current" && ::chdir(args.at(2).c_str()) != 0) return 97;
    std::u16string line = Wide(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(how == "name" ? line.c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
        return static_cast<int>(GetLastError());
    return static_cast<int>(Ended(info));
}

// A folder of root's closed to her (0700) holds root's program: started by her process, by any
// name, it is refused with the judge's one line and error 5, whether or not the program is there;
// a program found on a later folder of PATH, and one in a folder open to her, start.
TEST_F(JudgedStartTest, ProgramBehindAFolderTheCallerMayNotSearchIsRefusedWithItsLine) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const std::string closed = base_ + "/closed", open = base_ + "/open";
    ASSERT_NO_FATAL_FAILURE(Folder(closed, 0700));
    ASSERT_NO_FATAL_FAILURE(Folder(open, 0755));
    ASSERT_NO_FATAL_FAILURE(Script(closed + "/program", "good"));
    ASSERT_NO_FATAL_FAILURE(Script(open + "/program", "good"));
    const auto refused = [&](const std::string& name) {
        return "w32: the program " + name + " is refused: the folder " + closed + " cannot be searched. " +
               kCodeAdvice + ".\n";
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        DWORD error;
        std::string line;  // what goes to standard error
    } cases[] = {
        {"its absolute name", {"name", closed + "/program"}, ERROR_ACCESS_DENIED, refused(closed + "/program")},
        {"a name that is not there", {"name", closed + "/none"}, ERROR_ACCESS_DENIED, refused(closed + "/none")},
        {"a bare name on PATH", {"path", "program", closed}, ERROR_ACCESS_DENIED, refused(closed + "/program")},
        {"a name in the current folder",
         {"current", "closed/program", base_},
         ERROR_ACCESS_DENIED,
         refused(closed + "/program")},
        {"_wspawnl", {"spawn", closed + "/program"}, ERROR_ACCESS_DENIED, refused(closed + "/program")},
        {"a bare name on PATH found in a later folder", {"path", "program", closed + ":" + open}, ERROR_SUCCESS, ""},
        {"in a folder open to her", {"name", open + "/program"}, ERROR_SUCCESS, ""},
    };
    const struct passwd* her = ::getpwuid(kHer);
    ASSERT_NE(her, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(Wide(her->pw_name).c_str(), TOKEN_ALL_ACCESS, &token));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearMarks();
        std::u16string line = TestSupport::ChildCommandLine("judged_start_as_her", c.args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        StderrCapture errors;
        ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &info))
            << GetLastError();
        const DWORD code = Ended(info);
        EXPECT_EQ(errors.Take(), c.line);
        EXPECT_EQ(code, c.error);
        if (c.error == ERROR_SUCCESS)
            EXPECT_TRUE(Marked("good"));
        else
            EXPECT_FALSE(Marked("good"));
    }
    CloseHandle(token);
}

// What w32printreg ran to: its exit code and what it wrote on standard output and error.
struct Ran {
    int code = -1;
    std::string out, err;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Ran RunRegistration(const std::vector<std::string>& args, const std::string& folder) {
    const std::string out = folder + "/reg.out", err = folder + "/reg.err";
    std::vector<char*> argv;
    std::vector<std::string> texts = args;
    texts.insert(texts.begin(), W32_PRINTREG);
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    Ran run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.out = Contents(out);
    run.err = Contents(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return run;
}

// A value of the printing application's record ("" when not recorded).
std::u16string Recorded(const char16_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    WCHAR text[1024] = {};
    DWORD size = sizeof text - sizeof(WCHAR);
    const LSTATUS status = RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(text) : std::u16string();
}

// A recorded printing application is a name kept for later: one through a folder that another user
// can write, a sticky one included, or through a link in one, is refused with the judge's one line
// and nothing is recorded; one in folders closed to others is recorded.
TEST_F(JudgedStartTest, PrintingApplicationIsRecordedOnlyByANameNoOtherUserCanMakeAgain) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const std::string sticky = base_ + "/sticky", open = base_ + "/open", closed = base_ + "/closed";
    ASSERT_NO_FATAL_FAILURE(Folder(sticky, 01777));
    ASSERT_NO_FATAL_FAILURE(Folder(sticky + "/app", 0755));
    ASSERT_NO_FATAL_FAILURE(Folder(open, 0777));
    ASSERT_NO_FATAL_FAILURE(Folder(closed, 0755));
    for (const std::string& folder : {sticky + "/app", open, closed})
        ASSERT_NO_FATAL_FAILURE(Script(folder + "/QMXPrint", "good"));
    ASSERT_EQ(::symlink(closed.c_str(), (sticky + "/link").c_str()), 0);
    const auto refused = [](const std::string& name, const std::string& why) {
        return "w32: the program to record " + name + " is refused: " + why + ". " + kKeptAdvice + ".\n";
    };
    const struct {
        const char* what;
        std::string app;
        std::string err;  // empty: recorded
    } cases[] = {
        {"in a sticky folder", sticky + "/app/QMXPrint",
         refused(sticky + "/app/QMXPrint", "the folder " + sticky + " is writable by other users (mode 01777)")},
        {"through root's link in a sticky folder", sticky + "/link/QMXPrint",
         refused(sticky + "/link/QMXPrint", "the folder " + sticky + " is writable by other users (mode 01777)")},
        {"in a folder open to all", open + "/QMXPrint",
         refused(open + "/QMXPrint", "the folder " + open + " is writable by other users (mode 0777)")},
        {"a relative name", "QMXPrint", refused("QMXPrint", "QMXPrint is not an absolute name")},
        {"in folders closed to others", closed + "/QMXPrint", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing");
        const Ran run = RunRegistration({"--app", c.app}, base_);
        if (c.err.empty()) {
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "printing application: done\n");
            EXPECT_EQ(Recorded(u"InstallDir"), Wide(closed));
            EXPECT_EQ(Recorded(u"QMX_Printing_App"), u"QMXPrint");
        } else {
            EXPECT_NE(run.code, 0);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(Recorded(u"InstallDir"), u"");
            EXPECT_EQ(Recorded(u"QMX_Printing_App"), u"");
        }
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing");
}

}  // namespace
