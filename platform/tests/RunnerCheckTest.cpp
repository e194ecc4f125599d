// A test program run on other settings than the runner's (tests/support/RunnerCheck.cpp) refuses
// at once with one line that names scripts/run-test, before any case runs; on the runner's it
// runs, and a child of it is never refused.
#include "tests/support/Child.h"
#include "tests/support/ScratchTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST_CHILD(runner_check_child) { return 7; }

struct Ran {
    int code = -1;  // the exit code; -1 when it did not start, was killed or ended by a signal
    std::string out, err;
};

std::string Text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs this program with `args` and this process's environment changed by `set` ("NAME=value",
// or "NAME" for one left out), its output in files of `folder`; a hang is killed after a minute.
Ran RunSelf(const std::string& folder, const std::vector<std::string>& args, const std::vector<std::string>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const std::string& s : set) changed = changed || entry.rfind(s.substr(0, s.find('=')) + "=", 0) == 0;
        if (!changed) env.push_back(entry);
    }
    for (const std::string& s : set)
        if (s.find('=') != std::string::npos) env.push_back(s);
    std::vector<std::string> argv = {TestSupport::SelfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = folder + "/out", err = folder + "/err";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Ran ran;
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return ran;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        ran.code = WEXITSTATUS(status);
    }
    ran.out = Text(out);
    ran.err = Text(err);
    return ran;
}

// The names in a folder and their modes, to see that a refused run changed nothing there.
std::string Listing(const std::string& folder) {
    std::string listing;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat sb {};
        ::lstat(it->path().c_str(), &sb);
        listing += it->path().string() + " " + std::to_string(sb.st_mode) + "\n";
    }
    return listing;
}

// A filter that names no case: a run that is not refused runs none, and says so.
const std::string kNoCase = "--gtest_filter=RunnerCheck.NoSuchCase";

TEST(RunnerCheck, AProgramOnOtherSettingsThanTheRunnersRefusesInOneLineBeforeAnyCase) {
    TestSupport::ScratchTree scratch("runner-check");
    ASSERT_FALSE(scratch.Path().empty());
    const std::string top = scratch.Path();
    const char* tmp = std::getenv("TMPDIR");
    const char* root = std::getenv("W32_ROOT");
    ASSERT_TRUE(tmp && root);
    // An administrator's machine root, with what the substitute made in it; and folders named as
    // the runner names its own, but not of its making.
    const std::string admin = top + "/machine";
    const std::string apart = top + "/w32root.apart", open = top + "/w32tmp.open", link = top + "/w32tmp.link";
    const std::string beside = top + "/w32tmp.beside", rootLink = top + "/w32root.link";
    ASSERT_EQ(::mkdir(admin.c_str(), 0700), 0);
    std::ofstream(admin + "/registry.db") << "kept";
    ASSERT_EQ(::mkdir(apart.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(tmp, link.c_str()), 0);
    ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(root, rootLink.c_str()), 0);
    const std::string adminBefore = Listing(admin);
    struct stat tmpBefore {};
    ASSERT_EQ(::lstat(tmp, &tmpBefore), 0);

    const struct {
        const char* what;
        std::vector<std::string> set;
        const char* reason;
    } cases[] = {
        {"run by hand: none of the runner's settings",
         {"W32_ROOT", "TMPDIR", "W32_OBJECTS_PARENT"},
         "TMPDIR is not set"},
        {"the shared temporary folder", {"TMPDIR=/tmp"}, "TMPDIR=/tmp is not a folder that the runner made"},
        {"no machine root", {"W32_ROOT"}, "W32_ROOT is not set"},
        {"an administrator's machine root", {"W32_ROOT=" + admin}, "is not a folder that the runner made"},
        {"a machine root elsewhere than beside the temporary folder",
         {"W32_ROOT=" + apart},
         "W32_ROOT does not lie beside TMPDIR"},
        {"a machine root that is a link", {"TMPDIR=" + beside, "W32_ROOT=" + rootLink}, "is no folder"},
        {"a temporary folder open to others", {"TMPDIR=" + open}, "is not a folder of this user's closed to others"},
        {"a temporary folder that is a link", {"TMPDIR=" + link}, "is no folder"},
        {"a relative name", {"TMPDIR=w32tmp.here"}, "TMPDIR is not an absolute name"},
        {"no parent of object folders", {"W32_OBJECTS_PARENT"}, "W32_OBJECTS_PARENT is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = RunSelf(top, {kNoCase}, c.set);
        EXPECT_EQ(ran.code, 2);
        EXPECT_EQ(ran.out, "") << "a case ran";
        const std::string start = "platform_tests: refused: ";
        EXPECT_EQ(ran.err.rfind(start, 0), 0u) << ran.err;
        EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(": scripts/run-test " + TestSupport::SelfPath() + " " + kNoCase + "\n"),
                  std::string::npos)
            << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
    EXPECT_EQ(Listing(admin), adminBefore);
    struct stat tmpAfter {};
    ASSERT_EQ(::lstat(tmp, &tmpAfter), 0);
    EXPECT_EQ(tmpAfter.st_mode, tmpBefore.st_mode);

    // On the runner's own settings it runs; a child of it is never refused, whatever its settings.
    const Ran own = RunSelf(top, {kNoCase}, {});
    EXPECT_EQ(own.code, 0) << own.err;
    EXPECT_NE(own.out.find("Running 0 tests"), std::string::npos) << own.out;
    const Ran child =
        RunSelf(top, {TestSupport::kChildSwitch, "runner_check_child"}, {"W32_ROOT", "TMPDIR", "W32_OBJECTS_PARENT"});
    EXPECT_EQ(child.code, 7) << child.err;
    EXPECT_EQ(child.err, "");
}

}  // namespace
