// One trusted installation leaves root's system programs root's. A developer's build (the
// installer, libw32.so with the driver core's module, the system programs, the spooler host and
// the driver package, copied into a tree of user 65534's, folders 0755, as a clone in a home
// folder) installs the package as root with W32_TRUSTED_CODE naming its build folder, as the README
// says. The system folder then holds root's own copies, never links into his tree: after he changes
// his tree, root's "system/net start spooler" without the setting starts the spooler host, and
// nothing of his tree runs or is mapped in it. Needs root.
#include "ShellRun.h"
#include "tests/support/Child.h"
#include "tests/support/MachineRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kDeveloper = 65534;


using setuptest::Quote;
using setuptest::ReadFile;
using setuptest::Ran;

Ran Shell(const std::string& command) { return setuptest::Shell(command, 120); }

class DeveloperBuild : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: a build of user 65534's, and root's use of it";
        }
        // Under /tmp, where every user passes.
        char name[] = "/tmp/w32devbuild.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base_ = name;
        ASSERT_EQ(::chmod(name, 0755), 0);
        build_ = base_ / "dev" / "qmx" / "build";
        const fs::path platform = build_ / "platform";
        const fs::path package = build_ / "setup" / "package";
        for (const fs::path& folder : {base_ / "dev", base_ / "dev" / "qmx", build_, platform, platform / "sysprogs",
                                       platform / "spoolhost", build_ / "setup", package, package / "amd64"}) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
            ASSERT_NO_FATAL_FAILURE(Developers(folder, 0755));
        }
        // The installer beside libw32.so, where its own search finds it first.
        Copy(DRIVER_SETUP_APP, platform / "DriverSetupApp", 0755);
        Copy(W32_LIBRARY, platform / "libw32.so", 0755);
        Copy(W32PSUI_MODULE, platform / "libw32psui.so", 0755);
        for (const char* program : {"rundll32", "net", "taskkill", "cmd"}) {
            Copy(fs::path(W32_SYSPROGS_DIR) / program, platform / "sysprogs" / program, 0755);
        }
        Copy(W32_SPOOLD, platform / "spoolhost" / "w32spoold", 0755);
        fs::create_symlink("../spoolhost/w32spoold", platform / "sysprogs" / "w32spoold");
        ASSERT_EQ(::lchown((platform / "sysprogs" / "w32spoold").c_str(), kDeveloper, kDeveloper), 0);
        const fs::path built = fs::path(DRIVER_PACKAGE_INF).parent_path();
        Copy(DRIVER_PACKAGE_INF, package / "CorvaniMobile.inf", 0644);
        for (const auto& entry : fs::directory_iterator(built / "amd64")) {
            Copy(entry.path(), package / "amd64" / entry.path().filename(),
                 entry.path().extension() == ".ppd" ? 0644 : 0755);
        }
        root_ = base_ / "machine";
        marks_ = base_ / "marks";
        ASSERT_EQ(::mkdir(marks_.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(marks_.c_str(), 01777), 0);
    }
    void TearDown() override {
        if (!root_.empty() && fs::exists(root_)) {
            Shell("env -u W32_TRUSTED_CODE W32_ROOT=" + Quote(root_.string()) + " " +
                  Quote((root_ / "system" / "net").string()) + " stop spooler /yes");
            TestSupport::RemoveWithObjects(root_);
        }
        std::error_code ignored;
        if (!base_.empty()) {
            fs::remove_all(base_, ignored);
        }
    }

    static void Developers(const fs::path& path, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), kDeveloper, kDeveloper), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static void Copy(const fs::path& from, const fs::path& to, mode_t mode) {
        std::error_code error;
        ASSERT_TRUE(fs::copy_file(from, to, error)) << to << ": " << error.message();
        Developers(to, mode);
    }
    // What he can make of a program of his tree: a script that leaves a mark when it runs.
    void Mark(const fs::path& program) {
        fs::remove(program);
        std::ofstream(program) << "#!/bin/sh\ntouch " << (marks_ / program.filename()).string() << "\n";
        Developers(program, 0755);
    }

    fs::path base_, build_, root_, marks_;
};

}  // namespace

