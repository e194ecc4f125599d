// Root runs the suite and the demo from a developer's own checkout: its build folder and the
// folders on the way to it belong to the developer, and root uses code from there only when
// W32_TRUSTED_CODE names the build folder, as scripts/run-test does. The built port monitor and this
// program are copied into such a tree of user 65534 (folders 0755, as a clone in a home folder);
// root then runs the job road from it on a machine root of its own: the spooler host loads the
// monitor's library, the port starts the printing application as the job's owner (user 65534, and
// root, whose application loads the library in turn), and the jobs print. Needs root.
#include "CDakPrintHeaderUtil.h"
#include "TestNames.h"
#include "TestUtil.h"
#include "tests/support/ClosedFolder.h"
#include "platform/spoolhost/SpoolHost.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using monitortest::ReadAll;
using monitortest::WaitFor;
using monitortest::Wide;

namespace {

constexpr uid_t kDeveloper = 65534;
constexpr char kMonitor[] = "CorvaniMobileMon";
// The name the in-process cases register the tree's library under, apart from the other tests'.
constexpr char kTreeMonitor[] = "TrustedTreeMon";

// Opens the monitor's configuration channel, which loads its library in this process: ERROR_SUCCESS,
// or the error of the open.
DWORD OpenMonitor(const char* monitor) {
    std::u16string object = u",XcvMonitor " + Wide(monitor);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) return GetLastError();
    ClosePrinter(xcv);
    return ERROR_SUCCESS;
}

