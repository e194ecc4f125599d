// Local RPC between two processes of this program: a small test interface served by a child.
#include "rpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestText.h"
#include "tests/support/Child.h"
#include "tests/support/TimeScale.h"
#include "tests/support/MachineRoot.h"

using namespace std::string_literals;

namespace {

std::atomic<int> g_rundowns{0};
std::atomic<int> g_sleeping{0};
std::atomic<int> g_peak{0};

void Rundown(void* state) {
    delete static_cast<LONG*>(state);
    ++g_rundowns;
}

// 0 Echo(long, string) -> long + 1, string; 1 Open() -> handle; 2 Add(handle, long) -> total;
// 3 Close(handle) -> null handle; 4 Sleep(ms); 5 Rundowns() -> count; 6 Peak() -> the most
// Sleep calls that ran at once; 7 StopSoon(): listening stops a moment after the call.
void Echo(W32_RPC_MESSAGE* m) {
    LONG n = W32RpcGetLong(m);
    WCHAR* s = W32RpcGetString(m);
    W32RpcPutLong(m, n + 1);
    W32RpcPutString(m, s);
    midl_user_free(s);
}
void Open(W32_RPC_MESSAGE* m) {
    W32RpcPutServerContext(m, new LONG(0), Rundown);
}
void Add(W32_RPC_MESSAGE* m) {
    auto* total = static_cast<LONG*>(W32RpcGetServerContext(m));
    LONG n = W32RpcGetLong(m);
    if (!total) RpcRaiseException(RPC_S_INVALID_ARG);
    *total += n;
    W32RpcPutLong(m, *total);
}
void Close(W32_RPC_MESSAGE* m) {
    delete static_cast<LONG*>(W32RpcGetServerContext(m));
    W32RpcPutServerContext(m, nullptr, nullptr);
}
void Sleep(W32_RPC_MESSAGE* m) {
    int now = ++g_sleeping;
    for (int peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(W32RpcGetLong(m)));
    --g_sleeping;
}
void Rundowns(W32_RPC_MESSAGE* m) {
    W32RpcPutLong(m, g_rundowns.load());
}
void Peak(W32_RPC_MESSAGE* m) {
    W32RpcPutLong(m, g_peak.load());
}
void StopSoon(W32_RPC_MESSAGE*) {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RpcMgmtStopServerListening(nullptr);
    }).detach();
}

const W32_RPC_SERVER_ROUTINE kRoutines[] = {Echo, Open, Add, Close, Sleep, Rundowns, Peak, StopSoon};
const W32_RPC_INTERFACE kTestInterface = {
    {0x5b0c1d2e, 0x4f3a, 0x4c55, {0x9a, 0x10, 0x7e, 0x21, 0x33, 0x44, 0x55, 0x66}}, 1, 0, 8, kRoutines};
const W32_RPC_INTERFACE kClientInterface = {kTestInterface.InterfaceId, 1, 0, 8, nullptr};

std::u16string U(const char* s) {
    return TestSupport::Wide(s);
}
WCHAR* W(std::u16string& s) {
    return reinterpret_cast<WCHAR*>(s.data());
}

// The server: serves the endpoint until it is killed; a third argument is its frame time limit.
TEST_CHILD(rpc_server) {
    if (args.size() > 2) ::setenv("W32_RPC_FRAME_TIME_LIMIT_MS", args[2].c_str(), 1);
    std::u16string protseq = U("ncalrpc"), endpoint = TestSupport::Wide(args.at(0));
    if (RpcServerUseProtseqEpW(W(protseq), 20, W(endpoint), nullptr) != RPC_S_OK) return 1;
    if (RpcServerRegisterIf(&kTestInterface, nullptr, nullptr) != RPC_S_OK) return 2;
    UINT maxCalls = args.size() > 1 ? UINT(std::stoul(args[1])) : 20;
    return RpcServerListen(1, maxCalls, FALSE) == RPC_S_OK ? 0 : 3;
}

