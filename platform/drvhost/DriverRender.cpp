/*
 * Runs the rendering side of a printer driver: it opens a device for a printer, hosts the
 * rendering plug-in beside it and buffers PostScript for the spooler. Enable drives the set-up:
 * Load settles the devmode and loads the plug-in, Describe works out the page, and then the
 * plug-in enables its own part. Callers hold a device as an opaque handle to the DEVOBJ inside
 * RenderDevice, which the Of functions turn back into the object. Text given to Write, also by the
 * plug-in through CoreServices, gathers in out_ until Flush hands it to WritePrinter.
 */
#include "platform/drvhost/DriverRender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ComObject.h"
#include "RenderDevice.h"
#include "platform/drvhost/CoreDevmode.h"
#include "win32.h"
#include "winspool.h"

namespace DrvHost {

namespace CD = CoreDevmode;

namespace {

// The core's IPrintOemDriverPS: one per device, alive while the plug-in holds it.
class CoreServices : public ComObject<IPrintOemDriverPS, IID_IPrintOemDriverPS> {
public:

    STDMETHODIMP DrvGetDriverSetting(PVOID pdriverobj, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                                     PDWORD returned) override {
        RenderDevice* dev = RenderDevice::Of(static_cast<DEVOBJ*>(pdriverobj));
        if (!dev || !feature || !needed) return E_INVALIDARG;
        std::string option;
        // A keyword the PPD lacks and a feature with no listed option selected both end here.
        if (!dev->CurrentOption(feature, &option)) return E_INVALIDARG;
        *needed = DWORD(option.size() + 1);
        // The needed size is already stored, so a plug-in can ask without a buffer and call again.
        // For A4 it is told 3 bytes, two letters and the NUL; a buffer of 2 is refused, not filled
        // in part.
        if (!output || size < option.size() + 1) return E_OUTOFMEMORY;
        std::memcpy(output, option.c_str(), option.size() + 1);
        if (returned) *returned = 1;
        return S_OK;
    }
    STDMETHODIMP DrvWriteSpoolBuf(PDEVOBJ pdevobj, PVOID buffer, DWORD size, DWORD* written) override {
        RenderDevice* dev = RenderDevice::Of(pdevobj);
        // Zeroed before the checks, so a refused call reports no bytes written.
        if (written) *written = 0;
        if (!dev || (!buffer && size)) return E_INVALIDARG;
        // The bytes only join the device's buffer. S_OK therefore says nothing about the spooler,
        // whose failures show up in Flush.
        dev->Write(std::string_view(static_cast<const char*>(buffer), size));
        if (written) *written = size;
        return S_OK;
    }

private:
    virtual ~CoreServices() = default;
};

// The printer's driver as GetPrinterDriverW level 3 gives it: PPD and rendering plug-in.
bool ReadDriver(HANDLE printer, std::u16string* ppd, std::u16string* renderPlugin) {
    DWORD needed = 0;
    ::GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
    if (needed < sizeof(DRIVER_INFO_3W)) return false;
    // Counted in 64-bit words so that the structure at the start is aligned for its pointers.
    // Dividing and adding one rounds up: 100 bytes give 13 words, which hold 104.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
    if (!::GetPrinterDriverW(printer, nullptr, 3, bytes, needed, &needed)) return false;
    const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(bytes);
    *ppd = info->pDataFile ? info->pDataFile : u"";
    renderPlugin->clear();
    if (const WCHAR* list = info->pDependentFiles) {
        // The user-interface plug-in, then the rendering plug-in.
        const WCHAR* second = list + std::char_traits<char16_t>::length(list) + 1;
        // An empty first name still lets the second one count. A list with one name leaves
        // renderPlugin empty, which Load takes as a device without a rendering plug-in.
        if (*list || *second) *renderPlugin = second;
    }
    return true;
}

// Answers an empty name on failure, and Enable goes on with it: a missing name does not stop the
// device.
std::u16string PrinterName(HANDLE printer) {
    DWORD needed = 0;
    ::GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W)) return {};
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
    if (!::GetPrinterW(printer, 2, bytes, needed, &needed)) return {};
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(bytes);
    return info->pPrinterName ? info->pPrinterName : u"";
}

}  // namespace

// The address check makes a handle count only when it is the very DEVOBJ inside the device it
// names. A copy of the structure has the right size and pDrvProcs but another address, and gives
// null.
RenderDevice* RenderDevice::Of(const DEVOBJ* devobj) {
    if (!devobj || devobj->dwSize != sizeof(DEVOBJ)) return nullptr;
    auto* dev = static_cast<RenderDevice*>(devobj->pDrvProcs);
    return dev && &dev->devobj_ == devobj ? dev : nullptr;
}

