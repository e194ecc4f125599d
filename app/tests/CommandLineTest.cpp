// QMXPrint run as a program: help, exit codes, the order of its modes and the clean-up of job files.
#include "tests/support/OwnTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kHelpHeader = "An IPP printing utility.";
const char* const kUsage = "[\"IPP printer\"] [\"Document Filepath\"] OPTIONS";

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most 30 s, then it is killed), collecting both output streams;
// the environment is this process's unless one is given.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, char* const* envp = environ)
{
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browse mode waits for a key on standard input; here it finds none at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << program << " did not end in time";
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult RunQMXPrint(const std::vector<std::string>& args)
{
    return RunProgram(QMXPRINT_PATH, args);
}

bool ShowsHelp(const RunResult& r)
{
    return r.out.find(kHelpHeader) != std::string::npos && r.out.find(kUsage) != std::string::npos;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qmxapp.XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    // A folder there already, emptied with the object: the user's own temporary folder, where
    // QMXPrint's job working folder "QMX_Printing" lies, as the driver's does.
    explicit TempFolder(fs::path folder)
        : path_(std::move(folder))
    {
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path Touch(const std::string& name) const
    {
        const fs::path file = path_ / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "data";
        return file;
    }

private:
    fs::path path_;
};

TEST(QMXPrintProgram, HelpOptionPrintsHelpAndEndsWithUsageCode)
{
    const RunResult r = RunQMXPrint({"/help"});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_TRUE(ShowsHelp(r)) << r.out;
    EXPECT_NE(r.out.find("QMXPrint"), std::string::npos);
    EXPECT_NE(r.out.find("/jobstatus=job setting"), std::string::npos);
    EXPECT_NE(r.out.find("/rpc=ID"), std::string::npos);
    EXPECT_NE(r.out.find("Specifies the copy count (1-9999)"), std::string::npos);
}

// A refused command line gives one line that names what was refused and points at the help,
// and runs no mode; the usual help spellings are the help, and no argument at all the usage.
TEST(QMXPrintProgram, OptionErrorsNameTheOptionInOneLineAndRunNoMode)
{
    const struct {
        std::vector<std::string> line;
        const char* named;
    } cases[] = {
        {{"printer", "/copies=0"}, "copies"},
        {{"printer", "/secure=Maybe"}, "secure"},
        {{"printer", "/sides=x"}, "sides"},
        {{"printer", "report.pdf", "/unknown"}, "unknown"},
        {{"/unknown", "printer"}, "unknown"},
        {{"printer", "/p"}, "Ambiguous"},
        {{"/rpc"}, "rpc"},
        {{"printer", "/jobstatus=EvtFileReady:Global\\Ready"}, "EvtFileReady"},
        {{"printer", "/jobstatus=EvtFileReady:Global\\Ready", "/jobstatus=JobID:4"}, "EvtFileReady"},
    };
    // Qt's complaint about a session without a runtime folder would be a second line.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.back());
        const RunResult r = RunQMXPrint(c.line);
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_FALSE(ShowsHelp(r)) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("The command line failed: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("/help"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
    }
    for (const char* help : {"/help", "--help", "-h"}) {
        SCOPED_TRACE(help);
        const RunResult r = RunQMXPrint({help});
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_TRUE(ShowsHelp(r)) << r.out;
    }
    const RunResult none = RunQMXPrint({});
    EXPECT_EQ(none.exitCode, 64);
    EXPECT_FALSE(ShowsHelp(none)) << none.out;
    EXPECT_EQ(none.err.rfind(std::string("usage: QMXPrint ") + kUsage, 0), 0u) << none.err;
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
    if (runtime) {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
}

// Which modes a command line runs, and its exit code: 64 when the print mode was not entered,
// 70 when it was but no printer handle was made, 0 once one was. Command lines that browse,
// look a printer up by DNS-SD or subscribe reach out to peers; they run with the peer tests.
TEST(QMXPrintProgram, ModeSequenceAndExitCodes)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool help;
        bool printMode;
    } cases[] = {
        {"nothing at all", {}, 64, false, false},
        // An endpoint the run-time refuses is never served: the server ends at its first test.
        {"rpc server alone", {"/rpc=Printer Selection!"}, 64, false, false},
        {"printer argument used as URI", {"ipp://127.0.0.1:631/ipp/print", "/secure=No"}, 0, false, true},
        {"print option without printer", {"/ui"}, 64, true, false},
        {"job status without printer", {"/jobstatus=JobID:1"}, 64, true, false},
        {"ui with rpc and no printer stops at the RPC client choice", {"/ui", "/rpc=NoSuchClient.so"}, 70, false,
         true},
        {"subscription without printer", {"/subscription=job-created"}, 64, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunQMXPrint(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(ShowsHelp(r), c.help) << r.out;
        EXPECT_EQ(r.exitCode != 64, c.printMode) << r.err;
    }
}

// A print mode that meets an exception ends with 70, and its one failure line states the cause
// as the IPP client caught it. (A closed loopback port refuses every connection.)
TEST(QMXPrintProgram, PrintModeFailuresStateTheirCause)
{
    TempFolder temp;
    const fs::path document = temp.Touch("job.ps");
    const std::string closed = "http://127.0.0.1:1/ipp/print";
    const std::string missing = "qmx-missing-" + std::to_string(::getpid()) + ".pdf";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"print", {closed, document.string(), "/secure=No"},
         "The print mode failed: Validate-Job: the printer refused the connection (Connection refused"},
        {"attribute listing", {closed, "/attributes", "/secure=No"},
         "The print mode failed: Get-Printer-Attributes: the printer refused the connection (Connection refused"},
        {"document by absolute path, missing", {closed, (temp.path() / "gone.ps").string(), "/secure=No"},
         "The print mode failed: the document " + (temp.path() / "gone.ps").string() + " does not exist"},
        // In the document's place, a path at the top of the file system is the document too.
        {"folder at the top", {closed, "/tmp", "/secure=No"}, "The print mode failed: the document /tmp is a folder"},
        {"the top itself", {closed, "/", "/secure=No"}, "The print mode failed: the document / is a folder"},
        {"document at the top, missing", {closed, "/" + missing, "/secure=No"},
         "The print mode failed: the document /" + missing + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunQMXPrint(c.args);
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" failed: "), r.err.rfind(" failed: ")) << r.err;
    }
}

