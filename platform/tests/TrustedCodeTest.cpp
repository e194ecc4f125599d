// Code that a database names is used only when no other user can change it: the port monitor's
// library (its key's "Driver" value, loaded in every process) and the program that root starts as
// any user. A refused file is neither loaded nor started (the markers' constructor and the
// scripts leave a mark when they are), the call fails with ERROR_ACCESS_DENIED and one line on
// standard error names the file and says why; files of root in folders closed to others load and
// start as before. Needs root: files of user 65534, her swapping process and her started programs.
#include "KernelTestUtil.h"
#include "w32package.h"

#include "tests/support/StderrCapture.h"
#include "tests/support/ScratchTree.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <vector>

using w32test::Wide;

namespace {

constexpr uid_t kHer = 65534;
constexpr gid_t kHerGroup = 65534;

using TestSupport::StderrCapture;

// A port monitor registered under a name of its own for the library, removed again.
class RegisteredMonitor {
public:
    explicit RegisteredMonitor(const std::string& library) {
        static int count = 0;
        name_ = Wide("TrustedCode" + std::to_string(++count));
        std::u16string dll = Wide(library);
        MONITOR_INFO_2W info{name_.data(), nullptr, dll.data()};
        registered_ = AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        EXPECT_TRUE(registered_) << "AddMonitorW: " << GetLastError();
    }
    ~RegisteredMonitor() {
        if (!registered_) return;
        // Removing a monitor loads it to ask for its ports: a refused one says so again.
        StderrCapture quiet;
        EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, name_.data())) << GetLastError();
    }
    RegisteredMonitor(const RegisteredMonitor&) = delete;
    RegisteredMonitor& operator=(const RegisteredMonitor&) = delete;

    // Opens the monitor's configuration channel, which loads its library: ERROR_SUCCESS, or the
    // error of the open; *errors: what went to standard error meanwhile.
    DWORD Open(std::string* errors) {
        std::u16string object = u",XcvMonitor " + name_;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE xcv = nullptr;
        StderrCapture capture;
        const BOOL opened = OpenPrinterW(object.data(), &xcv, &defaults);
        const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
        *errors = capture.Take();
        if (opened) ClosePrinter(xcv);
        return error;
    }

private:
    std::u16string name_;
    BOOL registered_ = FALSE;
};

// A token of user 65534, or of root.
HANDLE TokenOf(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    HANDLE token = nullptr;
    if (!pw || !W32OpenUserToken(Wide(pw->pw_name).c_str(), TOKEN_ALL_ACCESS, &token)) return nullptr;
    return token;
}

