// QMXPrint's print road end to end against real peers of the private test network: a document
// sent to an ippeveprinter named by URI or by its DNS-SD service, converted to PDF by the
// interpreter substitute (Ghostscript) when the printer takes PDF only, over TLS when the
// service asks for credentials, and not sent at all when the Windows job goes away first. Run
// inside scripts/testnet; outside it the tests are skipped.
#include "../JobTestSpool.h"
#include "tests/support/AvahiPublication.h"
#include "monitor/FileReadyEvent.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::LoggedProcess;

namespace {

constexpr auto kDiscoveryWait = 25s;
constexpr auto kRunWait = 90s;

const char* const kPostScript =
    "%!PS-Adobe-3.0\n"
    "%%Pages: 1\n"
    "%%EndComments\n"
    "/Helvetica findfont 24 scalefont setfont\n"
    "72 700 moveto (QMX print road) show\n"
    "showpage\n"
    "%%EOF\n";

std::vector<fs::path> Listing(const fs::path& folder)
{
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        paths.push_back(entry.path());
    }
    return paths;
}

class PrintRoadPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
        std::string pattern = (fs::temp_directory_path() / "printroad.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        fs::create_directories(m_folder / "tmp");
        m_document = m_folder / "document.ps";
        std::ofstream(m_document, std::ios::binary) << kPostScript;
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!m_folder.empty()) {
            fs::remove_all(m_folder, ignored);
        }
    }

    // An "_ipp._tcp" service for the printer, announced until the object goes.
    std::unique_ptr<TestSupport::AvahiPublication> Publish(const std::string& name, int port,
                                                           const std::vector<std::string>& txt)
    {
        std::vector<std::string> items = {"rp=ipp/print", "product=(QMX)"};
        items.insert(items.end(), txt.begin(), txt.end());
        auto publication = std::make_unique<TestSupport::AvahiPublication>(name, port, items, "_ipp._tcp",
                                                                           kDiscoveryWait);
        EXPECT_TRUE(publication->Established()) << name;
        return publication;
    }

    // QMXPrint with its own temporary folder (where the TLS identity files go), drawing off screen.
    std::unique_ptr<LoggedProcess> Start(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {QMXPRINT_PATH};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<LoggedProcess>(arguments, m_folder / "qmxprint.log",
                                         std::vector<std::string>{"TMPDIR=" + (m_folder / "tmp").string(),
                                                                  "QT_QPA_PLATFORM=offscreen"});
    }

    // Runs QMXPrint to its end; afterwards nothing of the run is left in its temporary folder
    // (no key, no certificate, no converted document, no configuration file).
    int Run(const std::vector<std::string>& options, std::string& log)
    {
        auto qmx = Start(options);
        const int exitCode = qmx->Wait(kRunWait);
        log = qmx->Log();
        std::vector<fs::path> left;
        for (const fs::path& path : Listing(m_folder / "tmp")) {
            if (path.filename() != "QMX_Printing" && path.filename().string().rfind("runtime-", 0) != 0) {
                left.push_back(path);
            }
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front().string()) << "\n" << log;
        return exitCode;
    }

    fs::path m_folder;
    fs::path m_document;
};

// A PostScript document goes unchanged to a printer that takes PostScript and is converted to
// PDF for one that takes PDF only; the printer is named by URI or by its DNS-SD service.
TEST_F(PrintRoadPeer, PostScriptArrivesAsPostScriptOrConvertedToPDF)
{
    struct Case {
        const char* what;
        const char* formats;
        bool byService;
        bool converted;
    };
    const Case cases[] = {
        {"PostScript printer by URI", "application/postscript,application/pdf", false, false},
        {"PostScript printer by service", "application/postscript,application/pdf", true, false},
        {"PDF-only printer by URI", "application/pdf", false, true},
        {"PDF-only printer by service", "application/pdf", true, true},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::IppEvePrinter::Options options;
        options.formats = c.formats;
        TestSupport::IppEvePrinter printer(options);
        const std::string service = "QMX Road " + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        std::unique_ptr<TestSupport::AvahiPublication> publication;
        std::vector<std::string> arguments;
        if (c.byService) {
            publication = Publish(service, printer.Port(), {});
            arguments = {service, m_document.string(), "/ps"};
        } else {
            arguments = {printer.HttpUri(), m_document.string(), "/ps", "/secure=No"};
        }

        std::string log;
        EXPECT_EQ(Run(arguments, log), 0) << log;
        const std::string kept = printer.KeptDocumentBytes(1);
        if (c.converted) {
            EXPECT_EQ(kept.rfind("%PDF-", 0), 0u) << log;
            EXPECT_NE(kept.find("%%EOF"), std::string::npos);
        } else {
            EXPECT_EQ(kept, kPostScript) << log;
        }
        EXPECT_TRUE(fs::exists(m_document));
    }
}

