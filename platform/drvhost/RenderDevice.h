// One device of the core's rendering side: the job's devmode, the printer's PPD features, the
// rendering plug-in with its hooks, and the PostScript stream of the job being written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/drvhost/DriverUI.h"
#include "w32printdrv.h"

namespace DrvHost {

class RenderDevice {
public:
    // The device of a DEVOBJ, DHPDEV or surface of the core; null for anything else.
    static RenderDevice* Of(const DEVOBJ* devobj);
    static RenderDevice* Of(DHPDEV dhpdev);
    static RenderDevice* Of(const SURFOBJ* surface);

    // A device for the printer with the job's devmode (null: the defaults), its plug-in loaded
    // and enabled; null with the last error set.
    static RenderDevice* Enable(const DEVMODEW* devmode, HANDLE printer, GDIINFO* gdiInfo, ULONG gdiSize,
                                DEVINFO* devInfo, ULONG devSize);
    static void Disable(RenderDevice* dev);
    void Complete(HDEV engine);

    DHPDEV Handle() { return reinterpret_cast<DHPDEV>(&devobj_); }
    SURFOBJ* Surface() { return &surface_; }
    // The hook of a plug-in for the index, or null.
    PFN Hook(ULONG index) const { return index < INDEX_LAST ? hooks_[index] : nullptr; }
    static bool IsHookable(ULONG index);

    // The option the job selects for a feature keyword (without '*'); false when the PPD has no
    // such feature or the job none of its options.
    bool CurrentOption(const std::string& keyword, std::string* option) const;
    std::string SetupCode() const;

    // The stream: what the core and the plug-in write goes to the job in this order; Flush hands
    // it to the spooler.
    void Write(std::string_view text);
    bool Flush();
    // Asks the plug-in at an injection point; true when it wrote something there.
    bool Inject(DWORD index);
    // Moves the job in progress from the device that this one replaces (ResetDCW).
    void TakeJob(RenderDevice& old);

    // The document and its pages (RenderStream.cpp).
    bool StartDoc(const WCHAR* name, DWORD jobId);
    bool StartPage();
    bool SendPage();
    bool EndDoc(bool abort);
    void Text(const STROBJ* text, const FONTOBJ* font, const BRUSHOBJ* fore);
    void FillRect(const RECTL& rect, BRUSHOBJ* brush, ROP4 rop, XLATEOBJ* patternColors);
    void Image(const SURFOBJ* source, const RECTL& dest, const RECTL* sourceRect);
    bool Realize(BRUSHOBJ* brush, const SURFOBJ* pattern, const XLATEOBJ* colors);

    unsigned ownCalls[INDEX_LAST] = {};

private:
    RenderDevice() = default;
    ~RenderDevice();
    bool Load(const DEVMODEW* devmode, HANDLE printer, DWORD* error);
    void SyncPublicFields();
    void Describe(GDIINFO* gdi, DEVINFO* info);
    void StartStream();
    void Line(const std::string& text) { Write(text + "\n"); }

    static constexpr LONG kDpi = 300;

    DEVOBJ devobj_{};
    SURFOBJ surface_{};
    HANDLE printer_ = nullptr;
    std::unique_ptr<DriverUI> driver_;
    std::vector<BYTE> devmode_;
    std::shared_ptr<PluginModule> module_;
    IPrintOemPS* plugin_ = nullptr;
    IPrintOemDriverPS* services_ = nullptr;
    PFN hooks_[INDEX_LAST] = {};
    int paperWidth_ = 612, paperHeight_ = 792;  // points, portrait
    bool landscape_ = false;

    // The job.
    bool docStarted_ = false;
    bool streamStarted_ = false;
    bool inPage_ = false;
    bool writeFailed_ = false;
    DWORD jobId_ = 0;
    std::u16string docName_;
    unsigned pages_ = 0;
    std::string out_;
    std::vector<std::unique_ptr<std::string>> brushes_;  // realized brushes of this device
};

}  // namespace DrvHost