// Starts the program as the token's user with the test's environment, and waits for it to end:
// ERROR_SUCCESS when it started, else the error of the start; *errors: what went to standard error.
DWORD StartAs(HANDLE token, const std::string& program, std::string* errors) {
    const std::u16string application = Wide(program);
    std::u16string line = u"\"" + application + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    StderrCapture capture;
    const BOOL started = CreateProcessAsUserW(token, application.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                              nullptr, nullptr, &startup, &info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    *errors = capture.Take();
    if (started) {
        if (WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "waited 20 s for " << program << " to end";
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, 20000);
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return error;
}

// A process of user 65534 that keeps exchanging two names in her folder, so that each is now her
// file, now the other, until it is stopped (or for a minute at most).
class Swapper {
public:
    Swapper(const std::string& a, const std::string& b) {
        int ready[2], stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(stop, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const char* first = a.c_str();
        const char* second = b.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exit.
            ::close(ready[0]);
            ::close(stop[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kHerGroup) != 0 || ::setuid(kHer) != 0) ::_exit(1);
            char one = 1;
            if (::write(ready[1], &one, 1) != 1) ::_exit(1);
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
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char one = 0;
        // The child writes once it is her, or ends: the read does not wait beyond that.
        running_ = pid_ > 0 && ::read(ready[0], &one, 1) == 1;
        ::close(ready[0]);
    }
    ~Swapper() {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    bool Running() const { return running_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool running_ = false;
};

// A file of the table of cases: its name, and why it is refused.
struct Refused {
    const char* what;
    std::string name;
    std::string why;
};

const char kNotOwners[] = " belongs to user 65534";

// The one line that refuses a library ("load") or a program ("start"), naming it and why.
std::string Line(const char* use, const std::string& name, const std::string& why) {
    return std::string("w32: ") + (std::string(use) == "load" ? "the library " : "the program ") + name +
           " is refused: " + why +
           ". Check it, then make it and every folder on its way root's and closed to other users' writes; for a "
           "build of one's own, name its folder in W32_TRUSTED_CODE.\n";
}

// A refusal's line is written at once, then at most once a second while the same refusal goes on:
// the lines that calls refused over and over in a loop wrote.
struct Told {
    int lines = 0;   // the expected line
    int silent = 0;  // nothing: a repeat within the second of the last line
    int other = 0;   // anything else
    void Add(const std::string& errors, const std::string& line) {
        lines += errors == line;
        silent += errors.empty();
        other += !errors.empty() && errors != line;
    }
};

class TrustedCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of user 65534 and processes started as her";
        // In the program's temporary folder, which she passes for the case, so that she reaches
        // her folder and the marks.
        ASSERT_TRUE(passage_.Opened());
        std::string name = TestSupport::ScratchFolder() + "/w32trust.XXXXXX";
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        base_ = name;
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
        root_ = base_ + "/root";
        her_ = base_ + "/her";
        open_ = base_ + "/open";
        sticky_ = base_ + "/sticky";
        marks_ = base_ + "/marks";
        MakeFolder(root_, 0, 0755);
        MakeFolder(her_, kHer, 0755);
        MakeFolder(open_, 0, 0777);
        MakeFolder(sticky_, 0, 01777);
        MakeFolder(marks_, 0, 01777);
        ASSERT_EQ(::setenv("W32_TEST_MARKS", marks_.c_str(), 1), 0);
    }
    void TearDown() override {
        ::unsetenv("W32_TEST_MARKS");
        TestSupport::RemoveTree(base_);
    }

    static void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), owner, owner ? kHerGroup : 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static void Own(const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), owner, owner ? kHerGroup : 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    // A copy of the file with that owner and mode.
    static void Place(const std::string& from, const std::string& to, uid_t owner, mode_t mode) {
        std::error_code error;
        ASSERT_TRUE(std::filesystem::copy_file(from, to, error)) << to << ": " << error.message();
        Own(to, owner, mode);
    }
    // A symbolic link to `target` at `at`, of that owner.
    static void Link(const std::string& target, const std::string& at, uid_t owner) {
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
        ASSERT_EQ(::lchown(at.c_str(), owner, owner ? kHerGroup : 0), 0) << at;
    }
    // A script that leaves the mark when it runs.
    static void Script(const std::string& to, const char* mark, uid_t owner, mode_t mode) {
        std::ofstream(to) << "#!/bin/sh\n: > \"$W32_TEST_MARKS/" << mark << "\"\n";
        Own(to, owner, mode);
    }
    bool Marked(const char* mark) const { return ::access((marks_ + "/" + mark).c_str(), F_OK) == 0; }
    void ClearMarks() const {
        for (const char* mark : {"good", "hers"}) ::unlink((marks_ + "/" + mark).c_str());
    }

    // The files she can change in one way or another, each holding code of hers, and the names
    // through her links that lead to root's own code, which would let her choose which of root's
    // files is used; why each is refused ("it" the file the name leads to).
    std::vector<Refused> HerCode(const std::string& code, const std::string& roots, const char* stem) {
        const std::string name = stem;
        Place(code, root_ + "/" + name + "-hers", kHer, 0755);
        Place(code, root_ + "/" + name + "-group", 0, 0775);
        Place(code, root_ + "/" + name + "-others", 0, 0757);
        Place(code, open_ + "/" + name, 0, 0755);
        Place(code, her_ + "/" + name, 0, 0755);
        EXPECT_EQ(::symlink((her_ + "/" + name).c_str(), (root_ + "/" + name + "-link").c_str()), 0);
        Link(roots, her_ + "/" + name + "-roots", kHer);
        Link(root_, sticky_ + "/" + name + "-folder", kHer);
        return {
            {"her file", root_ + "/" + name + "-hers", root_ + "/" + name + "-hers" + kNotOwners},
            {"writable by its group", root_ + "/" + name + "-group",
             root_ + "/" + name + "-group is writable by other users (mode 0775)"},
            {"writable by others", root_ + "/" + name + "-others",
             root_ + "/" + name + "-others is writable by other users (mode 0757)"},
            {"in a folder others can write", open_ + "/" + name,
             "the folder " + open_ + " is writable by other users (mode 0777)"},
            {"a link of root's into her folder", root_ + "/" + name + "-link", "the folder " + her_ + kNotOwners},
            {"her link in her folder to root's code", her_ + "/" + name + "-roots", "the folder " + her_ + kNotOwners},
            {"her link in a sticky folder on the way to root's code",
             sticky_ + "/" + name + "-folder/" + std::string(roots.substr(roots.rfind('/') + 1)),
             "the link " + sticky_ + "/" + name + "-folder" + kNotOwners},
        };
    }

    const TestSupport::PassageToScratch passage_;
    std::string base_, root_, her_, open_, sticky_, marks_;
};

TEST_F(TrustedCodeTest, MonitorLibraryThatOthersCanChangeIsNotLoaded) {
    Place(W32_MARK_GOOD, root_ + "/libroots.so", 0, 0755);
    std::vector<Refused> cases = HerCode(W32_MARK_HERS, root_ + "/libroots.so", "libmon.so");
    cases.push_back({"a relative name", "w32trust/libmon.so", "w32trust/libmon.so is not an absolute name"});
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        ClearMarks();
        RegisteredMonitor monitor(c.name);
        std::string errors;
        EXPECT_EQ(monitor.Open(&errors), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(errors, Line("load", c.name, c.why));
        EXPECT_FALSE(Marked("hers"));
        EXPECT_FALSE(Marked("good"));
    }
}

TEST_F(TrustedCodeTest, MonitorLibraryClosedToOthersIsLoaded) {
    Place(W32_MARK_GOOD, root_ + "/libmon.so", 0, 0755);
    WCHAR system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    std::string systemCopy;
    for (UINT i = 0; i < length; ++i) systemCopy += static_cast<char>(system[i]);  // an ASCII path
    systemCopy += "/w32mark_system.so";
    Place(W32_MARK_GOOD, systemCopy, 0, 0755);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"root's file in root's folders", W32_MARK_GOOD},
        {"a bare name beside the program (as the installs register theirs)", "w32mark_good.so"},
        {"a bare name in the system folder", "w32mark_system.so"},
        {"root's file in root's folder in the sticky /tmp", root_ + "/libmon.so"},
        {"root's link in root's folder", root_ + "/libmon-link.so"},
        {"root's link in a sticky folder on the way", sticky_ + "/roots/libmon.so"},
    };
    Link(root_ + "/libmon.so", root_ + "/libmon-link.so", 0);
    Link(root_, sticky_ + "/roots", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearMarks();
        RegisteredMonitor monitor(c.name);
        std::string errors;
        EXPECT_EQ(monitor.Open(&errors), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(Marked("good"));
    }
    ::unlink(systemCopy.c_str());
}

// A bare name found neither beside the program nor in the system folder is handed to no search of
// the dynamic loader's, and its line says where it was looked for.
TEST_F(TrustedCodeTest, MonitorLibraryOfABareNameFoundNowhereSaysSo) {
    RegisteredMonitor monitor("w32mark_nowhere.so");
    std::string errors;
    EXPECT_NE(monitor.Open(&errors), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(errors,
              "w32: the library w32mark_nowhere.so is found neither beside the program nor in the system folder.\n");
}

// Her process keeps exchanging her library and a copy of root's under the name, in a folder she
// can write: whatever it holds while the library is judged, hers is never loaded.
TEST_F(TrustedCodeTest, MonitorLibrarySwappedInHerFolderIsNeverLoaded) {
    const std::string name = her_ + "/libmon.so", spare = her_ + "/spare.so";
    Place(W32_MARK_HERS, name, kHer, 0755);
    Place(W32_MARK_GOOD, spare, 0, 0755);
    RegisteredMonitor monitor(name);
    Swapper swapper(name, spare);
    ASSERT_TRUE(swapper.Running());
    const std::string line = Line("load", name, "the folder " + her_ + kNotOwners);
    int refused = 0;
    Told told;
    constexpr int kTries = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTries; ++i) {
        std::string errors;
        refused += monitor.Open(&errors) == ERROR_ACCESS_DENIED;
        told.Add(errors, line);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(refused, kTries);
    EXPECT_GE(told.lines, 1);
    EXPECT_LE(told.lines, 2 + seconds.count());
    EXPECT_EQ(told.other, 0);
    EXPECT_FALSE(Marked("hers"));
}

TEST_F(TrustedCodeTest, ProgramThatOthersCanChangeIsNotStartedAsHerOrAsRoot) {
    const std::string hers = base_ + "/hers.sh";
    Script(hers, "hers", 0, 0755);
    Script(root_ + "/roots.sh", "good", 0, 0755);
    const std::vector<Refused> cases = HerCode(hers, root_ + "/roots.sh", "app");
    for (uid_t user : {kHer, uid_t{0}}) {
        HANDLE token = TokenOf(user);
        ASSERT_NE(token, nullptr) << "no token of user " << user;
        for (const Refused& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", started as user " + std::to_string(user));
            ClearMarks();
            std::string errors;
            EXPECT_EQ(StartAs(token, c.name, &errors), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            // The second user's start repeats the first's refusal: its line may have been written
            // less than a second before.
            if (user == kHer || !errors.empty()) {
                EXPECT_EQ(errors, Line("start", c.name, c.why));
            }
            EXPECT_FALSE(Marked("hers"));
            EXPECT_FALSE(Marked("good"));
        }
        CloseHandle(token);
    }
}

TEST_F(TrustedCodeTest, ProgramClosedToOthersIsStartedAsHerAndAsRoot) {
    const std::string script = root_ + "/app.sh";
    Script(script, "good", 0, 0755);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"root's program in root's folders", W32_MARK_PROGRAM},
        {"root's script in root's folder in the sticky /tmp", script},
        {"root's link in root's folder", root_ + "/app-link"},
        {"root's link in a sticky folder on the way", sticky_ + "/roots/app.sh"},
    };
    Link(script, root_ + "/app-link", 0);
    Link(root_, sticky_ + "/roots", 0);
    for (uid_t user : {kHer, uid_t{0}}) {
        HANDLE token = TokenOf(user);
        ASSERT_NE(token, nullptr) << "no token of user " << user;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", started as user " + std::to_string(user));
            ClearMarks();
            std::string errors;
            EXPECT_EQ(StartAs(token, c.name, &errors), static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_EQ(errors, "");
            EXPECT_TRUE(Marked("good"));
        }
        CloseHandle(token);
    }
}

