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

private:
    PFN Function(ULONG index) const;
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
