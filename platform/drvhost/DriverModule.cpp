// The exports of the core's user-interface module, as the spooler calls them (winddiui.h): each
// builds the driver of the printer or of the driver record it is given and hands the request on.
#include <cstring>

#include "platform/drvhost/DriverUI.h"
#include "win32.h"
#include "w32printdrv.h"
#include "winddiui.h"

namespace {

// The driver of a DRIVER_INFO_2W (level 2) or DRIVER_INFO_3W (level 3, which names the plug-ins).
std::unique_ptr<DrvHost::DriverUI> DriverOfInfo(DWORD level, LPBYTE info) {
    if (!info || (level != 2 && level != 3)) return nullptr;
    DRIVER_INFO_3W d{};
    std::memcpy(&d, info, level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W));
    if (!d.pDataFile) return nullptr;
    std::u16string ui = level == 3 && d.pDependentFiles ? d.pDependentFiles : u"";
    return DrvHost::DriverUI::Open(d.pDataFile, ui, nullptr, nullptr);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel,
                                                                  LPBYTE pDriverInfo, LPARAM lParam) {
    try {
        auto driver = DriverOfInfo(dwLevel, pDriverInfo);
        if (!driver) return TRUE;
        return SUCCEEDED(driver->DriverEvent(dwDriverEvent, dwLevel, pDriverInfo, lParam));
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

__attribute__((visibility("default"))) BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, int DriverEvent,
                                                                   DWORD Flags, LPARAM lParam) {
    try {
        HANDLE printer = nullptr;
        if (!::OpenPrinterW(pPrinterName, &printer, nullptr)) return FALSE;
        BOOL ok = TRUE;
        if (auto driver = DrvHost::DriverUI::ForPrinter(printer, nullptr))
            ok = SUCCEEDED(driver->PrinterEvent(pPrinterName, DriverEvent, Flags, lParam));
        ::ClosePrinter(printer);
        return ok;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// A document event of a printer device context, for the printer's user-interface plug-in.
__attribute__((visibility("default"))) int DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn,
                                                            PVOID pvIn, ULONG cbOut, PVOID pvOut) {
    try {
        auto driver = DrvHost::DriverUI::ForPrinter(hPrinter, nullptr);
        if (!driver) return DOCUMENTEVENT_UNSUPPORTED;
        INT result = DOCUMENTEVENT_UNSUPPORTED;
        HRESULT hr = driver->DocumentEvent(hdc, iEsc, cbIn, pvIn, cbOut, pvOut, &result);
        if (hr == S_FALSE) return DOCUMENTEVENT_UNSUPPORTED;
        return SUCCEEDED(hr) ? result : DOCUMENTEVENT_FAILURE;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return DOCUMENTEVENT_FAILURE;
    }
}

// Only DocumentPropertiesW's form (no property sheet record): the devmode's size, its defaults,
// or the input merged (a devmode of this driver) or converted (any other) into the output.
__attribute__((visibility("default"))) LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo,
                                                                             LPARAM lParam) {
    try {
        auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
        if (pPSUIInfo || !header || header->cbSize < sizeof(DOCUMENTPROPERTYHEADER)) {
            ::SetLastError(ERROR_NOT_SUPPORTED);
            return ERR_CPSUI_GETLASTERROR;
        }
        DWORD error = 0;
        auto driver = DrvHost::DriverUI::ForPrinter(header->hPrinter, &error);
        if (!driver) {
            ::SetLastError(error);
            return ERR_CPSUI_GETLASTERROR;
        }
        if (header->fMode == 0 || !header->pdmOut) return LONG(driver->DevmodeSize());
        bool ok;
        if ((header->fMode & DM_IN_BUFFER) && header->pdmIn) {
            const DEVMODEW* in = header->pdmIn;
            DWORD inSize = DWORD(in->dmSize) + in->dmDriverExtra;
            // An input of this driver is merged; any other is converted.
            bool ours = driver->IsCoreOf(reinterpret_cast<const BYTE*>(in), inSize);
            ok = driver->Convert(in, inSize, header->pdmOut, header->cbOut, ours);
        } else {
            ok = driver->WriteDefault(header->pdmOut, header->cbOut);
        }
        if (!ok) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return ERR_CPSUI_GETLASTERROR;
        }
        return 1;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERR_CPSUI_GETLASTERROR;
    }
}

}  // extern "C"