// Registers the monitor by its library's path, or points its registration at another library.
bool RegisterMonitor(const char* monitor, const std::string& library) {
    std::u16string name = Wide(monitor), dll = Wide(library);
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return true;
    if (GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) return false;
    HKEY key = nullptr;
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    const LONG set = RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                                    static_cast<DWORD>((dll.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

// The user's working folder in the temporary folder that the port gives a job of that user, made
// hers.
fs::path WorkFolder(const std::u16string& user) {
    HANDLE token = nullptr;
    if (!W32OpenUserToken(user.c_str(), TOKEN_ALL_ACCESS, &token)) return {};
    WCHAR buffer[MAX_PATH + 1] = {};
    DWORD length = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (ImpersonateLoggedOnUser(token)) {
        length = GetTempPathW(MAX_PATH + 1, buffer);
        struct stat sb {};
        if (length && ::stat(monitortest::Narrow(std::u16string(buffer, length)).c_str(), &sb) == 0) {
            uid = sb.st_uid;
            gid = sb.st_gid;
        }
        RevertToSelf();
    }
    CloseHandle(token);
    if (length == 0 || length > MAX_PATH) return {};
    const fs::path work = fs::path(monitortest::Narrow(std::u16string(buffer, length))) / "QMX_Printing";
    std::error_code error;
    fs::create_directories(work, error);
    if (error || ::chown(work.c_str(), uid, gid) != 0 || ::chmod(work.c_str(), 0700) != 0) return {};
    return work;
}

}  // namespace

// The printing application of the road: leaves "app-<uid>" in the folder it is given, holding its
// user and, when it is root's, whether the monitor's library loads in its own process too.
TEST_CHILD(tree_app) {
    std::string line = "uid " + std::to_string(::getuid());
    if (::geteuid() == 0) line += " monitor " + std::to_string(OpenMonitor(kMonitor));
    const fs::path mark = fs::path(args.at(0)) / ("app-" + std::to_string(::getuid()));
    std::ofstream(mark.string() + ".new") << line;
    fs::rename(mark.string() + ".new", mark);
    return 0;
}

// What the program was given in W32_TRUSTED_CODE, on standard output.
TEST_CHILD(tree_trusted) {
    const char* trusted = std::getenv("W32_TRUSTED_CODE");
    std::printf("trusted [%s]\n", trusted ? trusted : "");
    return 0;
}

// Root's road on its machine root, from the library named and this program as the printing
// application: a printer on the monitor's port, and a job of user 65534's and one of root's that
// start the application with the folder `marks`. Exit code 0 when both jobs left the queue, 3 when
// the monitor did not load, 4 when a job stayed, 5 when the road could not be laid.
TEST_CHILD(tree_road) {
    const std::string library = args.at(0);
    const std::string marks = args.at(1);
    if (!RegisterMonitor(kMonitor, library)) return 5;
    if (OpenMonitor(kMonitor) != ERROR_SUCCESS) return 3;
    HANDLE queue = nullptr;
    monitortest::AddMonitorPrinter(Wide(library), u"CorvaniMobile:", u"Tree", &queue);
    if (!queue) return 5;
    const std::string self = TestSupport::SelfPath();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 5;
    for (const auto& [value, text] : {std::pair{u"InstallDir", Wide(fs::path(self).parent_path().string())},
                                      std::pair{u"QMX_Printing_App", Wide(fs::path(self).filename().string())}})
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);

    std::vector<DWORD> jobs;
    for (const char16_t* owner : {u"nobody", u"root"}) {
        const fs::path work = WorkFolder(owner);
        if (work.empty()) return 5;
        CDakPrintHeaderUtil header;
        header.SetFile(Wide((work / "job.qmx").string()).c_str());
        header.SetProcessWait(true);
        for (const std::string& arg :
             {self, std::string(TestSupport::kChildSwitch), std::string("tree_app"), "\"" + marks + "\""})
            header.AddArg(Wide(arg).c_str());
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        const fs::path spooled = work.parent_path() / "tree.spl";
        std::ofstream(spooled, std::ios::binary) << bytes << "%!PS\nshowpage\n";
        jobs.push_back(W32SpoolSubmitJob(u"Tree", u"Document", owner, Wide(spooled.string()).c_str()));
        if (jobs.back() == 0) return 5;
    }
    w32host::SpoolHost host;
    host.Start();
    const bool printed = WaitFor(
        [&] {
            for (DWORD id : jobs) {
                DWORD needed = 0;
                if (GetJobW(queue, id, 1, nullptr, 0, &needed) || GetLastError() != ERROR_INVALID_PARAMETER)
                    return false;
            }
            return true;
        },
        30000);
    host.Stop();
    ClosePrinter(queue);
    return printed ? 0 : 4;
}

namespace {

class TrustedTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a tree of user 65534's, and root's use of it";
        if (!TestSupport::InPrivateFolder()) return;  // the case runs again where its folder is a tmpfs
        // As the home folders' parent, where every user passes: root's and closed to others, as a
        // trusted folder's way must be (never the sticky /tmp).
        base_ = TestSupport::MakeClosedFolder("w32tree");
        ASSERT_FALSE(base_.empty());
        build_ = base_ / "dev" / "qmx" / "build";
        library_ = build_ / "monitor" / "libCorvaniMobileMon.so";
        program_ = build_ / "monitor" / "tests" / "monitor_tests";
        for (const fs::path& folder :
             {base_ / "dev", base_ / "dev" / "qmx", build_, build_ / "monitor", program_.parent_path()})
            ASSERT_NO_FATAL_FAILURE(Developers(folder, 0755, true));
        ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, library_));
        ASSERT_NO_FATAL_FAILURE(CopyProgram(program_));
        marks_ = base_ / "marks";
        ASSERT_EQ(::mkdir(marks_.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(marks_.c_str(), 01777), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }

    // The developer's folder or file, with the mode given.
    static void Developers(const fs::path& path, mode_t mode, bool folder) {
        if (folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        }
        ASSERT_EQ(::chown(path.c_str(), kDeveloper, kDeveloper), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static void Copy(const fs::path& from, const fs::path& to) {
        std::error_code error;
        ASSERT_TRUE(fs::copy_file(from, to, error)) << to << ": " << error.message();
        Developers(to, 0755, false);
    }
    // A copy of this program, with libw32.so beside it where its RUNPATH ("$ORIGIN" first) finds it.
    static void CopyProgram(const fs::path& to) {
        ASSERT_NO_FATAL_FAILURE(Copy(TestSupport::SelfPath(), to));
        ASSERT_NO_FATAL_FAILURE(Copy(W32_LIBRARY, to.parent_path() / "libw32.so"));
    }

    // Runs the road in the copy of this program through scripts/run-test, in an environment that
    // names no trusted folder of its own, and waits for it (two minutes at most): its exit code, its
    // standard output and error in *output.
    int RunRoad(std::string* output) {
        return RunThroughRunner(program_, {"tree_road", library_.string(), marks_.string()}, output);
    }

    // Runs a child of the program given (a copy of this one) through scripts/run-test, as RunRoad.
    int RunThroughRunner(const fs::path& program, const std::vector<std::string>& child, std::string* output) {
        const fs::path log = base_ / "road.log";
        std::vector<std::string> args = {W32_TEST_RUNNER, program.string(), TestSupport::kChildSwitch};
        args.insert(args.end(), child.begin(), child.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "W32_TRUSTED_CODE=", 17) != 0) envp.push_back(*e);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) return -1;
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000)) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the road did not end within two minutes";
        }
        *output = ReadAll(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path base_, build_, library_, program_, marks_;
};