// As for the library: her process exchanges her script and a copy of root's program under the
// name while root starts it, as her and as root.
TEST_F(TrustedCodeTest, ProgramSwappedInHerFolderIsNeverStarted) {
    const std::string name = her_ + "/app", spare = her_ + "/spare";
    Script(name, "hers", kHer, 0755);
    Place(W32_MARK_PROGRAM, spare, 0, 0755);
    Swapper swapper(name, spare);
    ASSERT_TRUE(swapper.Running());
    const std::string line = Line("start", name, "the folder " + her_ + kNotOwners);
    for (uid_t user : {kHer, uid_t{0}}) {
        SCOPED_TRACE("started as user " + std::to_string(user));
        HANDLE token = TokenOf(user);
        ASSERT_NE(token, nullptr) << "no token of user " << user;
        int refused = 0;
        Told told;
        constexpr int kTries = 100;
        for (int i = 0; i < kTries; ++i) {
            std::string errors;
            refused += StartAs(token, name, &errors) == ERROR_ACCESS_DENIED;
            told.Add(errors, line);
        }
        CloseHandle(token);
        EXPECT_EQ(refused, kTries);
        // Said at once, then at most once a second (root's starts repeat hers: their first may
        // fall within the second of her last line).
        if (user == kHer) {
            EXPECT_GE(told.lines, 1);
        }
        EXPECT_LE(told.lines, 4);
        EXPECT_EQ(told.other, 0);
        EXPECT_FALSE(Marked("hers"));
    }
}