// Runs the call and gives its status.
template <class F>
RPC_STATUS Guarded(F f) {
    RPC_STATUS status = RPC_S_OK;
    RpcTryExcept {
        f();
    }
    RpcExcept(1) {
        status = RpcExceptionCode();
    }
    RpcEndExcept
    return status;
}

class RpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint_ = TestSupport::UniqueName("rpct");
        for (char& c : endpoint_) if (c == '.') c = '_';
        StartServer("20");
    }
    void TearDown() override {
        if (binding_) RpcBindingFree(&binding_);
        if (server_.hProcess) {
            TerminateProcess(server_.hProcess, 9);
            TestSupport::EndChild(server_);
        }
    }

    void StartServer(const std::string& maxCalls, const std::string& frameTimeLimitMs = "") {
        std::vector<std::string> args = {endpoint_, maxCalls};
        if (!frameTimeLimitMs.empty()) args.push_back(frameTimeLimitMs);
        ASSERT_TRUE(TestSupport::StartChild("rpc_server", args, &server_));
        binding_ = Bind();
        for (int i = 0; i < TestSupport::Scaled(500) && RpcMgmtIsServerListening(binding_) != RPC_S_OK; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(RpcMgmtIsServerListening(binding_), RPC_S_OK);
    }

    RPC_BINDING_HANDLE Bind() {
        std::u16string protseq = U("ncalrpc"), ep = TestSupport::Wide(endpoint_);
        RPC_WSTR text = nullptr;
        EXPECT_EQ(RpcStringBindingComposeW(nullptr, W(protseq), nullptr, W(ep), nullptr, &text), RPC_S_OK);
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcBindingFromStringBindingW(text, &b), RPC_S_OK);
        RpcStringFreeW(&text);
        return b;
    }

    std::string Folder() const { return w32test::MachineRoot() + "/users/" + std::to_string(::geteuid()) + "/rpc"; }

    // A raw connection to the endpoint, for frames the stubs never send.
    int Raw() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = Folder() + "/" + endpoint_;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void RestartServer(const std::string& maxCalls, const std::string& frameTimeLimitMs = "") {
        TerminateProcess(server_.hProcess, 9);
        TestSupport::EndChild(server_);
        RpcBindingFree(&binding_);
        StartServer(maxCalls, frameTimeLimitMs);
    }

    LONG Call(RPC_BINDING_HANDLE b, UINT proc, LONG arg) {
        W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, proc);
        W32RpcPutLong(m, arg);
        if (proc == 0) W32RpcPutString(m, nullptr);
        LONG result = 0;
        RpcTryExcept {
            W32RpcInvoke(b, m);
            if (proc != 4 && proc != 7) result = W32RpcGetLong(m);
        }
        RpcExcept(1) {
            W32RpcFreeMessage(m);
            throw;
        }
        RpcEndExcept
        W32RpcFreeMessage(m);
        return result;
    }

    std::string endpoint_;
    PROCESS_INFORMATION server_{};
    RPC_BINDING_HANDLE binding_ = nullptr;
};

TEST_F(RpcTest, NumbersAndStringsRoundTrip) {
    struct Case {
        LONG n;
        const char16_t* s;
    } cases[] = {{0, u""}, {-2, nullptr}, {0x7ffffffe, u"Dr\u00fcckerwahl \u2014 \U0001F5A8"}, {41, u"a"}};
    for (const Case& c : cases) {
        W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 0);
        W32RpcPutLong(m, c.n);
        W32RpcPutString(m, reinterpret_cast<const WCHAR*>(c.s));
        LONG n = 0;
        WCHAR* s = nullptr;
        ASSERT_EQ(Guarded([&] {
                      W32RpcInvoke(binding_, m);
                      n = W32RpcGetLong(m);
                      s = W32RpcGetString(m);
                  }),
                  RPC_S_OK);
        W32RpcFreeMessage(m);
        EXPECT_EQ(n, c.n + 1);
        if (!c.s) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(s)), std::u16string(c.s));
        }
        midl_user_free(s);
    }
}