// The copy lies in a build folder (CMakeCache.txt beside the build), which run-test names: both jobs
// print, the application runs as each owner, and root's loads the library too. Without the build
// folder's mark nothing names the tree, and root refuses the library with the line that says what
// to set: no job is taken and no application runs.
TEST_F(TrustedTree, RootServesTheRoadFromADevelopersBuildThatRunTestNames) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const std::string refused = "w32: the library " + library_.string() + " is refused: the folder " +
                                (base_ / "dev").string() +
                                " belongs to user 65534. Check it, then make it and every folder on its way root's "
                                "and closed to other users' writes; for a build of one's own, name its folder in "
                                "W32_TRUSTED_CODE.\n";
    for (const bool buildFolder : {true, false}) {
        SCOPED_TRACE(buildFolder ? "in a build folder" : "in no build folder");
        std::error_code ignored;
        for (const char* mark : {"app-65534", "app-0"}) fs::remove(marks_ / mark, ignored);
        fs::remove(build_ / "CMakeCache.txt", ignored);
        if (buildFolder) {
            std::ofstream(build_ / "CMakeCache.txt") << "# a build folder\n";
            ASSERT_NO_FATAL_FAILURE(Developers(build_ / "CMakeCache.txt", 0644, false));
        }
        std::string output;
        const int code = RunRoad(&output);
        if (buildFolder) {
            EXPECT_EQ(code, 0) << output;
            EXPECT_EQ(output.find("refused"), std::string::npos) << output;
            EXPECT_EQ(ReadAll(marks_ / "app-65534"), "uid 65534");
            EXPECT_EQ(ReadAll(marks_ / "app-0"), "uid 0 monitor 0");
        } else {
            EXPECT_EQ(code, 3) << output;
            EXPECT_NE(output.find(refused), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(marks_ / "app-65534"));
            EXPECT_FALSE(fs::exists(marks_ / "app-0"));
        }
    }
}

