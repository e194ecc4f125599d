// The fake PrinterSelectionRpc server (see FakeServer.h).
#include "FakeServer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "rpcclient/PrinterSelectionRpc.h"
#include "tests/support/Child.h"
#include "winuser.h"

namespace {

struct Session {
    std::string settings;
    std::set<long> windows;
};

std::mutex g_mutex;
std::string g_mode = "plain";
std::map<std::string, long> g_counts;
std::map<std::string, std::string> g_texts;

void Note(const char* key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_counts["calls"];
    ++g_counts[key];
}

bool Mode(const char* m) {
    return g_mode == m;
}

// Procedures of the query interface: 0 Count(key) -> long; 1 Text(key) -> text.
void QueryCount(W32_RPC_MESSAGE* m) {
    char* key = W32RpcGetStringA(m);
    long value;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        value = g_counts[key ? key : ""];
    }
    midl_user_free(key);
    W32RpcPutLong(m, value);
}
void QueryText(W32_RPC_MESSAGE* m) {
    char* key = W32RpcGetStringA(m);
    std::string value;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        value = g_texts[key ? key : ""];
    }
    midl_user_free(key);
    W32RpcPutStringA(m, value.c_str());
}
const W32_RPC_SERVER_ROUTINE kQueryRoutines[] = {QueryCount, QueryText};
const W32_RPC_INTERFACE kQueryInterface = {
    {0x6e1f2a3b, 0x1c2d, 0x4e5f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}}, 1, 0, 2, kQueryRoutines};
const W32_RPC_INTERFACE kQueryClient = {kQueryInterface.InterfaceId, 1, 0, 2, nullptr};

std::u16string U(const std::string& s) {
    return TestSupport::Wide(s);
}
WCHAR* W(std::u16string& s) {
    return reinterpret_cast<WCHAR*>(s.data());
}

TEST_CHILD(fake_server) {
    g_mode = args.size() > 1 ? args[1] : "plain";
    std::u16string protseq = U("ncalrpc"), endpoint = U(args.at(0));
    if (RpcServerUseProtseqEpW(W(protseq), 20, W(endpoint), nullptr) != RPC_S_OK) return 1;
    if (RpcServerRegisterIf(PrinterSelectionRpc_v1_0_s_ifspec, nullptr, nullptr) != RPC_S_OK) return 2;
    if (RpcServerRegisterIf(&kQueryInterface, nullptr, nullptr) != RPC_S_OK) return 2;
    return RpcServerListen(1, 20, FALSE) == RPC_S_OK ? 0 : 3;
}

}  // namespace

SessionHandle s_OpenSession(void) {
    Note("open");
    return new Session;
}

long s_CloseSession(SessionHandle* session) {
    Note("close");
    delete static_cast<Session*>(*session);
    *session = nullptr;
    return 0;
}

long s_ShowPrinterDialog(SessionHandle handle, long parent, const char* request, const char* settings) {
    Note("show");
    auto* session = static_cast<Session*>(handle);
    if (!session || !parent) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_texts["request"] = request;
        g_texts["settings"] = settings;
    }
    session->settings = settings;
    if (Mode("refuse") || !session->windows.insert(parent).second) return 0;
    if (Mode("exit")) std::_Exit(0);
    if (Mode("ok") || Mode("cancel") || Mode("noresult")) {
        // The dialog "ends" a moment after the call returned, as the real one does.
        HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(parent));
        WPARAM command = Mode("cancel") ? IDCANCEL : IDOK;
        std::thread([window, command] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            PostMessageW(window, WM_COMMAND, command, 0);
        }).detach();
    }
    return 1;
}

long s_EndPrinterDialog(SessionHandle handle, long parent) {
    Note("end");
    auto* session = static_cast<Session*>(handle);
    if (!session || !parent || !session->windows.erase(parent)) return 0;
    if (!Mode("plain")) session->settings = "{\"chosen\":true}";
    return 1;
}

long s_GetSettings(SessionHandle handle, char** text) {
    Note("get");
    auto* session = static_cast<Session*>(handle);
    if (!session || session->settings.empty() || Mode("noresult")) return 0;
    *text = static_cast<char*>(midl_user_allocate(session->settings.size() + 1));
    std::memcpy(*text, session->settings.c_str(), session->settings.size() + 1);
    return 1;
}

long s_Ping(SessionHandle) {
    return 1;
}

void SessionHandle_rundown(SessionHandle handle) {
    Note("rundowns");
    delete static_cast<Session*>(handle);
}

namespace fake_server {

std::string NewEndpoint() {
    std::string name = TestSupport::UniqueName("psrpc");
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

bool BindWhenListening(const std::string& endpoint, RPC_BINDING_HANDLE* binding) {
    std::u16string protseq = U("ncalrpc"), ep = U(endpoint);
    RPC_WSTR text = nullptr;
    if (RpcStringBindingComposeW(nullptr, W(protseq), nullptr, W(ep), nullptr, &text) != RPC_S_OK) return false;
    RPC_STATUS status = RpcBindingFromStringBindingW(text, binding);
    RpcStringFreeW(&text);
    if (status != RPC_S_OK) return false;
    for (int i = 0; i < 1000; ++i) {
        if (RpcMgmtIsServerListening(*binding) == RPC_S_OK) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {
// One query call on a binding of its own.
template <class Put, class Get>
bool Query(const std::string& endpoint, UINT procedure, Put put, Get get) {
    RPC_BINDING_HANDLE binding = nullptr;
    if (!BindWhenListening(endpoint, &binding)) return false;
    bool ok = true;
    W32_RPC_MESSAGE* m = nullptr;
    RpcTryExcept {
        m = W32RpcNewCall(&kQueryClient, procedure);
        put(m);
        W32RpcInvoke(binding, m);
        get(m);
    }
    RpcExcept(1) {
        ok = false;
    }
    RpcEndExcept
    if (m) W32RpcFreeMessage(m);
    RpcBindingFree(&binding);
    return ok;
}
}  // namespace

long Count(const std::string& endpoint, const char* key) {
    long value = -1;
    Query(endpoint, 0, [&](W32_RPC_MESSAGE* m) { W32RpcPutStringA(m, key); },
          [&](W32_RPC_MESSAGE* m) { value = W32RpcGetLong(m); });
    return value;
}

std::string Text(const std::string& endpoint, const char* key) {
    std::string value = "?";
    Query(endpoint, 1, [&](W32_RPC_MESSAGE* m) { W32RpcPutStringA(m, key); },
          [&](W32_RPC_MESSAGE* m) {
              char* t = W32RpcGetStringA(m);
              value = t ? t : "";
              midl_user_free(t);
          });
    return value;
}

}  // namespace fake_server
