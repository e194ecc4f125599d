// A printer device context: an HDC whose calls go to the printer's driver (printdc.cpp).
#pragma once

#include <string>
#include <vector>

#include "gdi_dc.h"
#include "printoem.h"
#include "w32printdrv.h"

namespace w32::gdi {

class PrinterDC : public DeviceContext {
public:
    PrinterDC() = default;
    ~PrinterDC() override;

    // Opens the printer and loads its driver's modules; a Win32 error on failure.
    DWORD Open(const std::u16string& printerName);
    void SetHandle(HDC hdc) { hdc_ = hdc; }
    // Enables a device of the driver for the devmode; a Win32 error on failure.
    DWORD EnableDevice(const DEVMODEW* devmode, DHPDEV* device, SURFOBJ** surface, GDIINFO* gdi);
    void Adopt(DHPDEV device, SURFOBJ* surface, const GDIINFO& gdi) {
        device_ = device;
        surface_ = surface;
        gdi_ = gdi;
    }

    int StartDoc(const void* docInfo) override;
    int StartPage() override;
    int EndPage() override;
    int EndDoc() override;
    int AbortDoc() override;
    int Escape(int code, int inSize, const char* in, int outSize, char* out) override;
    bool Reset(const DEVMODEW* devmode) override;
    int GetDeviceCaps(int index) override;
    bool Delete() override;

    // Drawing goes to the driver's functions: text to DrvTextOut, brush rectangles to DrvBitBlt
    // (a hatched brush as an 8x8 pattern the driver realizes), images to DrvStretchBlt.
    bool TextOut(int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count,
                 const INT* dx) override;
    bool PatBlt(int x, int y, int width, int height, DWORD rop) override;
    bool FillRect(const RECT& rect, const Brush& brush) override;
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                      int srcHeight, const void* bits, const void* bitmapInfo, UINT usage, DWORD rop) override;

private:
    PFN Function(ULONG index) const;
    bool BrushBlt(const RECT& rect, const Brush* brush, DWORD rop);
    void DisableDevice();

    HANDLE printer_ = nullptr;
    HMODULE module_ = nullptr;
    HMODULE uiModule_ = nullptr;
    PFN_DrvDocumentEvent documentEvent_ = nullptr;
    std::vector<DRVFN> functions_;
    HDC hdc_ = nullptr;
    DHPDEV device_ = nullptr;
    SURFOBJ* surface_ = nullptr;
    GDIINFO gdi_{};
    bool inDoc_ = false;
    bool inPage_ = false;
    DWORD jobId_ = 0;
};

}  // namespace w32::gdi
