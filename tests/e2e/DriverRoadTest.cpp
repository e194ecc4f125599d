// The print road through the system's driver, each part its own process: an application
// (w32print) prints through a printer device context of the driver core with the rendering
// plug-in DAKPSR, the spooler host (w32spoold) hands the job to the port monitor, the monitor
// starts QMXPrint from the job header, and QMXPrint prints on a real IPP printer (ippeveprinter
// with duplex, announced on the test network's DNS-SD). Here the direct road: a driver without
// the user-interface plug-in, the printer's address and sides given to the plug-in by its private
// escape. Runs inside scripts/testnet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RoadHelpers.h"
#include "tests/support/AvahiPublication.h"
#include "tests/support/BusyFront.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"
#include "tests/support/PpdSample.h"
#include "tests/support/RecordableName.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace RoadHelpers;


// A real PPD with a long-edge duplex option, from the sample of real PPDs.
std::string DuplexPpd() {
    for (const auto& path : TestSupport::SamplePpds()) {
        const std::string text = TestSupport::ReadFile(path);
        if (text.find("\n*Duplex DuplexNoTumble") != std::string::npos &&
            text.find("*OrderDependency") != std::string::npos && text.size() < 200000)
            return path;
    }
    return {};
}

const char* const kMonitor = "CorvaniMobileMon";
const char* const kDriver = "QMX Direct Driver";

