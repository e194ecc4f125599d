// Printer device contexts: the engine's side of a printer's driver. The device context loads
// the driver's rendering module, enables a device and its surface, and turns the document,
// page, escape and drawing calls into the driver's functions (w32printdrv.h); the spooler
// queues what the driver writes as the document's job.
#include "printdc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libloaderapi.h"
#include "module.h"
#include "winspool.h"

namespace w32::gdi {

namespace {

// GetDeviceCaps indexes.
enum { kTechnology = 2, kHorzSize = 4, kVertSize = 6, kHorzRes = 8, kVertRes = 10, kBitsPixel = 12, kPlanes = 14,
       kLogPixelsX = 88, kLogPixelsY = 90 };

int Fail(DWORD error, int result = SP_ERROR) {
    ::SetLastError(error);
    return result;
}

// The printer's driver files: its rendering module and its user-interface module.
bool DriverFiles(HANDLE printer, std::u16string* renderModule, std::u16string* uiModule) {
    DWORD needed = 0;
    ::GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    // The call without a buffer is made only for the size. If it fails without giving one, needed
    // is still 0 and stops here.
    if (needed < sizeof(DRIVER_INFO_2W)) return false;
    // Elements of 8 bytes align the buffer for the structure's pointers, and the extra one covers
    // the remainder: 100 bytes need 100 / 8 + 1 = 13 elements, or 104 bytes.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
    if (!::GetPrinterDriverW(printer, nullptr, 2, bytes, needed, &needed)) return false;
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(bytes);
    *renderModule = info->pDriverPath ? info->pDriverPath : u"";
    *uiModule = info->pConfigFile ? info->pConfigFile : u"";
    // Only the rendering module is required; an empty user-interface module name is left for Open
    // to handle.
    return !renderModule->empty();
}

}  // namespace

// The order matters: ending the document and the device calls into the driver's code and needs the
// printer handle, so the handle is closed after them and the modules are unloaded last.
PrinterDC::~PrinterDC() {
    if (inDoc_) AbortDoc();
    DisableDevice();
    if (printer_) ::ClosePrinter(printer_);
    if (uiModule_) ::FreeLibrary(uiModule_);
    if (module_) ::FreeLibrary(module_);
}

// Null means that the driver does not offer the function; each caller decides whether that is an
// error or a step to leave out.
PFN PrinterDC::Function(ULONG index) const {
    for (const DRVFN& row : functions_)
        if (row.iFunc == index) return row.pfn;
    return nullptr;
}

// A failed step returns at once and leaves what was already opened in the members, where the
// destructor releases it.
DWORD PrinterDC::Open(const std::u16string& printerName) {
    std::u16string name = printerName;
    if (!::OpenPrinterW(name.data(), &printer_, nullptr)) return ::GetLastError();
    std::u16string render, ui;
    if (!DriverFiles(printer_, &render, &ui)) return ::GetLastError() ? ::GetLastError() : ERROR_UNKNOWN_PRINTER_DRIVER;
    module_ = LoadJudgedLibrary(render.c_str(), true);
    if (!module_) return ::GetLastError();
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(::GetProcAddress(module_, "DrvEnableDriver"));
    if (!enable) return ERROR_PROC_NOT_FOUND;
    DRVENABLEDATA data{};
    if (!enable(DDI_DRIVER_VERSION, sizeof data, &data)) return ::GetLastError() ? ::GetLastError() : ERROR_INVALID_DATA;
    // The table is copied, but its function pointers lead into the module, so module_ must stay
    // loaded as long as they can be called.
    functions_.assign(data.pdrvfn, data.pdrvfn + data.c);
    if (!ui.empty()) {
        uiModule_ = LoadJudgedLibrary(ui.c_str(), true);
        // The document event is optional: Open still succeeds when this module does not load or
        // does not export it.
        if (uiModule_)
            documentEvent_ = reinterpret_cast<PFN_DrvDocumentEvent>(::GetProcAddress(uiModule_, "DrvDocumentEvent"));
    }
    return ERROR_SUCCESS;
}

// The new device goes to the caller's variables and not into the members, so that Reset can build
// one while the old one still works. hdc_ must be set before, because the driver receives it as
// its device handle.
DWORD PrinterDC::EnableDevice(const DEVMODEW* devmode, DHPDEV* device, SURFOBJ** surface, GDIINFO* gdi) {
    auto enablePdev = DdiFunction<PFN_DrvEnablePDEV>(Function(INDEX_DrvEnablePDEV));
    auto complete = DdiFunction<PFN_DrvCompletePDEV>(Function(INDEX_DrvCompletePDEV));
    auto enableSurface = DdiFunction<PFN_DrvEnableSurface>(Function(INDEX_DrvEnableSurface));
    auto disable = DdiFunction<PFN_DrvDisablePDEV>(Function(INDEX_DrvDisablePDEV));
    if (!enablePdev || !enableSurface) return ERROR_PROC_NOT_FOUND;
    DEVINFO info{};
    ::SetLastError(ERROR_SUCCESS);
    DHPDEV dev = enablePdev(const_cast<DEVMODEW*>(devmode), nullptr, 0, nullptr, sizeof *gdi, gdi, sizeof info, &info,
                            reinterpret_cast<HDEV>(hdc_), nullptr, printer_);
    // The last error was cleared before the call, so a code found here was set during it; a driver
    // that gives none is reported as ERROR_INVALID_DATA.
    if (!dev) return ::GetLastError() ? ::GetLastError() : ERROR_INVALID_DATA;
    if (complete) complete(dev, reinterpret_cast<HDEV>(hdc_));
    HSURF surf = enableSurface(dev);
    if (!surf) {
        // Without a surface the device is of no use and no caller would learn of it, so it is
        // undone here.
        if (disable) disable(dev);
        return ERROR_INVALID_DATA;
    }
    *device = dev;
    *surface = reinterpret_cast<SURFOBJ*>(surf);
    return ERROR_SUCCESS;
}

void PrinterDC::DisableDevice() {
    if (!device_) return;
    // The surface belongs to the device and goes first. Clearing device_ afterwards turns a second
    // call into a no-op.
    if (auto f = DdiFunction<PFN_DrvDisableSurface>(Function(INDEX_DrvDisableSurface))) f(device_);
    if (auto f = DdiFunction<PFN_DrvDisablePDEV>(Function(INDEX_DrvDisablePDEV))) f(device_);
    device_ = nullptr;
    surface_ = nullptr;
}

int PrinterDC::StartDoc(const void* docInfo) {
    const auto* di = static_cast<const DOCINFOW*>(docInfo);
    if (!di) return Fail(ERROR_INVALID_PARAMETER);
    if (inDoc_) return Fail(ERROR_INVALID_PRINTER_STATE);
    // The job structure takes a writable string, hence the copy. A missing name reaches the
    // spooler as an empty string and the driver as null.
    std::u16string name = di->lpszDocName ? di->lpszDocName : u"";
    DOC_INFO_1W job{name.data(), nullptr, nullptr};
    // The spooler's job comes first because the driver's start function is given the job id.
    DWORD id = ::StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&job));
    if (!id) return SP_ERROR;
    auto start = DdiFunction<PFN_DrvStartDoc>(Function(INDEX_DrvStartDoc));
    if (!start || !start(surface_, di->lpszDocName ? name.data() : nullptr, id)) {
        // The code is read before AbortPrinter, which may replace it.
        DWORD error = ::GetLastError();
        ::AbortPrinter(printer_);
        return Fail(error ? error : ERROR_INVALID_DATA);
    }
    // Set before the document event is sent, because AbortDoc refuses to work when no document is
    // open.
    inDoc_ = true;
    jobId_ = id;
    // The driver's user-interface module hears of the started document with its job id. When it
    // fails the document (the printing application that takes the job could not be started), the
    // print ends here: the job is aborted and StartDoc fails, so that the application hears of it.
    if (documentEvent_ &&
        documentEvent_(printer_, hdc_, DOCUMENTEVENT_STARTDOCPOST, sizeof id, &id, 0, nullptr) ==
            DOCUMENTEVENT_FAILURE) {
        AbortDoc();
        jobId_ = 0;
        return Fail(ERROR_PRINT_CANCELLED);
    }
    return int(id);
}

