// The tests' side of the fake server (see FakeServer.h).
#include "FakeServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/Child.h"

namespace {

std::u16string U(const std::string& s) {
    return TestSupport::Wide(s);
}
// The pointer is into the string itself, which must outlive the call it is passed to; the
// non-const reference keeps temporaries out.
WCHAR* W(std::u16string& s) {
    return reinterpret_cast<WCHAR*>(s.data());
}

}  // namespace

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
    // This only parses the text and contacts no server, hence the polling below: 1000 tries with
    // 10 ms pauses, about 10 s.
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
    // Declared outside the guarded block so that it can be freed after a raised call too; it stays
    // null if making the message raised.
    W32_RPC_MESSAGE* m = nullptr;
    RpcTryExcept {
        m = W32RpcNewCall(QueryInterface(), procedure);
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

// A server that answers gives 0 for a key it never counted, so -1 means no answer. Without a
// server it comes only after the bind wait of about 10 s.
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

pid_t ServerPid(const std::string& endpoint) {
    const char* root = std::getenv("W32_ROOT");
    std::string path = std::string(root ? root : "") + "/users/" + std::to_string(::geteuid()) + "/rpc/" + endpoint;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= leaves room for the terminator, which the zeroed address supplies.
    if (fd < 0 || path.size() >= sizeof addr.sun_path) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        // The kernel names the process that listens on the socket, so no RPC call is needed.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    ::close(fd);
    return pid;
}

bool EndServer(const std::string& endpoint) {
    pid_t pid = ServerPid(endpoint);
    // A pid of 0 must not reach kill, where it would mean the caller's whole process group.
    if (pid <= 0) return false;
    ::kill(pid, SIGKILL);
    // Signal 0 only probes. The wait lasts at most about 5 s (500 x 10 ms); a killed child that is
    // not yet reaped still counts as existing.
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace fake_server
