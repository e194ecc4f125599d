// The administrator's road as the README gives it, walked on a fresh machine root with nothing set
// for the product but W32_ROOT: DriverSetupApp /install, net start spooler, w32printreg --app, an
// application's print through the driver (w32print), net stop spooler, DriverSetupApp /uninstall.
// The printing application is a stand-in that records its arguments and the job's file it gets.
// Walked by root, and by an ordinary user on a machine root of her own.
#include "../RoadHelpers.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/RemadeName.h"
#include "tests/support/ScratchTree.h"
#include "tests/support/TestUser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kOptions =
    " /port-name=CorvaniMobile: /monitor-name=CorvaniMobileMon /monitor-dll=libCorvaniMobileMon.so"
    " /monitor-uidll=libCorvaniMobileMonUI.so /printer-name=CorvaniMobile /printer-driver-name=CorvaniMobile";

struct Outcome {
    int exitCode = -1;
    std::string output;
};

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using RoadHelpers::Eventually;

// One walk of the road: a machine root of its own in a folder of its own, the stand-in's copy, and
// the user who walks it (root when `user` is null).
class Walk {
public:
    explicit Walk(const TestSupport::TestUser* user) : user_(user) {
        // In the program's temporary folder, which an ordinary user passes for the walk to reach
        // it; the folders in it are hers.
        if (!passage_.Opened()) return;
        std::string pattern = TestSupport::ScratchFolder() + "/admin-road.XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        root_ = base_ / "machine";
        app_ = base_ / "app";
        home_ = base_ / "home";
        for (const auto& folder : {root_, app_, home_}) fs::create_directory(folder);
        fs::copy_file(ROAD_PRINTING_APP, app_ / "PrintingApp");
        ::chmod(root_.c_str(), 0700);
        ::chmod(app_.c_str(), 0755);
        ::chmod(home_.c_str(), 0700);
        ::chmod((app_ / "PrintingApp").c_str(), 0755);
        if (user_) {
            for (const auto& path : {root_, app_, home_, app_ / "PrintingApp"})
                (void)!::chown(path.c_str(), user_->Uid(), user_->Gid());
        }
    }
    ~Walk() {
        // Whatever the walk left running goes: the stand-ins that still wait, and a host.
        for (pid_t pid : StandIns()) ::kill(pid, SIGKILL);
        Run(SystemProgram("net") + " stop spooler /yes");
        TestSupport::RemoveWithObjects(base_);
    }

    bool Ready() const { return !base_.empty(); }
    uid_t Uid() const { return user_ ? user_->Uid() : 0; }
    const fs::path& Root() const { return root_; }
    std::string SystemProgram(const std::string& name) const { return Quoted((root_ / "system" / name).string()); }
    fs::path OwnWorkingFolder() const { return root_ / "users" / std::to_string(Uid()) / "Temp" / "QMX_Printing"; }
    fs::path DriverFolder() const { return root_ / "spool" / "drivers" / "x64" / "3"; }

    // A command as the walker runs it: her own ids and home, the machine root, and no TMPDIR.
    Outcome Run(const std::string& command) const {
        std::string line =
            "env -u TMPDIR HOME=" + Quoted(home_.string()) + " W32_ROOT=" + Quoted(root_.string()) + " " + command;
        if (user_)
            line = "setpriv --reuid=" + std::to_string(user_->Uid()) + " --regid=" + std::to_string(user_->Gid()) +
                   " --clear-groups " + line;
        const fs::path out = base_ / "out";
        const int status = std::system((line + " >" + Quoted(out.string()) + " 2>&1 </dev/null").c_str());
        Outcome outcome;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.output = ReadFile(out);
        fs::remove(out);
        return outcome;
    }

    Outcome Install() const {
        return Run(Quoted(DRIVER_SETUP_APP) + " " + Quoted(DRIVER_PACKAGE_INF) + " /install" + kOptions);
    }
    Outcome Uninstall() const {
        return Run(Quoted(DRIVER_SETUP_APP) + " " + Quoted(DRIVER_PACKAGE_INF) + " /uninstall" + kOptions);
    }
    Outcome Register() const { return Run(Quoted(W32PRINTREG) + " --app " + Quoted((app_ / "PrintingApp").string())); }
    Outcome Print() const { return Run(Quoted(W32PRINT) + " --printer CorvaniMobile --pages 1"); }