int PrinterDC::StartPage() {
    // A page needs an open document and no other open page; inPage_ is set only once the driver
    // has accepted the page.
    if (!inDoc_ || inPage_) return Fail(ERROR_INVALID_PRINTER_STATE);
    auto f = DdiFunction<PFN_DrvStartPage>(Function(INDEX_DrvStartPage));
    if (!f || !f(surface_)) return Fail(ERROR_INVALID_DATA);
    inPage_ = true;
    return 1;
}

int PrinterDC::EndPage() {
    if (!inPage_) return Fail(ERROR_INVALID_PRINTER_STATE);
    // Cleared before the driver is called, so a page that fails to send still counts as ended and
    // another can be started.
    inPage_ = false;
    auto f = DdiFunction<PFN_DrvSendPage>(Function(INDEX_DrvSendPage));
    if (!f || !f(surface_)) return Fail(::GetLastError() ? ::GetLastError() : ERROR_INVALID_DATA);
    return 1;
}

int PrinterDC::EndDoc() {
    if (!inDoc_) return Fail(ERROR_SPL_NO_STARTDOC);
    // A page left open is sent first; if that fails, the document is still ended.
    if (inPage_) EndPage();
    // Cleared up front, so whichever way the driver's call goes the document is closed here, and
    // neither Delete nor the destructor aborts it again.
    inDoc_ = false;
    auto f = DdiFunction<PFN_DrvEndDoc>(Function(INDEX_DrvEndDoc));
    if (!f || !f(surface_, 0)) {
        ::AbortPrinter(printer_);
        return Fail(ERROR_INVALID_DATA);
    }
    // Comes after the driver's DrvEndDoc, which may still write the end of the job.
    if (!::EndDocPrinter(printer_)) return SP_ERROR;
    return 1;
}

