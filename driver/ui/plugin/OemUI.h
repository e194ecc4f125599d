// The user-interface plug-in object that the PostScript driver core holds: IPrintOemUI2 in slot
// order.
#pragma once

#include "printoem.h"
#include "win32.h"

// Gives the PostScript driver core one COM object through which it asks the plug-in about its
// devmode section, property sheets and printer events. The core reaches each method through the
// vtable that IPrintOemUI2 fixes, so a signature here must match the interface exactly; "override"
// turns a mismatch into a build error. The object lives by its own reference count, and it keeps
// one pointer to the core's helper interface beside it.
class IOemUI : public IPrintOemUI2 {
public:
    IOemUI();
    virtual ~IOemUI();

    // A copy would duplicate the count and the raw core pointer without any caller holding a
    // reference to match.
    IOemUI(const IOemUI&) = delete;
    IOemUI& operator=(const IOemUI&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) override;
    STDMETHODIMP DevMode(DWORD mode, POEMDMPARAM param) override;
    STDMETHODIMP PublishDriverInterface(IUnknown* driver) override;
    STDMETHODIMP CommonUIProp(DWORD mode, POEMCUIPPARAM param) override;
    STDMETHODIMP DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override;
    STDMETHODIMP DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override;
    STDMETHODIMP DevQueryPrintEx(POEMUIOBJ poemuiobj, PDEVQUERYPRINT_INFO info, PDEVMODEW publicDM,
                                 PVOID oemDM) override;
    STDMETHODIMP DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE printer, PWSTR deviceName, WORD capability,
                                    PVOID output, PDEVMODEW publicDM, PVOID oemDM, DWORD old, DWORD* result) override;
    STDMETHODIMP UpgradePrinter(DWORD level, PBYTE info) override;
    STDMETHODIMP PrinterEvent(PWSTR printerName, INT event, DWORD flags, LPARAM lParam) override;
    STDMETHODIMP DriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM lParam) override;
    STDMETHODIMP QueryColorProfile(HANDLE printer, POEMUIOBJ poemuiobj, PDEVMODEW publicDM, PVOID oemDM,
                                   ULONG queryMode, VOID* profileData, ULONG* profileSize, FLONG* profileFlags) override;
    STDMETHODIMP FontInstallerDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    STDMETHODIMP UpdateExternalFonts(HANDLE printer, HANDLE heap, PWSTR cartridges) override;
    STDMETHODIMP QueryJobAttributes(HANDLE printer, PDEVMODEW devmode, DWORD level, LPBYTE info) override;
    STDMETHODIMP HideStandardUI(DWORD mode) override;
    STDMETHODIMP DocumentEvent(HANDLE printer, HDC hdc, INT escape, ULONG sizeIn, PVOID in, ULONG sizeOut, PVOID out,
                               PINT result) override;

private:
    // Starts at 1, so whoever constructs the object already owns a reference and must give it up
    // with Release.
    LONG m_refs = 1;
    // Null from construction, so code must not use it before the core has published its interface.
    IPrintCoreUI2* m_core = nullptr;
};