// Only plain ".qmx" files directly in the job working folder are deleted: the wildcard and the
// document come from the command line, which spooled data can shape.
TEST(QMXPrintProgram, CleanUpDeletesJobFilesAndTheDocument)
{
    TempFolder temp(TestSupport::OwnTempFolder());
    TempFolder outside;
    const fs::path jobs = temp.path() / "QMX_Printing";
    const fs::path document = temp.Touch("QMX_Printing/job1.qmx");
    temp.Touch("QMX_Printing/job2.qmx");
    const fs::path folder = temp.Touch("QMX_Printing/folder.qmx/inner/page.qmx").parent_path().parent_path();
    const fs::path kept = temp.Touch("QMX_Printing/settings.json");
    const fs::path elsewhere = temp.Touch("elsewhere.qmx");
    const fs::path precious = outside.Touch("precious.qmx");
    fs::create_directory_symlink(outside.path(), jobs / "linked.qmx");
    fs::create_symlink(precious, jobs / "pointer.qmx");

    // The driver's command line: empty printer argument, the job file, the options.
    const RunResult r = RunQMXPrint({"", document.string(), "/ps", "/jobstatus=JobID:5",
                                     "/clean=" + (jobs / "*.qmx").string(), "/keep"});
    EXPECT_EQ(r.exitCode, 70) << r.err;
    EXPECT_FALSE(ShowsHelp(r)) << r.out;
    EXPECT_NE(r.err.find("Deleting: " + document.string()), std::string::npos) << r.err;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(jobs)) {
        left.push_back(entry.path());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{folder, jobs / "linked.qmx", jobs / "pointer.qmx", kept}));
    EXPECT_TRUE(fs::exists(folder / "inner" / "page.qmx"));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(precious));

    // The document alone, when no wildcard is given; a document already gone is no error.
    const fs::path second = temp.Touch("QMX_Printing/second.qmx");
    for (int round = 0; round < 2; ++round) {
        const RunResult again = RunQMXPrint({"", second.string(), "/clean"});
        EXPECT_EQ(again.exitCode, 70) << again.err;
        EXPECT_FALSE(fs::exists(second));
    }
    EXPECT_TRUE(fs::exists(kept));
}

