// The plug-in's inside: the client object, one selection's connection to the server and the
// host dialog's state.
#pragma once

#include "win32.h"
#include "rpcclient/IRPCClient.h"
#include "rpcclient/PrinterSelectionRpc.h"

#include <atomic>
#include <string>

namespace NOXRPCClientLib {

// The module's handle, set when the library is loaded; null before.
HMODULE ModuleHandle();

// The endpoint every selection asks QMXPrint to serve.
extern const WCHAR PrinterSelectionEndpoint[];

class CRPCClient : public IRPCClient {
public:
    explicit CRPCClient(const char* settingsText) : m_settings(settingsText) {}

    bool ShowPrinterSelectionUI(const char* applicationPath, intptr_t reserved, const char* requestText,
                                const char* settingsText) override;
    const char* GetSettingsText() override { return m_settings.c_str(); }
    void Release() override { delete this; }

private:
    bool RunPrinterSelection(const std::string& applicationPath, const std::string& requestText);

    std::string m_settings;
};

// One selection's link to the server: starts it, binds on a thread of its own and watches it
// while the host dialog waits.
class RPCClientConnection {
public:
    explicit RPCClientConnection(const std::u16string& applicationPath);
    ~RPCClientConnection();
    RPCClientConnection(const RPCClientConnection&) = delete;
    RPCClientConnection& operator=(const RPCClientConnection&) = delete;

    // Opens a session and has the server show its dialog in `window`; the session, or null when
    // the server is not there, gives no session or refuses the dialog five times.
    SessionHandle ShowDialog(HWND window, const char* requestText, const char* settingsText);
    // Ends the server's dialog, fetches its settings into `settings` (true when a text came) and
    // closes the session, which leaves `context` null.
    bool FinishDialog(SessionHandle& context, HWND window, std::string& settings);
    // True once the watch found the server gone while its dialog showed.
    bool ServerGone() const { return m_serverGone.load() != 0; }

    // Starts the program at the absolute `path` detached with the argument "/rpc=<endpoint>";
    // *process (may be null) receives its handle, null when it did not start.
    static bool LaunchServerApp(const WCHAR* path, const WCHAR* endpoint, HANDLE* process = nullptr);

private:
    static DWORD WINAPI BindThreadProc(LPVOID self);
    bool Bind();
    // Whether the server this selection started still runs.
    bool ServerStarting() const;
    void Watch();

    LONG m_connected = 0;
    HANDLE m_bindThread = nullptr;
    HANDLE m_bound = nullptr;
    HANDLE m_stop = nullptr;
    HANDLE m_server = nullptr;
    std::u16string m_applicationPath;
    std::u16string m_endpoint;
    // The host dialog while the server's dialog shows in it: the watch cancels it when the
    // server goes away.
    std::atomic<HWND> m_watched{nullptr};
    std::atomic<int> m_serverGone{0};
};

// The host dialog's creation parameter, kept in its user data.
struct SelectionDialogState {
    RPCClientConnection* connection;
    SessionHandle context;
    std::string settings;
    std::string request;
    HICON smallIcon;  // the dialog's small icon, freed once the dialog has ended
};

INT_PTR CALLBACK SelectionDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace NOXRPCClientLib
