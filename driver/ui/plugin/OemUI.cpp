/*
 * Implements the COM object through which the core printer driver calls the user-interface
 * plug-in. PublishDriverInterface comes first in practice: it stores the core's interface in
 * m_core, which DevMode and the property sheet calls pass on. DevMode, PrinterEvent and
 * DriverEvent find the printer's settings model by the driver's data file and give it back with
 * the same path. Calls that do real work run their bodies inside GuardHResult or GuardInt and
 * leave the job to helpers elsewhere; the remaining ones answer E_NOTIMPL.
 */
#include "OemUI.h"

#include "driver/framework/CfgSettings.h"
#include "driver/support/EntryGuard.h"
#include "driver/ui/DocumentEvent.h"
#include "driver/ui/GeneralInfo.h"
#include "driver/ui/OemCF.h"
#include "PrinterStorage.h"
#include "driver/ui/PrivateDevmode.h"
#include "PropSheets.h"
#include "ValidationUtility.h"
#include "winddiui.h"

#include <memory>

IOemUI::IOemUI() {
    OemObjectCreated();
    // The PPD extension text is looked for in the module named like the PPD with extension "UI".
    ResourceModuleExtension(u"UI");
}

IOemUI::~IOemUI() {
    // The core interface goes before the object is uncounted: OemCanUnloadNow answers S_FALSE
    // while this object still counts, so the module is not offered for unloading during this call.
    if (m_core)
        m_core->Release();
    OemObjectDestroyed();
}

STDMETHODIMP IOemUI::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // All three identifiers get the same pointer, which keeps the object's COM identity: two
    // queries for IUnknown compare equal.
    if (riid == IID_IUnknown || riid == IID_IPrintOemUI2 || riid == IID_IPrintOemUI) {
        *ppv = static_cast<IPrintOemUI2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) IOemUI::AddRef() {
    return ULONG(__atomic_add_fetch(&m_refs, 1, __ATOMIC_ACQ_REL));
}

STDMETHODIMP_(ULONG) IOemUI::Release() {
    // The decision uses the value the subtraction returned, not a second read of m_refs, since
    // another thread may drop the last reference in between. After the delete only the local copy
    // may be touched.
    const LONG refs = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL);
    if (refs == 0)
        delete this;
    return ULONG(refs);
}

STDMETHODIMP IOemUI::GetInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) {
    return OemGetInfo(OemPrivateDevmode::kSignature, mode, buffer, size, needed);
}

STDMETHODIMP IOemUI::DevMode(DWORD mode, POEMDMPARAM param) {
    return GuardHResult("IOemUI::DevMode", [&]() -> HRESULT {
        if (!param) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        DevmodeInfo<IPrintCoreUI2> info(GetPlugInModule(), param->hPrinter, m_core, param);
        // The data file is empty when the printer handle is null, the driver query fails or the
        // path does not fit: 259 characters are kept, 260 give an empty text and end here.
        if (!*info.GetDataFile()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        CfgSettings* model = GetCfgSettings(nullptr, info.GetDataFile());
        if (!model) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        const HRESULT result = HandleOemDevMode(mode, param, model);
        ReleaseCfgSettings(nullptr, info.GetDataFile(), model);
        return result;
    });
}

STDMETHODIMP IOemUI::PublishDriverInterface(IUnknown* driver) {
    // The first interface published stays for the object's life; later calls succeed without
    // looking at their argument.
    if (m_core)
        return S_OK;
    if (!driver)
        return E_FAIL;
    IPrintCoreUI2* core = nullptr;
    const HRESULT result = driver->QueryInterface(IID_IPrintCoreUI2, reinterpret_cast<void**>(&core));
    // QueryInterface has already added the reference that m_core now owns, so no AddRef follows;
    // the destructor releases it.
    if (result == S_OK)
        m_core = core;
    return result;
}

STDMETHODIMP IOemUI::CommonUIProp(DWORD, POEMCUIPPARAM) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
    return GuardHResult("IOemUI::DocumentPropertySheets",
                        [&]() -> HRESULT { return DocumentSheetsHandler(info, lParam, m_core); });
}

STDMETHODIMP IOemUI::DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
    return GuardHResult("IOemUI::DevicePropertySheets",
                        [&]() -> HRESULT { return DeviceSheetsHandler(info, lParam, m_core); });
}

