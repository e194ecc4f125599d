// The rendering plug-in's record of one device the driver core enabled: the core's own drawing
// functions, the job's settings, the names made for the job and what the user-interface plug-in
// told about it.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/ui/GeneralInfo.h"
#include "printoem.h"
#include "win32.h"
#include "winddi.h"

#include <memory>
#include <string>

class CDrvStatePSR;
class CfgSettings;

// What the private escapes fill in between the start of the document and the first injection
// point, and the stream-start injection reads (UTF-8 texts).
struct OemJobRecord {
    std::string options;         // job options, JSON
    std::string jobFile;         // the job file's path
    std::string statusBuffer;    // the status buffer's name
    std::string fileReadyEvent;  // the file-ready event's name
    DWORD processId = 0;         // the printing application's process, 0 for none
    BYTE launchFailed = 0;
    BYTE optionsSet = 0;
};

class OemPDev : public GeneralInfo<IPrintOemDriverPS> {
public:
    // The function indexes the plug-in hooks, in the row order of its table.
    static constexpr ULONG kHookCount = 27;
    static const ULONG kHookIndexes[kHookCount];

    // driverData: the core's own function table; core: the core's services (may be null);
    // device: the core's device object (may be null).
    OemPDev(HMODULE module, const DRVENABLEDATA* driverData, IPrintOemDriverPS* core, PDEVOBJ device);
    ~OemPDev() override;

    // The plug-in's record of a device, a device handle or a surface's device; null when none.
    static OemPDev* Of(PDEVOBJ device);
    static OemPDev* Of(DHPDEV device) { return Of(reinterpret_cast<PDEVOBJ>(device)); }
    static OemPDev* Of(SURFOBJ* surface) { return surface ? Of(surface->dhpdev) : nullptr; }

    // The core's own function of a hooked index, or null when the core lacks it.
    PFN DriverFunction(ULONG index) const;

    CDrvStatePSR* GetDrvState() const { return m_state.get(); }
    // The keys whose PostScript the injection points write, in key order.
    const KVCache* GetInjectionKeys() const { return &m_injectionKeys; }

    // The printer's name, or null when it is empty.
    const WCHAR* GetPrinterName() const;
    const std::u16string& GetDocumentName() const { return m_documentName; }
    void SetDocumentName(const WCHAR* name) { m_documentName = name ? name : u""; }

    DWORD GetPageCount() const { return m_pageCount; }
    DWORD NextPage() { return ++m_pageCount; }
    int GetLastOrientation() const { return m_lastOrientation; }
    void SetLastOrientation(int slot) { m_lastOrientation = slot; }
    DWORD GetCopyCount() const { return m_copyCount; }

    OemJobRecord& Job() { return m_job; }
    const OemJobRecord& Job() const { return m_job; }

    // Takes over a re-enabled device's job: page count, document name, last orientation and the
    // job record.
    void TakeJobFrom(const OemPDev& other);

    // Runs an injection point: 1 when something was written, 0 when not, negative on failure.
    int Command(PDEVOBJ device, DWORD index);

private:
    PFN m_functions[kHookCount] = {};
    std::unique_ptr<CDrvStatePSR> m_state;
    KVCache m_injectionKeys;
    DWORD m_pageCount = 0;
    std::u16string m_documentName;
    int m_lastOrientation = -1;
    DWORD m_copyCount = 0;
    OemJobRecord m_job;
};

// The plug-in's hook table handed to the core (kHookCount rows, in kHookIndexes order).
const DRVFN* OemHookTable();

// The plug-in's module, kept at load (the module's entry routine sets it).
void SetRenderModule(HMODULE module);
HMODULE GetRenderModule();
