/*
 * Carries the driver core's calls over to the per-device records. The core first publishes its
 * services interface, which is held in m_core, and takes the hook table from EnableDriver.
 * EnablePDEV then makes an OemPDev for a device, ResetPDEV moves a job between two of them,
 * Command runs an injection point on one and DisablePDEV deletes it. The calls that work on
 * devices or settings run their bodies inside GuardHResult.
 */
#include "NoxPS.h"

#include "driver/render/OemPDev.h"
#include "driver/framework/CfgSettings.h"
#include "driver/support/EntryGuard.h"
#include "driver/ui/GeneralInfo.h"
#include "driver/ui/OemCF.h"
#include "driver/ui/PrivateDevmode.h"

#include <new>

INoxPS::INoxPS() {
    OemObjectCreated();
    // The PPD extension text is looked for in the module named like the PPD with extension "UI",
    // as the user-interface plug-in does.
    ResourceModuleExtension(u"UI");
}

// Covers an object released without DisableDriver, which would have nulled m_core.
INoxPS::~INoxPS() {
    if (m_core)
        m_core->Release();
    OemObjectDestroyed();
}

STDMETHODIMP INoxPS::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // The answer is a counted reference, which the caller must release. An unknown interface nulls
    // *ppv, so no stale pointer is left behind.
    if (riid == IID_IUnknown || riid == IID_IPrintOemPS) {
        *ppv = static_cast<IPrintOemPS*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) INoxPS::AddRef() {
    return ULONG(__atomic_add_fetch(&m_refs, 1, __ATOMIC_ACQ_REL));
}

STDMETHODIMP_(ULONG) INoxPS::Release() {
    // The count is kept in a local because the object, and m_refs with it, is gone after the
    // delete.
    const LONG refs = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL);
    if (refs == 0)
        delete this;
    return ULONG(refs);
}

STDMETHODIMP INoxPS::GetInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) {
    return OemGetInfo(kRenderSignature, mode, buffer, size, needed);
}

STDMETHODIMP INoxPS::DevMode(DWORD mode, POEMDMPARAM param) {
    return GuardHResult("INoxPS::DevMode", [&]() -> HRESULT {
        if (!param) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return E_FAIL;
        }
        DevmodeInfo<IPrintOemDriverPS> info(GetRenderModule(), param->hPrinter, m_core, param);
        // An empty data file name means there are no settings to work on, and the call fails
        // before taking a model. A model that was taken has to be given back with
        // ReleaseCfgSettings.
        CfgSettings* model = *info.GetDataFile() ? GetCfgSettings(nullptr, info.GetDataFile()) : nullptr;
        if (!model)
            return E_FAIL;
        const HRESULT result = HandleOemDevMode(mode, param, model);
        ReleaseCfgSettings(nullptr, info.GetDataFile(), model);
        return result;
    });
}

STDMETHODIMP INoxPS::EnableDriver(DWORD, DWORD, PDRVENABLEDATA data) {
    if (data) {
        data->iDriverVersion = PRINTER_OEMINTF_VERSION;
        data->c = OemPDev::kHookCount;
        // DRVENABLEDATA wants a non-const pointer, but the table is constant, so the core may only
        // read it.
        data->pdrvfn = const_cast<DRVFN*>(OemHookTable());
    }
    return S_OK;
}

STDMETHODIMP INoxPS::DisableDriver() {
    if (m_core) {
        m_core->Release();
        // Nulling keeps the destructor from releasing a second time and lets
        // PublishDriverInterface accept a new interface.
        m_core = nullptr;
    }
    return S_OK;
}

STDMETHODIMP INoxPS::EnablePDEV(PDEVOBJ device, PWSTR printerName, ULONG, HSURF*, ULONG, GDIINFO*, ULONG,
                                DEVINFO* devInfo, DRVENABLEDATA* driverData, PDEVOEM* pdev) {
    return GuardHResult("INoxPS::EnablePDEV", [&]() -> HRESULT {
        // Set before the arguments are checked, so the flag is there even when the call fails.
        if (devInfo)
            devInfo->flGraphicsCaps |= GCAPS_DONTJOURNAL;
        OemPDev* made = nullptr;
        if (device && printerName && driverData)
            made = new (std::nothrow) OemPDev(GetRenderModule(), driverData, m_core, device);
        // The record is handed out through pdev only; OemPDev::Of finds it once it stands in the
        // device's pdevOEM. On failure *pdev becomes null.
        if (pdev)
            *pdev = made;
        return made ? S_OK : E_FAIL;
    });
}

STDMETHODIMP INoxPS::DisablePDEV(PDEVOBJ device) {
    return GuardHResult("INoxPS::DisablePDEV", [&]() -> HRESULT {
        if (OemPDev* pdev = OemPDev::Of(device)) {
            delete pdev;
            // Later hooks and commands then find no record, and a second call has nothing to
            // delete.
            device->pdevOEM = nullptr;
        }
        return S_OK;
    });
}

STDMETHODIMP INoxPS::ResetPDEV(PDEVOBJ oldDevice, PDEVOBJ newDevice) {
    return GuardHResult("INoxPS::ResetPDEV", [&]() -> HRESULT {
        OemPDev* from = OemPDev::Of(oldDevice);
        OemPDev* to = OemPDev::Of(newDevice);
        if (from && to)
            to->TakeJobFrom(*from);
        return S_OK;
    });
}

STDMETHODIMP INoxPS::PublishDriverInterface(IUnknown* driver) {
    // The first interface wins: a later one is answered S_OK without being queried, so it gains no
    // reference.
    if (m_core)
        return S_OK;
    if (!driver)
        return E_FAIL;
    IPrintOemDriverPS* core = nullptr;
    const HRESULT result = driver->QueryInterface(IID_IPrintOemDriverPS, reinterpret_cast<void**>(&core));
    if (result == S_OK)
        m_core = core;
    return result;
}

STDMETHODIMP INoxPS::Command(PDEVOBJ device, DWORD index, PVOID, DWORD, DWORD* result) {
    return GuardHResult("INoxPS::Command", [&]() -> HRESULT {
        OemPDev* pdev = OemPDev::Of(device);
        const int done = pdev ? pdev->Command(device, index) : 0;
        // Example: 1 gives ERROR_SUCCESS, 0 (also for a missing record) gives ERROR_NOT_SUPPORTED,
        // and a negative value gives the thread's last error, so nothing that could change that
        // error may come in between.
        if (result)
            *result = done > 0 ? ERROR_SUCCESS : done < 0 ? GetLastError() : ERROR_NOT_SUPPORTED;
        // The core goes by the result word.
        return E_FAIL;
    });
}
