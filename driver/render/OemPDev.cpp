/*
 * Builds and runs the record of one enabled device. The constructor saves the core's drawing
 * functions by hook index, makes up the job's names and, with the settings model held, loads the
 * driver state and the injection keys. The hooks then fetch saved functions through
 * DriverFunction, and Command dispatches an injection point using the state. Settings models are
 * taken with GetCfgSettings and given back with ReleaseCfgSettings around the work that needs
 * them. SetRenderModule must run before records are made, as their creator passes GetRenderModule
 * on.
 */
#include "driver/render/OemPDev.h"

#include "CommandProcessor.h"
#include "driver/render/DrvStatePSR.h"
#include "RenderText.h"
#include "driver/framework/CfgSettings.h"
#include "driver/ui/PrintingDirs.h"
#include "rpc.h"

#include <vector>

namespace {

HMODULE g_module = nullptr;

// A new UUID's text, or an empty text when none can be made.
std::u16string NewUuidText() {
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK)
        return std::u16string();
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text)
        return std::u16string();
    std::u16string result(reinterpret_cast<const WCHAR*>(text));
    // The text belongs to the RPC runtime, so it is freed after the copy into result.
    RpcStringFreeW(&text);
    return result;
}

// The short form of a path; the path itself when it has none (a file that does not exist yet).
std::u16string ShortPath(const std::u16string& path) {
    const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0)
        return path;
    std::vector<WCHAR> buffer(length + 1, 0);
    const DWORD written = GetShortPathNameW(path.c_str(), buffer.data(), length + 1);
    // The first call counts the terminator and a successful second one does not: a 20-character
    // short path gives length 21, then written 20. A larger value than length means the path grew
    // in between and the buffer may not hold it.
    if (written == 0 || written > length)
        return path;
    return std::u16string(buffer.data());
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty())
        return name;
    const char16_t last = folder.back();
    // Example: "C:\Work" and "a.qmx" give "C:\Work\a.qmx"; a folder that already ends in either
    // slash gets no second one.
    return last == u'\\' || last == u'/' ? folder + name : folder + u'\\' + name;
}

}  // namespace

// Position n here belongs to m_functions[n], so the two are always read with the same n.
const ULONG OemPDev::kHookIndexes[OemPDev::kHookCount] = {
    INDEX_DrvBitBlt,         INDEX_DrvRealizeBrush,      INDEX_DrvCopyBits,         INDEX_DrvStretchBlt,
    INDEX_DrvStretchBltROP,  INDEX_DrvPlgBlt,            INDEX_DrvTransparentBlt,   INDEX_DrvAlphaBlend,
    INDEX_DrvGradientFill,   INDEX_DrvTextOut,           INDEX_DrvStrokePath,       INDEX_DrvFillPath,
    INDEX_DrvStrokeAndFillPath, INDEX_DrvStartPage,      INDEX_DrvSendPage,         INDEX_DrvEscape,
    INDEX_DrvStartDoc,       INDEX_DrvEndDoc,            INDEX_DrvQueryFont,        INDEX_DrvQueryFontTree,
    INDEX_DrvQueryFontData,  INDEX_DrvQueryAdvanceWidths, INDEX_DrvFontManagement,  INDEX_DrvGetGlyphMode,
    INDEX_DrvIcmCreateColorTransform, INDEX_DrvIcmDeleteColorTransform, INDEX_DrvQueryDeviceSupport,
};

void SetRenderModule(HMODULE module) {
    g_module = module;
}

HMODULE GetRenderModule() {
    return g_module;
}