    // The stand-ins started so far, by the records they left.
    std::vector<pid_t> StandIns() const {
        std::vector<pid_t> pids;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("args-", 0) == 0) pids.push_back(static_cast<pid_t>(std::stoi(name.substr(5))));
        }
        return pids;
    }
    // The arguments of the first stand-in, one a line; empty before it started.
    std::string Arguments() const {
        const auto pids = StandIns();
        return pids.empty() ? std::string() : ReadFile(app_ / ("args-" + std::to_string(pids.front())));
    }
    std::string JobCopy() const {
        const auto pids = StandIns();
        return pids.empty() ? std::string() : ReadFile(app_ / ("job-" + std::to_string(pids.front())));
    }

    // What of the driver and the monitor the machine root still holds: the driver folder's files,
    // the monitor's libraries in the system folder, INF copies.
    std::string DriverLeftovers() const {
        std::string left;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(DriverFolder(), ec)) left += " " + entry.path().string();
        for (const char* library : {"libCorvaniMobileMon.so", "libCorvaniMobileMonUI.so"})
            if (fs::exists(fs::symlink_status(root_ / "system" / library))) left += std::string(" system/") + library;
        for (const auto& entry : fs::directory_iterator(root_ / "inf", ec)) left += " " + entry.path().string();
        return left;
    }

private:
    const TestSupport::PassageToScratch passage_;
    const TestSupport::TestUser* user_;
    fs::path base_, root_, app_, home_;
};

int Count(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// The job's file as the stand-in was told it: a ".qmx" file directly in the walker's own working
// folder, "<machine root>/users/<uid>/Temp/QMX_Printing".
std::string JobFileOf(const std::string& arguments) {
    std::istringstream lines(arguments);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 4 && line[0] == '/' && line.rfind("/clean", 0) != 0 &&
            line.compare(line.size() - 4, 4, ".qmx") == 0)
            return line;
    return {};
}

struct Walker {
    const char* name;
    bool ordinaryUser;
};

class AdministratorRoad : public testing::TestWithParam<Walker> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "walks the road as root and as another user";
        if (GetParam().ordinaryUser) {
            user_ = std::make_unique<TestSupport::TestUser>("road");
            if (!user_->Made()) GTEST_SKIP() << "no user could be made";
        }
        walk_ = std::make_unique<Walk>(user_.get());
        ASSERT_TRUE(walk_->Ready());
        // A build in a folder that only its owner may enter is not one another user can run.
        if (user_ &&
            walk_->Run("test -x " + Quoted(DRIVER_SETUP_APP) + " -a -r " + Quoted(DRIVER_PACKAGE_INF)).exitCode != 0)
            GTEST_SKIP() << "the build is out of another user's reach";
    }
    void TearDown() override {
        walk_.reset();
        user_.reset();
    }

    // /install, net start spooler and w32printreg --app, each as the README says.
    void SetUpTheMachine() {
        const Outcome installed = walk_->Install();
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
        EXPECT_EQ(Count(installed.output, "Port installation successful"), 1) << installed.output;
        EXPECT_EQ(Count(installed.output, "Printer installation successful"), 1) << installed.output;
    }
    void StartTheSpooler() {
        const Outcome started = walk_->Run(walk_->SystemProgram("net") + " start spooler");
        ASSERT_EQ(started.exitCode, 0) << started.output;
        EXPECT_NE(started.output.find("The spooler service was started successfully."), std::string::npos)
            << started.output;
    }
    void RecordTheApplication() {
        const Outcome recorded = walk_->Register();
        ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    }
    void StopTheSpooler() {
        const Outcome stopped = walk_->Run(walk_->SystemProgram("net") + " stop spooler /yes");
        ASSERT_EQ(stopped.exitCode, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("The spooler service was stopped successfully."), std::string::npos)
            << stopped.output;
    }
    // /uninstall: exit 0 with both removals, nothing of the driver left, no host running.
    void RemoveEverything() {
        const Outcome removed = walk_->Uninstall();
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        EXPECT_EQ(Count(removed.output, "Printer removal successful"), 1) << removed.output;
        EXPECT_EQ(Count(removed.output, "Port removal successful"), 1) << removed.output;
        EXPECT_EQ(walk_->DriverLeftovers(), "") << removed.output;
        const Outcome none = walk_->Run(walk_->SystemProgram("net") + " stop spooler /yes");
        EXPECT_NE(none.exitCode, 0) << none.output;
        EXPECT_NE(none.output.find("the spooler is not started"), std::string::npos) << none.output;
    }

    std::unique_ptr<TestSupport::TestUser> user_;
    std::unique_ptr<Walk> walk_;
};