// Wildcards and documents that reach outside the working folder delete nothing.
TEST(QMXPrintProgram, CleanUpOutsideTheWorkingFolderDeletesNothing)
{
    TempFolder temp(TestSupport::OwnTempFolder());
    TempFolder outside;
    const fs::path jobs = temp.path() / "QMX_Printing";
    const fs::path job = temp.Touch("QMX_Printing/job.qmx");
    const fs::path beside = temp.Touch("beside.qmx");
    const fs::path precious = outside.Touch("precious.qmx");
    const fs::path deeper = temp.Touch("QMX_Printing/sub/deeper.qmx");

    const std::vector<std::vector<std::string>> lines = {
        {"", precious.string(), "/clean=" + (outside.path() / "*").string()},
        {"", beside.string(), "/clean=" + (jobs / ".." / "*.qmx").string()},
        {"", (jobs / ".." / "beside.qmx").string(), "/clean=" + (jobs / "*" / "*.qmx").string()},
        {"", "", "/clean=" + (temp.path() / "*").string()},
        {"", job.string() + "/", "/clean=" + (jobs / "*.QMX").string()},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        const RunResult r = RunQMXPrint(line);
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_EQ(r.err.find("Deleting:"), std::string::npos) << r.err;
        for (const fs::path& file : {job, beside, precious, deeper}) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
    }
}

TEST(QMXPrintProgram, NoCleanUpAfterHelp)
{
    TempFolder temp;
    const fs::path document = temp.Touch("job.qmx");
    const struct {
        std::vector<std::string> line;
        bool help;
    } cases[] = {
        {{"", document.string(), "/clean=" + (temp.path() / "*").string(), "/copies=0"}, false},
        {{"", document.string(), "/help", "/clean=" + (temp.path() / "*").string()}, true},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQMXPrint(c.line);
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_EQ(ShowsHelp(r), c.help);
        EXPECT_TRUE(fs::exists(document));
    }
}

// The configuration files beside the program may set keys that no option sets, or set option keys.
TEST(QMXPrintProgram, ConfigurationFileBesideTheProgram)
{
    TempFolder temp(TestSupport::OwnTempFolder());
    const fs::path program = temp.path() / "QMXPrint";
    fs::copy_file(QMXPRINT_PATH, program);
    // libw32.so where the copy's RUNPATH ("$ORIGIN" first) finds it.
    fs::create_symlink(fs::path(QMXPRINT_PATH).parent_path().parent_path() / "platform" / "libw32.so",
                       temp.path() / "libw32.so");
    const fs::path stale = temp.Touch("QMX_Printing/stale.qmx");

    std::ofstream(temp.path() / "QMXPrint.properties") << "clean = " << (temp.path() / "QMX_Printing" / "*.qmx").string()
                                                         << "\n";
    const RunResult r = RunProgram(program.string(), {"/rpc=Printer Selection!"});
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_FALSE(fs::exists(stale)) << r.err;

    // A configuration file that cannot be read ends the program with the configuration code.
    fs::remove(temp.path() / "QMXPrint.properties");
    std::ofstream(temp.path() / "QMXPrint.xml") << "<config><clean>unterminated";
    const RunResult broken = RunProgram(program.string(), {"/rpc=Printer Selection!"});
    EXPECT_EQ(broken.exitCode, 78) << broken.err;
}

