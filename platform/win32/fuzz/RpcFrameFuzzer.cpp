// libFuzzer entry of the local RPC run-time's frame reading, on both ends of a connection. The
// first byte chooses the end:
//   even: the bytes are what a client writes to a listening server, frames or not; the server
//         must answer what it can and end the connection, never crash, leak or hang;
//   odd:  the bytes are what a server answers to a call; the client must give back the results
//         it can read or fail the call with a status.
// The server serves a small interface whose procedures read every kind of argument (numbers,
// strings, context handles) and write them back, so that the arguments' reading is reached too.
#include "rpc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kServerEndpoint[] = "fuzz-rpc-server";
const char kAnswerEndpoint[] = "fuzz-rpc-answer";

void Rundown(void* state) {
    delete static_cast<LONG*>(state);
}

// 0 Echo(long, hyper, string, narrow string) -> the same; 1 Open() -> handle; 2 Add(handle, long)
// -> total, handle; 3 Close(handle) -> null handle; 4 Fail() raises a fault.
void Echo(W32_RPC_MESSAGE* m) {
    const LONG n = W32RpcGetLong(m);
    const ULONGLONG h = W32RpcGetHyper(m);
    WCHAR* s = W32RpcGetString(m);
    char* a = nullptr;
    try {
        a = W32RpcGetStringA(m);
    } catch (...) {
        midl_user_free(s);
        throw;
    }
    W32RpcPutLong(m, n);
    W32RpcPutHyper(m, h);
    W32RpcPutString(m, s);
    W32RpcPutStringA(m, a);
    midl_user_free(s);
    midl_user_free(a);
}
void Open(W32_RPC_MESSAGE* m) {
    W32RpcPutServerContext(m, new LONG(0), Rundown);
}
void Add(W32_RPC_MESSAGE* m) {
    auto* total = static_cast<LONG*>(W32RpcGetServerContext(m));
    const LONG n = W32RpcGetLong(m);
    if (!total) RpcRaiseException(RPC_S_INVALID_ARG);
    *total += n;
    W32RpcPutLong(m, *total);
    W32RpcPutServerContext(m, total, Rundown);
}
void Close(W32_RPC_MESSAGE* m) {
    delete static_cast<LONG*>(W32RpcGetServerContext(m));
    W32RpcPutServerContext(m, nullptr, nullptr);
}
void Fail(W32_RPC_MESSAGE*) {
    RpcRaiseException(RPC_S_ACCESS_DENIED);
}

const W32_RPC_SERVER_ROUTINE kRoutines[] = {Echo, Open, Add, Close, Fail};
const W32_RPC_INTERFACE kInterface = {
    {0x6c1d2e3f, 0x5a4b, 0x4d66, {0xab, 0x21, 0x8f, 0x32, 0x44, 0x55, 0x66, 0x77}}, 1, 2, 5, kRoutines};
const W32_RPC_INTERFACE kClientInterface = {kInterface.InterfaceId, 1, 2, 5, nullptr};

std::string g_folder;  // the user's endpoint folder
int g_answerListener = -1;

std::string RpcFolder() {
    const char* root = std::getenv("W32_ROOT");
    if (!root || !*root) {
        // The run's own machine root, so that no endpoint of a real machine is touched.
        static std::string made;
        char pattern[] = "/tmp/w32-rpc-fuzz.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        made = pattern;
        ::setenv("W32_ROOT", made.c_str(), 1);
        root = made.c_str();
    }
    return std::string(root) + "/users/" + std::to_string(::geteuid()) + "/rpc";
}

sockaddr_un Address(const char* endpoint) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = g_folder + "/" + endpoint;
    if (path.size() >= sizeof addr.sun_path) std::abort();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return addr;
}

// Whole writes and reads that outlast the signals of libFuzzer's timer (EINTR).
void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the other end ended the connection
        done += std::size_t(n);
    }
}

// Reads until the other end closes: false when it kept the connection open past the limit.
bool DrainUntilClosed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
    }
}

std::u16string Wide(const char* text) {
    return std::u16string(text, text + std::strlen(text));
}

// A server's end: writes the bytes to a listening server and reads what comes back until the
// server ends the connection. A server that keeps a connection open past its input is a fault.
void AsClient(const std::uint8_t* data, std::size_t size) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Address(kServerEndpoint);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    if (!DrainUntilClosed(fd)) std::abort();
    ::close(fd);
}

// A client's end: makes a call whose answer is the bytes, then reads every kind of result.
void AsServer(const std::uint8_t* data, std::size_t size) {
    std::thread answer([data, size] {
        int fd;
        do {
            fd = ::accept4(g_answerListener, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) std::abort();
        SendAll(fd, data, size);
        ::shutdown(fd, SHUT_WR);
        DrainUntilClosed(fd);
        ::close(fd);
    });
    std::u16string text = u"ncalrpc:[" + Wide(kAnswerEndpoint) + u"]";
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(text.data()), &binding) != RPC_S_OK) std::abort();
    W32_RPC_MESSAGE* call = W32RpcNewCall(&kClientInterface, 0);
    void* context = nullptr;
    WCHAR* s = nullptr;
    char* a = nullptr;
    try {
        W32RpcPutLong(call, 1);
        W32RpcInvoke(binding, call);
        W32RpcGetLong(call);
        W32RpcGetHyper(call);
        s = W32RpcGetString(call);
        a = W32RpcGetStringA(call);
        W32RpcGetClientContext(call, binding, &context);
        W32RpcGetClientContext(call, binding, &context);
    } catch (const w32::RpcException&) {
    }
    midl_user_free(s);
    midl_user_free(a);
    RpcSsDestroyClientContext(&context);
    W32RpcFreeMessage(call);
    // The binding's connection closes here, which ends the answering side's reading.
    RpcBindingFree(&binding);
    answer.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = RpcFolder();
    std::u16string protseq = u"ncalrpc", endpoint = Wide(kServerEndpoint);
    if (RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(protseq.data()), 4,
                               reinterpret_cast<RPC_WSTR>(endpoint.data()), nullptr) != RPC_S_OK ||
        RpcServerRegisterIf(&kInterface, nullptr, nullptr) != RPC_S_OK ||
        RpcServerListen(1, 4, TRUE) != RPC_S_OK)
        std::abort();
    // The answering side: a socket of this user in the user's own endpoint folder, as the
    // client's checks want it.
    g_answerListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = Address(kAnswerEndpoint);
    ::unlink(addr.sun_path);
    if (g_answerListener < 0 || ::bind(g_answerListener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(g_answerListener, 4) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        AsClient(data + 1, size - 1);
    else
        AsServer(data + 1, size - 1);
    return 0;
}
