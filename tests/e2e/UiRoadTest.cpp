// The print road through the driver's user-interface plug-in, each part its own process, on a
// machine where DriverSetupApp installed the driver package (both plug-ins, the package's PPD with
// "*Duplex"): an application (w32print) prints two pages, 2 copies, duplex; at the start of the
// document the plug-in starts QMXPrint, whose printer dialog is answered in that process by the
// test's Qt generic plug-in (the printer chosen, two-sided, its picture saved, "Print" pressed);
// the spooler host hands the job to the port monitor, which joins the running QMXPrint, and
// QMXPrint prints on a real IPP printer (ippeveprinter with duplex, announced on the test
// network's DNS-SD). Runs inside scripts/testnet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RoadHelpers.h"
#include "tests/support/AvahiPublication.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"
#include "tests/support/SpooledJob.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kPrinter = "Corvani UI Road";
const char* const kDriver = "CorvaniMobile";
const char* const kPort = "CorvaniMobile:";
const char* const kMonitor = "CorvaniMobileMon";

using namespace RoadHelpers;

bool JobInQueue(DWORD job) {
    return RoadHelpers::JobInQueue(Wide(kPrinter), job);
}

std::string PortStatus() {
    std::u16string port = Wide(kPort);
    WCHAR text[512] = {};
    DWORD needed = 0, severity = 0;
    if (!W32SpoolGetPortStatus(port.c_str(), text, 512, &needed, &severity)) return {};
    std::string out;
    for (const WCHAR* p = text; *p; ++p) out += *p < 0x80 ? char(*p) : '?';
    return out;
}

// The job id w32print prints on a line of its own (its log also holds what QMXPrint, its child,
// writes); 0 when there is none.
DWORD JobIdOf(const std::string& log) {
    size_t start = 0;
    DWORD id = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (!line.empty() && line.size() < 10 && line.find_first_not_of("0123456789") == std::string::npos)
            id = DWORD(std::stoul(line));
        start = end + 1;
    }
    return id;
}