// The road as written: the application's job reaches the printing application with its file in
// the walker's own temporary folder, whatever the walker's TMPDIR would have been.
TEST_P(AdministratorRoad, TheJobReachesThePrintingApplicationInTheUsersOwnFolder) {
    ASSERT_NO_FATAL_FAILURE(SetUpTheMachine());
    ASSERT_NO_FATAL_FAILURE(StartTheSpooler());
    ASSERT_NO_FATAL_FAILURE(RecordTheApplication());
    const Outcome printed = walk_->Print();
    ASSERT_EQ(printed.exitCode, 0) << printed.output;
    EXPECT_GT(std::atoi(printed.output.c_str()), 0) << printed.output;

    EXPECT_TRUE(Eventually([&] { return !walk_->JobCopy().empty(); }, 60s))
        << "arguments: " << walk_->Arguments() << "\nhost log:\n"
        << ReadFile(walk_->Root() / "spool" / "w32spoold.log");
    const std::string jobFile = JobFileOf(walk_->Arguments());
    EXPECT_EQ(fs::path(jobFile).parent_path(), walk_->OwnWorkingFolder()) << walk_->Arguments();
    const std::string job = walk_->JobCopy();
    EXPECT_NE(job.find("%!PS-Adobe-3.0"), std::string::npos);
    EXPECT_NE(job.find("%%Page: 1 1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(walk_->OwnWorkingFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, walk_->Uid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ASSERT_NO_FATAL_FAILURE(StopTheSpooler());
    ASSERT_NO_FATAL_FAILURE(RemoveEverything());
}

// /uninstall after a print with the host stopped, as the README's order leaves it: the printer and
// the driver go, a job still queued with them, and a host that the removal started is stopped.
TEST_P(AdministratorRoad, UninstallAfterAPrintWithTheHostStoppedRemovesEverything) {
    struct Case {
        const char* what;
        bool printedWhileServed;  // false: printed after net stop, so that the job stays queued
    } cases[] = {{"the job printed before the host stopped", true}, {"the job still queued", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        walk_ = std::make_unique<Walk>(user_.get());
        ASSERT_TRUE(walk_->Ready());
        ASSERT_NO_FATAL_FAILURE(SetUpTheMachine());
        ASSERT_NO_FATAL_FAILURE(StartTheSpooler());
        ASSERT_NO_FATAL_FAILURE(RecordTheApplication());
        if (c.printedWhileServed) {
            ASSERT_EQ(walk_->Print().exitCode, 0);
            EXPECT_TRUE(Eventually([&] { return !walk_->JobCopy().empty(); }, 60s)) << walk_->Arguments();
            ASSERT_NO_FATAL_FAILURE(StopTheSpooler());
        } else {
            ASSERT_NO_FATAL_FAILURE(StopTheSpooler());
            ASSERT_EQ(walk_->Print().exitCode, 0);
            std::error_code ec;
            EXPECT_FALSE(fs::is_empty(walk_->Root() / "spool" / "jobs", ec)) << "no job was queued";
        }
        ASSERT_NO_FATAL_FAILURE(RemoveEverything());
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(walk_->Root() / "spool" / "jobs", ec)) << "the job's spooled data was left";
    }
}

// The road walked from a clone in a sticky folder: the printing application is recorded there,
// the clone goes, and another user (65534) makes its folders again with her program at the
// recorded name. The walker's next print starts nothing of hers: the driver's start refuses it
// with the judge's one line, and the print ends in error with its job aborted.
TEST_P(AdministratorRoad, HerProgramAtTheRecordedNameOfAGoneCloneNeverRuns) {
    TestSupport::RemadeName app("build/app/QMXPrint", ROAD_PRINTING_APP);
    ASSERT_TRUE(app.Made());
    ASSERT_NO_FATAL_FAILURE(SetUpTheMachine());
    ASSERT_NO_FATAL_FAILURE(StartTheSpooler());
    const Outcome recorded = walk_->Run(Quoted(W32PRINTREG) + " --app " + Quoted(app.Name()));
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
    ASSERT_TRUE(app.Remake());

    const Outcome printed = walk_->Print();
    EXPECT_NE(printed.exitCode, 0) << printed.output;
    EXPECT_NE(printed.output.find("StartDocW"), std::string::npos) << printed.output;
    EXPECT_TRUE(app.OneRefusal(printed.output));
    EXPECT_FALSE(app.Ran());
    // The aborted job leaves the queue, and the port started none of hers either.
    std::error_code ec;
    EXPECT_TRUE(Eventually([&] { return fs::is_empty(walk_->Root() / "spool" / "jobs", ec); }, 60s))
        << ReadFile(walk_->Root() / "spool" / "w32spoold.log");
    EXPECT_FALSE(app.Ran());

    ASSERT_NO_FATAL_FAILURE(StopTheSpooler());
    ASSERT_NO_FATAL_FAILURE(RemoveEverything());
}

INSTANTIATE_TEST_SUITE_P(Walkers, AdministratorRoad,
                         testing::Values(Walker{"Root", false}, Walker{"OrdinaryUser", true}),
                         [](const testing::TestParamInfo<Walker>& info) { return std::string(info.param.name); });

}  // namespace