OemPDev::OemPDev(HMODULE module, const DRVENABLEDATA* driverData, IPrintOemDriverPS* core, PDEVOBJ device)
    : GeneralInfo<IPrintOemDriverPS>(module, device ? device->hPrinter : nullptr, core) {
    if (driverData && driverData->pdrvfn) {
        // Rows for functions the plug-in does not hook are skipped, and hooks the core lacks stay
        // null. If an index came twice, the later row would win.
        for (ULONG row = 0; row < driverData->c; ++row) {
            const DRVFN& fn = driverData->pdrvfn[row];
            for (ULONG n = 0; n < kHookCount; ++n)
                if (kHookIndexes[n] == fn.iFunc)
                    m_functions[n] = fn.pfn;
        }
    }

    // The job's names, each from its own UUID.
    const CPrintingDirs dirs;
    // A failed UUID leaves the name concerned empty and does not stop the construction.
    const std::u16string fileUuid = NewUuidText();
    if (!fileUuid.empty() && *dirs.GetDir(CPrintingDirs::kWorkingDir))
        m_job.jobFile = ToUtf8(ShortPath(JoinPath(dirs.GetDir(CPrintingDirs::kWorkingDir), fileUuid + u".qmx")));
    const std::u16string statusUuid = NewUuidText();
    if (!statusUuid.empty())
        m_job.statusBuffer = ToUtf8(u"Global\\" + statusUuid);
    const std::u16string readyUuid = NewUuidText();
    if (!readyUuid.empty())
        m_job.fileReadyEvent = ToUtf8(u"Global\\" + readyUuid);

    // dmCopies is signed; zero or a negative value leaves the count at 0.
    if (device && device->pPublicDM && device->pPublicDM->dmCopies > 0)
        m_copyCount = DWORD(device->pPublicDM->dmCopies);

    // Leaving early keeps m_state null, which makes Command answer 0 while the pass-through hooks
    // still work.
    if (!*GetDataFile())
        return;
    CfgSettings* model = GetCfgSettings(nullptr, GetDataFile());
    if (!model)
        return;
    if (core && device)
        m_state = std::make_unique<CDrvStatePSR>(model, core, device);
    model->LoadKeyBuffer(5, &m_injectionKeys, nullptr, nullptr);
    ReleaseCfgSettings(nullptr, GetDataFile(), model);
}

OemPDev::~OemPDev() {
    // The state's settings belong to the process-wide model, which is locked while they go.
    if (m_state && *GetDataFile()) {
        CfgSettings* model = GetCfgSettings(nullptr, GetDataFile());
        // Reset by hand, because the member would otherwise be destroyed only after the model had
        // been released.
        m_state.reset();
        if (model)
            ReleaseCfgSettings(nullptr, GetDataFile(), model);
    }
}

// The cast is unchecked, so pdevOEM may hold nothing but null or an OemPDev.
OemPDev* OemPDev::Of(PDEVOBJ device) {
    return device ? static_cast<OemPDev*>(device->pdevOEM) : nullptr;
}

PFN OemPDev::DriverFunction(ULONG index) const {
    for (ULONG n = 0; n < kHookCount; ++n)
        if (kHookIndexes[n] == index)
            return m_functions[n];
    return nullptr;
}

const WCHAR* OemPDev::GetPrinterName() const {
    const WCHAR* name = GeneralInfo<IPrintOemDriverPS>::GetPrinterName();
    return name && *name ? name : nullptr;
}

// Copy count, state, injection keys and saved functions stay the new device's own. The job names
// made in its constructor are overwritten, so the job goes on under the old ones.
void OemPDev::TakeJobFrom(const OemPDev& other) {
    m_pageCount = other.m_pageCount;
    m_documentName = other.m_documentName;
    m_lastOrientation = other.m_lastOrientation;
    m_job = other.m_job;
}

int OemPDev::Command(PDEVOBJ device, DWORD index) {
    if (!m_state || !m_state->IsValid() || !*GetDataFile())
        return 0;
    CfgSettings* model = GetCfgSettings(nullptr, GetDataFile());
    if (!model)
        return 0;
    int result = 0;
    // Nothing at all goes into EPS output, not even the job header.
    const CKeySettingsUtility settings(m_state.get());
    // When this option is selected, result stays 0, the same answer as for an injection point that
    // wrote nothing.
    if (!settings.IsOptionSelected(5010, 5031)) {
        CommandProcessor processor(this);
        result = processor.Dispatch(device, index);
    }
    ReleaseCfgSettings(nullptr, GetDataFile(), model);
    return result;
}