TEST_F(RpcTest, ContextHandleLivesAcrossCallsAndRunsDownWithItsConnection) {
    RPC_BINDING_HANDLE other = Bind();
    void* ctx = nullptr;
    ASSERT_EQ(Guarded([&] {
                  W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 1);
                  W32RpcInvoke(other, m);
                  W32RpcGetClientContext(m, other, &ctx);
                  W32RpcFreeMessage(m);
              }),
              RPC_S_OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(W32RpcContextBinding(ctx), other);
    LONG total = 0;
    for (LONG n : {5, 7, -2}) {
        W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 2);
        W32RpcPutClientContext(m, ctx);
        W32RpcPutLong(m, n);
        ASSERT_EQ(Guarded([&] {
                      W32RpcInvoke(other, m);
                      total = W32RpcGetLong(m);
                  }),
                  RPC_S_OK);
        W32RpcFreeMessage(m);
    }
    EXPECT_EQ(total, 10);
    // Another connection does not know the handle: a fault, and the procedure did not run.
    W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 2);
    W32RpcPutClientContext(m, ctx);
    W32RpcPutLong(m, 1);
    EXPECT_EQ(Guarded([&] { W32RpcInvoke(binding_, m); }), RPC_X_SS_CONTEXT_MISMATCH);
    W32RpcFreeMessage(m);

    EXPECT_EQ(Call(binding_, 5, 0), 0);
    // The client goes away with the handle open: the server runs it down.
    RpcBindingFree(&other);
    LONG rundowns = 0;
    for (int i = 0; i < TestSupport::Scaled(500) && (rundowns = Call(binding_, 5, 0)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rundowns, 1);
    EXPECT_EQ(RpcSsDestroyClientContext(&ctx), RPC_S_OK);  // the client's side of the handle is its own
}

TEST_F(RpcTest, FaultsOfUnknownInterfaceAndProcedure) {
    W32_RPC_INTERFACE otherVersion = kClientInterface;
    otherVersion.MajorVersion = 2;
    W32_RPC_INTERFACE otherId = kClientInterface;
    otherId.InterfaceId.Data1 ^= 1;
    struct Case {
        const W32_RPC_INTERFACE* iface;
        UINT proc;
        RPC_STATUS status;
    } cases[] = {{&otherVersion, 0, RPC_S_UNKNOWN_IF}, {&otherId, 0, RPC_S_UNKNOWN_IF},
                 {&kClientInterface, 8, RPC_S_PROCNUM_OUT_OF_RANGE}, {&kClientInterface, 0xffffffff, RPC_S_PROCNUM_OUT_OF_RANGE}};
    for (const Case& c : cases) {
        W32_RPC_MESSAGE* m = W32RpcNewCall(c.iface, c.proc);
        EXPECT_EQ(Guarded([&] { W32RpcInvoke(binding_, m); }), c.status) << c.proc;
        W32RpcFreeMessage(m);
    }
    // The connection serves on after a fault.
    EXPECT_EQ(Call(binding_, 0, 1), 2);
}

// Appends a little-endian number.
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

