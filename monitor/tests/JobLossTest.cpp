// Jobs through the spooler host that the monitor cannot print: none is lost. Each stays in the
// queue in error, with the reason on the job and on the port, until it is deleted.
#include "CDakPrintHeaderUtil.h"
#include "monitor/CSharedBuffer.h"
#include "monitor/FileReadyEvent.h"
#include "monitor/JobStatusMessage.h"
#include "tests/support/Child.h"
#include "tests/support/OwnTempFolder.h"
#include "QueuedJob.h"
#include "platform/spoolhost/SpoolHost.h"
#include "TestNames.h"
#include "TestUtil.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using monitortest::Narrow;
using monitortest::ReadAll;
using monitortest::WaitFor;

namespace {

std::string Hex8(size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
    return text;
}

// The same header with CR LF line ends, its size and checksum made again.
std::string WithCrLf(const std::string& header) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < header.size();) {
        const size_t end = header.find('\n', at);
        lines.push_back(header.substr(at, end - at) + "\r\n");
        at = end + 1;
    }
    size_t size = 0;
    for (const auto& line : lines) size += line.size();
    lines[1] = "%%QMXHeaderSize: " + Hex8(size) + "\r\n";
    DWORD sum = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (i != 2) sum = CQMXPrintHeader::Checksum(lines[i].data(), lines[i].size(), sum);
    lines[2] = "%%QMXCheckSum: " + Hex8(sum) + "\r\n";
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
}

class JobLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            monitortest::AddMonitorPrinter(monitortest::Wide(MONITOR_MODULE), kPort, kPrinter, &queue));

        temp = TestSupport::OwnTempFolder();
        ASSERT_FALSE(temp.empty());
        fs::remove_all(work());
        fs::create_directories(work());
        scratch = temp / "spooled";
        fs::create_directories(scratch);
    }
    void TearDown() override {
        host.Stop();
        if (queue) ClosePrinter(queue);
        std::error_code ignored;
        fs::remove_all(work(), ignored);
        fs::remove_all(scratch, ignored);
    }

    fs::path work() const { return temp / "QMX_Printing"; }

    std::string Header(const fs::path& file, size_t padding = 0) {
        CDakPrintHeaderUtil header;
        if (padding) header.SetValue(u"%%QMXPadding", std::u16string(padding, u'p').c_str());
        header.SetFile(monitortest::Wide(file.string()).c_str());
        header.SetStripHeader(false);
        header.SetProcessWait(true);
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        return bytes;
    }

    DWORD Submit(const std::string& bytes) {
        static int count = 0;
        const fs::path spooled = scratch / ("job" + std::to_string(++count) + ".spl");
        std::ofstream(spooled, std::ios::binary) << bytes;
        return W32SpoolSubmitJob(kPrinter, u"Document", nullptr, monitortest::Wide(spooled.string()).c_str());
    }

    // The job's status word and text; false once it has left the queue.
    bool Job(DWORD id, DWORD* status, std::u16string* text) {
        std::vector<BYTE> buffer;
        if (!monitortest::ReadJob1(queue, id, &buffer)) return false;
        const auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
        *status = info->Status;
        *text = info->pStatus ? info->pStatus : u"";
        return true;
    }

    // Waits until the port is done with the job: true when it stayed in the queue.
    bool Settled(DWORD id, DWORD* status, std::u16string* text) {
        bool present = true;
        EXPECT_TRUE(WaitFor([&] {
            present = Job(id, status, text);
            return !present || ((*status & JOB_STATUS_ERROR) && !(*status & JOB_STATUS_PRINTING));
        }));
        return present;
    }

    std::u16string PortStatus() {
        WCHAR text[1024] = {};
        DWORD needed = 0;
        return W32SpoolGetPortStatus(kPort, text, 1024, &needed, nullptr) ? text : u"";
    }

    // Registers this test program as the printing application.
    static void RegisterSelfAsApp(fs::path* app) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        *app = fs::path(std::string(self, static_cast<size_t>(n)));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string dir = monitortest::Wide(app->parent_path().string());
        const std::u16string name = monitortest::Wide(app->filename().string());
        RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, u"QMX_Printing_App", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }

    static constexpr const WCHAR* kPort = u"CorvaniMobile:";
    static constexpr const WCHAR* kPrinter = u"Loss";
    w32host::SpoolHost host;
    HANDLE queue = nullptr;
    fs::path temp, scratch;
};

