// A spooled job from end to end: the spooler host hands it to the port monitor, which writes the
// job file, starts the real QMXPrint from the job header's argument list and shows QMXPrint's
// states as the port's status, while QMXPrint prints the document on a real IPP printer
// (ippeveprinter, announced on the test network's DNS-SD) and the job then leaves the queue. A
// print that fails stays on the port until the user deletes the job. Run inside scripts/testnet;
// outside it the tests are skipped.
#include "tests/support/AvahiPublication.h"
#include "tests/support/SpooledJob.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"
#include "platform/spoolhost/SpoolHost.h"
#include "tests/support/OwnTempFolder.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using TestSupport::ReadFile;

// The printer look-up by DNS-SD gives up after about 10 s; a print of one small document takes
// a few seconds more.
constexpr auto kDiscoveryWait = 25s;
constexpr auto kStartWait = 30s;
constexpr auto kRunWait = 120s;
constexpr auto kQueueWait = 20s;
constexpr auto kToolWait = 30s;

const char16_t* const kPrinter = u"Mobile";
const char16_t* const kPort = u"CorvaniMobile:";

std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::u16string& text) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                            nullptr);
    }
    return narrow;
}

bool Eventually(const std::function<bool()>& condition, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The process's state letter and parent from /proc; false when it is gone.
bool ProcessState(pid_t pid, char* state, pid_t* parent) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return false;
    std::istringstream fields(stat.substr(close + 2));
    long ppid = 0;
    fields >> *state >> ppid;
    *parent = static_cast<pid_t>(ppid);
    return true;
}

// True while the process runs: a process that ended stays a zombie until the substitute reaps it.
bool Running(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return ProcessState(pid, &state, &parent) && state != 'Z' && state != 'X';
}

// A child of this process that runs the program (the monitor starts QMXPrint from this process);
// 0 when there is none.
pid_t ChildRunning(const fs::path& program) {
    pid_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        char state = 0;
        pid_t parent = 0;
        if (!ProcessState(static_cast<pid_t>(pid), &state, &parent) || parent != ::getpid()) continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe == program) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::vector<std::string> CommandLine(pid_t pid) {
    const std::string bytes = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

std::string PortStatus() {
    std::vector<WCHAR> text(512);
    DWORD needed = 0;
    DWORD severity = 0;
    if (!W32SpoolGetPortStatus(kPort, text.data(), static_cast<DWORD>(text.size()), &needed, &severity)) return {};
    return Narrow(text.data());
}

// Watches one job's run as often as it can: the port's status texts in the order they appear,
// the job file while it exists, and QMXPrint once the monitor has started it.
class RunWatch {
public:
    // The watch starts from a port without status.
    RunWatch(fs::path jobFile, fs::path program) : m_jobFile(std::move(jobFile)), m_program(std::move(program)) {
        PORT_INFO_3W cleared{0, nullptr, PORT_STATUS_TYPE_INFO};
        std::u16string port = kPort;
        SetPortW(nullptr, port.data(), 3, reinterpret_cast<LPBYTE>(&cleared));
        m_thread = std::thread([this] { Run(); });
    }
    ~RunWatch() { Stop(); }
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    pid_t Application() const { return m_application; }
    std::vector<std::string> ApplicationArguments() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_arguments;
    }
    std::vector<std::string> Statuses() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_statuses;
    }
    bool JobFileSeen() const { return m_fileSeen; }
    // The job file's size when QMXPrint was first seen running; -1 when there was no file.
    long long JobFileSizeAtStart() const { return m_sizeAtStart; }
    unsigned JobFileMode() const { return m_fileMode; }