int PrinterDC::AbortDoc() {
    if (!inDoc_) return Fail(ERROR_SPL_NO_STARTDOC);
    inDoc_ = inPage_ = false;
    // The driver hears of the abort while the job still exists; its answer does not matter, as the
    // job is dropped either way.
    if (auto f = DdiFunction<PFN_DrvEndDoc>(Function(INDEX_DrvEndDoc))) f(surface_, ED_ABORTDOC);
    ::AbortPrinter(printer_);
    return 1;
}

int PrinterDC::Escape(int code, int inSize, const char* in, int outSize, char* out) {
    // Refused because the casts below would turn -1 into 4294967295 bytes.
    if (inSize < 0 || outSize < 0) return Fail(ERROR_INVALID_PARAMETER);
    auto f = DdiFunction<PFN_DrvEscape>(Function(INDEX_DrvEscape));
    // 0 is the usual answer for an escape that is not implemented, unlike the negative SP_ERROR.
    if (!f) return 0;
    return int(f(surface_, ULONG(code), ULONG(inSize), const_cast<char*>(in), ULONG(outSize), out));
}

bool PrinterDC::Reset(const DEVMODEW* devmode) {
    if (inPage_) {
        ::SetLastError(ERROR_INVALID_PRINTER_STATE);
        return false;
    }
    DHPDEV device = nullptr;
    SURFOBJ* surface = nullptr;
    GDIINFO gdi{};
    // The new device is built before the old one is touched, so a failure leaves the device
    // context working as it was.
    if (DWORD err = EnableDevice(devmode, &device, &surface, &gdi)) {
        ::SetLastError(err);
        return false;
    }
    // The driver can carry state from the old device to the new one here, so both must exist at
    // this point.
    if (auto f = DdiFunction<PFN_DrvResetPDEV>(Function(INDEX_DrvResetPDEV))) f(device_, device);
    // Must come before the assignments below, since it ends whatever device_ holds and then clears
    // device_ and surface_.
    DisableDevice();
    device_ = device;
    surface_ = surface;
    gdi_ = gdi;
    return true;
}

int PrinterDC::GetDeviceCaps(int index) {
    // The sizes are those the driver reported when the device was enabled, so they change after a
    // Reset. An index not listed gives 0.
    switch (index) {
    case kHorzSize: return int(gdi_.ulHorzSize);
    case kVertSize: return int(gdi_.ulVertSize);
    case kHorzRes: return int(gdi_.ulHorzRes);
    case kVertRes: return int(gdi_.ulVertRes);
    case kBitsPixel: return int(gdi_.cBitsPixel);
    case kPlanes: return int(gdi_.cPlanes);
    case kLogPixelsX: return int(gdi_.ulLogPixelsX);
    case kLogPixelsY: return int(gdi_.ulLogPixelsY);
    case kTechnology: return 2;  // a raster printer
    default: return 0;
    }
}

bool PrinterDC::Delete() {
    // A document left open is dropped with its device context.
    if (inDoc_) AbortDoc();
    return true;
}