STDMETHODIMP IOemUI::DevQueryPrintEx(POEMUIOBJ, PDEVQUERYPRINT_INFO, PDEVMODEW, PVOID) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODEW, PVOID, DWORD, DWORD*) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::UpgradePrinter(DWORD, PBYTE) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::PrinterEvent(PWSTR printerName, INT event, DWORD, LPARAM) {
    return GuardHResult("IOemUI::PrinterEvent", [&]() -> HRESULT {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE printer = nullptr;
        if (!OpenPrinterW(printerName, &printer, &defaults) || !printer)
            return S_FALSE;
        // Only the printer's texts are needed here, so no core interface is passed. They are
        // copied into the object, which is why the data file can still be read after ClosePrinter.
        auto info = std::make_unique<GeneralInfo<IPrintCoreUI2>>(GetPlugInModule(), printer, nullptr);
        CfgSettings* model = *info->GetDataFile() ? GetCfgSettings(nullptr, info->GetDataFile()) : nullptr;
        switch (event) {
        case PRINTER_EVENT_INITIALIZE:
        case PRINTER_EVENT_CACHE_REFRESH:
            CreatePrinterStorage(printer);
            break;
        case PRINTER_EVENT_DELETE_CONNECTION:
        case PRINTER_EVENT_DELETE:
        case PRINTER_EVENT_CACHE_DELETE:
            DeletePrinterStorage(printer);
            break;
        default:
            break;
        }
        ClosePrinter(printer);
        ReleaseCfgSettings(nullptr, info->GetDataFile(), model);
        return S_OK;
    });
}

STDMETHODIMP IOemUI::DriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM) {
    return GuardHResult("IOemUI::DriverEvent", [&]() -> HRESULT {
        const WCHAR* dataFile = nullptr;
        // DRIVER_INFO_3 begins with the same members as DRIVER_INFO_2, so one cast reaches
        // pDataFile for both levels. Any other level counts as having no data file and gives
        // S_FALSE.
        if (driverInfo && (level == 2 || level == 3))
            dataFile = reinterpret_cast<const DRIVER_INFO_2W*>(driverInfo)->pDataFile;
        if (!dataFile || !*dataFile)
            return S_FALSE;
        CfgSettings* model = GetCfgSettings(nullptr, dataFile);
        std::unique_ptr<WCHAR[]> cachePath(GetCfgCachePath(nullptr, dataFile));
        // Comes before the model check, so the cache file is removed for every event that names a
        // data file, even when no model could be had.
        if (cachePath)
            DeleteFileW(cachePath.get());
        if (!model)
            return S_FALSE;
        // Asking for the devmode template makes the model build itself from the PPD.
        if (event == DRIVER_EVENT_INITIALIZE)
            model->GetBufferSize(kCfgBlobDevmode);
        ReleaseCfgSettings(nullptr, dataFile, model);
        return S_OK;
    });
}

STDMETHODIMP IOemUI::QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODEW, PVOID, ULONG, VOID*, ULONG*, FLONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::UpdateExternalFonts(HANDLE, HANDLE, PWSTR) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::QueryJobAttributes(HANDLE, PDEVMODEW, DWORD, LPBYTE) {
    return E_NOTIMPL;
}

STDMETHODIMP IOemUI::HideStandardUI(DWORD mode) {
    // S_OK asks the core driver to hide its standard document pages; for the printer's property
    // sheets E_NOTIMPL leaves the standard ones in place.
    return mode == OEMCUIP_DOCPROP ? S_OK : E_NOTIMPL;
}

STDMETHODIMP IOemUI::DocumentEvent(HANDLE printer, HDC hdc, INT event, ULONG sizeIn, PVOID in, ULONG, PVOID,
                                   PINT result) {
    const int word = GuardInt("IOemUI::DocumentEvent",
                              [&]() -> int { return HandleDocumentEvent(printer, hdc, event, sizeIn, in); });
    if (result)
        *result = word;
    // The outcome travels in the result word, if the caller gave a place for it; the HRESULT stays
    // S_OK even when the word is DOCUMENTEVENT_FAILURE.
    return S_OK;
}