private:
    void Run() {
        while (!m_stop) {
            const std::string status = PortStatus();
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (!status.empty() && (m_statuses.empty() || m_statuses.back() != status)) {
                    m_statuses.push_back(status);
                }
            }
            struct stat st;
            if (!m_fileSeen && ::lstat(m_jobFile.c_str(), &st) == 0) {
                m_fileMode = st.st_mode & 07777;
                m_fileSeen = true;
            }
            if (m_application == 0) {
                if (const pid_t pid = ChildRunning(m_program)) {
                    m_sizeAtStart = ::lstat(m_jobFile.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
                    m_application = pid;
                }
            }
            // Right after the program is switched, its argument list may not be in place yet.
            if (m_application != 0 && m_arguments.empty()) {
                std::vector<std::string> arguments = CommandLine(m_application);
                std::lock_guard<std::mutex> guard(m_mutex);
                m_arguments = std::move(arguments);
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    fs::path m_jobFile;
    fs::path m_program;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_arguments;
    std::atomic<pid_t> m_application{0};
    std::atomic<bool> m_fileSeen{false};
    std::atomic<unsigned> m_fileMode{0};
    std::atomic<long long> m_sizeAtStart{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool JobInQueue(DWORD jobId) {
    HANDLE queue = nullptr;
    std::u16string printer = kPrinter;
    if (!OpenPrinterW(printer.data(), &queue, nullptr)) return true;
    DWORD needed = 0;
    const BOOL read = GetJobW(queue, jobId, 1, nullptr, 0, &needed);
    const DWORD error = GetLastError();
    ClosePrinter(queue);
    return read || error != ERROR_INVALID_PARAMETER;
}

using TestSupport::OwnTempFolder;
using TestSupport::SpooledJob;

class MonitorEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
        std::string pattern = (fs::temp_directory_path() / "monitor-e2e.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        ASSERT_TRUE(fs::exists(QMXPRINT_PATH)) << QMXPRINT_PATH;
        m_program = fs::canonical(QMXPRINT_PATH);
        m_installDir = m_program.parent_path();

        // The job owner's temporary folder, which the monitor is given for the owner and QMXPrint
        // is given as its own, with the working folder in it.
        m_tmp = OwnTempFolder();
        ASSERT_FALSE(m_tmp.empty());
        fs::remove_all(m_tmp / "QMX_Printing");
        fs::create_directories(m_tmp / "QMX_Printing");
        fs::permissions(m_tmp / "QMX_Printing", fs::perms::owner_all);

        // The machine is set up once for the program, as the installer would: the printing
        // application recorded, the monitor registered, its port added and a printer on it.
        if (!s_installed) {
            ASSERT_NO_FATAL_FAILURE(Install());
            s_installed = true;
        }

        // The printer takes PostScript, so QMXPrint sends the job file as it is; QMXPrint finds
        // it by the URI that its DNS-SD service gives.
        TestSupport::IppEvePrinter::Options options;
        options.name = "E2E Printer " + std::to_string(::getpid());
        options.formats = "application/postscript,application/pdf";
        m_printer = std::make_unique<TestSupport::IppEvePrinter>(options);
        ASSERT_NO_FATAL_FAILURE(m_uri = Publish("QMX Monitor", m_printer->Port()));

        // Small blocks make the job file grow over many writes, so that a QMXPrint that read it
        // before the monitor signals it complete would print a part of the document.
        w32host::SpoolHost::Options hostOptions;
        hostOptions.blockSize = 256;
        m_host = std::make_unique<w32host::SpoolHost>(hostOptions);
        ASSERT_EQ(m_host->Start(), 1u);
    }

    void Install() {
        ASSERT_TRUE(TestSupport::RecordPrintingApplication(m_program));

        // Monitor, port, driver and printer as the installer sets them up from the package.
        const fs::path log = m_folder / "install.log";
        const std::string command = std::string("'") + DRIVER_SETUP_APP + "' '" + DRIVER_PACKAGE_INF +
                                    "' /install '/port-name=" + Narrow(kPort) +
                                    "' /monitor-name=CorvaniMobileMon /monitor-dll=libCorvaniMobileMon.so"
                                    " /monitor-uidll=libCorvaniMobileMonUI.so '/printer-name=" + Narrow(kPrinter) +
                                    "' /printer-driver-name=CorvaniMobile >'" + log.string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
    }

    void TearDown() override {
        // A QMXPrint that is still running holds the port thread in its status relay: end it
        // first, so that the host can stop.
        for (int attempt = 0; !m_program.empty() && attempt < 10; ++attempt) {
            const pid_t stray = ChildRunning(m_program);
            if (stray == 0) break;
            ::kill(stray, SIGKILL);
            Eventually([&] { return !Running(stray); }, 5s);
        }
        m_host.reset();
        m_publications.clear();
        m_printer.reset();
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

    // Announces an IPP printer at the loopback port as a DNS-SD service; the URI that QMXPrint
    // looks the service up by (as the printer choice records it).
    std::string Publish(const std::string& stem, int port) {
        const std::string service = stem + " " + std::to_string(::getpid());
        m_publications.push_back(std::make_unique<TestSupport::AvahiPublication>(
            service, port, std::vector<std::string>{"rp=ipp/print", "product=(QMX)"}, "_ipp._tcp", kDiscoveryWait));
        EXPECT_TRUE(m_publications.back()->Established()) << service;
        return "http://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    }

    // A spooled job as the driver makes it for a direct print to the printer at uri. With
    // earlyStart the header is stripped and names a file-ready event, so that the monitor starts
    // QMXPrint at the first block.
    SpooledJob MakeJob(const std::string& uri, bool earlyStart) {
        TestSupport::SpooledJobSettings settings;
        settings.uri = uri;
        settings.printer = Narrow(kPrinter);
        settings.spoolFolder = m_folder;
        settings.workFolder = m_tmp / "QMX_Printing";
        settings.program = m_program;
        settings.earlyStart = earlyStart;
        return TestSupport::MakeSpooledJob(settings);
    }

    // QMXPrint's arguments for the job with the spooler's job id.
    static std::vector<std::string> ExpectedArguments(const SpooledJob& job, const std::string& uri, bool earlyStart,
                                                      DWORD jobId) {
        std::vector<std::string> expected = {job.application, uri, job.jobFile.string(), job.clean, "/ps"};
        if (earlyStart) expected.push_back("/jobstatus=EvtFileReady:" + job.readyName);
        expected.push_back("/jobstatus=JobID:" + std::to_string(jobId));
        expected.push_back("/jobstatus=Printer:" + Narrow(kPrinter));
        expected.push_back("/jobstatus=EvtStatusReady:" + job.statusName);
        expected.push_back("/job-name=" + job.jobName);
        return expected;
    }

    // Submits the job as the user running the test, who owns the working folder and the
    // machine root; its id.
    static DWORD Submit(const SpooledJob& job) {
        return W32SpoolSubmitJob(kPrinter, Wide(job.document).c_str(), nullptr, Wide(job.spoolFile.string()).c_str());
    }

    // Whether the printer holds the job as completed, under the document's name (ipptool's
    // own check of the printer's answer).
    bool PrinterCompleted(int ippJob, const std::string& jobName, std::string* report) {
        const fs::path test = m_folder / ("job-" + std::to_string(ippJob) + ".test");
        std::ofstream(test) << "{\n"
                               "  NAME \"Job completed\"\n"
                               "  OPERATION Get-Job-Attributes\n"
                               "  GROUP operation-attributes-tag\n"
                               "  ATTR charset attributes-charset utf-8\n"
                               "  ATTR naturalLanguage attributes-natural-language en\n"
                               "  ATTR uri printer-uri $uri\n"
                               "  ATTR integer job-id "
                            << ippJob
                            << "\n"
                               "  STATUS successful-ok\n"
                               "  EXPECT job-state OF-TYPE enum WITH-VALUE 9\n"
                               "  EXPECT job-name OF-TYPE name WITH-VALUE \""
                            << jobName
                            << "\"\n"
                               "  DISPLAY job-state\n"
                               "  DISPLAY job-name\n"
                               "}\n";
        TestSupport::LoggedProcess tool({"ipptool", "-T", "10", "-t", m_printer->Uri(), test.string()}, m_folder / "ipptool.log");
        const int code = tool.Wait(kToolWait);
        *report = tool.Log();
        return code == 0;
    }

    fs::path m_folder;
    fs::path m_tmp;
    fs::path m_program;
    fs::path m_installDir;
    std::string m_uri;
    std::unique_ptr<TestSupport::IppEvePrinter> m_printer;
    std::vector<std::unique_ptr<TestSupport::AvahiPublication>> m_publications;
    static inline bool s_installed = false;
    std::unique_ptr<w32host::SpoolHost> m_host;
};

// The driver's job header for a direct print (the printer's URI chosen beforehand, no process
// to join) makes the monitor start QMXPrint when the job file is complete. With the header
// stripped and a file-ready event named, the monitor starts QMXPrint at the job's first block
// instead, and QMXPrint reads the file only once the monitor signals that it is complete.
TEST_F(MonitorEndToEnd, SpooledJobIsPrintedByQMXPrintWithItsStatesOnThePort) {
    struct Case {
        const char* what;
        bool earlyStart;
    };
    const Case cases[] = {
        {"direct print: started at the end of the job", false},
        {"stripped header with a file-ready event: started at the first block", true},
    };
    int ippJob = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++ippJob;
        const SpooledJob job = MakeJob(m_uri, c.earlyStart);
        RunWatch watch(job.jobFile, m_program);
        const DWORD jobId = Submit(job);
        ASSERT_NE(jobId, 0u);

        ASSERT_TRUE(Eventually([&] { return watch.Application() != 0; }, kStartWait))
            << "QMXPrint was not started; the job is " << (JobInQueue(jobId) ? "still queued" : "gone");
        const pid_t qmxprint = watch.Application();
        const bool ended = Eventually([&] { return !Running(qmxprint); }, kRunWait);
        const bool left = Eventually([&] { return !JobInQueue(jobId); }, kQueueWait);
        watch.Stop();

        std::cout << "[ observed ] " << c.what << ": job file of " << job.jobFileBytes.size() << " bytes held "
                  << watch.JobFileSizeAtStart() << " when QMXPrint started; port states:";
        for (const std::string& status : watch.Statuses()) std::cout << " \"" << status << "\"";
        std::cout << std::endl;

        EXPECT_TRUE(ended) << "QMXPrint did not end";
        EXPECT_TRUE(left) << "the job stayed in the queue";

        // The job file was made where the header says, for its owner alone; QMXPrint took it
        // from there, and its clean-up removed it.
        EXPECT_TRUE(watch.JobFileSeen());
        EXPECT_EQ(watch.JobFileMode(), 0600u);
        EXPECT_FALSE(fs::exists(job.jobFile));
        // Started at the end of the job, QMXPrint finds the file complete.
        if (!c.earlyStart) {
            EXPECT_EQ(watch.JobFileSizeAtStart(), static_cast<long long>(job.jobFileBytes.size()));
        }

        // QMXPrint ran with the header's arguments, the job id in its place.
        EXPECT_EQ(watch.ApplicationArguments(), ExpectedArguments(job, m_uri, c.earlyStart, jobId));

        // The whole job file arrived at the printer, which completed the job.
        EXPECT_EQ(m_printer->KeptDocumentBytes(ippJob), job.jobFileBytes) << m_printer->Log();
        std::string report;
        EXPECT_TRUE(PrinterCompleted(ippJob, job.jobName, &report)) << report;

        // QMXPrint's states reached the port: printing, and its final state last.
        const std::vector<std::string> statuses = watch.Statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Printing"), statuses.end());
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "Printing completed");
        EXPECT_EQ(PortStatus(), "Printing completed");
    }
}

// A print that fails shows the failure on the port and holds the job until the user deletes
// it in the queue; QMXPrint then ends, and the job leaves the queue with nothing printed.
TEST_F(MonitorEndToEnd, FailedPrintWaitsOnThePortUntilTheJobIsDeleted) {
    // A service whose printer has gone: nothing listens at its port any more.
    int deadPort = 0;
    {
        TestSupport::IppEvePrinter gone;
        deadPort = gone.Port();
    }
    std::string deadUri;
    ASSERT_NO_FATAL_FAILURE(deadUri = Publish("QMX Gone", deadPort));

    const SpooledJob job = MakeJob(deadUri, false);
    RunWatch watch(job.jobFile, m_program);
    const DWORD jobId = Submit(job);
    ASSERT_NE(jobId, 0u);
    ASSERT_TRUE(Eventually([&] { return watch.Application() != 0; }, kStartWait));
    const pid_t qmxprint = watch.Application();
    EXPECT_TRUE(Eventually([] { return PortStatus() == "Failed to print, please cancel"; }, kRunWait))
        << PortStatus();
    // QMXPrint waits for the user; the job stays.
    EXPECT_TRUE(Running(qmxprint));
    EXPECT_TRUE(JobInQueue(jobId));

    HANDLE queue = nullptr;
    std::u16string printer = kPrinter;
    ASSERT_TRUE(OpenPrinterW(printer.data(), &queue, nullptr));
    EXPECT_TRUE(SetJobW(queue, jobId, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(queue);
    const bool ended = Eventually([&] { return !Running(qmxprint); }, kRunWait);
    const bool left = Eventually([&] { return !JobInQueue(jobId); }, kQueueWait);
    watch.Stop();

    std::cout << "[ observed ] failed print: port states:";
    for (const std::string& status : watch.Statuses()) std::cout << " \"" << status << "\"";
    std::cout << std::endl;

    EXPECT_TRUE(ended) << "QMXPrint did not end";
    EXPECT_TRUE(left) << "the job stayed in the queue";
    EXPECT_EQ(watch.ApplicationArguments(), ExpectedArguments(job, deadUri, false, jobId));
    EXPECT_FALSE(fs::exists(job.jobFile));
    EXPECT_TRUE(m_printer->KeptDocument(1).empty());
    const std::vector<std::string> statuses = watch.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Failed to print, please cancel");
}

}  // namespace
