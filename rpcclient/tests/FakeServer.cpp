// The fake PrinterSelectionRpc server's procedures (see FakeServer.h).
#include "FakeServer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "rpcclient/PrinterSelectionRpc.h"
#include "winuser.h"

namespace {

// The state behind one context handle, made by OpenSession and deleted by CloseSession or the
// rundown. The set holds the parent windows whose dialog is shown: ShowPrinterDialog inserts,
// EndPrinterDialog erases.
struct Session {
    std::string settings;
    std::set<long> windows;
};

// Guards the counts and texts, which RPC calls may touch at once. The mode needs no lock: Serve
// sets it before listening and nothing writes it later.
std::mutex g_mutex;
std::string g_mode = "plain";
std::map<std::string, long> g_counts;
std::map<std::string, std::string> g_texts;

// Adds to the total as well as to the key, so one OpenSession makes both "calls" and "open" 1.
// Ping and the query procedures don't come here, so a test can read counts without changing them.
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
        // Looking up an unknown key inserts it with 0, so even this read changes the map and needs
        // the lock.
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
// The position is the procedure number that the query client passes: 0 reaches QueryCount, 1
// QueryText.
const W32_RPC_SERVER_ROUTINE kQueryRoutines[] = {QueryCount, QueryText};
const W32_RPC_INTERFACE kQueryInterface = {
    {0x6e1f2a3b, 0x1c2d, 0x4e5f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}}, 1, 0, 2, kQueryRoutines};
const W32_RPC_INTERFACE kQueryClient = {kQueryInterface.InterfaceId, 1, 0, 2, nullptr};

// Endpoint names are ASCII.
std::u16string Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

namespace fake_server {

const W32_RPC_INTERFACE* QueryInterface() {
    return &kQueryClient;
}

int Serve(const std::string& endpoint, const std::string& mode) {
    g_mode = mode;
    std::u16string protseq = u"ncalrpc", name = Ascii(endpoint);
    RPC_STATUS status = RpcServerUseProtseqEpW(reinterpret_cast<WCHAR*>(protseq.data()), 20,
                                               reinterpret_cast<WCHAR*>(name.data()), nullptr);
    // Tested before the general failure, so that a second server for the endpoint ends with 64 and
    // not with 1.
    if (status == RPC_S_DUPLICATE_ENDPOINT) return kAlreadyServed;
    if (status != RPC_S_OK) return 1;
    if (RpcServerRegisterIf(PrinterSelectionRpc_v1_0_s_ifspec, nullptr, nullptr) != RPC_S_OK) return 2;
    if (RpcServerRegisterIf(&kQueryInterface, nullptr, nullptr) != RPC_S_OK) return 2;
    // FALSE makes the call block until listening stops, which keeps the process serving.
    return RpcServerListen(1, 20, FALSE) == RPC_S_OK ? 0 : 3;
}

}  // namespace fake_server

SessionHandle s_OpenSession(void) {
    Note("open");
    return new Session;
}

// Nulling the handle tells the RPC runtime that the context is gone, so no rundown follows to
// delete the session again.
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
    // Stored before the refusals below, so a repeated window answers 0 and yet replaces the
    // settings.
    session->settings = settings;
    // In "refuse" the window is never inserted; otherwise a window already in the set is refused
    // until EndPrinterDialog erases it.
    if (Mode("refuse") || !session->windows.insert(parent).second) return 0;
    if (Mode("exit")) {
        // Gone a moment after its dialog "appeared", without a word to the client.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Ends the process without returning to main, so fake_qmxprint writes no ".end" note
            // in this mode.
            std::_Exit(0);
        }).detach();
    }
    if (Mode("ok") || Mode("cancel") || Mode("noresult") || Mode("other")) {
        // The dialog "ends" a moment after the call returned, as the real one does.
        HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(parent));
        WPARAM command = Mode("cancel") ? IDCANCEL : IDOK;
        bool other = Mode("other");
        std::thread([window, command, other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (other) {
                PostMessageW(window, WM_COMMAND, 3, 0);
                // The wParam is 0x10001, not 1: a host that compares the whole value ignores it,
                // one that looks at the low word alone would end its dialog early.
                PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            PostMessageW(window, WM_COMMAND, command, 0);
        }).detach();
    }
    return 1;
}

long s_EndPrinterDialog(SessionHandle handle, long parent) {
    Note("end");
    auto* session = static_cast<Session*>(handle);
    // The erase answers 0 for a window that was not shown, so ending the same one twice succeeds
    // once.
    if (!session || !parent || !session->windows.erase(parent)) return 0;
    if (!Mode("plain") && !Mode("hold")) session->settings = "{\"chosen\":true}";
    return 1;
}

long s_GetSettings(SessionHandle handle, char** text) {
    Note("get");
    auto* session = static_cast<Session*>(handle);
    if (!session || session->settings.empty() || Mode("noresult")) return 0;
    *text = static_cast<char*>(midl_user_allocate(session->settings.size() + 1));
    // Copies the terminator too: "{}" takes 3 bytes.
    std::memcpy(*text, session->settings.c_str(), session->settings.size() + 1);
    return 1;
}

long s_Ping(SessionHandle) {
    return 1;
}

// Called by the runtime when a client goes away with its session open; it counts in "calls" too.
void SessionHandle_rundown(SessionHandle handle) {
    Note("rundowns");
    delete static_cast<Session*>(handle);
}