TEST_F(DeveloperBuild, RootsLaterCommandsWithoutTheSettingRunNothingOfHisTree) {
    const std::string env = "W32_ROOT=" + Quote(root_.string());
    const Ran installed =
        Shell("env " + env + " W32_TRUSTED_CODE=" + Quote(build_.string()) + " " +
              Quote((build_ / "platform" / "DriverSetupApp").string()) + " " +
              Quote((build_ / "setup" / "package" / "CorvaniMobile.inf").string()) +
              " /install /port-name=DevPort: /monitor-name=DevMon /monitor-dll=libCorvaniMobileMon.so "
              "/monitor-uidll=libCorvaniMobileMonUI.so '/printer-name=Dev Printer' /printer-driver-name=CorvaniMobile");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;

    // Root's own copies, fresh, none set-uid, none a link into his tree.
    const fs::path system = root_ / "system";
    for (const char* name :
         {"rundll32", "net", "taskkill", "cmd", "w32spoold", "libw32.so", "libw32psui.so", "libCorvaniMobileMon.so"}) {
        struct stat sb {};
        ASSERT_EQ(::lstat((system / name).c_str(), &sb), 0) << name;
        EXPECT_TRUE(S_ISREG(sb.st_mode)) << name << " is no file of its own";
        EXPECT_EQ(sb.st_uid, 0u) << name;
        EXPECT_EQ(sb.st_mode & 07777, 0755u) << name;
        EXPECT_EQ(sb.st_nlink, 1u) << name;
    }
    EXPECT_EQ(ReadFile(system / "net"), ReadFile(build_ / "platform" / "sysprogs" / "net"));
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
        if (fs::is_symlink(entry.symlink_status()) && entry.path().filename() != "objects") {
            const fs::path target = fs::read_symlink(entry.path());
            EXPECT_EQ(target.string().rfind(base_.string() + "/dev", 0), std::string::npos)
                << entry.path() << " links into his tree: " << target;
        }
    }

    // He changes his tree: his programs leave marks, his libraries are gone.
    for (const char* program : {"net", "rundll32", "taskkill", "cmd"}) {
        Mark(build_ / "platform" / "sysprogs" / program);
    }
    Mark(build_ / "platform" / "spoolhost" / "w32spoold");
    fs::remove(build_ / "platform" / "libw32.so");
    fs::remove(build_ / "platform" / "libw32psui.so");

    // Root, later, without the setting: the README's command.
    const std::string rootEnv = "env -u W32_TRUSTED_CODE " + env + " ";
    const Ran started = Shell(rootEnv + Quote((system / "net").string()) + " start spooler");
    EXPECT_EQ(started.exitCode, 0) << started.output;
    EXPECT_TRUE(fs::is_empty(marks_)) << "his program ran";
    const std::string pid = ReadFile(root_ / "spool" / "w32spoold.pid");
    ASSERT_FALSE(pid.empty());
    const std::string maps = ReadFile("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/maps");
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find(base_.string() + "/dev"), std::string::npos) << maps;
    const Ran stopped = Shell(rootEnv + Quote((system / "net").string()) + " stop spooler /yes");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    EXPECT_TRUE(fs::is_empty(marks_)) << "his program ran";

    // The driver records the system folder's copy of the core's module, never his.
    const Ran state = Shell(rootEnv + Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch + " state");
    EXPECT_NE(state.output.find("driver CorvaniMobile "), std::string::npos) << state.output;
    EXPECT_NE(state.output.find("/system/libw32psui.so"), std::string::npos) << state.output;
    EXPECT_EQ(state.output.find(base_.string() + "/dev"), std::string::npos) << state.output;
}