class DriverRoad : public testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
        std::string pattern = (fs::temp_directory_path() / "driver-road.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        if (!installed_) {
            ASSERT_NO_FATAL_FAILURE(Install());
            installed_ = true;
        }

        TestSupport::IppEvePrinter::Options options;
        options.name = "Driver Road " + std::to_string(::getpid());
        options.formats = "application/postscript,application/pdf";
        options.extraArguments = {"-2"};  // two-sided printing
        printer_ = std::make_unique<TestSupport::IppEvePrinter>(options);
        const std::string service = "QMX Driver Road " + std::to_string(::getpid());
        publication_ = std::make_unique<TestSupport::AvahiPublication>(
            service, printer_->Port(),
            std::vector<std::string>{"rp=ipp/print", "product=(QMX)", "Duplex=T", "pdl=application/postscript"});
        ASSERT_TRUE(publication_->Established());
        // The plug-in takes only an ipp:// or ipps:// address from job options.
        uri_ = printer_->Uri();

        host_ = std::make_unique<TestSupport::LoggedProcess>(
            std::vector<std::string>{W32_SPOOLD}, folder_ / "w32spoold.log", Environment());
        ASSERT_TRUE(host_->WaitForLog("port monitor(s) loaded", 20s)) << host_->Log();
    }

    void TearDown() override {
        host_.reset();
        publication_.reset();
        printer_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    std::vector<std::string> Environment() const { return {"QT_QPA_PLATFORM=offscreen"}; }

    // As the installer will: the printing application, the monitor with two ports, the driver
    // (rendering plug-in only, a real PPD with the driver's ".UI" module beside it) and a printer
    // on each port.
    void Install() {
        const std::string ppd = DuplexPpd();
        ASSERT_FALSE(ppd.empty()) << "no sample PPD with *Duplex DuplexNoTumble";
        const fs::path drivers = fs::path(TestSupport::ScratchFolder()) / "drivers";
        fs::create_directories(drivers);
        fs::copy_file(ppd, drivers / "QMXDirect.ppd", fs::copy_options::overwrite_existing);
        fs::copy_file(QMXDRVUI_EXTENSIONS, drivers / "QMXDirect.UI", fs::copy_options::overwrite_existing);
        const std::string app = TestSupport::RecordableName(QMXPRINT_PATH);
        ASSERT_FALSE(app.empty()) << "no name of QMXPrint's build that may be recorded";
        for (int i = 1; i <= 2; ++i) {
            std::vector<std::string> args = {W32PRINTREG, "--app", app,
                                             "--monitor", kMonitor, "--monitor-dll", MONITOR_MODULE,
                                             "--port", Port(i), "--driver", kDriver,
                                             "--ppd", (drivers / "QMXDirect.ppd").string(),
                                             "--render-plugin", DAKPSR_MODULE, "--printer", Printer(i)};
            TestSupport::LoggedProcess reg(args, folder_ / "w32printreg.log");
            ASSERT_EQ(reg.Wait(30s), 0) << reg.Log();
        }
    }
    static std::string Port(int i) { return "QMXROAD" + std::to_string(i) + ":"; }
    static std::string Printer(int i) { return "Driver Road " + std::to_string(i); }

    static std::string PortStatus(int i) {
        std::u16string port = Wide(Port(i));
        WCHAR text[512] = {};
        DWORD needed = 0, severity = 0;
        if (!W32SpoolGetPortStatus(port.c_str(), text, 512, &needed, &severity)) return "?";
        std::string out;
        for (const WCHAR* p = text; *p; ++p) out += *p < 0x80 ? char(*p) : '?';
        return out;
    }

    // Prints the document with w32print, to the printer at `uri` (the test's printer when
    // empty); its log gives the Windows job id.
    std::unique_ptr<TestSupport::LoggedProcess> Print(int printer, const std::string& title,
                                                      const std::string& uri = std::string()) {
        const std::string options =
            "{\"uri\": \"" + (uri.empty() ? uri_ : uri) + "\", \"sides\": \"two-sided-long-edge\"}";
        return std::make_unique<TestSupport::LoggedProcess>(
            std::vector<std::string>{W32PRINT, "--printer", Printer(printer), "--pages", "2", "--copies", "2",
                                     "--duplex", "long", "--title", title, "--job-options", options},
            folder_ / ("w32print-" + std::to_string(printer) + ".log"), Environment());
    }

    // What ipptool reports of the printer's jobs 1 to count, and whether each of them completed
    // with 2 copies printed two-sided on the long edge.
    bool JobsCompleted(int count, std::string* report) {
        const fs::path test = folder_ / "jobs.test";
        std::ofstream file(test);
        for (int job = 1; job <= count; ++job)
            file << "{\n"
                    "  NAME \"Job " << job << " completed\"\n"
                    "  OPERATION Get-Job-Attributes\n"
                    "  GROUP operation-attributes-tag\n"
                    "  ATTR charset attributes-charset utf-8\n"
                    "  ATTR naturalLanguage attributes-natural-language en\n"
                    "  ATTR uri printer-uri $uri\n"
                    "  ATTR integer job-id " << job << "\n"
                    "  STATUS successful-ok\n"
                    "  EXPECT job-state OF-TYPE enum WITH-VALUE 9\n"
                    "  EXPECT copies OF-TYPE integer WITH-VALUE 2\n"
                    "  EXPECT sides OF-TYPE keyword WITH-VALUE two-sided-long-edge\n"
                    "  DISPLAY job-state\n  DISPLAY copies\n  DISPLAY sides\n  DISPLAY job-name\n"
                    "}\n";
        file.close();
        TestSupport::LoggedProcess tool({"ipptool", "-T", "10", "-t", printer_->Uri(), test.string()},
                                        folder_ / "ipptool.log");
        const int code = tool.Wait(30s);
        *report = tool.Log();
        return code == 0;
    }

    // A document the printer kept: the driver's PostScript with both pages, whole.
    static void ExpectWholeDocument(const std::string& bytes, const std::string& title) {
        EXPECT_NE(bytes.find("%!PS-Adobe-3.0"), std::string::npos);
        EXPECT_NE(bytes.find("%%Title: " + title), std::string::npos);
        EXPECT_NE(bytes.find("%%Page: 2 2"), std::string::npos);
        EXPECT_NE(bytes.find("%%Pages: 2"), std::string::npos);
        EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    }

    // The kept document of the first job, header included, under Ghostscript: no error, exactly
    // two pages; it carries the copy count for the printer and the PPD's duplex code.
    void ExpectItRunsIntoTwoPages(const std::string& bytes) {
        EXPECT_NE(bytes.find("%%QMXCopyCount: 2"), std::string::npos);
        EXPECT_NE(bytes.find("%%BeginFeature: *Duplex DuplexNoTumble"), std::string::npos);
        const fs::path file = folder_ / "kept.ps";
        std::ofstream(file, std::ios::binary) << bytes;
        TestSupport::LoggedProcess gs({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", file.string()},
                                      folder_ / "gs.log");
        EXPECT_EQ(gs.Wait(60s), 0) << gs.Log();
        const std::string log = gs.Log();
        size_t pages = 0;
        for (size_t at = log.find("%%BoundingBox:"); at != std::string::npos; at = log.find("%%BoundingBox:", at + 1))
            ++pages;
        EXPECT_EQ(pages, 2u) << log;
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    }

    fs::path folder_;
    std::string uri_;
    std::unique_ptr<TestSupport::IppEvePrinter> printer_;
    std::unique_ptr<TestSupport::AvahiPublication> publication_;
    std::unique_ptr<TestSupport::LoggedProcess> host_;
    static inline bool installed_ = false;
};

TEST_F(DriverRoad, ADirectPrintReachesThePrinterWithCopiesAndSides) {
    auto print = Print(1, "Driver road");
    ASSERT_EQ(print->Wait(60s), 0) << print->Log();
    const DWORD job = DWORD(std::stoul(print->Log()));
    ASSERT_NE(job, 0u);
    std::string report;
    EXPECT_TRUE(Eventually([&] { return JobsCompleted(1, &report); }, 120s))
        << report << "\nport: " << PortStatus(1) << "\nhost log:\n"
        << host_->Log();
    EXPECT_TRUE(Eventually([&] { return !JobInQueue(Wide(Printer(1)), job); }, 120s))
        << "the job stayed in the queue; port: " << PortStatus(1) << "\nhost log:\n"
        << host_->Log();
    ExpectWholeDocument(printer_->KeptDocumentBytes(1), "Driver road");
    ExpectItRunsIntoTwoPages(printer_->KeptDocumentBytes(1));
}

TEST_F(DriverRoad, TwoDocumentsOnTwoPrintersAtOnceBothArriveWhole) {
    auto first = Print(1, "First of two");
    auto second = Print(2, "Second of two");
    ASSERT_EQ(first->Wait(60s), 0) << first->Log();
    ASSERT_EQ(second->Wait(60s), 0) << second->Log();
    const DWORD job1 = DWORD(std::stoul(first->Log())), job2 = DWORD(std::stoul(second->Log()));
    // The printer keeps completed jobs in its history for a while only: it is asked first.
    std::string report;
    EXPECT_TRUE(Eventually([&] { return JobsCompleted(2, &report); }, 120s)) << report << printer_->Log();
    EXPECT_TRUE(Eventually([&] { return !JobInQueue(Wide(Printer(1)), job1) && !JobInQueue(Wide(Printer(2)), job2); },
                           120s))
        << host_->Log();
    std::string kept = printer_->KeptDocumentBytes(1) + printer_->KeptDocumentBytes(2);
    ExpectWholeDocument(kept.substr(0, kept.find("%%EOF") + 5), kept.find("First of two") < kept.find("Second of two")
                                                                   ? "First of two"
                                                                   : "Second of two");
    EXPECT_NE(kept.find("%%Title: First of two"), std::string::npos);
    EXPECT_NE(kept.find("%%Title: Second of two"), std::string::npos);
}

// A printer shared with other users answers server-error-busy to any request while it serves
// another user's: each operation of the job is asked again, and the document arrives whole and
// as the PostScript it was (a busy answer to the question of formats does not make it PDF).
TEST_F(DriverRoad, APrinterBusyWithOtherUsersRequestsGetsTheDocumentWhole) {
    TestSupport::BusyFront front(printer_->Port(), 2);
    auto print = Print(1, "Busy printer", front.IppUri());
    ASSERT_EQ(print->Wait(60s), 0) << print->Log();
    const DWORD job = DWORD(std::stoul(print->Log()));
    std::string report;
    EXPECT_TRUE(Eventually([&] { return JobsCompleted(1, &report); }, 120s))
        << report << "\nport: " << PortStatus(1) << "\nhost log:\n"
        << host_->Log();
    EXPECT_TRUE(Eventually([&] { return !JobInQueue(Wide(Printer(1)), job); }, 120s)) << host_->Log();
    ExpectWholeDocument(printer_->KeptDocumentBytes(1), "Busy printer");
    for (const std::uint16_t operation :
         {TestSupport::BusyFront::kGetPrinterAttributes, TestSupport::BusyFront::kValidateJob,
          TestSupport::BusyFront::kPrintJob, TestSupport::BusyFront::kGetJobAttributes}) {
        SCOPED_TRACE(operation);
        const std::vector<std::uint16_t> statuses = front.StatusesOf(operation);
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], TestSupport::BusyFront::kBusy);
        EXPECT_EQ(statuses[1], TestSupport::BusyFront::kBusy);
        EXPECT_EQ(statuses[2], 0);
    }
}

}  // namespace
