// The monitor module under the spooler host: registered, given a port through the configuration
// channel, and handed a spooled job.
#include "CDakPrintHeaderUtil.h"
#include "platform/spoolhost/SpoolHost.h"
#include "tests/support/OwnTempFolder.h"
#include "TestNames.h"
#include "TestUtil.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using monitortest::ReadAll;
using monitortest::WaitFor;

namespace {

// Sets up the monitor, port and printer once, writes a spool file made of a header and PostScript,
// then starts and stops the host twice. The first run only checks that the port is listed; the
// second submits the job, waits for it to leave the queue and compares the job file with the
// PostScript alone.
TEST(MonitorUnderTheHost, WritesASpooledJobIntoItsFileAndEndsTheJob) {
    const fs::path temp = TestSupport::OwnTempFolder();
    ASSERT_FALSE(temp.empty());
    fs::create_directories(temp / "QMX_Printing");

    std::u16string name = u"CorvaniMobileMon";
    std::u16string dll = monitortest::Wide(MONITOR_MODULE);
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    {
        std::u16string object = u",XcvMonitor CorvaniMobileMon";
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE xcv = nullptr;
        ASSERT_TRUE(OpenPrinterW(object.data(), &xcv, &defaults));
        std::u16string port = u"CorvaniMobile:";
        // The call's return value tells only that the request got through; the monitor's own
        // result comes back in status. It starts nonzero so that a call that never writes it fails
        // the check below.
        DWORD needed = 0, status = 0xFFFFFFFF;
        // The size is in bytes and counts the terminating null: 14 characters plus one, at two
        // bytes each, is 30.
        EXPECT_TRUE(XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(port.data()),
                             static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status));
        EXPECT_EQ(status, 0u);
        ClosePrinter(xcv);
    }
    ASSERT_TRUE(W32SpoolAddPrinter(u"Mobile", u"CorvaniMobile:", u"Driver"));

    // The job: a header naming the job file and asking for it to be stripped, then PostScript
    // long enough to take several blocks.
    const fs::path jobFile = temp / "QMX_Printing" / "job.qmx";
    CDakPrintHeaderUtil header;
    header.SetFile(monitortest::Wide(jobFile.string()).c_str());
    header.SetStripHeader(true);
    header.SetProcessWait(true);
    // The first Write, without a buffer, returns the size needed and the second fills it. That
    // size includes a terminating null, dropped below so that it does not end up between header
    // and PostScript.
    std::string job(header.Write(nullptr, 0), '\0');
    header.Write(job.data(), static_cast<DWORD>(job.size()));
    job.pop_back();
    // Five bytes here plus 500 lines of 20 give 10005.
    std::string postscript = "%!PS\n";
    while (postscript.size() < 10000) postscript += "0 0 moveto showpage\n";
    std::ofstream(temp / "job.spl", std::ios::binary) << job << postscript;

    for (int run = 0; run < 2; ++run) {
        // A restart of the host finds the port again in the monitor's list.
        w32host::SpoolHost host;
        ASSERT_EQ(host.Start(), 1u);
        const auto ports = host.Ports();
        EXPECT_NE(std::find(ports.begin(), ports.end(), u"CorvaniMobile:"), ports.end());
        if (run == 1) {
            const DWORD id = W32SpoolSubmitJob(u"Mobile", u"Document", nullptr,
                                               monitortest::Wide((temp / "job.spl").string()).c_str());
            ASSERT_NE(id, 0u);
            HANDLE queue = nullptr;
            std::u16string printer = u"Mobile";
            ASSERT_TRUE(OpenPrinterW(printer.data(), &queue, nullptr));
            // With no buffer, GetJobW fails for a queued job too, so the error code decides: an
            // invalid parameter means the id is no longer known.
            EXPECT_TRUE(WaitFor([&] {
                DWORD needed = 0;
                GetJobW(queue, id, 1, nullptr, 0, &needed);
                return GetLastError() == ERROR_INVALID_PARAMETER;
            }));
            ClosePrinter(queue);
            EXPECT_EQ(ReadAll(jobFile), postscript);
        }
        host.Stop();
    }

    std::error_code ignored;
    fs::remove_all(temp, ignored);
}

}  // namespace
