#include "IPPDlg.h"

#include "DlgInit.h"

#include "discovery/DNSMonitor.h"

#include <Poco/Mutex.h>

#include <algorithm>
#include <vector>

namespace {

// The lookup lock: the dialog's monitor pointer and every Lookup, which other threads call.
// Inside it the monitor takes the discovery mutex; nothing takes them the other way round.
Poco::Mutex& LookupLock()
{
    static Poco::Mutex lock;
    return lock;
}

// The open dialogs and the foreground-idle hook; both belong to the dialogs' thread.
struct DialogRegistry {
    std::vector<HWND> windows;
    HHOOK hook = nullptr;
};

DialogRegistry& Registry()
{
    static DialogRegistry registry;
    return registry;
}

} // namespace

bool IPPDlgUpdater::Added(const DNSServiceRecord& record)
{
    return m_dialog ? m_dialog->OnServiceAdded(record) : false;
}

bool IPPDlgUpdater::Removed(const std::string& serviceName)
{
    return m_dialog ? m_dialog->OnServiceRemoved(serviceName) : false;
}

IPPDlg::IPPDlg(HWND window) : m_window(window) {}

IPPDlg::~IPPDlg()
{
    StopDiscovery();
}

bool IPPDlg::OnServiceAdded(const DNSServiceRecord&)
{
    return true;
}

bool IPPDlg::OnServiceRemoved(const std::string&)
{
    return true;
}

void IPPDlg::IdleRefresh()
{
    if (ReadControls()) {
        Normalise();
        WriteControls();
        RefreshState();
    }
}

bool IPPDlg::StartDiscovery()
{
    {
        Poco::Mutex::ScopedLock lock(LookupLock());
        if (m_monitor) return false;
    }
    auto monitor = std::make_unique<DNSMonitor>(&m_updater);
    if (!monitor->StartBrowse()) return false;
    Poco::Mutex::ScopedLock lock(LookupLock());
    if (m_monitor) return false;
    m_monitor = std::move(monitor);
    return true;
}

void IPPDlg::StopDiscovery()
{
    std::unique_ptr<DNSMonitor> monitor;
    {
        Poco::Mutex::ScopedLock lock(LookupLock());
        monitor = std::move(m_monitor);
    }
    // Joined outside the lookup lock: the discovery thread may be reporting to this dialog.
    monitor.reset();
}

bool IPPDlg::Lookup(const std::string& serviceName, DNSServiceRecord& record) const
{
    Poco::Mutex::ScopedLock lock(LookupLock());
    return m_monitor ? m_monitor->Lookup(serviceName, record) : false;
}

int RegisterDialog(HWND window, UINT templateId)
{
    DialogRegistry& registry = Registry();
    if (registry.windows.empty() && !registry.hook) {
        registry.hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, ForegroundIdleHookProc, nullptr, GetCurrentThreadId());
    }
    if (std::find(registry.windows.begin(), registry.windows.end(), window) == registry.windows.end()) {
        registry.windows.push_back(window);
    }
    if (window && GetWindowLongPtrW(window, GWLP_HINSTANCE)) {
        FillComboBoxes(window, templateId);
    }
    return 1;
}

void UnregisterDialog(HWND window)
{
    DialogRegistry& registry = Registry();
    registry.windows.erase(std::remove(registry.windows.begin(), registry.windows.end(), window),
                           registry.windows.end());
    if (registry.windows.empty() && registry.hook) {
        UnhookWindowsHookEx(registry.hook);
        registry.hook = nullptr;
    }
}

LRESULT CALLBACK ForegroundIdleHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    DialogRegistry& registry = Registry();
    HHOOK hook = registry.hook;
    if (code >= 0) {
        // A dialog may close (and unregister) while it handles the message: walk a copy.
        const std::vector<HWND> windows = registry.windows;
        for (HWND window : windows) {
            SendMessageW(window, WM_ENTERIDLE, 0, 0);
        }
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

size_t RegisteredDialogCount()
{
    return Registry().windows.size();
}

bool ForegroundIdleHookInstalled()
{
    return Registry().hook != nullptr;
}
