// A document drawn through a printer device context of the driver core (text, a hatched
// rectangle, an image on each of two pages, duplex) is spooled as PostScript that Ghostscript
// runs without error into exactly two pages. The pages are saved as PNG pictures in the build
// folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

// Turns each byte into one UTF-16 unit without decoding UTF-8, so only ASCII text comes through
// unchanged; the fixture path and the page numbers passed here must be ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives an empty string both for an empty file and for one that cannot be opened, which is why the
// callers check for emptiness.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its exit status and what it wrote to both streams.
int RunShell(const std::string& command, std::string* output) {
    const std::string log = TestSupport::ScratchFolder() + "/gs.log";
    // Standard output is redirected first and standard error then joined to it; in the other order
    // the error stream would miss the log. Each run overwrites the log of the one before.
    int status = std::system((command + " >" + log + " 2>&1").c_str());
    *output = ReadFile(log);
    // std::system returns a wait status, not an exit code. A shell ended by a signal, or one that
    // could not be started, gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RenderGhostscript, ADrawnTwoPageDocumentRunsIntoTwoPages) {
    const std::u16string driver = u"Gs Driver", printer = u"Gs Printer";
    const std::u16string ppd = Wide(std::string(DRVHOST_FIXTURES) + "/render.ppd");
    const std::u16string plugin = u"" W32_FAKE_RENDER_PLUGIN;
    ASSERT_TRUE(W32SpoolAddDriver(driver.c_str(), ppd.c_str(), nullptr, plugin.c_str())) << GetLastError();
    ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"FILE:", driver.c_str())) << GetLastError();

    HANDLE h = nullptr;
    std::u16string name = printer;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    // The first call only asks for the size: the devmode carries driver data behind the public
    // structure, so sizeof(DEVMODEW) would be too small.
    LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<BYTE> dm(static_cast<size_t>(size));
    auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
    ASSERT_EQ(DocumentPropertiesW(nullptr, h, name.data(), devmode, nullptr, DM_OUT_BUFFER), 1);
    ClosePrinter(h);
    devmode->dmDuplex = DMDUP_VERTICAL;
    // A devmode member counts only when its bit in dmFields is set; without this the duplex
    // request could be ignored and the Duplex code looked for below be absent.
    devmode->dmFields |= DM_DUPLEX;

    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, devmode);
    ASSERT_NE(dc, nullptr) << GetLastError();
    // One inch is dpi device units, so the drawing is laid out in inches: at 300 dpi the hatched
    // rectangle starts at (300, 600) and measures 900 by 300.
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    EXPECT_EQ(dpi, 300);
    DOCINFOW doc{sizeof(DOCINFOW), u"Ghostscript (check)", nullptr, nullptr, 0};
    int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0) << GetLastError();

    // A small RGB image: a red-to-blue ramp, bottom-up rows of 24 bits.
    const int w = 16, hgt = 8;
    // DIB rows are padded to a multiple of four bytes: 16 pixels of 3 bytes make 48, already a
    // multiple, so the image takes 48 * 8 = 384 bytes. The pixel address below must use the same
    // row length.
    std::vector<BYTE> pixels(static_cast<size_t>((w * 3 + 3) / 4 * 4 * hgt));
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = &pixels[static_cast<size_t>(y * ((w * 3 + 3) / 4 * 4) + x * 3)];
            p[0] = BYTE(x * 16);        // blue
            p[1] = BYTE(y * 32);        // green
            p[2] = BYTE(255 - x * 16);  // red
        }
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = hgt;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;

    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
    ASSERT_NE(hatch, nullptr);
    for (int page = 1; page <= 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        std::u16string text = u"Page " + Wide(std::to_string(page)) + u" (caf\u00e9)";
        EXPECT_TRUE(TextOutW(dc, dpi, dpi, text.c_str(), int(text.size())));
        HGDIOBJ old = SelectObject(dc, hatch);
        EXPECT_TRUE(PatBlt(dc, dpi, 2 * dpi, 3 * dpi, dpi, PATCOPY));
        // The hatch must be out of the device context before DeleteObject, which fails on a brush
        // that is still selected.
        SelectObject(dc, old);
        EXPECT_EQ(StretchDIBits(dc, dpi, 4 * dpi, 2 * dpi, dpi, 0, 0, w, hgt, pixels.data(), &bmi, DIB_RGB_COLORS,
                                SRCCOPY),
                  hgt);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();
    DeleteObject(hatch);
    DeleteDC(dc);

    // The spool file is named after the job id from StartDocW and is read only after EndDoc has
    // finished the document. W32_ROOT must be set, since a std::string cannot be built from null.
    const std::string spooled =
        std::string(std::getenv("W32_ROOT")) + "/spool/jobs/" + std::to_string(job) + ".spl";
    const std::string stream = ReadFile(spooled);
    ASSERT_FALSE(stream.empty());
    EXPECT_NE(stream.find("%%Title: Ghostscript (check)"), std::string::npos);
    EXPECT_NE(stream.find("<</Duplex true/Tumble false>>"), std::string::npos);
    EXPECT_NE(stream.find("makepattern"), std::string::npos);
    EXPECT_NE(stream.find(" image"), std::string::npos);

    std::string out;
    // The bbox device draws nothing and reports each page's bounds on standard error, which
    // RunShell captures. The pattern below counts one match a page, because "%%HiResBoundingBox: "
    // does not contain "%%BoundingBox: ".
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + spooled, &out), 0) << out;
    std::regex box("%%BoundingBox: ");
    auto pages = std::distance(std::sregex_iterator(out.begin(), out.end(), box), std::sregex_iterator());
    EXPECT_EQ(pages, 2) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // The pages as a person sees them.
    ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r60 -sOutputFile=" DRVHOST_OUTPUT
                  "/drvhost_page%d.png " + spooled, &out),
              0)
        << out;
    EXPECT_FALSE(ReadFile(DRVHOST_OUTPUT "/drvhost_page2.png").empty());
}

}  // namespace
