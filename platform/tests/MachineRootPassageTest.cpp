// A machine root that the process may pass but not list. A process of another user that meets
// root's machine root opened to others' passage by hand (0711) cannot tell what it holds, and can
// neither close it nor make anything in it, since no one but its owner can write it: it does not
// judge it by its entries, and uses it as far as it may. A folder of its own that it may not list
// is refused as unreadable, and a process of root's judges root's folder by its entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/ClosedFolder.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/PrivateMounts.h"
#include "w32machineroot.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kHer = 65534;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs this program as the child `name`, as the user `uid`, on the machine root `root`, its output
// in `output`: its exit code, -1 when it did not start or had to be killed.
int RunAs(uid_t uid, const std::string& name, const std::string& root, const std::string& output) {
    const std::string self = TestSupport::SelfPath();
    const std::vector<std::string> args = {self, TestSupport::kChildSwitch, name};
    const std::vector<std::string> env = TestSupport::EnvironmentWith({"W32_ROOT=" + root});
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    const gid_t gid = uid == 0 ? 0 : kHer;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls between fork and exec.
        if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
        if (uid != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// What the process answers of the machine root that W32_ROOT names: the refusal that
// W32MachineRootRefusalW names ("refusal: " and the text, empty when none), then its first use
// (the user's temporary folder), which ends the process with exit code 2 when the machine root is
// refused; "used" after it.
TEST_CHILD(use_machine_root) {
    std::u16string text(W32MachineRootRefusalW(nullptr, 0), u'\0');
    const DWORD length = W32MachineRootRefusalW(text.data(), static_cast<DWORD>(text.size()));
    text.resize(length < text.size() ? length : 0);
    std::printf("refusal: %s\n", Narrow(text).c_str());
    std::fflush(stdout);
    WCHAR temp[1024];
    GetTempPathW(1024, temp);
    std::printf("used\n");
    return 0;
}

TEST(MachineRootPassage, AnotherUsersFolderThatMayBePassedButNotListedIsNotJudgedByItsEntries) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path base = TestSupport::MakeClosedFolder("w32passage");
    ASSERT_FALSE(base.empty());
    struct Removed {
        fs::path folder;
        ~Removed() { TestSupport::RemoveWithObjects(folder); }
    } removed{base};
    const std::string machine = base / "machine", others = base / "others", hers = base / "hers";
    const std::string output = base / "use.out";
    // Root's machine root, made by a first use of root's, then opened to others' passage by hand.
    ASSERT_EQ(RunAs(0, "use_machine_root", machine, output), 0) << Bytes(output);
    ASSERT_EQ(::chmod(machine.c_str(), 0711), 0);
    // A folder of root's that holds another file, open to others' passage.
    ASSERT_EQ(::mkdir(others.c_str(), 0711), 0);
    std::ofstream(others + "/notes.txt") << "kept\n";
    ASSERT_EQ(::chmod(others.c_str(), 0711), 0);
    // A folder of hers that she may write and pass but not list.
    ASSERT_EQ(::mkdir(hers.c_str(), 0700), 0);
    ASSERT_EQ(::chown(hers.c_str(), kHer, kHer), 0);
    ASSERT_EQ(::chmod(hers.c_str(), 0300), 0);

    const struct {
        const char* what;
        uid_t uid;
        std::string root;
        std::string reason;  // "" when the machine root is used
    } rows[] = {
        {"root's machine root, passed by her", kHer, machine, ""},
        {"root's folder holding another file, passed by her", kHer, others, ""},
        {"root's folder holding another file, used by root", 0, others,
         "the folder " + others + " holds files that are not a machine root's (notes.txt)"},
        {"her own folder that she may not list", kHer, hers,
         "the folder " + hers + " cannot be read (" + std::strerror(EACCES) + ")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const int code = RunAs(row.uid, "use_machine_root", row.root, output);
        const std::string said = Bytes(output);
        if (row.reason.empty()) {
            EXPECT_EQ(code, 0) << said;
            EXPECT_EQ(said.rfind("refusal: \nused\n", 0), 0u) << said;
            EXPECT_EQ(said.find(" is refused: "), std::string::npos) << said;
            continue;
        }
        const std::string refusal = "the machine root " + row.root + " is refused: " + row.reason;
        EXPECT_EQ(code, 2) << said;
        EXPECT_EQ(said.rfind("refusal: " + refusal + "\n", 0), 0u) << said;
        EXPECT_NE(said.find("w32: " + refusal + ". "), std::string::npos) << said;
        EXPECT_EQ(said.find("used\n"), std::string::npos) << said;
    }
    // Nothing was made in the folder that she passed.
    std::vector<std::string> inOthers;
    for (const auto& entry : fs::directory_iterator(others)) inOthers.push_back(entry.path().filename());
    EXPECT_EQ(inOthers, std::vector<std::string>{"notes.txt"});
    ::chmod(hers.c_str(), 0700);
}