TEST_F(JobLoss, AJobThatCannotPrintStaysInErrorWithItsReason) {
    const std::string postscript = "%!PS\n0 0 moveto showpage\n";
    struct Case {
        const char* what;
        std::function<std::string()> job;
        const char* reason;  // null: the job prints
        fs::path file;       // the job file it names
    };
    const fs::path file = work() / "job.qmx";
    const std::vector<Case> cases = {
        {"no header", [&] { return "%!PS-Adobe-3.0\n" + postscript; }, "has no job header", file},
        {"no bytes at all", [&] { return std::string(); }, "has no job header", file},
        {"CR LF header", [&] { return WithCrLf(Header(work() / "crlf.qmx")) + postscript; }, nullptr,
         work() / "crlf.qmx"},
        {"header over 4096 bytes", [&] { return Header(work() / "big.qmx", 4500) + postscript; }, "longer than 4096",
         work() / "big.qmx"},
        {"line over 4095 bytes", [&] { return Header(work() / "line.qmx", 4096) + postscript; }, "longer than 4096",
         work() / "line.qmx"},
        {"job file already there",
         [&] {
             std::ofstream(work() / "there.qmx") << "keep";
             return Header(work() / "there.qmx") + postscript;
         },
         "already exists", work() / "there.qmx"},
        {"working folder missing",
         [&] {
             fs::remove_all(work());
             return Header(work() / "gone.qmx") + postscript;
         },
         "is missing", work() / "gone.qmx"},
    };
    ASSERT_EQ(host.Start(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(work());
        const std::string bytes = c.job();
        const DWORD id = Submit(bytes);
        ASSERT_NE(id, 0u);
        DWORD status = 0;
        std::u16string text;
        const bool stayed = Settled(id, &status, &text);
        if (!c.reason) {
            EXPECT_FALSE(stayed) << Narrow(text);
            EXPECT_EQ(ReadAll(c.file), bytes);
            continue;
        }
        ASSERT_TRUE(stayed);
        EXPECT_TRUE(status & JOB_STATUS_ERROR);
        EXPECT_FALSE(status & (JOB_STATUS_DELETING | JOB_STATUS_PRINTING));
        EXPECT_NE(Narrow(text).find(c.reason), std::string::npos) << Narrow(text);
        EXPECT_EQ(PortStatus(), text);
        if (std::string(c.what) == "job file already there") {
            EXPECT_EQ(ReadAll(c.file), "keep");
        } else {
            EXPECT_FALSE(fs::exists(c.file));
        }
        // Left in error, it is not taken again; deleting it takes it out of the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(Job(id, &status, &text));
        EXPECT_FALSE(status & JOB_STATUS_PRINTING);
        ASSERT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
        EXPECT_TRUE(WaitFor([&] { return !Job(id, &status, &text); }));
    }
}

// A job the owner's application has (its job file complete, the application told so) is that
// application's: a stopping host does not wait for its port, nor has it sent again. The next host
// follows it and ends it when the application ends.
TEST_F(JobLoss, AStoppingHostLeavesAJobToTheApplicationThatHasIt) {
    fs::path app;
    ASSERT_NO_FATAL_FAILURE(RegisterSelfAsApp(&app));

    PROCESS_INFORMATION running{};
    ASSERT_TRUE(TestSupport::StartChild("idle_app", {"60000"}, &running));
    std::string job = Header(work() / "held.qmx");
    {
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide((work() / "held.qmx").string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", running.dwProcessId);
        job.assign(header.Write(nullptr, 0), '\0');
        header.Write(job.data(), static_cast<DWORD>(job.size()));
        job.pop_back();
    }
    ASSERT_EQ(host.Start(), 1u);
    const DWORD id = Submit(job + "%!PS\n");
    ASSERT_NE(id, 0u);
    // The port is held once the job file is complete and the job still prints.
    DWORD status = 0;
    std::u16string text;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(work() / "held.qmx") && Job(id, &status, &text); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Job(id, &status, &text));
    EXPECT_TRUE(status & JOB_STATUS_PRINTING);

    const auto start = std::chrono::steady_clock::now();
    host.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const DWORD kept = JOB_STATUS_RESTART | JOB_STATUS_PRINTING | JOB_STATUS_ERROR | JOB_STATUS_DELETING;
    ASSERT_TRUE(Job(id, &status, &text)) << "the job its application has was lost";
    EXPECT_EQ(status & kept, JOB_STATUS_PRINTING) << Narrow(text);
    const std::string bytes = job + "%!PS\n";
    EXPECT_EQ(ReadAll(work() / "held.qmx"), bytes) << "the application's job file was taken away";

    // The next host does not send it again; the job leaves the queue when the application ends.
    ASSERT_EQ(host.Start(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Job(id, &status, &text));
    EXPECT_EQ(status & kept, JOB_STATUS_PRINTING) << Narrow(text);
    TerminateProcess(running.hProcess, 0);
    EXPECT_TRUE(WaitFor([&] { return !Job(id, &status, &text); }));
    TestSupport::EndChild(running);
    fs::remove(work() / "held.qmx");
}

// Stands in for the printing application: waits for the file-ready event, then prints the job
// file, that is, appends its size as a line to the printer's log, and ends.
TEST_CHILD(counting_app) {
    if (args.size() != 3) return 2;
    HANDLE ready = CreateFileReadyEvent(monitortest::Wide(args[0]).c_str());
    if (!ready || WaitForSingleObject(ready, 20000) != WAIT_OBJECT_0) return 3;
    CloseHandle(ready);
    const std::string job = ReadAll(args[2]);
    std::ofstream(args[1], std::ios::app) << job.size() << "\n";
    return 0;
}

// The host program dies (SIGKILL) while its port writes a job file, before the application has the
// job. The next host sends the job again from its start; the port finds the file the cut-short
// sending made in the owner's working folder, knows it for its own job's, and makes it afresh: the
// job prints exactly once, whole. Another file put in that file's place is not the job's: it stays,
// and the job is refused as for any file already there.
TEST_F(JobLoss, AJobWhoseHostDiedWhileItsFileWasWrittenPrintsOnceFromTheNextHost) {
    fs::path app;
    ASSERT_NO_FATAL_FAILURE(RegisterSelfAsApp(&app));
    const std::string spoold = W32_SPOOLD;
    char* argv[] = {const_cast<char*>(spoold.c_str()), nullptr};
    constexpr size_t kBlock = 4096;  // the host's block
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file in the leftover's place" : "the leftover as the sending left it");
        const std::string stem = replaced ? "replaced" : "killed";
        const fs::path file = work() / (stem + ".qmx");
        const fs::path printed = scratch / (stem + ".printer");
        const std::string ready = monitortest::UniqueName(stem + "-ready");
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide(file.string()).c_str());
        header.SetProcessWait(true);
        header.SetValue(u"%%QMXEvtFileReady", monitortest::Wide(ready).c_str());
        const std::string args[] = {app.string(), "--test-child", "counting_app", "\"" + ready + "\"",
                                    "\"" + printed.string() + "\"", "\"" + file.string() + "\""};
        for (const std::string& arg : args) header.AddArg(monitortest::Wide(arg).c_str());
        std::string job(header.Write(nullptr, 0), '\0');
        header.Write(job.data(), static_cast<DWORD>(job.size()));
        job.pop_back();
        job += "%!PS\n";
        while (job.size() < 256 * 1024) job += "0 0 moveto showpage\n";
        ASSERT_LT(job.find("%!PS"), kBlock);

        const DWORD id = Submit(job);
        ASSERT_NE(id, 0u);
        // The host is let run a moment at a time, and stopped in between, until the job file is
        // begun: it is then ended with the job part sent and not yet the application's.
        pid_t first = 0;
        ASSERT_EQ(::posix_spawn(&first, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
        std::error_code ignored;
        uintmax_t begun = 0;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             begun < kBlock && std::chrono::steady_clock::now() < end;) {
            ::kill(first, SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            ::kill(first, SIGSTOP);
            int stopped = 0;
            if (::waitpid(first, &stopped, WUNTRACED) != first || !WIFSTOPPED(stopped)) break;
            const uintmax_t size = fs::file_size(file, ignored);
            if (!ignored) begun = size;
        }
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        EXPECT_GE(begun, kBlock);
        EXPECT_LT(begun, job.size()) << "the first host sent the whole job";
        EXPECT_TRUE(WaitFor([&] { return W32SpoolHostHolder() == 0; }));
        ASSERT_TRUE(fs::exists(file)) << "the cut-short sending left no job file";
        if (replaced) {
            fs::remove(file);
            std::ofstream(file) << "keep";
        }

        pid_t second = 0;
        ASSERT_EQ(::posix_spawn(&second, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
        DWORD status = 0;
        std::u16string text;
        const bool stayed = Settled(id, &status, &text);
        ::kill(second, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(second, nullptr, WNOHANG) == second; })) {
            ::kill(second, SIGKILL);
            ::waitpid(second, nullptr, 0);
        }
        if (replaced) {
            EXPECT_TRUE(stayed);
            EXPECT_NE(Narrow(text).find("already exists"), std::string::npos) << Narrow(text);
            EXPECT_EQ(ReadAll(file), "keep");
            EXPECT_FALSE(fs::exists(printed));
            EXPECT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
        } else {
            EXPECT_FALSE(stayed) << Narrow(text);
            EXPECT_EQ(ReadAll(printed), std::to_string(job.size()) + "\n") << "printed other than once, whole";
            EXPECT_TRUE(ReadAll(file) == job) << "the job file is not the job";
        }
        fs::remove(file, ignored);
    }
}

// Stands in for a printing application that has its job and keeps it: once the file-ready event
// is set, writes its process id to a file and waits until "<that file>.end" exists (a minute at
// most). Arguments: event name, file.
TEST_CHILD(keeping_app) {
    if (args.size() != 2) return 2;
    HANDLE ready = CreateFileReadyEvent(monitortest::Wide(args[0]).c_str());
    if (!ready || WaitForSingleObject(ready, 20000) != WAIT_OBJECT_0) return 3;
    CloseHandle(ready);
    std::ofstream(args[1] + ".new") << ::getpid() << "\n";
    fs::rename(args[1] + ".new", args[1]);
    for (int i = 0; i < 3000 && !fs::exists(args[1] + ".end"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

// A job whose host and application are both gone is left in error, its reason naming the
// application its port started: the program the port started it on, not the host program it was
// held in before that program ran, however early the port recorded it.
TEST_F(JobLoss, AJobWhoseHostAndApplicationAreGoneNamesTheApplicationItsPortStarted) {
    fs::path app;
    ASSERT_NO_FATAL_FAILURE(RegisterSelfAsApp(&app));
    const std::string spoold = W32_SPOOLD;
    char* argv[] = {const_cast<char*>(spoold.c_str()), nullptr};
    // The processes this test starts, ended however it ends: the hosts, and the application
    // (which outlives the host that started it).
    struct Ended {
        std::vector<pid_t> hosts;
        pid_t application = 0;
        ~Ended() {
            for (const pid_t host : hosts) {
                ::kill(host, SIGTERM);
                if (!WaitFor([&] { return ::waitpid(host, nullptr, WNOHANG) == host; })) {
                    ::kill(host, SIGKILL);
                    ::waitpid(host, nullptr, 0);
                }
            }
            if (application > 0 && W32SpoolProcessRunning(static_cast<DWORD>(application)))
                ::kill(application, SIGKILL);
        }
    } started;
    const fs::path file = work() / "named.qmx";
    const fs::path told = scratch / "named.pid";
    const std::string ready = monitortest::UniqueName("named-ready");
    CDakPrintHeaderUtil header;
    header.SetFile(monitortest::Wide(file.string()).c_str());
    header.SetProcessWait(true);
    header.SetValue(u"%%QMXEvtFileReady", monitortest::Wide(ready).c_str());
    const std::string args[] = {app.string(), "--test-child", "keeping_app", "\"" + ready + "\"",
                                "\"" + told.string() + "\""};
    for (const std::string& arg : args) header.AddArg(monitortest::Wide(arg).c_str());
    std::string job(header.Write(nullptr, 0), '\0');
    header.Write(job.data(), static_cast<DWORD>(job.size()));
    job.pop_back();
    const DWORD id = Submit(job + "%!PS\n");
    ASSERT_NE(id, 0u);

    pid_t host = 0;
    ASSERT_EQ(::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
    started.hosts.push_back(host);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(told); })) << "the application did not get its job";
    long application = 0;
    std::ifstream(told) >> application;
    ASSERT_GT(application, 0);
    started.application = static_cast<pid_t>(application);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    started.hosts.clear();
    ASSERT_TRUE(WaitFor([&] { return W32SpoolHostHolder() == 0; }));
    ::kill(started.application, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !W32SpoolProcessRunning(static_cast<DWORD>(application)); }));

    ASSERT_EQ(::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
    started.hosts.push_back(host);
    DWORD status = 0;
    std::u16string text;
    ASSERT_TRUE(Settled(id, &status, &text)) << "the job whose outcome is unknown left the queue";
    EXPECT_EQ(Narrow(text).rfind("The spooler stopped while " + app.filename().string() + " was printing this job", 0),
              0u)
        << Narrow(text);
    EXPECT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Stands in for a printing application that reports its job's status: makes its status buffer,
// then, whenever "<folder>/say" appears holding a job id and a status text, writes that record and
// removes the file; ends once "<folder>/end" exists. Arguments: buffer name, folder.
TEST_CHILD(reporting_app) {
    if (args.size() != 2) return 2;
    CSharedBuffer buffer(monitortest::Wide(args[0]).c_str(), nullptr, 4096);
    if (buffer.GetSize() == 0) return 3;
    const fs::path folder = args[1];
    for (int i = 0; i < 3000 && !fs::exists(folder / "end"); ++i) {
        const std::string say = ReadAll(folder / "say");
        if (const size_t space = say.find(' '); space != std::string::npos) {
            const std::string record = JobStatusMessage::Format(say.substr(0, space), say.substr(space + 1));
            if (!buffer.Write(record.data(), static_cast<DWORD>(record.size()))) return 4;
            fs::remove(folder / "say");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// A job handed to its application outlives the host program that handed it over, whether that
// host is stopped (SIGTERM) or killed. The next host follows the job on its port as that port
// would have: what the application reports shows on the port, and the job leaves the queue when
// the application ends.
TEST_F(JobLoss, TheNextHostShowsWhatTheApplicationOfAFollowedJobReports) {
    fs::path app;
    ASSERT_NO_FATAL_FAILURE(RegisterSelfAsApp(&app));
    const std::string spoold = W32_SPOOLD;
    char* argv[] = {const_cast<char*>(spoold.c_str()), nullptr};
    auto end = [](pid_t host, int signal) {
        ::kill(host, signal);
        if (!WaitFor([&] { return ::waitpid(host, nullptr, WNOHANG) == host; })) {
            ::kill(host, SIGKILL);
            ::waitpid(host, nullptr, 0);
        }
    };
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        const fs::path folder = scratch / ("reporting" + std::to_string(signal));
        fs::create_directories(folder);
        const std::string status = monitortest::UniqueName("reported");
        PROCESS_INFORMATION running{};
        ASSERT_TRUE(TestSupport::StartChild("reporting_app", {status, folder.string()}, &running));
        const fs::path file = work() / ("reported" + std::to_string(signal) + ".qmx");
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide(file.string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", running.dwProcessId);
        header.SetValue(u"%%QMXEvtStatusReady", monitortest::Wide(status).c_str());
        header.SetValue(u"%%QMXStatusSize", u"4096");
        std::string job(header.Write(nullptr, 0), '\0');
        header.Write(job.data(), static_cast<DWORD>(job.size()));
        job.pop_back();
        const DWORD id = Submit(job + "%!PS\n");
        ASSERT_NE(id, 0u);
        auto report = [&](const std::string& text) {
            std::ofstream(folder / "say.new") << id << " " << text;
            fs::rename(folder / "say.new", folder / "say");
            return WaitFor([&] { return Narrow(PortStatus()) == text; });
        };

        pid_t host = 0;
        ASSERT_EQ(::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
        // Shown on the port, the status tells that the application has the job.
        const std::string ending = signal == SIGTERM ? " (stopped host)" : " (killed host)";
        EXPECT_TRUE(report("Printing page 1" + ending));
        end(host, signal);
        EXPECT_TRUE(WaitFor([&] { return W32SpoolHostHolder() == 0; }));
        PORT_INFO_3W cleared{0, nullptr, 0};
        ASSERT_TRUE(SetPortW(nullptr, const_cast<LPWSTR>(kPort), 3, reinterpret_cast<LPBYTE>(&cleared)));
        DWORD jobStatus = 0;
        std::u16string text;
        ASSERT_TRUE(Job(id, &jobStatus, &text)) << "the job its application has was lost";

        ASSERT_EQ(::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ), 0);
        EXPECT_TRUE(report("Printing page 2" + ending)) << "the next host does not show what the application reports";
        EXPECT_TRUE(Job(id, &jobStatus, &text));
        std::ofstream(folder / "end") << "";
        EXPECT_TRUE(WaitFor([&] { return !Job(id, &jobStatus, &text); }));
        EXPECT_EQ(TestSupport::EndChild(running), 0u);
        end(host, SIGTERM);
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

}  // namespace