// Watches, on a thread of its own, what the port shows and the job files in the working folder
// (QMXPrint removes its job's file once printed, so each is kept as last read).
class RoadWatch {
public:
    explicit RoadWatch(fs::path workFolder) : work_(std::move(workFolder)), thread_([this] { Run(); }) {}
    ~RoadWatch() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> PortStates() {
        std::lock_guard<std::mutex> guard(lock_);
        return states_;
    }
    std::map<std::string, std::string> JobFiles() {
        std::lock_guard<std::mutex> guard(lock_);
        return files_;
    }

private:
    void Run() {
        while (!stop_) {
            const std::string state = PortStatus();
            std::error_code ec;
            std::map<std::string, std::string> read;
            for (const auto& entry : fs::directory_iterator(work_, ec))
                if (entry.path().extension() == ".qmx") read[entry.path().filename().string()] = TestSupport::ReadFile(entry.path());
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!state.empty() && (states_.empty() || states_.back() != state)) states_.push_back(state);
                for (auto& [name, bytes] : read)
                    if (!bytes.empty()) files_[name] = std::move(bytes);
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    fs::path work_;
    std::mutex lock_;
    std::vector<std::string> states_;
    std::map<std::string, std::string> files_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Joined(const std::vector<std::string>& states) {
    std::string out;
    for (const auto& state : states) out += (out.empty() ? "" : " | ") + state;
    return out;
}

TEST(UiRoad, TheDialogChosenPrinterGetsTheDocumentWithCopiesAndSides) {
    if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
    std::string pattern = (fs::temp_directory_path() / "ui-road.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // The driver's working folder, which the driver makes in the user's own temporary folder.
    const fs::path tmp = OwnTempFolder();
    ASSERT_FALSE(tmp.empty());
    const fs::path work = tmp / "QMX_Printing";
    const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};

    // The printer, two-sided, announced with the maker's mark and its duplex.
    TestSupport::IppEvePrinter::Options options;
    options.name = "UI Road " + std::to_string(::getpid());
    options.formats = "application/postscript,application/pdf";
    options.extraArguments = {"-2"};
    TestSupport::IppEvePrinter printer(options);
    const std::string service = "QMX UI Road " + std::to_string(::getpid());
    TestSupport::AvahiPublication publication(
        service, printer.Port(),
        std::vector<std::string>{"rp=ipp/print", "product=(QMX)", "Duplex=T", "pdl=application/postscript"});
    ASSERT_TRUE(publication.Established());

    // The machine: the spooler host, QMXPrint recorded as the printing application (its own
    // installation does that), and the driver package installed by DriverSetupApp.
    TestSupport::LoggedProcess host({W32_SPOOLD}, folder / "w32spoold.log", environment);
    ASSERT_TRUE(host.WaitForLog("port monitor(s) loaded", 20s)) << host.Log();
    ASSERT_TRUE(TestSupport::RecordPrintingApplication(fs::canonical(QMXPRINT_PATH)));
    {
        TestSupport::LoggedProcess setup(
            {DRIVER_SETUP_APP, DRIVER_PACKAGE_INF, "/install", std::string("/port-name=") + kPort,
             std::string("/monitor-name=") + kMonitor, "/monitor-dll=libCorvaniMobileMon.so",
             "/monitor-uidll=libCorvaniMobileMonUI.so", std::string("/printer-name=") + kPrinter,
             std::string("/printer-driver-name=") + kDriver},
            folder / "setup.log", environment);
        ASSERT_EQ(setup.Wait(120s), 0) << setup.Log();
    }

    // The application prints; QMXPrint, started by the driver, inherits its environment and with
    // it the plug-in that answers the dialog.
    const fs::path picture = fs::path(UI_ROAD_PICTURE);
    fs::remove(picture);
    std::vector<std::string> printEnvironment = environment;
    printEnvironment.insert(printEnvironment.end(),
                            {"QT_QPA_GENERIC_PLUGINS=acceptprintdialog",
                             "QT_PLUGIN_PATH=" + fs::path(ACCEPT_DIALOG_PLUGIN_DIR).parent_path().string(),
                             "QMX_ACCEPT_PRINTER=" + service, "QMX_ACCEPT_PICTURE=" + picture.string()});
    RoadWatch watch(work);
    TestSupport::LoggedProcess print({W32PRINT, "--printer", kPrinter, "--pages", "2", "--copies", "2", "--duplex",
                                      "long", "--title", "UI road"},
                                     folder / "w32print.log", printEnvironment);
    ASSERT_EQ(print.Wait(90s), 0) << print.Log();
    const DWORD job = JobIdOf(print.Log());
    ASSERT_NE(job, 0u) << print.Log();

    // The printer's job: completed, 2 copies, two-sided on the long edge, named after the document.
    const fs::path test = folder / "job.test";
    std::ofstream(test) << "{\n"
                           "  NAME \"The job completed\"\n"
                           "  OPERATION Get-Job-Attributes\n"
                           "  GROUP operation-attributes-tag\n"
                           "  ATTR charset attributes-charset utf-8\n"
                           "  ATTR naturalLanguage attributes-natural-language en\n"
                           "  ATTR uri printer-uri $uri\n"
                           "  ATTR integer job-id 1\n"
                           "  STATUS successful-ok\n"
                           "  EXPECT job-state OF-TYPE enum WITH-VALUE 9\n"
                           "  EXPECT copies OF-TYPE integer WITH-VALUE 2\n"
                           "  EXPECT sides OF-TYPE keyword WITH-VALUE two-sided-long-edge\n"
                           "  EXPECT job-name OF-TYPE name WITH-VALUE \"UI road\"\n"
                           "  DISPLAY job-state\n  DISPLAY copies\n  DISPLAY sides\n  DISPLAY job-name\n"
                           "}\n";
    std::string report;
    const bool completed = Eventually(
        [&] {
            TestSupport::LoggedProcess tool({"ipptool", "-T", "10", "-t", printer.Uri(), test.string()},
                                            folder / "ipptool.log");
            const int code = tool.Wait(30s);
            report = tool.Log();
            return code == 0;
        },
        150s);
    EXPECT_TRUE(completed) << report << "\nw32print and QMXPrint:\n"
                           << print.Log() << "\nhost:\n"
                           << host.Log();
    // The monitor lets go of the port once QMXPrint, which it joined, has ended.
    EXPECT_TRUE(Eventually([&] { return !JobInQueue(job); }, 120s)) << "the job stayed in the queue\n" << host.Log();

    // The dialog was answered as a user would, and its picture saved.
    const std::string log = print.Log();
    EXPECT_NE(log.find("accept-dialog: chose \"" + service + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("accept-dialog: pressing"), std::string::npos) << log;
    EXPECT_NE(log.find("accept-dialog: the printer dialog was accepted"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(picture) && fs::file_size(picture) > 0) << picture;

    // One QMXPrint printed, joined by the monitor: the printer has one job, holding the bytes of
    // the job file the monitor wrote, the driver's whole two-page document.
    const std::string kept = printer.KeptDocumentBytes(1);
    EXPECT_TRUE(printer.KeptDocument(2).empty()) << "a second job reached the printer";
    EXPECT_NE(kept.find("%!PS-Adobe-3.0"), std::string::npos);
    EXPECT_NE(kept.find("%%Title: UI road"), std::string::npos);
    EXPECT_NE(kept.find("%%Page: 2 2"), std::string::npos);
    EXPECT_NE(kept.find("%%EOF"), std::string::npos);
    EXPECT_NE(kept.find("%%QMXCopyCount: 2"), std::string::npos);
    EXPECT_NE(kept.find("%%BeginFeature: *Duplex DuplexNoTumble"), std::string::npos);
    const auto files = watch.JobFiles();
    ASSERT_EQ(files.size(), 1u) << "job files seen in " << work;
    EXPECT_EQ(kept, files.begin()->second) << files.begin()->first;

    // The port showed the job's states as QMXPrint reported them, up to its end.
    const std::vector<std::string> states = watch.PortStates();
    EXPECT_FALSE(states.empty());
    EXPECT_EQ(states.empty() ? std::string() : states.back(), "Printing completed") << Joined(states);
    std::cout << "port states: " << Joined(states) << "\ndialog picture: " << picture.string() << "\n";

    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
