// The user-interface side of the substitute's PostScript driver core: what the Windows driver's
// user-interface module does with a printer's PPD and its user-interface plug-in. It loads the
// plug-in through the module's DllGetClassObject (class CLSID_OEMUI), publishes IPrintCoreUI2 to
// it, builds the driver's devmodes (CoreDevmode.h) with the plug-in's section sized, defaulted,
// converted and merged by the plug-in's DevMode, and forwards the spooler's driver and printer
// events. The same object serves the module's exports (DrvDriverEvent, DrvPrinterEvent,
// DrvDocumentPropertySheets), tests and, later, the rendering side.
//
// A plug-in module stays loaded once the core loaded it, as COM keeps an in-process server until
// its unused libraries are freed: ReleaseUnusedModules unloads those that no driver uses and
// whose DllCanUnloadNow answers S_OK; one that answers S_FALSE stays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drvhost/PpdFeatures.h"
#include "printoem.h"
#include "wingdi.h"

namespace DrvHost {

class CoreUI;
struct PluginModule;

// The calls of IPrintCoreUI2 that the plug-in's pages make.
enum class CoreCall { GetOptions, SetOptions, Count };

class DriverUI {
public:
    // The driver of an open printer, as the spooler has it registered (GetPrinterDriverW level
    // 3: its PPD and plug-ins). Null with *error (a Win32 error) on failure.
    static std::unique_ptr<DriverUI> ForPrinter(HANDLE hPrinter, DWORD* error);
    // A driver of the given PPD and user-interface plug-in module (empty: none), for printer
    // (may be null: the plug-in then gets a null printer handle).
    static std::unique_ptr<DriverUI> Open(const std::u16string& ppdPath, const std::u16string& uiPlugin,
                                          HANDLE hPrinter, DWORD* error);
    ~DriverUI();
    DriverUI(const DriverUI&) = delete;
    DriverUI& operator=(const DriverUI&) = delete;

    const PpdFeatures& Features() const { return features_; }
    // The plug-in (null without one) and what the core published to it.
    IPrintOemUI* Plugin() const { return plugin_; }
    IPrintOemUI2* Plugin2() const { return plugin2_; }
    IPrintCoreUI2* Core() const;
    // The printer (may be null) and the plug-in's module (null without one).
    HANDLE Printer() const { return printer_; }
    HMODULE PluginModuleHandle() const;
    // The session object the plug-in passes back to IPrintCoreUI2; it works on the devmode given
    // to Attach.
    POEMUIOBJ Session() const;

    // The whole devmode's size: public part, core part, plug-in section.
    DWORD DevmodeSize() const { return CoreEnd() + pluginSectionSize_; }
    // The plug-in section's size as the plug-in gave it for OEMDM_SIZE (0 without a plug-in).
    DWORD PluginSectionSize() const { return pluginSectionSize_; }
    // Where the plug-in section starts.
    DWORD CoreEnd() const;

    // The driver's default devmode into out (size bytes, at least DevmodeSize). False when it
    // does not fit or the plug-in refused OEMDM_DEFAULT.
    bool WriteDefault(DEVMODEW* out, DWORD size);
    // A devmode of this driver made from in (inSize bytes, any driver's, may be null): defaults
    // first, then the public fields in dmFields, the core options when in is of the same PPD,
    // then the plug-in's CONVERT (merge: false) or MERGE (merge: true) of its section of in.
    // The plug-in gets its input section only when it lies wholly inside in's dmSize +
    // dmDriverExtra and inSize; else it gets none.
    bool Convert(const DEVMODEW* in, DWORD inSize, DEVMODEW* out, DWORD outSize, bool merge);

    // Whether the devmode (size bytes) has this driver's core part: the same layout and PPD.
    bool IsCoreOf(const BYTE* devmode, DWORD size) const;

    // The devmode that GetOptions reads and SetOptions changes (null: none; GetOptions then
    // answers the PPD's defaults and SetOptions fails).
    void Attach(DEVMODEW* devmode, DWORD size);

    // The printer's events and the driver's, handed to the plug-in (S_FALSE without one).
    HRESULT PrinterEvent(LPWSTR printerName, int event, DWORD flags, LPARAM lParam);
    HRESULT DriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM lParam);
    // A document event of a printer device context, handed to the plug-in's IPrintOemUI2 (S_FALSE
    // and *result untouched without one).
    HRESULT DocumentEvent(HDC hdc, INT event, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out, PINT result);

    // The option selected for a feature: the attached devmode's, else the PPD's default (-1 for
    // none; the number of options for the custom page size).
    int SelectedOption(int feature) const;

    // Makes the core's call answer hr (a failure) from now on, for tests; S_OK answers normally
    // again. How many times the plug-in made the call (failed ones included).
    void FailCoreCall(CoreCall call, HRESULT hr) { coreFailures_[int(call)] = hr; }
    unsigned CoreCallCount(CoreCall call) const { return coreCalls_[int(call)]; }

private:
    DriverUI() = default;
    bool Load(const std::u16string& ppdPath, const std::u16string& uiPlugin, HANDLE hPrinter, DWORD* error);
    bool PluginDevMode(DWORD mode, const DEVMODEW* publicIn, DEVMODEW* publicOut, const BYTE* sectionIn,
                       BYTE* sectionOut, DWORD* size);

    bool HasAttachedCore() const;
    // Counts a core call; the failure a test set for it, else S_OK.
    HRESULT CountCall(CoreCall call) {
        ++coreCalls_[int(call)];
        return coreFailures_[int(call)];
    }

    friend class CoreUI;
    std::u16string ppdPath_;
    PpdFeatures features_;
    HANDLE printer_ = nullptr;
    std::shared_ptr<PluginModule> module_;
    IPrintOemUI* plugin_ = nullptr;
    IPrintOemUI2* plugin2_ = nullptr;
    CoreUI* core_ = nullptr;  // one reference of ours; the plug-in holds its own
    DWORD pluginSectionSize_ = 0;
    BYTE* attached_ = nullptr;
    DWORD attachedSize_ = 0;
    HRESULT coreFailures_[int(CoreCall::Count)] = {};
    unsigned coreCalls_[int(CoreCall::Count)] = {};
};

// Makes an object of the plug-in module at path (loaded once, as for the user-interface plug-in):
// its class factory's instance of clsid, asked for iid into *object. The module stays in use
// until ReleasePluginModule. False with *error (a Win32 error) on failure.
bool CreatePluginObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object,
                        std::shared_ptr<PluginModule>* module, DWORD* error);
void ReleasePluginModule(const std::shared_ptr<PluginModule>& module);

// Unloads every plug-in module that no driver uses and whose DllCanUnloadNow answers S_OK; the
// number of modules still loaded.
size_t ReleaseUnusedModules();
// Whether a plug-in module of that path is loaded by the core.
bool IsModuleLoaded(const std::u16string& path);

}  // namespace DrvHost