// Without W32_ROOT, XDG_DATA_HOME and HOME the machine root falls back on "w32root-<uid>" in the
// temporary folder. When the library's judge would refuse it, whether it is there or its first use
// would have to make it where no folder can be made, the run ends with the configuration's exit
// code and one line that names the folder and the judge's reason, before the library ends it with
// its own; a fallback that is absent, the user's own or reached through the user's own link is
// used.
TEST(QMXPrintProgram, RefusedFallbackMachineRootEndsWithTheConfigurationCode)
{
    TempFolder temp;
    const std::string uid = std::to_string(::getuid());
    const fs::path root = temp.path() / ("w32root-" + uid);
    // The environment with TMPDIR naming `tmp`, and no W32_ROOT, XDG_DATA_HOME or HOME.
    auto environmentWith = [](const std::string& tmp) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("W32_ROOT=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
                entry.rfind("HOME=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) {
                environment.push_back(entry);
            }
        }
        environment.push_back("TMPDIR=" + tmp);
        return environment;
    };

    // Only root can give a file away; root may make a folder in any folder of root's.
    const bool asRoot = ::geteuid() == 0;
    const uid_t other = ::getuid() + 1;
    const struct {
        const char* name;
        std::function<bool()> prepare;  // false: the case cannot be made here
        std::string says;               // empty: the run uses the folder
        std::string tmp; // TMPDIR, when not the test's own folder
    } cases[] = {
        { "a file", [&] { return fs::exists(temp.Touch(root.filename().string())); },
            root.string() + " is not a folder", "" },
        { "another user's", [&] { return fs::create_directory(root) && ::chown(root.c_str(), other, gid_t(-1)) == 0; },
            "the folder " + root.string() + " belongs to user " + std::to_string(other), "" },
        { "another user's link",
            [&] {
                fs::create_directory(temp.path() / "elsewhere");
                fs::create_directory_symlink("elsewhere", root);
                return ::lchown(root.c_str(), other, gid_t(-1)) == 0;
            },
            "the link " + root.string() + " belongs to user " + std::to_string(other), "" },
        { "in a temporary folder open to every user, not sticky",
            [&] { return ::chmod(temp.path().c_str(), 0777) == 0; },
            "the folder " + temp.path().string() + " is writable by other users (mode 0777)", "" },
        { "not there, in a folder that takes no new folder", [] { return true; },
            "/proc/w32root-" + uid + " cannot be made (No such file or directory)", "/proc" },
        { "not there, in a missing folder that cannot be made", [] { return true; },
            "/proc/missing cannot be made (No such file or directory)", "/proc/missing" },
        { "not there, in a folder of root's that the user may not write", [&] { return !asRoot; },
            "/usr/w32root-" + uid + " cannot be made (Permission denied)", "/usr" },
        { "absent", [] { return true; }, "", "" },
        { "the user's own", [&] { return fs::create_directory(root); }, "", "" },
        { "the user's own link",
            [&] {
                fs::create_directory(temp.path() / "elsewhere");
                fs::create_directory_symlink("elsewhere", root);
                return true;
            },
            "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::remove_all(temp.path() / "elsewhere", ignored);
        if (!c.prepare()) {
            std::printf("skipped: %s (needs %s)\n", c.name, asRoot ? "another user" : "root");
            continue;
        }
        const std::string tmp = c.tmp.empty() ? temp.path().string() : c.tmp;
        std::vector<std::string> environment = environmentWith(tmp);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const RunResult r = RunProgram(QMXPRINT_PATH, {"/help"}, envp.data());
        ::chmod(temp.path().c_str(), 0700);
        if (!c.says.empty()) {
            const fs::path refused = fs::path(tmp) / ("w32root-" + uid);
            EXPECT_EQ(r.exitCode, 78) << r.err;
            EXPECT_NE(r.err.find("QMXPrint failed: the machine root " + refused.string() + " is refused: " + c.says +
                          ". Set W32_ROOT, XDG_DATA_HOME or HOME to name a machine root of your own"),
                std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("w32: the machine root"), std::string::npos) << r.err;
            EXPECT_FALSE(ShowsHelp(r)) << r.out;
            if (!c.tmp.empty()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(refused))) << "the refused machine root was made";
            }
        } else {
            EXPECT_EQ(r.exitCode, 64) << r.err;
            EXPECT_TRUE(ShowsHelp(r)) << r.out;
            EXPECT_TRUE(fs::is_directory(root)) << r.err;
        }
    }
}

}  // namespace