// run-test names a build folder only when its mark cannot be another user's: a CMakeCache.txt that
// she left in a sticky folder above a program in a tree without one names nothing, nor does one in a
// folder open to others' writes; the program's own build folder is named.
TEST_F(TrustedTree, RunTestNamesNoBuildFolderThatAnotherUserCouldHaveMarked) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path sticky = base_ / "tmp";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const fs::path open = base_ / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const struct {
        const char* what;
        fs::path marked;   // the folder holding CMakeCache.txt
        fs::path program;  // the copy of this program that run-test runs
        bool named;
    } rows[] = {
        {"her mark in a sticky folder above", sticky, sticky / "t" / "monitor_tests", false},
        {"a mark in a folder open to others", open, open / "t" / "monitor_tests", false},
        {"the developer's own build folder", build_, program_, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        if (!fs::exists(row.program)) {
            ASSERT_NO_FATAL_FAILURE(Developers(row.program.parent_path(), 0755, true));
            ASSERT_NO_FATAL_FAILURE(CopyProgram(row.program));
        }
        std::ofstream(row.marked / "CMakeCache.txt") << "# a build folder\n";
        ASSERT_NO_FATAL_FAILURE(Developers(row.marked / "CMakeCache.txt", 0644, false));
        std::string output;
        EXPECT_EQ(RunThroughRunner(row.program, {"tree_trusted"}, &output), 0) << output;
        const std::string named = "trusted [" + row.marked.string() + "]";
        if (row.named) {
            EXPECT_NE(output.find(named), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("trusted []"), std::string::npos) << output;
        }
        fs::remove(row.marked / "CMakeCache.txt", ignored);
    }
}

