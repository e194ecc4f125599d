// The base of QMXPrint's Win32 dialogs (the printer dialog and the credentials dialog): the idle
// refresh that reads the controls into the dialog's model and writes it back only when something
// changed, the registry of open dialogs whose thread's foreground-idle hook drives that refresh,
// and the DNS-SD discovery a dialog may own.
#pragma once

#include "discovery/DNSBrowserUpdater.h"
#include "discovery/DNSServiceRecord.h"

#include "win32.h"
#include "winuser.h"

#include <memory>
#include <string>

class DNSMonitor;
class IPPDlg;

// Passes what the dialog's discovery reports on to the dialog (on the discovery thread).
class IPPDlgUpdater : public DNSBrowserUpdater {
public:
    explicit IPPDlgUpdater(IPPDlg* dialog) : m_dialog(dialog) {}
    // False when there is no dialog.
    bool Added(const DNSServiceRecord& record) override;
    bool Removed(const std::string& serviceName) override;
    bool Ended() override { return true; }

private:
    IPPDlg* m_dialog;
};

class IPPDlg {
public:
    explicit IPPDlg(HWND window);
    // Ends discovery before anything it reports to goes away.
    virtual ~IPPDlg();
    IPPDlg(const IPPDlg&) = delete;
    IPPDlg& operator=(const IPPDlg&) = delete;

    // Discovery reports, called on the discovery thread with the discovery mutex held: a dialog
    // only queues the change and wakes its own thread. The base does nothing.
    virtual bool OnServiceAdded(const DNSServiceRecord& record);
    virtual bool OnServiceRemoved(const std::string& serviceName);

    // Every message of the dialog after WM_INITDIALOG.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The controls into the model; true when the model changed.
    virtual bool ReadControls() = 0;
    // Makes the model consistent; true when that changed it.
    virtual bool Normalise() = 0;
    // The model into the controls.
    virtual bool WriteControls() = 0;
    // Enabled states and texts that follow from the model.
    virtual bool RefreshState() = 0;

    // The refresh of WM_ENTERIDLE: ReadControls, and only after a change Normalise, WriteControls
    // and RefreshState.
    void IdleRefresh();

    // Makes the dialog's monitor and browses "_ipp._tcp.". False when the dialog has a monitor
    // already, or when browsing cannot start (the monitor is dropped again).
    bool StartDiscovery();
    // Ends discovery (joins its thread); nothing without a monitor.
    void StopDiscovery();
    // The discovered record of that service name; false without discovery or without the name.
    // Any thread may call it.
    bool Lookup(const std::string& serviceName, DNSServiceRecord& record) const;

    HWND GetWindow() const { return m_window; }

protected:
    HWND m_window;
    IPPDlgUpdater m_updater{this};

private:
    // Guarded by the lookup lock.
    std::unique_ptr<DNSMonitor> m_monitor;
};

// Enters the dialog window into the registry of open dialogs and fills its combo boxes from the
// DLGINIT data of its template; the first registered dialog installs the calling thread's
// foreground-idle hook. Returns 1. The registry and the hook belong to the dialogs' thread.
int RegisterDialog(HWND window, UINT templateId);
// Removes the window; the last one out removes the hook.
void UnregisterDialog(HWND window);

// The foreground-idle hook: sends WM_ENTERIDLE (0, 0) to every registered dialog, then passes the
// call on.
LRESULT CALLBACK ForegroundIdleHookProc(int code, WPARAM wParam, LPARAM lParam);

// For tests: how many dialogs are registered, and whether the hook is installed.
size_t RegisteredDialogCount();
bool ForegroundIdleHookInstalled();
