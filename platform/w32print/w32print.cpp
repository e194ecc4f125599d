// Prints an N-page document on a printer as an application does: the printer's devmode with
// the copies, duplex, orientation and paper asked for (DocumentPropertiesW), a printer device
// context (CreateDCW), StartDocW, and on each page a title, a hatched box and a small image,
// then EndDoc. Prints the job id on success.
//   w32print --printer NAME [--pages N] [--copies N] [--duplex none|long|short]
//            [--orientation portrait|landscape] [--paper letter|a4|legal] [--title TEXT]
//            [--job-options JSON]
// --job-options hands the driver's rendering plug-in job options (a JSON object with "uri",
// "sides", "auth") by its private escape right after StartDocW, as a program that prints to a
// printer address of its own does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32.h"
#include "platform/utf/Utf.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: w32print --printer NAME [--pages N] [--copies N] [--duplex none|long|short]\n"
                 "                [--orientation portrait|landscape] [--paper letter|a4|legal] [--title TEXT]\n"
                 "                [--job-options JSON]\n");
    return 2;
}

int Fail(const char* what) {
    std::fprintf(stderr, "w32print: %s failed (error %u)\n", what, unsigned(GetLastError()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string jobOptions, printer, duplex = "none", orientation = "portrait", paper, title = "w32print document";
    int pages = 1, copies = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--printer") printer = value;
        else if (arg == "--pages") pages = std::atoi(value.c_str());
        else if (arg == "--copies") copies = std::atoi(value.c_str());
        else if (arg == "--duplex") duplex = value;
        else if (arg == "--orientation") orientation = value;
        else if (arg == "--paper") paper = value;
        else if (arg == "--title") title = value;
        else if (arg == "--job-options") jobOptions = value;
        else return Usage();
    }
    if (printer.empty() || pages < 1 || copies < 1 || copies > 999) return Usage();
    std::u16string name = w32utf::Utf8ToUtf16(printer);

    // The printer's devmode, changed as the user asked.
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return Fail("OpenPrinterW");
    LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
    if (size <= 0) return Fail("DocumentPropertiesW");
    std::vector<BYTE> buffer(size_t(size), 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
    if (DocumentPropertiesW(nullptr, h, name.data(), dm, nullptr, DM_OUT_BUFFER) != 1) return Fail("DocumentPropertiesW");
    ClosePrinter(h);
    dm->dmCopies = short(copies);
    dm->dmDuplex = duplex == "long" ? DMDUP_VERTICAL : duplex == "short" ? DMDUP_HORIZONTAL : DMDUP_SIMPLEX;
    dm->dmOrientation = orientation == "landscape" ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    dm->dmFields |= DM_COPIES | DM_DUPLEX | DM_ORIENTATION;
    if (!paper.empty()) {
        dm->dmPaperSize = paper == "a4" ? DMPAPER_A4 : paper == "legal" ? DMPAPER_LEGAL : DMPAPER_LETTER;
        dm->dmFields |= DM_PAPERSIZE;
    }

    HDC dc = CreateDCW(u"WINSPOOL", name.c_str(), nullptr, dm);
    if (!dc) return Fail("CreateDCW");
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    std::u16string docName = w32utf::Utf8ToUtf16(title);
    DOCINFOW doc{sizeof(DOCINFOW), docName.c_str(), nullptr, nullptr, 0};
    int job = StartDocW(dc, &doc);
    if (job <= 0) return Fail("StartDocW");
    if (!jobOptions.empty()) {
        // The plug-in's private escape record: code, size, magic, then the text in 1024 bytes.
        const DWORD kSetJobOptions = 69905, kRecordSize = 1036, kMagic = 0xEDED;
        if (jobOptions.size() > 1023) return Usage();
        std::vector<char> record(kRecordSize, 0);
        std::memcpy(record.data(), &kSetJobOptions, 4);
        std::memcpy(record.data() + 4, &kRecordSize, 4);
        std::memcpy(record.data() + 8, &kMagic, 4);
        std::memcpy(record.data() + 12, jobOptions.data(), jobOptions.size());
        if (ExtEscape(dc, int(kSetJobOptions), int(kRecordSize), record.data(), 0, nullptr) != 1)
            std::fprintf(stderr, "w32print: the driver did not take the job options\n");
    }

    LOGFONTW lf{};
    lf.lfHeight = -(dpi / 3);  // 24 points
    std::memcpy(lf.lfFaceName, u"Helvetica", sizeof(u"Helvetica"));
    HFONT font = CreateFontIndirectW(&lf);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 96, 160));
    // A 32 x 16 colour ramp.
    const int w = 32, hgt = 16, stride = w * 3;
    std::vector<BYTE> pixels(size_t(stride * hgt));
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = &pixels[size_t(y * stride + x * 3)];
            p[0] = BYTE(x * 8);
            p[1] = BYTE(y * 16);
            p[2] = BYTE(255 - x * 8);
        }
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = hgt;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;

    for (int page = 1; page <= pages; ++page) {
        if (StartPage(dc) <= 0) return Fail("StartPage");
        HGDIOBJ oldFont = SelectObject(dc, font);
        std::u16string line = docName + u" - page " + w32utf::Utf8ToUtf16(std::to_string(page)) + u" of " +
                              w32utf::Utf8ToUtf16(std::to_string(pages));
        TextOutW(dc, dpi, dpi, line.c_str(), int(line.size()));
        SelectObject(dc, oldFont);
        HGDIOBJ oldBrush = SelectObject(dc, hatch);
        PatBlt(dc, dpi, 2 * dpi, 4 * dpi, dpi, PATCOPY);
        SelectObject(dc, oldBrush);
        StretchDIBits(dc, dpi, 4 * dpi, 4 * dpi, 2 * dpi, 0, 0, w, hgt, pixels.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        if (EndPage(dc) <= 0) return Fail("EndPage");
    }
    if (EndDoc(dc) <= 0) return Fail("EndDoc");
    DeleteObject(hatch);
    DeleteObject(font);
    DeleteDC(dc);
    std::printf("%d\n", job);
    return 0;
}
