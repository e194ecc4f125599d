// A two-page document printed with copies and duplex through the driver core and both plug-ins:
// its spooled stream, job header included, runs under Ghostscript into exactly two pages, asks
// for the copies once (in the header) and carries the PPD's duplex code in its set-up.
#include "RenderFixture.h"
#include "tests/support/Child.h"
#include "tests/support/MachineRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace rendertest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing log or spool file
// shows up only in the caller's later checks.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output and standard error share one log, which each call overwrites; the bbox device
// writes its boxes to standard error, so they would be lost without it. A shell that could not be
// started, or that a signal ended, gives -1.
int RunShell(const std::string& command, std::string* output) {
    const std::string log = TestSupport::ScratchFolder() + "/gs.log";
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    *output = ReadFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RenderGhostscript, TwoPagesWithCopiesAndDuplex) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path install = fs::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName("install");
    fs::create_directories(install);
    fs::copy_file(RENDER_RECORDER, install / "qmxrecorder");
    fs::permissions(install / "qmxrecorder", fs::perms::owner_all);
    // The recorder stands in for the application, so the registry value and the variable naming
    // its output file are both set before anything is printed.
    SetInstall(Wide(install.string()), u"qmxrecorder");
    setenv("RENDER_RECORDER_FILE", (install / "args.bin").c_str(), 1);

    TestPrinter printer("gs");
    ASSERT_TRUE(printer.Ok());
    std::u16string name = printer.Name();
    // A call without an output buffer returns the bytes needed: the public DEVMODEW and the
    // driver's private part behind it, hence a byte vector rather than a single DEVMODEW.
    const LONG size = DocumentPropertiesW(nullptr, printer.Handle(), name.data(), nullptr, nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<BYTE> dm(static_cast<size_t>(size));
    auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer.Handle(), name.data(), devmode, nullptr, DM_OUT_BUFFER), 1);
    devmode->dmDuplex = DMDUP_VERTICAL;
    devmode->dmCopies = 2;
    // A devmode member counts only when its bit is set in dmFields, so without this line the
    // duplex and copies values could be passed over.
    devmode->dmFields |= DM_DUPLEX | DM_COPIES;

    HDC dc = CreateDCW(nullptr, name.c_str(), nullptr, devmode);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{sizeof(DOCINFOW), u"Two pages", nullptr, nullptr, 0};
    const int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0) << GetLastError();
    for (int page = 1; page <= 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        const std::u16string text = u"Page " + Wide(std::to_string(page));
        EXPECT_TRUE(TextOutW(dc, 300, 300, text.c_str(), int(text.size())));
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteDC(dc);

    // The spool file is found by the job number that StartDocW returned, for instance 7.spl for
    // job 7.
    const fs::path spooled = fs::path(std::getenv("W32_ROOT")) / "spool" / "jobs" / (std::to_string(job) + ".spl");
    const std::string stream = ReadFile(spooled);
    const ParsedHeader header = ParseHeader(stream);
    ASSERT_EQ(header.state, 0) << stream.substr(0, 600);
    EXPECT_NE(stream.find("%%QMXCopyCount: 2\n"), std::string::npos);
    const size_t setup = stream.find("%%BeginSetup");
    const size_t endSetup = stream.find("%%EndSetup");
    ASSERT_NE(setup, std::string::npos);
    ASSERT_NE(endSetup, std::string::npos);
    // DMDUP_VERTICAL is binding on the long edge, which PostScript writes as Duplex true with
    // Tumble false.
    EXPECT_NE(stream.substr(setup, endSetup - setup).find("<</Duplex true/Tumble false>>"), std::string::npos)
        << stream.substr(setup, endSetup - setup);
    // The header already asks for 2 copies; a second request in the PostScript itself could
    // multiply them to 4.
    EXPECT_EQ(stream.find("#copies"), std::string::npos);
    EXPECT_EQ(stream.find("NumCopies"), std::string::npos);

    std::string out;
    // The bbox device prints one %%BoundingBox line per page. The pattern below does not match the
    // %%HiResBoundingBox lines beside them, so two matches mean two pages.
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + spooled.string(), &out), 0)
        << out << stream.substr(0, 2200);
    const std::regex box("%%BoundingBox: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), box), std::sregex_iterator()), 2) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r40 -sOutputFile=" DRIVER_RENDER_OUTPUT
                       "/driver_render_page%d.png " + spooled.string(), &out),
              0)
        << out;

    // The started application ends on its own; its arguments are not looked at here.
    for (int i = 0; i < 100 && !fs::exists(install / "args.bin"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // With an error code passed in, a folder that cannot be removed does not throw and fail the
    // test.
    std::error_code ignored;
    fs::remove_all(install, ignored);
}

}  // namespace