// The handle is the address of devobj_, as Load stores it in surface_.dhpdev, so a cast is enough
// before the checks above.
RenderDevice* RenderDevice::Of(DHPDEV dhpdev) {
    return Of(reinterpret_cast<const DEVOBJ*>(dhpdev));
}

RenderDevice* RenderDevice::Of(const SURFOBJ* surface) {
    return surface ? Of(surface->dhpdev) : nullptr;
}

// Returns a device that the caller owns and must give to Disable, or null with the last error set.
// Both output structures are filled only on success.
RenderDevice* RenderDevice::Enable(const DEVMODEW* devmode, HANDLE printer, GDIINFO* gdiInfo, ULONG gdiSize,
                                   DEVINFO* devInfo, ULONG devSize) {
    // With Disable as the deleter, each early return below tears down whatever Load had set up by
    // then.
    std::unique_ptr<RenderDevice, void (*)(RenderDevice*)> dev(new RenderDevice, Disable);
    DWORD error = ERROR_SUCCESS;
    if (!dev->Load(devmode, printer, &error)) {
        ::SetLastError(error);
        return nullptr;
    }
    // The plug-in works on full-size local copies, since the caller's structures may be shorter.
    // They are copied out after EnablePDEV, so what the plug-in changes reaches the caller.
    GDIINFO gdi{};
    DEVINFO info{};
    dev->Describe(&gdi, &info);
    if (dev->plugin_) {
        std::u16string name = PrinterName(printer);
        PDEVOEM oem = nullptr;
        DRVENABLEDATA own = CoreFunctions();
        HRESULT hr = dev->plugin_->EnablePDEV(&dev->devobj_, name.data(), 0, nullptr, sizeof gdi, &gdi, sizeof info,
                                              &info, &own, &oem);
        if (FAILED(hr) || !oem) {
            // A device the plug-in did not take would draw without the plug-in's state.
            ::SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        // Set only after success, because the destructor calls DisablePDEV, and Inject calls
        // Command, only when pdevOEM is there.
        dev->devobj_.pdevOEM = oem;
    }
    // Copies no more than the caller's size, so a shorter structure gets just the leading fields.
    if (gdiInfo) std::memcpy(gdiInfo, &gdi, std::min<size_t>(gdiSize, sizeof gdi));
    if (devInfo) std::memcpy(devInfo, &info, std::min<size_t>(devSize, sizeof info));
    return dev.release();
}

// May return false half way with *error set; the destructor copes with that state, as it tests
// each pointer it releases.
bool RenderDevice::Load(const DEVMODEW* devmode, HANDLE printer, DWORD* error) {
    printer_ = printer;
    std::u16string ppd, renderPlugin;
    if (!ReadDriver(printer, &ppd, &renderPlugin)) {
        *error = ::GetLastError() ? ::GetLastError() : ERROR_UNKNOWN_PRINTER_DRIVER;
        return false;
    }
    driver_ = DriverUI::ForPrinter(printer, error);
    if (!driver_) return false;

    // The job's devmode as this driver's: the caller's merged into the printer's defaults.
    devmode_.assign(driver_->DevmodeSize(), 0);
    auto* out = reinterpret_cast<DEVMODEW*>(devmode_.data());
    bool ok;
    if (devmode) {
        DWORD inSize = DWORD(devmode->dmSize) + devmode->dmDriverExtra;
        // Decides how the plug-in's section is treated: Convert asks the plug-in to merge for a
        // devmode of this core and PPD, and to convert for another one.
        bool ours = driver_->IsCoreOf(reinterpret_cast<const BYTE*>(devmode), inSize);
        ok = driver_->Convert(devmode, inSize, out, DWORD(devmode_.size()), ours);
    } else {
        ok = driver_->WriteDefault(out, DWORD(devmode_.size()));
    }
    if (!ok) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    SyncPublicFields();
    // From here on SelectedOption reads the job's choices from devmode_. The driver and devobj_
    // keep raw pointers into that vector, so it must not be resized while the device lives.
    driver_->Attach(out, DWORD(devmode_.size()));

    devobj_.dwSize = sizeof(DEVOBJ);
    devobj_.hPrinter = printer;
    devobj_.pPublicDM = out;
    // The plug-in's private section starts right behind the core's part; without a section the
    // pointer stays null.
    devobj_.pOEMDM = driver_->PluginSectionSize() ? devmode_.data() + driver_->CoreEnd() : nullptr;
    devobj_.pDrvProcs = this;
    surface_.dhpdev = reinterpret_cast<DHPDEV>(&devobj_);
    surface_.iType = STYPE_DEVICE;
    surface_.hsurf = reinterpret_cast<HSURF>(&surface_);

    if (renderPlugin.empty()) return true;
    if (!CreatePluginObject(renderPlugin, CLSID_OEMRENDER, IID_IPrintOemPS, reinterpret_cast<void**>(&plugin_),
                            &module_, error))
        return false;
    // Published before EnableDriver, so the plug-in has the core's services when it starts. The
    // device keeps a reference of its own until the destructor.
    services_ = new CoreServices;
    plugin_->PublishDriverInterface(services_);
    DRVENABLEDATA hooks{};
    if (FAILED(plugin_->EnableDriver(PRINTER_OEMINTF_VERSION, sizeof hooks, &hooks))) {
        *error = ERROR_INVALID_DATA;
        return false;
    }
    for (ULONG i = 0; i < hooks.c && hooks.pdrvfn; ++i) {
        ULONG index = hooks.pdrvfn[i].iFunc;
        // Takes only the functions the core allows to be hooked and skips the rest without an
        // error. If the plug-in lists an index twice, the later entry wins.
        if (index < INDEX_LAST && IsHookable(index)) hooks_[index] = hooks.pdrvfn[i].pfn;
    }
    return true;
}

// The order matters: the plug-in ends its device, then its driver, and is released while its
// module still counts this user. The devmode and driver_ are members, so they are still alive
// during these calls.
RenderDevice::~RenderDevice() {
    if (plugin_) {
        if (devobj_.pdevOEM) plugin_->DisablePDEV(&devobj_);
        plugin_->DisableDriver();
        plugin_->Release();
    }
    if (services_) services_->Release();
    ReleasePluginModule(module_);
}

void RenderDevice::Disable(RenderDevice* dev) {
    delete dev;
}

// The public fields that the core's options follow: a caller that changes them in a devmode of
// this driver means them, whatever its option array still says.
void RenderDevice::SyncPublicFields() {
    const PpdFeatures& features = driver_->Features();
    auto* pub = reinterpret_cast<DEVMODEW*>(devmode_.data());
    // Without a valid core section there is no option array to write to.
    if (!driver_->IsCoreOf(devmode_.data(), DWORD(devmode_.size()))) return;
    // Stores the first of the names that the PPD offers for the keyword, and changes nothing when
    // it offers none. With the options None, DuplexNoTumble and DuplexTumble, vertical duplex
    // stores index 1.
    auto select = [&](const char* keyword, std::initializer_list<const char*> names) {
        int f = features.Find(keyword);
        if (f < 0 || DWORD(f) >= CD::kMaxFeatures) return;
        for (const char* name : names) {
            int option = features.FindOption(f, name);
            if (option >= 0) {
                CD::Put16(devmode_.data(), CD::OptionOffset(DWORD(f)), WORD(option));
                return;
            }
        }
    };
    if (pub->dmFields & DM_DUPLEX) {
        if (pub->dmDuplex == DMDUP_VERTICAL) select("Duplex", {"DuplexNoTumble"});
        else if (pub->dmDuplex == DMDUP_HORIZONTAL) select("Duplex", {"DuplexTumble"});
        else if (pub->dmDuplex == DMDUP_SIMPLEX) select("Duplex", {"None", "False"});
    }
    // Other paper sizes leave the PageSize option as the option array has it.
    if (pub->dmFields & DM_PAPERSIZE) {
        if (pub->dmPaperSize == DMPAPER_LETTER) select("PageSize", {"Letter"});
        else if (pub->dmPaperSize == DMPAPER_A4) select("PageSize", {"A4"});
        else if (pub->dmPaperSize == DMPAPER_LEGAL) select("PageSize", {"Legal"});
    }
}

bool RenderDevice::CurrentOption(const std::string& keyword, std::string* option) const {
    const PpdFeatures& features = driver_->Features();
    int f = features.Find(keyword);
    if (f < 0) return false;
    int selected = driver_->SelectedOption(f);
    const PpdFeature& feature = features.Features()[size_t(f)];
    // A custom page size is stored as the index just past the last option, so it fails here too
    // and has no name to return.
    if (selected < 0 || size_t(selected) >= feature.options.size()) return false;
    *option = feature.options[size_t(selected)];
    return true;
}

// Page geometry: the page size option's paper, portrait or landscape as the devmode asks.
void RenderDevice::Describe(GDIINFO* gdi, DEVINFO* info) {
    std::string size;
    CurrentOption("PageSize", &size);
    struct Paper {
        const char* name;
        int width, height;  // points
    };
    static const Paper kPapers[] = {{"Letter", 612, 792}, {"Legal", 612, 1008}, {"A4", 595, 842},
                                    {"A3", 842, 1191}, {"A5", 420, 595}, {"Executive", 522, 756}};
    // Letter stands for a size that is missing from the table or could not be read.
    paperWidth_ = 612;
    paperHeight_ = 792;
    for (const auto& p : kPapers)
        if (size == p.name) {
            paperWidth_ = p.width;
            paperHeight_ = p.height;
        }
    const auto* pub = reinterpret_cast<const DEVMODEW*>(devmode_.data());
    landscape_ = pub->dmOrientation == DMORIENT_LANDSCAPE;
    // Multiplies before dividing to keep the integer precision: 612 points are 8.5 inches, so the
    // width is 8.5 times kDpi.
    LONG w = paperWidth_ * kDpi / 72, h = paperHeight_ * kDpi / 72;
    if (landscape_) std::swap(w, h);
    surface_.sizlBitmap = SIZEL{w, h};

    gdi->ulVersion = 0x5000;
    gdi->ulTechnology = 2;  // a raster printer
    // Dots to whole millimetres, at 25.4 to the inch: upright Letter's 8.5 inches give 215, the
    // fraction dropped.
    gdi->ulHorzSize = ULONG(w * 254 / (kDpi * 10));
    gdi->ulVertSize = ULONG(h * 254 / (kDpi * 10));
    gdi->ulHorzRes = ULONG(w);
    gdi->ulVertRes = ULONG(h);
    gdi->cBitsPixel = 24;
    gdi->cPlanes = 1;
    gdi->ulLogPixelsX = kDpi;
    gdi->ulLogPixelsY = kDpi;
    gdi->szlPhysSize = SIZEL{w, h};
    info->flGraphicsCaps = 0;
    info->cFonts = 3;
}

void RenderDevice::Complete(HDEV engine) {
    devobj_.hEngine = reinterpret_cast<HANDLE>(engine);
}

// The result starts as not supported, so a plug-in that leaves it alone counts as having injected
// nothing.
bool RenderDevice::Inject(DWORD index) {
    if (!plugin_ || !devobj_.pdevOEM) return false;
    DWORD result = ERROR_NOT_SUPPORTED;
    plugin_->Command(&devobj_, index, nullptr, 0, &result);
    return result == ERROR_SUCCESS;
}

void RenderDevice::Write(std::string_view text) {
    out_.append(text);
}

// False once any write has failed, even when nothing is waiting: writeFailed_ is not reset here.
bool RenderDevice::Flush() {
    if (out_.empty()) return !writeFailed_;
    DWORD written = 0;
    if (!::WritePrinter(printer_, out_.data(), DWORD(out_.size()), &written) || written != out_.size())
        writeFailed_ = true;
    // Dropped after a failure as well, so the same bytes are not sent twice.
    out_.clear();
    return !writeFailed_;
}

// Moves a running job to this device when its settings change. The old output is flushed first so
// that it reaches the spooler ahead of anything written here.
void RenderDevice::TakeJob(RenderDevice& old) {
    old.Flush();
    docStarted_ = old.docStarted_;
    streamStarted_ = old.streamStarted_;
    inPage_ = false;
    jobId_ = old.jobId_;
    docName_ = old.docName_;
    pages_ = old.pages_;
    // Both devices must still be enabled here, as the plug-in carries its state from the old
    // DEVOBJ to the new one.
    if (plugin_ && old.devobj_.pdevOEM) plugin_->ResetPDEV(&old.devobj_, &devobj_);
    old.docStarted_ = false;  // the old device's end writes nothing of the job
}

std::string RenderDevice::SetupCode() const {
    const PpdFeatures& features = driver_->Features();
    std::vector<size_t> order;
    for (size_t i = 0; i < features.Features().size(); ++i) {
        const auto& f = features.Features()[i];
        if (f.section == "AnySetup" || f.section == "DocumentSetup") order.push_back(i);
    }
    // The sort is stable, so features with equal order values keep the PPD's sequence.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return features.Features()[a].order < features.Features()[b].order;
    });
    std::string out;
    for (size_t i : order) {
        const PpdFeature& f = features.Features()[i];
        int selected = driver_->SelectedOption(int(i));
        if (selected < 0 || size_t(selected) >= f.code.size() || f.code[size_t(selected)].empty()) continue;
        // The bracket pushes a mark and stopped catches a PostScript error in the option's code;
        // cleartomark then removes whatever was left on the stack. A feature the printer rejects
        // thus does not end the job.
        out += "[{\n%%BeginFeature: *" + f.keyword + " " + f.options[size_t(selected)] + "\n";
        out += f.code[size_t(selected)];
        out += "\n%%EndFeature\n} stopped cleartomark\n";
    }
    return out;
}

// Zero also stands for a handle that is not a device of this core and for an index out of range.
unsigned CoreCalls(DHPDEV device, ULONG index) {
    RenderDevice* dev = RenderDevice::Of(device);
    return dev && index < INDEX_LAST ? dev->ownCalls[index] : 0;
}

std::string SetupCode(DHPDEV device) {
    RenderDevice* dev = RenderDevice::Of(device);
    return dev ? dev->SetupCode() : std::string();
}

}  // namespace DrvHost