TEST_F(RpcTest, MalformedFrameEndsOnlyItsConnection) {
    auto header = [](uint32_t proc, const W32_RPC_INTERFACE& iface) {
        std::string h;
        Put32(h, 1);
        Put32(h, iface.InterfaceId.Data1);
        h += char(iface.InterfaceId.Data2), h += char(iface.InterfaceId.Data2 >> 8);
        h += char(iface.InterfaceId.Data3), h += char(iface.InterfaceId.Data3 >> 8);
        h.append(reinterpret_cast<const char*>(iface.InterfaceId.Data4), 8);
        h += char(1), h += char(0), h += char(0), h += char(0);
        Put32(h, proc);
        return h;
    };
    auto framed = [](const std::string& body) {
        std::string f;
        Put32(f, uint32_t(body.size()));
        return f + body;
    };
    std::string noZero = header(0, kTestInterface);
    Put32(noZero, 7);
    Put32(noZero, 2);
    noZero += "a\0b\0"s;
    std::string forged = header(2, kTestInterface);
    Put32(forged, 99), Put32(forged, 0), Put32(forged, 1);
    std::string lengthPast;
    Put32(lengthPast, W32_RPC_MAX_FRAME + 1);
    lengthPast += header(0, kTestInterface);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut header", framed(header(0, kTestInterface).substr(0, 10))},
        {"length past the limit", lengthPast},
        {"string without its zero", framed(noZero)},
        {"unknown kind", framed(std::string("\x09\0\0\0", 4))},
        {"forged context", framed(forged)},
        {"argument cut", framed(header(0, kTestInterface) + "\x01\x02")},
    };
    for (const Case& c : cases) {
        int fd = Raw();
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size())) << c.what;
        // Whatever answer comes (a fault at most), the connection then ends.
        char buf[256];
        ssize_t n;
        size_t total = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) total += size_t(n);
        EXPECT_LE(n, 0) << c.what;
        EXPECT_LE(total, 8u) << c.what;
        ::close(fd);
        EXPECT_EQ(Call(binding_, 0, 3), 4) << c.what;
    }
}

// The status of a listening test sent on a raw connection; 0xffffffff when no answer came.
uint32_t RawPing(int fd) {
    std::string ping;
    Put32(ping, 4);
    Put32(ping, 2);
    unsigned char answer[8];
    if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != ssize_t(ping.size())) return 0xffffffff;
    size_t got = 0;
    for (ssize_t n; got < sizeof answer && (n = ::recv(fd, answer + got, sizeof answer - got, 0)) > 0;)
        got += size_t(n);
    if (got != sizeof answer) return 0xffffffff;
    return uint32_t(answer[4]) | uint32_t(answer[5]) << 8 | uint32_t(answer[6]) << 16 | uint32_t(answer[7]) << 24;
}

TEST_F(RpcTest, AFrameBegunMustArriveWholeWithinTheTimeLimit) {
    RestartServer("20", "300");
    // A connection that waits between calls, longer than the limit in all, is not dropped.
    EXPECT_EQ(Call(binding_, 0, 1), 2);
    // A call frame of 4000 bytes (what they hold does not matter: they never come whole).
    std::string whole;
    Put32(whole, 4000);
    Put32(whole, 1);
    whole.resize(4 + 4000, '\0');
    struct Case {
        const char* what;
        std::string sent;  // then the client says nothing more
        bool trickle;      // the rest follows a byte at a time, too slowly to be whole in time
    } cases[] = {
        {"half the length", whole.substr(0, 2), false},
        {"the length and half the body", whole.substr(0, 2000), false},
        {"a frame trickled", whole.substr(0, 1), true},
    };
    for (const Case& c : cases) {
        int fd = Raw();
        ASSERT_GE(fd, 0) << c.what;
        // A bound for the test alone, far beyond the server's limit.
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size())) << c.what;
        const auto start = std::chrono::steady_clock::now();
        size_t sent = c.sent.size();
        if (c.trickle) {
            while (sent < whole.size() && ::send(fd, whole.data() + sent, 1, MSG_NOSIGNAL) == 1) {
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_LT(sent, whole.size()) << c.what;
        }
        // The server ends the connection without an answer (reset when it left a byte unread).
        char answer[16];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << c.what << ": " << n << " " << std::strerror(errno);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
        ::close(fd);
    }
    // The waiting connection still serves, and so do new ones.
    EXPECT_EQ(Call(binding_, 0, 2), 3);
    RPC_BINDING_HANDLE fresh = Bind();
    EXPECT_EQ(Call(fresh, 0, 3), 4);
    RpcBindingFree(&fresh);
}

