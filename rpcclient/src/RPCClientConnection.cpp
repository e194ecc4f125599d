// One selection's connection: the server program started, the binding made on a thread of its
// own, and the RPC calls of the host dialog, each guarded so that a server that goes away
// reads as a negative answer.
#include "RPCClient.h"

#include "driver/support/FormatString.h"
#include "driver/support/StrConvert.h"

#include <cstdlib>
#include <memory>

namespace NOXRPCClientLib {

const WCHAR PrinterSelectionEndpoint[] = u"{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}";

namespace {

constexpr int kBindAttempts = 100;
constexpr DWORD kBindPauseMs = 50;
// Past the attempts above, a server that this selection started and that still runs is being
// started slowly (a loaded machine): it is asked on, up to this long from the first attempt.
constexpr DWORD kStartingServerMs = 60000;
constexpr DWORD kWatchPeriodMs = 1000;
constexpr int kShowAttempts = 5;

const WCHAR* W(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}
WCHAR* W(const char16_t* s) {
    return reinterpret_cast<WCHAR*>(const_cast<char16_t*>(s));
}

// Runs an RPC call; false when it raised.
template <class F>
bool Guarded(F call) {
    bool ok = true;
    RpcTryExcept {
        call();
    }
    RpcExcept(1) {
        ok = false;
    }
    RpcEndExcept
    return ok;
}

// Closes the session on the server; when the server cannot be reached the handle is dropped
// here, so that nothing refers to a connection that is gone.
void CloseGuarded(SessionHandle& context) {
    if (!context) return;
    if (!Guarded([&] { CloseSession(&context); }) && context) RpcSsDestroyClientContext(&context);
}

// A pause of the bind loop: a wait on a timer that is never set.
void Pause() {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) return;
    WaitForSingleObject(timer, kBindPauseMs);
    CloseHandle(timer);
}

}  // namespace

RPCClientConnection::RPCClientConnection(const std::u16string& applicationPath)
    : m_applicationPath(applicationPath), m_endpoint(reinterpret_cast<const char16_t*>(PrinterSelectionEndpoint)) {
    LaunchServerApp(W(m_applicationPath), W(m_endpoint), &m_server);
    m_bound = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_bindThread = CreateThread(nullptr, 0, BindThreadProc, this, 0, nullptr);
    // Without its thread nothing would ever bind: the selection then fails as an unbound one.
    if (!m_bindThread && m_bound) SetEvent(m_bound);
}

RPCClientConnection::~RPCClientConnection() {
    if (m_stop) SetEvent(m_stop);
    if (m_bindThread) {
        WaitForSingleObject(m_bindThread, INFINITE);
        CloseHandle(m_bindThread);
    }
    if (m_bound) CloseHandle(m_bound);
    if (m_stop) CloseHandle(m_stop);
    if (m_server) CloseHandle(m_server);
}

bool RPCClientConnection::LaunchServerApp(const WCHAR* path, const WCHAR* endpoint, HANDLE* process) {
    if (process) *process = nullptr;
    // Only an absolute path: a relative one would start whatever the current folder holds.
    if (!path || !endpoint || path[0] != u'/') return false;
    std::unique_ptr<WCHAR[]> argument(FormatString(reinterpret_cast<const WCHAR*>(u"\"/rpc=%s\""), endpoint));
    if (!argument) return false;
    StrUtil<WCHAR, WCHAR> program(path, 0);
    StrUtil<WCHAR, WCHAR> text(argument.get(), 0);
    if (!program.GetStr() || !text.GetStr()) return false;
    // The command line _wspawnl would make; the process handle is kept to tell a server that is
    // still starting from one that has ended.
    std::u16string commandLine = reinterpret_cast<const char16_t*>(program.GetStr());
    commandLine += u' ';
    commandLine += reinterpret_cast<const char16_t*>(text.GetStr());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.GetStr(), reinterpret_cast<LPWSTR>(commandLine.data()), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS, nullptr, nullptr, &startup, &started))
        return false;
    CloseHandle(started.hThread);
    if (process)
        *process = started.hProcess;
    else
        CloseHandle(started.hProcess);
    return true;
}