// A service whose TXT "air" asks for credentials is contacted over TLS: the printer is reached
// through the upgrade to TLS, and the run leaves no key or certificate behind.
TEST_F(PrintRoadPeer, PrinterAskingForCredentialsIsContactedOverTLS)
{
    TestSupport::IppEvePrinter printer;
    const std::string service = "QMX Secure " + std::to_string(::getpid());
    auto publication = Publish(service, printer.Port(), {"air=username,password"});

    std::string log;
    EXPECT_EQ(Run({service, m_document.string(), "/ps", "/attributes"}, log), 0) << log;
    EXPECT_EQ(printer.KeptDocumentBytes(1), kPostScript) << log;
    EXPECT_NE(printer.Log().find("Connection now encrypted"), std::string::npos) << printer.Log();
}

// Runs that fail leave no key or certificate either (a print that cannot reach its printer ends
// with 70 and the cause the IPP client caught), and a job file whose Windows job is deleted while
// QMXPrint waits for it is not printed: no failure at the port, exit code 70.
TEST_F(PrintRoadPeer, RunsWithoutAPrintLeaveNothingBehind)
{
    TestSupport::IppEvePrinter printer;
    std::string log;
    EXPECT_EQ(Run({"http://127.0.0.1:1/ipp/print", m_document.string(), "/ps", "/secure=Yes"}, log), 70) << log;
    EXPECT_NE(log.find("Unable to validate job (http://127.0.0.1:1/ipp/print)"), std::string::npos) << log;
    EXPECT_NE(log.find("The print mode failed: Validate-Job: the printer refused the connection (Connection refused"),
              std::string::npos)
        << log;
    EXPECT_EQ(Run({"QMX No Such Service", m_document.string(), "/ps"}, log), 70) << log;
    EXPECT_NE(log.find("Bonjour device not found (QMX No Such Service)"), std::string::npos) << log;
    EXPECT_NE(log.find("The print mode failed: no printer named \"QMX No Such Service\" was found by DNS-SD"),
              std::string::npos)
        << log;

    const jobtest::WindowsJob job;
    ASSERT_TRUE(job.Valid());
    const std::string event = jobtest::UniqueName("Global\\QMXRoadFileReady");
    const std::u16string wideEvent = jobtest::Wide(event);
    HANDLE held = CreateFileReadyEvent(wideEvent.c_str());
    ASSERT_NE(held, nullptr);
    auto qmx = Start({printer.HttpUri(), m_document.string(), "/ps", "/secure=Yes", "/jobstatus=JobID:" + job.IdText(),
                      "/jobstatus=Printer:" + job.Printer(), "/jobstatus=EvtFileReady:" + event});
    // The printer is contacted first; then the wait for the job file tests the job every second.
    ASSERT_TRUE(qmx->WaitForLog("", 1s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(job.Control(JOB_CONTROL_DELETE));
    // Nothing was printed: a failure, though not one to show at the port.
    EXPECT_EQ(qmx->Wait(kRunWait), 70) << qmx->Log();
    EXPECT_NE(qmx->Log().find("The print mode failed: the document was never ready"), std::string::npos)
        << qmx->Log();
    CloseHandle(held);
    EXPECT_TRUE(printer.KeptDocument(1).empty()) << qmx->Log();
    EXPECT_EQ(qmx->Log().find("Failed to print"), std::string::npos) << qmx->Log();
    for (const fs::path& path : Listing(m_folder / "tmp")) {
        EXPECT_TRUE(path.filename() == "QMX_Printing" || path.filename().string().rfind("runtime-", 0) == 0) << path;
    }
}

}  // namespace