bool PrinterDC::TextOut(int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count, const INT*) {
    auto f = DdiFunction<PFN_DrvTextOut>(Function(INDEX_DrvTextOut));
    if (!f || !text || count < 0) return false;
    if (count == 0) return true;
    // A negative height is the character size itself, a positive one the cell height, of which
    // four fifths are taken: -50 gives 50, and 50 gives 40.
    LOGFONTW lf = fontObject ? fontObject->logFont : DefaultLogFont();
    // Device units; a font without a size is 12 points.
    LONG size = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight > 0 ? lf.lfHeight * 4 / 5 : 0;
    // 12 points are a sixth of an inch, so at 600 dots per inch the size becomes 100.
    if (size == 0) size = LONG(gdi_.ulLogPixelsY) / 6;
    // The driver's structures only point at these two copies, which therefore have to live until
    // the call returns.
    std::u16string face = lf.lfFaceName;
    std::u16string chars(text, size_t(count));
    FONTOBJ font{};
    font.ulStyleSize = ULONG(size);
    font.sizLogResPpi = SIZE{LONG(gdi_.ulLogPixelsX), LONG(gdi_.ulLogPixelsY)};
    font.pwszFaceName = face.c_str();
    GLYPHPOS at{};
    // With y = 100 and a size of 50 the baseline lies at 140.
    at.ptl = POINTL{x, y + size * 4 / 5};  // the baseline below the top of the cell
    STROBJ str{};
    str.cGlyphs = ULONG(count);
    str.pgp = &at;
    str.pwszOrg = chars.data();
    BRUSHOBJ fore{};
    fore.iSolidColor = textColor;
    BRUSHOBJ back{};
    back.iSolidColor = backColor;
    RECTL opaque{};
    // The background is filled only when the caller asks for it and gives a rectangle; the box and
    // its brush are then passed together, otherwise both are null.
    const bool opaqueBox = (options & ETO_OPAQUE) && clip;
    if (opaqueBox) opaque = RECTL{clip->left, clip->top, clip->right, clip->bottom};
    return f(surface_, &str, &font, nullptr, nullptr, opaqueBox ? &opaque : nullptr, &fore, opaqueBox ? &back : nullptr,
             nullptr, 13 /* R2_COPYPEN */) != FALSE;
}

bool PrinterDC::BrushBlt(const RECT& r, const Brush* brush, DWORD rop) {
    auto f = DdiFunction<PFN_DrvBitBlt>(Function(INDEX_DrvBitBlt));
    if (!f) return false;
    // Puts the edges in order, since PatBlt may be given negative sizes: x = 100 with width -20
    // becomes left 80, right 100.
    RECTL rect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)};
    // An empty brush paints nothing, which counts as success without calling the driver.
    if (brush && brush->style == BS_NULL) return true;
    BRUSHOBJ bo{};
    XLATEOBJ colors{};
    // Indexed by the pattern's bits: a 0 bit takes the background colour, a 1 bit the brush's
    // colour.
    ULONG palette[2] = {backColor, brush ? brush->color : 0};
    unsigned char bits[8 * 4] = {};  // 8 rows of 1 bpp, 4 bytes each
    SURFOBJ pattern{};
    if (brush && brush->style != BS_SOLID) {
        // The brush's 8x8 cell as a 1 bpp pattern; its colours in the translation.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                Pixel p;
                // The leftmost pixel is the highest bit: x = 0 sets 0x80 and x = 7 sets 0x01. Rows
                // start 4 bytes apart because scan lines are padded to 32 bits, so only the first
                // byte of each is used.
                if (brush->PixelAt(x, y, p)) bits[y * 4] |= static_cast<unsigned char>(0x80 >> x);
            }
        pattern.sizlBitmap = SIZEL{8, 8};
        pattern.pvBits = pattern.pvScan0 = bits;
        pattern.cjBits = sizeof bits;
        pattern.lDelta = 4;
        pattern.iBitmapFormat = BMF_1BPP;
        pattern.iType = STYPE_BITMAP;
        // This value in place of a colour tells the driver to use psoPattern; the call below tests
        // it too, to pass the translation only for patterns.
        bo.iSolidColor = BRUSHOBJ_PATTERN;
        bo.psoPattern = &pattern;
        colors.cEntries = 2;
        colors.pulXlate = palette;
    } else {
        bo.iSolidColor = brush ? brush->color : 0;
    }
    // The operation's index is in bits 16 to 23: PATCOPY, 0x00F00021, gives 0xF0. The driver
    // expects a foreground and a background operation, so the byte is doubled to 0xF0F0.
    const ULONG rop3 = (rop >> 16) & 0xFF;
    POINTL origin{0, 0};
    return f(surface_, nullptr, nullptr, nullptr, bo.iSolidColor == BRUSHOBJ_PATTERN ? &colors : nullptr, &rect,
             nullptr, nullptr, &bo, &origin, rop3 | rop3 << 8) != FALSE;
}

bool PrinterDC::PatBlt(int x, int y, int width, int height, DWORD rop) {
    // Uses the brush selected in the device context; with none selected, BrushBlt paints with
    // colour 0.
    return BrushBlt(RECT{x, y, x + width, y + height}, brushObject.get(), rop);
}