// A package file that is not there says which part is missing: a folder on the way, or the file.
TEST(PackageFile, AMissingFolderOnTheWayIsToldFromAMissingFile) {
    char made[4096];
    std::snprintf(made, sizeof made, "%s/w32package.XXXXXX", std::filesystem::temp_directory_path().c_str());
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    const struct {
        const char* what;
        std::string name;
        DWORD error;
    } cases[] = {
        {"the file", folder + "/missing.inf", ERROR_FILE_NOT_FOUND},
        {"the folder holding it", folder + "/missing/package.inf", ERROR_PATH_NOT_FOUND},
        {"a folder further up", folder + "/missing/amd64/library.so", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(W32OpenPackageFileW(Wide(c.name).c_str(), u"the INF"), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
    ::rmdir(folder.c_str());
}

// Opens the package file in a process of user 65534: its error (0 when it opened), and in *errors
// what it wrote on standard error; -1 when the process could not be had.
long OpenPackageFileAsHer(const std::string& name, std::string* errors) {
    const std::u16string wide = Wide(name);
    const int said = ::memfd_create("stderr", MFD_CLOEXEC);
    int answer[2] = {-1, -1};
    if (said < 0 || ::pipe2(answer, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(said, STDERR_FILENO) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kHerGroup) != 0 ||
            ::setuid(kHer) != 0)
            ::_exit(125);
        const int fd = W32OpenPackageFileW(wide.c_str(), u"the INF");
        const DWORD error = fd >= 0 ? ERROR_SUCCESS : GetLastError();
        ::_exit(::write(answer[1], &error, sizeof error) == sizeof error ? 0 : 1);
    }
    ::close(answer[1]);
    DWORD error = 0;
    int status = 0;
    const bool answered = pid > 0 && ::read(answer[0], &error, sizeof error) == sizeof error;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::close(answer[0]);
    errors->assign(static_cast<size_t>(std::max<off_t>(::lseek(said, 0, SEEK_END), 0)), '\0');
    if (::pread(said, errors->data(), errors->size(), 0) != static_cast<ssize_t>(errors->size())) errors->clear();
    ::close(said);
    return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<long>(error) : -1;
}

// For a process of another user, a folder on the way that she may not search hides whatever is in
// it: a name below it is refused with one line naming that folder, never answered as missing. A
// folder she may search but not read hides nothing: what is there opens, and what is missing there
// is told as before.
TEST(PackageFile, AFolderOnTheWayThatTheCallerMayNotSearchIsRefusedNotMissing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a folder of root's closed to user 65534, and a process of hers";
    // In the program's temporary folder, which she passes for the case, so that she reaches the
    // folders.
    const TestSupport::PassageToScratch passage;
    ASSERT_TRUE(passage.Opened());
    const TestSupport::ScratchTree made("w32search");
    ASSERT_FALSE(made.Path().empty());
    const std::string folder = made.Path();
    const std::string closed = folder + "/closed", searched = folder + "/searched";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::pair<std::string, mode_t> folders[] = {{closed, 0700}, {closed + "/inner", 0755}, {searched, 0711}};
    for (const auto& [dir, mode] : folders) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
    }
    for (const std::string& file :
         {closed + "/package.inf", closed + "/inner/package.inf", searched + "/package.inf"}) {
        std::ofstream(file) << "[Version]\n";
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
    }
    const struct {
        const char* what;
        std::string name;
        long error;
        bool refused;
    } cases[] = {
        {"a file in a folder closed to her", closed + "/package.inf", ERROR_ACCESS_DENIED, true},
        {"a file below a folder closed to her", closed + "/inner/package.inf", ERROR_ACCESS_DENIED, true},
        {"a file in a folder she may only search", searched + "/package.inf", ERROR_SUCCESS, false},
        {"a file missing there", searched + "/missing.inf", ERROR_FILE_NOT_FOUND, false},
        {"a folder missing there", searched + "/missing/package.inf", ERROR_PATH_NOT_FOUND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string errors;
        EXPECT_EQ(OpenPackageFileAsHer(c.name, &errors), c.error);
        if (!c.refused) {
            EXPECT_EQ(errors, "");
            continue;
        }
        const std::string line =
            "w32: the INF " + c.name + " is refused: the folder " + closed + " cannot be searched. Check it, ";
        EXPECT_EQ(errors.rfind(line, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

}  // namespace