TEST_F(RpcTest, ConnectionsPastTheBoundAreTooBusyUntilOneEnds) {
    // Connections served: each answered a listening test. One that has just ended may still be
    // counted for a moment, and then a new one is refused; it is tried again.
    std::vector<int> held;
    for (int refused = 0; held.size() < W32_RPC_MAX_CONNECTIONS && refused < 500;) {
        int fd = Raw();
        ASSERT_GE(fd, 0);
        const uint32_t status = RawPing(fd);
        if (status == RPC_S_OK) {
            held.push_back(fd);
            continue;
        }
        ::close(fd);
        ASSERT_EQ(status, uint32_t(RPC_S_SERVER_TOO_BUSY));
        ++refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(held.size(), size_t(W32_RPC_MAX_CONNECTIONS));
    // The next caller is refused at once, and so is a raw connection, before it has said anything.
    EXPECT_EQ(Guarded([&] { Call(binding_, 0, 0); }), RPC_S_SERVER_TOO_BUSY);
    int extra = Raw();
    ASSERT_GE(extra, 0);
    unsigned char refusal[16];
    EXPECT_EQ(::recv(extra, refusal, sizeof refusal, 0), 8);
    EXPECT_EQ(refusal[4] | refusal[5] << 8, RPC_S_SERVER_TOO_BUSY);
    ::close(extra);
    // Once connections end, callers are served again.
    for (int fd : held) ::close(fd);
    RPC_STATUS status = RPC_S_SERVER_TOO_BUSY;
    LONG result = 0;
    for (int i = 0; i < 500 && status == RPC_S_SERVER_TOO_BUSY; ++i) {
        status = Guarded([&] { result = Call(binding_, 0, 5); });
        if (status == RPC_S_SERVER_TOO_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, RPC_S_OK);
    EXPECT_EQ(result, 6);
}

TEST_F(RpcTest, ConcurrentCallsAreBoundedByTheListenMaximum) {
    RestartServer("2");
    // Two sleeping calls hold both places; a third waits for one of them.
    std::vector<RPC_BINDING_HANDLE> bindings = {Bind(), Bind(), Bind()};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 2; ++i) sleepers.emplace_back([&, i] { Call(bindings[i], 4, 1500); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Call(bindings[2], 0, 0), 1);
    // It could only run once a sleeper had left its place.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    for (auto& t : sleepers) t.join();
    for (auto& b : bindings) RpcBindingFree(&b);
}

TEST_F(RpcTest, KilledServerFailsTheCallInProgress) {
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TerminateProcess(server_.hProcess, 9);
    });
    RPC_STATUS status = Guarded([&] { Call(binding_, 4, 60000); });
    killer.join();
    EXPECT_EQ(status, RPC_S_CALL_FAILED);
    // A dying process closes its descriptors one by one: its endpoint may still take a
    // connection after the call's has gone. Once it has ended, nothing serves.
    EXPECT_EQ(WaitForSingleObject(server_.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Guarded([&] { Call(binding_, 0, 0); }), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(RpcMgmtIsServerListening(binding_), RPC_S_NOT_LISTENING);
}

TEST_F(RpcTest, ClientRefusesAFolderOpenToOthers) {
    ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
    RPC_BINDING_HANDLE fresh = Bind();
    EXPECT_EQ(RpcMgmtIsServerListening(fresh), RPC_S_ACCESS_DENIED);
    EXPECT_EQ(Guarded([&] { Call(fresh, 0, 0); }), RPC_S_ACCESS_DENIED);
    RpcBindingFree(&fresh);
    ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
    EXPECT_EQ(Call(binding_, 0, 0), 1);
}

TEST_F(RpcTest, AnotherUsersClientIsRefusedOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    // The folder is opened for the child: it reaches the socket through the descriptor.
    int folder = ::open(Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((Folder() + "/" + endpoint_).c_str(), 0777), 0);
    const int keep = ::fcntl(folder, F_DUPFD, 100);
    const std::string childPath = "/proc/self/fd/" + std::to_string(keep) + "/" + endpoint_;
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, childPath.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        // Refused before anything is read: one status, then the end.
        unsigned char answer[64];
        ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        ssize_t end = n > 0 ? ::recv(fd, answer + n, sizeof answer - size_t(n), 0) : -1;
        ::_exit(n == 8 && answer[4] == 5 && end == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(keep);
    ::close(folder);
    ::chmod(Folder().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Call(binding_, 0, 0), 1);
}

TEST_F(RpcTest, TwentyOfTwentyOneCallsRunAndOneWaits) {
    // The server listens with at most 20 calls (SetUp). 21 sleeping calls on their own
    // connections: 20 run together, the last starts only when one of them has ended.
    constexpr int kCalls = 21;
    constexpr LONG kSleepMs = 1000;
    std::vector<RPC_BINDING_HANDLE> bindings;
    for (int i = 0; i < kCalls; ++i) bindings.push_back(Bind());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    std::vector<std::chrono::steady_clock::duration> took(kCalls);
    for (int i = 0; i < kCalls; ++i)
        callers.emplace_back([&, i] {
            EXPECT_EQ(Guarded([&] { Call(bindings[i], 4, kSleepMs); }), RPC_S_OK);
            took[i] = std::chrono::steady_clock::now() - start;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(Call(binding_, 6, 0), 20);
    int late = 0;
    for (auto d : took) late += d >= std::chrono::milliseconds(2 * kSleepMs);
    EXPECT_EQ(late, 1);
    for (auto& b : bindings) RpcBindingFree(&b);
}

// A client that opens a context handle and waits to be killed.
TEST_CHILD(rpc_context_holder) {
    std::u16string protseq = U("ncalrpc"), ep = TestSupport::Wide(args.at(0));
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE b = nullptr;
    if (RpcStringBindingComposeW(nullptr, W(protseq), nullptr, W(ep), nullptr, &text) != RPC_S_OK) return 1;
    if (RpcBindingFromStringBindingW(text, &b) != RPC_S_OK) return 1;
    RpcStringFreeW(&text);
    void* ctx = nullptr;
    W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 1);
    if (Guarded([&] {
            W32RpcInvoke(b, m);
            W32RpcGetClientContext(m, b, &ctx);
        }) != RPC_S_OK || !ctx)
        return 2;
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(U(args.at(1).c_str()).c_str()));
    if (!opened || !SetEvent(opened)) return 3;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(RpcTest, ContextOfAKilledClientIsRunDown) {
    const std::string eventName = TestSupport::UniqueName("rpcholder");
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(U(eventName.c_str()).c_str()));
    ASSERT_NE(opened, nullptr);
    PROCESS_INFORMATION holder{};
    ASSERT_TRUE(TestSupport::StartChild("rpc_context_holder", {endpoint_, eventName}, &holder));
    EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
    CloseHandle(opened);
    EXPECT_EQ(Call(binding_, 5, 0), 0);
    TerminateProcess(holder.hProcess, 9);
    TestSupport::EndChild(holder);
    LONG rundowns = 0;
    for (int i = 0; i < TestSupport::Scaled(500) && (rundowns = Call(binding_, 5, 0)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rundowns, 1);
}

TEST_F(RpcTest, BlockingListenReturnsOnceListeningIsStopped) {
    // The server child listens with DontWait false; StopSoon stops it from another thread.
    EXPECT_EQ(Guarded([&] { Call(binding_, 7, 0); }), RPC_S_OK);
    EXPECT_EQ(WaitForSingleObject(server_.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(server_.hProcess, &code);
    EXPECT_EQ(code, 0u);  // RpcServerListen returned RPC_S_OK
    TestSupport::EndChild(server_);
    server_ = {};
    // The endpoint is gone with it.
    struct stat st;
    EXPECT_NE(::stat((Folder() + "/" + endpoint_).c_str(), &st), 0);
    RPC_BINDING_HANDLE fresh = Bind();
    EXPECT_EQ(RpcMgmtIsServerListening(fresh), RPC_S_NOT_LISTENING);
    EXPECT_EQ(Guarded([&] { Call(fresh, 0, 0); }), RPC_S_SERVER_UNAVAILABLE);
    RpcBindingFree(&fresh);
}

TEST_F(RpcTest, CallInProgressWhenListeningStopsIsAnswered) {
    // A long call runs on a connection of its own; listening stops while it sleeps.
    RPC_BINDING_HANDLE sleeper = Bind();
    RPC_STATUS sleepStatus = RPC_S_CALL_FAILED;
    std::thread call([&] { sleepStatus = Guarded([&] { Call(sleeper, 4, 1500); }); });
    for (int i = 0; i < 500 && Call(binding_, 6, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Guarded([&] { Call(binding_, 7, 0); }), RPC_S_OK);
    call.join();
    EXPECT_EQ(sleepStatus, RPC_S_OK);
    // Listening ended once the call had its answer.
    EXPECT_EQ(WaitForSingleObject(server_.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(server_.hProcess, &code);
    EXPECT_EQ(code, 0u);
    TestSupport::EndChild(server_);
    server_ = {};
    RpcBindingFree(&sleeper);
}

// Serves and calls in one process under a machine root whose endpoint paths do not fit a
// socket address.
TEST_CHILD(rpc_long_root) {
    const std::string root = args.at(0);
    ::setenv("W32_ROOT", root.c_str(), 1);
    std::u16string protseq = U("ncalrpc"), ep = U("{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}");
    if (RpcServerUseProtseqEpW(W(protseq), 20, W(ep), nullptr) != RPC_S_OK) return 1;
    if (RpcServerRegisterIf(&kTestInterface, nullptr, nullptr) != RPC_S_OK) return 2;
    if (RpcServerListen(1, 20, TRUE) != RPC_S_OK) return 3;
    const std::string socketPath = root + "/users/" + std::to_string(::geteuid()) + "/rpc/" +
                                   "{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}";
    struct stat st;
    if (socketPath.size() < sizeof(sockaddr_un::sun_path) || ::stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return 4;
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE b = nullptr;
    if (RpcStringBindingComposeW(nullptr, W(protseq), nullptr, W(ep), nullptr, &text) != RPC_S_OK) return 5;
    if (RpcBindingFromStringBindingW(text, &b) != RPC_S_OK) return 5;
    RpcStringFreeW(&text);
    if (RpcMgmtIsServerListening(b) != RPC_S_OK) return 6;
    LONG n = 0;
    W32_RPC_MESSAGE* m = W32RpcNewCall(&kClientInterface, 0);
    W32RpcPutLong(m, 41);
    W32RpcPutString(m, nullptr);
    if (Guarded([&] {
            W32RpcInvoke(b, m);
            n = W32RpcGetLong(m);
        }) != RPC_S_OK)
        return 7;
    W32RpcFreeMessage(m);
    RpcBindingFree(&b);
    if (n != 42) return 8;
    return RpcMgmtStopServerListening(nullptr) == RPC_S_OK ? 0 : 9;
}

TEST(RpcLongRoot, EndpointBeyondTheSocketAddressLengthIsServed) {
    std::string root = TestSupport::ScratchFolder() + "/" + std::string(60, 'r') + "/" + std::string(60, 'o');
    ASSERT_GT(root.size(), sizeof(sockaddr_un::sun_path));
    TestSupport::Child child("rpc_long_root", {root});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
}

}  // namespace