bool PrinterDC::FillRect(const RECT& rect, const Brush& brush) {
    return BrushBlt(rect, &brush, 0x00F00021 /* PATCOPY */);
}

int PrinterDC::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                             int srcHeight, const void* bits, const void* bitmapInfo, UINT, DWORD) {
    auto f = DdiFunction<PFN_DrvStretchBlt>(Function(INDEX_DrvStretchBlt));
    const auto* info = static_cast<const BITMAPINFO*>(bitmapInfo);
    if (!f || !bits || !info) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Only uncompressed 24 and 32 bit images are taken, which need no colour table. A negative
    // height is valid and marks an image stored from the top down.
    if ((h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != 0 || h.biWidth <= 0 || h.biHeight == 0)
        return 0;
    const LONG width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
    // 16 bytes.
    const LONG stride = (width * h.biBitCount + 31) / 32 * 4;
    SURFOBJ src{};
    src.sizlBitmap = SIZEL{width, height};
    src.pvBits = const_cast<void*>(bits);
    src.cjBits = ULONG(stride * height);
    const bool bottomUp = h.biHeight > 0;
    // The first scan line is the image's top row.
    src.pvScan0 = static_cast<BYTE*>(src.pvBits) + (bottomUp ? stride * (height - 1) : 0);
    // For a bottom-up image the first scan line is the last one in memory, so the step to the next
    // row goes backwards.
    src.lDelta = bottomUp ? -stride : stride;
    src.iBitmapFormat = h.biBitCount == 24 ? BMF_24BPP : BMF_32BPP;
    src.iType = STYPE_BITMAP;
    // The source rectangle of a bottom-up image counts from its lower edge.
    const LONG top = bottomUp ? height - ySrc - srcHeight : ySrc;
    // For a bottom-up image 100 rows high, ySrc = 10 and srcHeight = 20 give a top of 70, so the
    // rectangle covers rows 70 to 90 from the image's upper edge.
    RECTL srcRect{xSrc, top, xSrc + srcWidth, top + srcHeight};
    RECTL dest{xDest, yDest, xDest + destWidth, yDest + destHeight};
    if (!f(surface_, &src, nullptr, nullptr, nullptr, nullptr, nullptr, &dest, &srcRect, nullptr, 3 /* COLORONCOLOR */))
        return 0;
    return srcHeight;
}

}  // namespace w32::gdi

using w32::gdi::PrinterDC;

extern "C" {

HDC WINAPI CreateDCW(LPCWSTR, LPCWSTR pwszDevice, LPCWSTR, const DEVMODEW* pdm) {
    if (!pwszDevice || !*pwszDevice) {
        ::SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    auto dc = std::make_shared<PrinterDC>();
    if (DWORD err = dc->Open(pwszDevice)) {
        ::SetLastError(err);
        return nullptr;
    }
    // The handle is made before the device is enabled, because EnableDevice passes it to the
    // driver.
    HDC hdc = w32::gdi::NewDC(dc);
    dc->SetHandle(hdc);
    DHPDEV device = nullptr;
    SURFOBJ* surface = nullptr;
    GDIINFO gdi{};
    if (DWORD err = dc->EnableDevice(pdm, &device, &surface, &gdi)) {
        // The error is set after the release, so that nothing the release does can replace it.
        w32::ReleaseHandle(reinterpret_cast<HANDLE>(hdc));
        ::SetLastError(err);
        return nullptr;
    }
    dc->Adopt(device, surface, gdi);
    return hdc;
}

HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm) {
    auto dc = w32::gdi::LookupDC(hdc);
    if (!dc) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle stays the same after a successful reset.
    return dc->Reset(lpdm) ? hdc : nullptr;
}

// Declares dc and returns, so it has to be the whole body of a function whose handle parameter is
// named hdc.
#define W32_DC_CALL(call)                                 \
    auto dc = w32::gdi::LookupDC(hdc);                    \
    if (!dc) {                                            \
        ::SetLastError(ERROR_INVALID_HANDLE);             \
        return SP_ERROR;                                  \
    }                                                     \
    return dc->call;

int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) { W32_DC_CALL(StartDoc(lpdi)) }
int WINAPI StartPage(HDC hdc) { W32_DC_CALL(StartPage()) }
int WINAPI EndPage(HDC hdc) { W32_DC_CALL(EndPage()) }
int WINAPI EndDoc(HDC hdc) { W32_DC_CALL(EndDoc()) }
int WINAPI AbortDoc(HDC hdc) { W32_DC_CALL(AbortDoc()) }
int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
    W32_DC_CALL(Escape(iEscape, cjInput, lpInData, cjOutput, lpOutData))
}

}  // extern "C"