DWORD WINAPI RPCClientConnection::BindThreadProc(LPVOID self) {
    auto* connection = static_cast<RPCClientConnection*>(self);
    if (connection->Bind()) connection->m_connected = 1;
    SetEvent(connection->m_bound);
    connection->Watch();
    if (PrinterSelectionRpcBinding) RpcBindingFree(&PrinterSelectionRpcBinding);
    return 0;
}

bool RPCClientConnection::Bind() {
    RPC_WSTR text = nullptr;
    if (RpcStringBindingComposeW(nullptr, W(u"ncalrpc"), nullptr, W(m_endpoint.c_str()), nullptr, &text) != RPC_S_OK)
        return false;
    RPC_STATUS status = RpcBindingFromStringBindingW(text, &PrinterSelectionRpcBinding);
    if (RpcStringFreeW(&text) != RPC_S_OK || status != RPC_S_OK) return false;
    bool listening = false;
    const DWORD start = GetTickCount();
    Guarded([&] {
        for (int attempt = 1;; ++attempt) {
            if (RpcMgmtIsServerListening(PrinterSelectionRpcBinding) == RPC_S_OK) {
                listening = true;
                return;
            }
            Pause();
            if (attempt >= kBindAttempts && !(ServerStarting() && GetTickCount() - start < kStartingServerMs)) return;
        }
    });
    return listening;
}

bool RPCClientConnection::ServerStarting() const {
    return m_server && WaitForSingleObject(m_server, 0) == WAIT_TIMEOUT;
}

// Until the selection is over: once a second, while the server's dialog shows, asks whether
// the server still listens; when it is gone the host dialog is cancelled (once).
void RPCClientConnection::Watch() {
    while (WaitForSingleObject(m_stop, kWatchPeriodMs) == WAIT_TIMEOUT) {
        HWND window = m_watched.load();
        if (!window || !m_connected || m_serverGone.load()) continue;
        if (RpcMgmtIsServerListening(PrinterSelectionRpcBinding) == RPC_S_OK) continue;
        m_serverGone = 1;
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
}

SessionHandle RPCClientConnection::ShowDialog(HWND window, const char* requestText, const char* settingsText) {
    WaitForSingleObject(m_bound, INFINITE);
    if (!m_connected || !window) return nullptr;
    SessionHandle context = nullptr;
    if (!Guarded([&] { context = OpenSession(); }) || !context) return nullptr;
    const long parent = long(reinterpret_cast<intptr_t>(window));
    long shown = 0;
    for (int attempt = 0; attempt < kShowAttempts && !shown; ++attempt)
        if (!Guarded([&] { shown = ShowPrinterDialog(context, parent, requestText, settingsText); })) shown = 0;
    // A dialog that never came leaves the host dialog without a way to close: that counts as
    // no session.
    if (!shown) {
        CloseGuarded(context);
        return nullptr;
    }
    m_watched = window;
    return context;
}

bool RPCClientConnection::FinishDialog(SessionHandle& context, HWND window, std::string& settings) {
    WaitForSingleObject(m_bound, INFINITE);
    m_watched = nullptr;
    bool fetched = false;
    char* text = nullptr;
    if (context && window && m_connected) {
        const long parent = long(reinterpret_cast<intptr_t>(window));
        long ended = 0;
        if (Guarded([&] { ended = EndPrinterDialog(context, parent); }) && ended) {
            long got = 0;
            if (!Guarded([&] { got = GetSettings(context, &text); })) text = nullptr;
            if (got && text) {
                settings = text;
                fetched = true;
            }
        }
    }
    CloseGuarded(context);
    std::free(text);
    return fetched;
}

}  // namespace NOXRPCClientLib
