// The Win32 printer dialog (template 106), a child dialog without caption that QMXPrint's RPC
// server shows inside its client's host window: it lists the maker's IPP printers that DNS-SD
// finds, lets the user pick one, switch double-sided printing and choose whether the password is
// remembered, and keeps a PrintSettings record up to date. Discovery and the printer-queue watch
// report on their own threads; the dialog queues their news under the update lock and applies it
// at its next idle refresh on its own thread.
#pragma once

#include "IPPDlg.h"
#include "PrintSettings.h"

#include "wingdi.h"

#include <Poco/Mutex.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class CLinkWnd;
class WinPrinterUpdater;

// The printer dialog's template and controls.
inline constexpr UINT kPrintDialogTemplate = 106;
inline constexpr int kPrinterListId = 1001;
inline constexpr int kDuplexComboId = 1006;
inline constexpr int kBannerId = 1010;
inline constexpr int kRememberBoxId = 1013;
inline constexpr int kStateTextId = 1014;
inline constexpr int kQueueLinkId = 1015;
// The banner and the lock icon: PNG resources, with a BITMAP of the same number as fallback.
inline constexpr UINT kBannerImageId = 108;
inline constexpr UINT kLockImageId = 112;
// The timer that takes the host window's topmost style away after 5 s.
inline constexpr UINT_PTR kTopmostTimerId = 0;
inline constexpr UINT kTopmostTimerMs = 5000;

// The creation parameters of dialog 106 (WM_INITDIALOG's lParam).
struct PrintDialogParams {
    // The host window, whose title the dialog sets and which it tells about Print and Cancel.
    HWND parent = nullptr;
    // The Windows printer whose queue the link opens and the watch follows; may be empty.
    std::string windowsPrinterName;
    // The document's title (UTF-8), shown in the host's title.
    std::string title;
    // The record to start from; its printer name is selected once discovery finds it.
    PrintSettings settings;
    UINT templateId = kPrintDialogTemplate;
};

// Makes dialog 106 as a child of parent from instance's resources, moves it to 0,0 and shows it
// unless show is false (a caller that must record the window before anyone can see it shows it
// itself). Null when it cannot be made.
HWND CreatePrintDialog(const PrintSettings& initial, HWND parent, HINSTANCE instance,
                       const std::string& windowsPrinterName, const std::string& title, bool show = true);

// Paints one item of the printer list (WM_DRAWITEM): the service name, below it the printer's
// TXT "note", the lock icon for a printer that wants credentials, a light grey separator under
// every item but the last. False when nothing was drawn (unknown printer, no item).
bool DrawPrinterItem(const DRAWITEMSTRUCT& item, const IPPDlg& dialog, HFONT nameFont, HFONT noteFont,
                     HBITMAP lockIcon);

// A picture of the dialog from instance's resources: the PNG resource with alpha, premultiplied
// for AlphaBlend, else the BITMAP resource of the same number. Null when neither loads.
HBITMAP LoadDialogImage(HINSTANCE instance, UINT id);
// A BITMAP resource (information header, colours, pixels; 1 to 32 bits, uncompressed) as a DIB
// section; null when it is missing or does not hold what its header describes.
HBITMAP LoadBitmapResource(HINSTANCE instance, UINT id);

// One change of the discovered printers, queued by the discovery thread for the dialog.
struct PrinterListUpdate {
    bool removed = false;
    DNSServiceRecord record;
};

class IPPPrintDlg : public IPPDlg {
public:
    // The dialog procedure of template 106: every message under the dialog lock.
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Copies the current record of the dialog in window, under the dialog lock (from any
    // thread), and whether its Print command was accepted by the printer. False when the window
    // holds no printer dialog.
    static bool CopyCurrentSettings(HWND window, PrintSettings& settings, bool* printed = nullptr);

    // The dialog object of a window of this process, or null.
    static IPPPrintDlg* FromWindow(HWND window);

    // The lock held while dialog 106 handles a message (recursive: the Print command's nested
    // loops deliver further messages to the dialog while it holds it).
    static Poco::Mutex& DialogLock();

    ~IPPPrintDlg() override;

    bool OnServiceAdded(const DNSServiceRecord& record) override;
    bool OnServiceRemoved(const std::string& serviceName) override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool ReadControls() override;
    bool Normalise() override;
    bool WriteControls() override;
    bool RefreshState() override;

    // The Print (IDOK) and Cancel (IDCANCEL) commands; other ids are ignored. Result 0.
    LRESULT OnCommand(WORD commandId);

    // The printer-queue watch's callback (its thread): stores a new job count and wakes the dialog.
    static void OnPrinterChange(void* user, int32_t jobCount);

    // The queued discovery news into the list, in order.
    void ApplyUpdates();
    // Lists a printer that carries the maker's mark (once per service name); true when added.
    bool AddPrinter(const DNSServiceRecord& record);
    void RemovePrinter(const std::string& serviceName);

    // The printer accepted the chosen printer and credentials on Print (the host was told IDOK).
    void MarkPrinted() { m_printed = true; }
    bool Printed() const { return m_printed; }

    // The record the dialog edits, and the one it started from.
    PrintSettings& CurrentSettings() { return m_current; }
    const PrintSettings& InitialSettings() const { return m_initial; }
    // The host window (the parameters' parent), the printer list.
    HWND ParentWindow() const { return m_parent; }
    HWND ListWindow() const { return m_list; }
    // The module whose resources hold the dialogs' templates (the dialog's own instance).
    HINSTANCE Instance() const;
    int PrinterCount() const { return m_printerCount; }
    HFONT NameFont() const { return m_nameFont; }
    HFONT NoteFont() const { return m_noteFont; }
    HFONT LinkFont() const { return m_linkFont; }
    HBITMAP LockIcon() const { return m_lockIcon; }
    HBITMAP Banner() const { return m_banner; }
    CLinkWnd* Link() const { return m_link; }

    // The queue link's command for a Windows printer: the queue viewer beside the program.
    // Empty for an empty name or a name with a quote.
    static std::string QueueCommand(const std::string& windowsPrinterName);

private:
    IPPPrintDlg(HWND window, const PrintDialogParams* params);
    // WM_INITDIALOG: makes the object and sets the dialog up.
    static INT_PTR OnInitDialog(HWND window, const PrintDialogParams* params);
    // WM_DESTROY: ends discovery, the watch, the link and the banner, and deletes the object.
    void OnDestroy();
    void OnTimer();
    LRESULT OnMeasureItem(MEASUREITEMSTRUCT* item);
    // Selects the list's current selection again (keeps it in view after a change).
    void Reselect();

    HWND m_parent = nullptr;
    HWND m_list = nullptr;
    PrintSettings m_initial;
    PrintSettings m_current;
    // -1 when discovery did not start.
    int32_t m_printerCount = 0;
    HFONT m_nameFont = nullptr;
    HFONT m_noteFont = nullptr;
    HFONT m_linkFont = nullptr;
    HBITMAP m_lockIcon = nullptr;
    HBITMAP m_banner = nullptr;
    // Written by the queue watch under the update lock.
    int32_t m_jobCount = 0;
    std::unique_ptr<WinPrinterUpdater> m_watch;
    // Owned by control 1015's subclass chain once attached.
    CLinkWnd* m_link = nullptr;
    // Filled by the discovery thread under the update lock.
    std::list<PrinterListUpdate> m_updates;
    int32_t m_shownJobCount = -1;
    // A command runs nested loops (credentials dialog, message box) in which the dialog may be
    // destroyed; the object then lives on until the command returns.
    int m_commandDepth = 0;
    bool m_deletePending = false;
    bool m_printed = false;
};