// The environment's W32_TRUSTED_CODE and the current folder, given back when the object goes.
class Kept {
public:
    Kept() : cwd_(fs::current_path()) {
        if (const char* value = std::getenv("W32_TRUSTED_CODE")) value_ = value;
    }
    ~Kept() {
        std::error_code ignored;
        fs::current_path(cwd_, ignored);
        if (value_) {
            ::setenv("W32_TRUSTED_CODE", value_->c_str(), 1);
        } else {
            ::unsetenv("W32_TRUSTED_CODE");
        }
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    fs::path cwd_;
    std::optional<std::string> value_;
};

// Only code whose resolved path lies inside a folder named is trusted, each name resolved too; it
// must still be a regular file. The name is kept for the process's life: a folder is trusted only
// when it and every folder on its way are root's or its owner's and closed to other users' writes
// (a sticky folder, where anyone can make a name again once its entry is gone, included), and
// reached through no link in such a folder. A developer's build in his home folder, open to
// others' reading or not, is trusted.
TEST_F(TrustedTree, OnlyCodeInsideAFolderNamedIsTrusted) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path link = base_ / "link";
    ASSERT_EQ(::symlink(build_.c_str(), link.c_str()), 0);
    // Names in a sticky folder, as /tmp, that root may name before anything is there: a link of
    // root's, one of hers, and a missing name where she then makes her folder with her library.
    const fs::path sticky = base_ / "tmp";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::symlink(build_.c_str(), (sticky / "roots").c_str()), 0);
    ASSERT_EQ(::symlink(build_.c_str(), (sticky / "hers").c_str()), 0);
    ASSERT_EQ(::lchown((sticky / "hers").c_str(), kDeveloper, kDeveloper), 0);
    ASSERT_NO_FATAL_FAILURE(Developers(sticky / "later", 0755, true));
    ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, sticky / "later" / "libmon.so"));
    // Her folder put in place of a developer's build in a folder that others can write.
    const fs::path open = base_ / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(Developers(open / "build", 0755, true));
    ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, open / "build" / "libmon.so"));
    // A developer's build in a home folder that only he may enter.
    const fs::path closedHome = base_ / "closed";
    ASSERT_NO_FATAL_FAILURE(Developers(closedHome, 0700, true));
    ASSERT_NO_FATAL_FAILURE(Developers(closedHome / "build", 0755, true));
    ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, closedHome / "build" / "libmon.so"));
    // A build folder of root's in his clone, as a build made by root with sudo is.
    const fs::path rootsBuild = base_ / "dev" / "qmx" / "sudo-build";
    ASSERT_EQ(::mkdir(rootsBuild.c_str(), 0755), 0);
    ASSERT_TRUE(fs::copy_file(MONITOR_MODULE, rootsBuild / "libmon.so"));
    ASSERT_EQ(::chmod((rootsBuild / "libmon.so").c_str(), 0755), 0);
    // A build folder of his that others can write.
    const fs::path loose = base_ / "dev" / "loose";
    ASSERT_NO_FATAL_FAILURE(Developers(loose, 0777, true));
    ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, loose / "libmon.so"));
    // Her link in her own folder, on the way to the build folder.
    ASSERT_EQ(::symlink("qmx", (base_ / "dev" / "lnk").c_str()), 0);
    ASSERT_EQ(::lchown((base_ / "dev" / "lnk").c_str(), kDeveloper, kDeveloper), 0);
    // A library of the build that is a link out of it, into another folder of the developer's.
    const fs::path outside = base_ / "dev" / "elsewhere";
    ASSERT_NO_FATAL_FAILURE(Developers(outside, 0755, true));
    ASSERT_NO_FATAL_FAILURE(Copy(MONITOR_MODULE, outside / "libmon.so"));
    ASSERT_EQ(::symlink((outside / "libmon.so").c_str(), (build_ / "monitor" / "libout.so").c_str()), 0);
    const std::string build = build_.string();
    // A folder whose name is the start of the build folder's.
    const std::string stem = build.substr(0, build.size() - 2);
    ASSERT_NO_FATAL_FAILURE(Developers(stem, 0755, true));
    const struct {
        const char* what;
        std::optional<std::string> trusted;
        fs::path library;
        DWORD error;
    } cases[] = {
        {"nothing named", std::nullopt, library_, ERROR_ACCESS_DENIED},
        {"the build folder", build, library_, ERROR_SUCCESS},
        {"a folder above it", (base_ / "dev").string(), library_, ERROR_SUCCESS},
        {"after a folder that is not there", "/nonexistent:" + build, library_, ERROR_SUCCESS},
        {"through a link", link.string(), library_, ERROR_SUCCESS},
        {"through root's link in a sticky folder", (sticky / "roots").string(), library_, ERROR_ACCESS_DENIED},
        {"through her link at a name in a sticky folder", (sticky / "hers").string(), library_, ERROR_ACCESS_DENIED},
        {"her folder made at a missing name in a sticky folder", (sticky / "later").string(),
         sticky / "later" / "libmon.so", ERROR_ACCESS_DENIED},
        {"her folder in place of a developer's in a folder others can write", (open / "build").string(),
         open / "build" / "libmon.so", ERROR_ACCESS_DENIED},
        {"a build folder that others can write", loose.string(), loose / "libmon.so", ERROR_ACCESS_DENIED},
        {"a build folder of root's in a developer's clone", rootsBuild.string(), rootsBuild / "libmon.so",
         ERROR_SUCCESS},
        {"a developer's build in a home folder closed to others", (closedHome / "build").string(),
         closedHome / "build" / "libmon.so", ERROR_SUCCESS},
        {"through her link on the way", (base_ / "dev" / "lnk" / "build").string(), library_, ERROR_ACCESS_DENIED},
        {"a folder whose name is the start of the build folder's", stem, library_, ERROR_ACCESS_DENIED},
        {"a relative name", "dev/qmx/build", library_, ERROR_ACCESS_DENIED},
        {"a link out of the folder", build, build_ / "monitor" / "libout.so", ERROR_ACCESS_DENIED},
        {"a folder in place of the library", build, build_ / "monitor", ERROR_ACCESS_DENIED},
    };
    {
        Kept kept;
        // A relative name would be taken from here.
        fs::current_path(base_);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.trusted) {
                ::setenv("W32_TRUSTED_CODE", c.trusted->c_str(), 1);
            } else {
                ::unsetenv("W32_TRUSTED_CODE");
            }
            ASSERT_TRUE(RegisterMonitor(kTreeMonitor, c.library.string()));
            EXPECT_EQ(OpenMonitor(kTreeMonitor), c.error);
        }
    }
    std::u16string name = Wide(kTreeMonitor);
    EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, name.data())) << GetLastError();
}

}  // namespace
