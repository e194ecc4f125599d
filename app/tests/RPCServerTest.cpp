// The printer-selection server mode: the server runs in the test process (its message loop on a
// thread of its own, its watchdog on a clock the test moves), its clients in a child of this
// program that talks to it over the interface and watches its own host windows; and two real
// QMXPrint processes for one endpoint.
#include "IPPPrintDlg.h"
#include "IPPUISession.h"
#include "PrintSettings.h"
#include "RPCServer.h"
#include "RPCServerImpl.h"
#include "StoredSettings.h"
#include "rpcclient/PrinterSelectionRpc.h"
#include "tests/support/Child.h"
#include "tests/support/LoggedProcess.h"
#include "tests/support/Spawn.h"
#include "tests/support/TestUser.h"

#include "libloaderapi.h"
#include "rpc.h"
#include "synchapi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::UniqueName;
using TestSupport::Wide;

constexpr int64_t kSecond = 1000 * 1000;

// A clock whose time the test sets: each step of the watchdog waits until the test lets it run
// one idle test at the time it chose.
class SteppedClock : public RPCServerClock {
public:
    int64_t Now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void Sleep(unsigned) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_sleeps;
        m_changed.notify_all();
        const int64_t ticket = m_released + 1;
        m_changed.wait(lock, [&] { return m_free || m_released >= ticket; });
    }
    // Waits until the watchdog sleeps for the n-th time (it has tested n times then); false when
    // it did not within 10 s.
    bool WaitForSleep(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_sleeps >= n; });
    }
    int Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    void Set(int64_t now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
    }
    // Sets the time and lets the sleeping watchdog test once.
    void Step(int64_t now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
        ++m_released;
        m_changed.notify_all();
    }
    // Lets every sleep pass at once and jumps far ahead (the end of a test).
    void Free()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
        m_now += 1000000 * kSecond;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_now = 0;
    int m_sleeps = 0;
    int64_t m_released = 0;
    bool m_free = false;
};

// The server's main thread: makes the RPCServer and releases it, which runs its loop until the
// server has ended itself.
class ServerThread {
public:
    ServerThread(const std::string& endpoint, std::shared_ptr<RPCServerClock> clock)
    {
        std::promise<bool> made;
        std::future<bool> started = made.get_future();
        m_thread = std::thread([this, endpoint, clock, &made] {
            {
                RPCServer server(GetModuleHandleW(nullptr), endpoint, clock);
                made.set_value(server.Started());
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
            m_endedChanged.notify_all();
        });
        m_started = started.get();
    }
    ~ServerThread()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    bool Started() const { return m_started; }
    bool WaitForEnd(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_endedChanged.wait_for(lock, wait, [&] { return m_ended; });
    }
    bool Ended()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
    bool m_started = false;
};

// Host windows on a thread of their own that keeps serving their messages, for dialogs the
// server makes inside them without a child process.
class HostThread {
public:
    explicit HostThread(int count)
    {
        std::promise<void> ready;
        m_thread = std::thread([this, count, &ready] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = u"RPCServerTestHost";
            RegisterClassW(&wc);
            for (int i = 0; i < count; ++i) {
                m_windows.push_back(CreateWindowExW(0, u"RPCServerTestHost", u"Host", WS_POPUP | WS_VISIBLE, 10, 10,
                                                    300, 200, nullptr, nullptr, wc.hInstance, nullptr));
            }
            m_threadId = GetCurrentThreadId();
            ready.set_value();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            for (HWND window : m_windows) DestroyWindow(window);
        });
        ready.get_future().wait();
    }
    ~HostThread()
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND Window(size_t i) const { return m_windows.at(i); }

private:
    std::thread m_thread;
    DWORD m_threadId = 0;
    std::vector<HWND> m_windows;
};

// The first child window of the host (the printer dialog the server put there), or null.
HWND DialogIn(HWND host)
{
    return GetWindow(host, GW_CHILD);
}

// The server's dialog as a person sees it: there and shown.
bool DialogShownIn(HWND host)
{
    HWND dialog = DialogIn(host);
    return dialog && IsWindowVisible(dialog);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds wait = 10s)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int32_t Activity()
{
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    RPCServerImpl* server = RPCServerImpl::Current();
    return server ? server->ActivityCount() : -1;
}

// Keeps the dialogs of the server's printer dialog away from any DNS-SD daemon.
class RPCServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_savedBus = bus ? std::make_unique<std::string>(bus) : nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rpc-server-test", 1);
        m_endpoint = UniqueName("RPCServerTest");
        for (char& c : m_endpoint) {
            if (c == '.') c = '_';
        }
    }
    void TearDown() override
    {
        for (IPPUISession* session : m_sessions) s_CloseSession(reinterpret_cast<SessionHandle*>(&session));
        m_sessions.clear();
        if (m_clock) m_clock->Free();
        if (m_server) {
            EXPECT_TRUE(m_server->WaitForEnd(20s));
        }
        m_server.reset();
        if (m_savedBus) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBus->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    void StartServer()
    {
        m_clock = std::make_shared<SteppedClock>();
        m_server = std::make_unique<ServerThread>(m_endpoint, m_clock);
        ASSERT_TRUE(m_server->Started());
        // The watchdog's first test ran at once.
        ASSERT_TRUE(m_clock->WaitForSleep(1));
    }

public:
    IPPUISession* Open()
    {
        auto* session = static_cast<IPPUISession*>(s_OpenSession());
        m_sessions.push_back(session);
        return session;
    }
    void Close(IPPUISession* session)
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (*it == session) {
                m_sessions.erase(it);
                break;
            }
        }
        SessionHandle handle = session;
        s_CloseSession(&handle);
    }

    std::string m_endpoint;
    std::shared_ptr<SteppedClock> m_clock;
    std::unique_ptr<ServerThread> m_server;
    std::vector<IPPUISession*> m_sessions;
    std::unique_ptr<std::string> m_savedBus;
};

long WindowLong(HWND window)
{
    return static_cast<long>(reinterpret_cast<uintptr_t>(window));
}

// ---- the client child ------------------------------------------------------------------------
//
// rpc_client <endpoint> <step>...: binds to the endpoint and runs the steps in order; ends with 0
// when every step gave what it expects, else with 10 + the step's index after a line on stderr.
//   open:A            OpenSession into the session named A
//   show:A:P:S=R      ShowPrinterDialog(A, host window P, "Job", text S) answers R
//   end:A:P=R         EndPrinterDialog(A, P) answers R
//   get:A=S           GetSettings(A) gives text S ("" : answers 0 without a text)
//   ping:A=R, close:A
//   shown:P, gone:P   waits until host window P holds the server's dialog / no longer does
//   signal:E, wait:E  sets / waits for the named event E (synchronises with the test)
//   exit              ends the process at once, sessions open (their connection goes)
// Host windows: P0 (none), P1, P2. Texts: S0 (empty), S1, S2, D1 (S1 as dialog 106 gives it
// back while its printer is not listed: no printer selected, no duplex offered).
const std::map<std::string, std::string> kTexts = {
    {"S0", ""},
    {"S1", R"({"copies":2,"printer":"Alpha","sides":"two-sided-long-edge","uri":"ipp://alpha.local:631/ipp/print"})"},
    {"S2", R"({"copies":5,"printer":"Beta"})"},
    {"D1", R"({"auth":false,"copies":2,"printer":"","reqcreds":false,"uri":"ipp://alpha.local:631/ipp/print"})"},
};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

template <class F>
bool Guarded(F call)
{
    RpcTryExcept
    {
        call();
        return true;
    }
    RpcExcept(1)
    {
        std::fprintf(stderr, "RPC failed with %ld\n", long(RpcExceptionCode()));
        return false;
    }
    RpcEndExcept
}

bool WaitForNamedEvent(const std::string& name)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    const bool set = event && WaitForSingleObject(event, 30000) == WAIT_OBJECT_0;
    if (event) CloseHandle(event);
    return set;
}

void SetNamedEvent(const std::string& name)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
}

// Waits while serving this thread's messages.
bool PumpUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        W32RunUntilIdle();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_CHILD(rpc_client)
{
    if (args.empty()) return 2;
    std::u16string protocol = u"ncalrpc";
    std::u16string endpoint = Wide(args[0]);
    RPC_WSTR text = nullptr;
    if (RpcStringBindingComposeW(nullptr, protocol.data(), nullptr, endpoint.data(), nullptr, &text) != RPC_S_OK ||
        RpcBindingFromStringBindingW(text, &PrinterSelectionRpcBinding) != RPC_S_OK) {
        return 3;
    }
    RpcStringFreeW(&text);
    if (RpcMgmtIsServerListening(PrinterSelectionRpcBinding) != RPC_S_OK) return 4;

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"RPCClientHost";
    RegisterClassW(&wc);
    std::map<std::string, HWND> hosts = {{"P0", nullptr}};
    for (const char* name : {"P1", "P2"}) {
        hosts[name] = CreateWindowExW(0, u"RPCClientHost", Wide(name).c_str(), WS_POPUP | WS_VISIBLE, 20, 20, 320, 240,
                                      nullptr, nullptr, wc.hInstance, nullptr);
    }
    std::map<std::string, SessionHandle> sessions;

    for (size_t i = 1; i < args.size(); ++i) {
        const std::vector<std::string> call = Split(args[i], '=');
        const std::vector<std::string> parts = Split(call[0], ':');
        const std::string& verb = parts[0];
        const std::string expected = call.size() > 1 ? call[1] : "";
        std::string got = expected;
        bool ok = true;
        if (verb == "open") {
            ok = Guarded([&] { sessions[parts.at(1)] = OpenSession(); }) && sessions[parts.at(1)];
        } else if (verb == "show") {
            long result = -1;
            const std::string& settings = kTexts.at(parts.at(3));
            ok = Guarded([&] {
                result = ShowPrinterDialog(sessions[parts.at(1)], WindowLong(hosts.at(parts.at(2))), "Job",
                                           settings.c_str());
            });
            got = std::to_string(result);
        } else if (verb == "end") {
            long result = -1;
            ok = Guarded([&] { result = EndPrinterDialog(sessions[parts.at(1)], WindowLong(hosts.at(parts.at(2)))); });
            got = std::to_string(result);
        } else if (verb == "ping") {
            long result = -1;
            ok = Guarded([&] { result = Ping(sessions[parts.at(1)]); });
            got = std::to_string(result);
        } else if (verb == "get") {
            char* settings = nullptr;
            long result = -1;
            ok = Guarded([&] { result = GetSettings(sessions[parts.at(1)], &settings); });
            got = settings ? std::string(settings) : std::string();
            ok = ok && (result == 1) == (settings != nullptr);
            free(settings);
            ok = ok && got == kTexts.at(expected.empty() ? "S0" : expected);
        } else if (verb == "close") {
            ok = Guarded([&] { CloseSession(&sessions[parts.at(1)]); }) && !sessions[parts.at(1)];
        } else if (verb == "shown") {
            HWND host = hosts.at(parts.at(1));
            ok = PumpUntil([&] { return DialogShownIn(host); });
        } else if (verb == "gone") {
            HWND host = hosts.at(parts.at(1));
            ok = PumpUntil([&] { return DialogIn(host) == nullptr; });
        } else if (verb == "signal") {
            SetNamedEvent(parts.at(1));
        } else if (verb == "wait") {
            ok = WaitForNamedEvent(parts.at(1));
        } else if (verb == "exit") {
            std::fflush(stderr);
            _exit(0);
        } else {
            ok = false;
        }
        if (verb != "get" && verb != "open" && verb != "close" && verb != "shown" && verb != "gone" &&
            verb != "signal" && verb != "wait") {
            ok = ok && got == expected;
        }
        if (!ok) {
            std::fprintf(stderr, "step %zu (%s) gave %s\n", i, args[i].c_str(), got.c_str());
            return int(10 + i);
        }
    }
    RpcBindingFree(&PrinterSelectionRpcBinding);
    for (auto& [name, window] : hosts) {
        if (window) DestroyWindow(window);
    }
    return 0;
}

// What a client sees of the procedures, and that every session, request and dialog stops
// counting once the client is done (closed, or gone).
TEST_F(RPCServerTest, ProceduresAsClientsSeeThem)
{
    StartServer();
    struct Case {
        const char* what;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a new session has no settings; Ping answers 1", {"open:A", "get:A=", "ping:A=1", "close:A"}},
        {"GetSettings before EndPrinterDialog gives the text ShowPrinterDialog stored",
         {"open:A", "show:A:P1:S1=1", "shown:P1", "get:A=S1", "end:A:P1=1", "gone:P1", "close:A"}},
        {"a second show for the same window answers 0 and only takes the text",
         {"open:A", "show:A:P1:S1=1", "shown:P1", "show:A:P1:S2=0", "get:A=S2", "end:A:P1=1", "gone:P1",
          "show:A:P1:S1=1", "shown:P1", "end:A:P1=1", "gone:P1", "close:A"}},
        {"window 0 answers 0 and stores nothing", {"open:A", "show:A:P0:S1=0", "get:A=", "close:A"}},
        {"EndPrinterDialog without a dialog answers 1 and keeps the text",
         {"open:A", "end:A:P1=1", "get:A=", "show:A:P1:S1=1", "shown:P1", "end:A:P2=1", "get:A=S1", "end:A:P1=1",
          "gone:P1", "close:A"}},
        {"EndPrinterDialog takes the dialog's record",
         {"open:A", "show:A:P1:S1=1", "shown:P1", "end:A:P1=1", "get:A=D1", "gone:P1", "close:A"}},
        {"two sessions, one window each; one dialog per window",
         {"open:A", "open:B", "show:A:P1:S1=1", "show:B:P2:S2=1", "shown:P1", "shown:P2", "show:B:P1:S2=1",
          "end:A:P1=1", "end:B:P2=1", "end:B:P1=1", "gone:P1", "gone:P2", "close:A", "close:B"}},
        {"CloseSession ends the dialog still shown", {"open:A", "show:A:P1:S1=1", "shown:P1", "close:A", "gone:P1"}},
        {"ended before it was made: never made",
         {"open:A", "show:A:P1:S1=1", "end:A:P1=1", "ping:A=1", "gone:P1", "close:A"}},
        {"a client that goes with its dialog shown is run down", {"open:A", "show:A:P1:S1=1", "shown:P1", "exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {m_endpoint};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        TestSupport::Child client("rpc_client", args);
        ASSERT_TRUE(client.Started());
        EXPECT_EQ(client.End(30000), 0u);
        EXPECT_TRUE(Eventually([] { return Activity() == 0; })) << Activity();
    }
    // None of that ended the server: its clock never moved.
    EXPECT_FALSE(m_server->Ended());
}

// The watchdog, on the test's clock: idle five minutes after the last change of activity; held
// by a session or a dialog for any time; Ping changes nothing.
TEST_F(RPCServerTest, WatchdogEndsTheServerOnlyAfterFiveIdleMinutes)
{
    using Action = std::function<void(RPCServerTest&, HWND host)>;
    struct Case {
        const char* what;
        // Done at time 0, before the watchdog's tests at the running times (seconds), after each
        // of which the server must still run, holding `held` guards and showing `dialog`.
        Action before;
        int32_t held;
        bool dialog;
        std::vector<int64_t> running;
        // Done at the time of the last running test.
        Action release;
        // The first test after which the server must have ended (the one before still runs).
        int64_t endsAt;
    };
    IPPUISession* session = nullptr;
    const Case cases[] = {
        {"no session at all", nullptr, 0, false, {5, 295, 299, 300}, nullptr, 300 * kSecond + 1},
        {"a session holds it; its close starts a new period",
         [&](RPCServerTest& t, HWND) { session = t.Open(); }, 1, false, {5, 299, 301, 5000, 10000},
         [&](RPCServerTest& t, HWND) { t.Close(session); }, 10300 * kSecond + 1},
        {"a dialog holds it without a session",
         [](RPCServerTest&, HWND host) {
             std::lock_guard<std::recursive_mutex> lock(RPCLock());
             ASSERT_TRUE(RPCServer::Current()->QueueCreate(host, "Job", ""));
         },
         1, true, {301, 4000},
         [](RPCServerTest&, HWND host) {
             std::lock_guard<std::recursive_mutex> lock(RPCLock());
             ASSERT_TRUE(RPCServer::Current()->QueueDestroy(host));
         },
         4300 * kSecond + 1},
        {"Ping does not count", [&](RPCServerTest& t, HWND) { session = t.Open(); }, 1, false, {100},
         [&](RPCServerTest& t, HWND) {
             EXPECT_EQ(s_Ping(session), 1);
             EXPECT_EQ(s_Ping(session), 1);
             t.Close(session);
         },
         400 * kSecond + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_endpoint = UniqueName("RPCWatchdog");
        for (char& ch : m_endpoint) {
            if (ch == '.') ch = '_';
        }
        HostThread hosts(1);
        HWND host = hosts.Window(0);
        StartServer();
        if (c.before) c.before(*this, host);
        EXPECT_TRUE(Eventually([&] { return Activity() == c.held && (DialogIn(host) != nullptr) == c.dialog; }))
            << Activity();
        int sleeps = 1;
        for (int64_t at : c.running) {
            m_clock->Step(at * kSecond);
            ASSERT_TRUE(m_clock->WaitForSleep(++sleeps)) << "watchdog stopped at " << at << " s";
            EXPECT_FALSE(m_server->Ended()) << at << " s";
        }
        if (c.release) c.release(*this, host);
        EXPECT_TRUE(Eventually([&] { return Activity() == 0 && DialogIn(host) == nullptr; }));
        m_clock->Step(c.endsAt - 1);
        ASSERT_TRUE(m_clock->WaitForSleep(++sleeps));
        EXPECT_FALSE(m_server->Ended());
        m_clock->Step(c.endsAt);
        EXPECT_TRUE(m_server->WaitForEnd(10s));
        EXPECT_EQ(m_clock->Sleeps(), sleeps);
        {
            std::lock_guard<std::recursive_mutex> lock(RPCLock());
            EXPECT_EQ(RPCServerImpl::Current(), nullptr);
            EXPECT_EQ(RPCServer::Current(), nullptr);
        }
        m_server.reset();
        m_clock.reset();
    }
}

// Credentials go into the store at EndPrinterDialog only after a Print the printer accepted,
// with a user name, when the user wants them remembered; anything else leaves the stored pair.
TEST_F(RPCServerTest, CredentialsStoredOnlyForAnAcceptedPrintThatRemembers)
{
    StartServer();
    HostThread hosts(1);
    struct Case {
        const char* what;
        bool printed;
        const char* userName;
        bool reqcreds;
        bool stored;
    };
    const Case cases[] = {
        {"accepted Print, remembered", true, "ann", false, true},
        {"Cancel", false, "ann", false, false},
        {"accepted Print without a user name", true, "", false, false},
        {"accepted Print, asked at every print", true, "ann", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uri = "ipp://printer-" + std::to_string(++n) + ".local:631/ipp/print";
        ASSERT_TRUE(StoreCredentials("old", "before", uri));
        IPPUISession* session = Open();
        HWND host = hosts.Window(0);
        ASSERT_EQ(s_ShowPrinterDialog(session, WindowLong(host), "Job", "{}"), 1);
        ASSERT_TRUE(Eventually([&] { return DialogShownIn(host); }));
        // The dialog reads "remember" back from its check box whenever it idles: set the box.
        CheckDlgButton(DialogIn(host), kRememberBoxId, c.reqcreds ? BST_UNCHECKED : BST_CHECKED);
        {
            Poco::Mutex::ScopedLock lock(IPPPrintDlg::DialogLock());
            IPPPrintDlg* dialog = IPPPrintDlg::FromWindow(DialogIn(host));
            ASSERT_NE(dialog, nullptr);
            PrintSettings& record = dialog->CurrentSettings();
            record.printerURI = uri;
            record.userName = c.userName;
            record.password = "secret";
            record.reqcreds = c.reqcreds;
            if (c.printed) dialog->MarkPrinted();
        }
        EXPECT_EQ(s_EndPrinterDialog(session, WindowLong(host)), 1);
        std::string user;
        std::string password;
        ASSERT_TRUE(ReadStoredCredentials(user, password, uri));
        EXPECT_EQ(user, c.stored ? "ann" : "old");
        EXPECT_EQ(password, c.stored ? "secret" : "before");
        Close(session);
        ASSERT_TRUE(Eventually([&] { return DialogIn(host) == nullptr; }));
    }
}

// ---- two real QMXPrint processes for one endpoint ---------------------------------------------

// Binds to the endpoint; true when a session can be opened and pinged there.
bool Serves(const std::string& endpoint)
{
    std::u16string protocol = u"ncalrpc";
    std::u16string name = Wide(endpoint);
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcStringBindingComposeW(nullptr, protocol.data(), nullptr, name.data(), nullptr, &text) != RPC_S_OK) {
        return false;
    }
    const RPC_STATUS status = RpcBindingFromStringBindingW(text, &binding);
    RpcStringFreeW(&text);
    if (status != RPC_S_OK) return false;
    bool served = false;
    if (RpcMgmtIsServerListening(binding) == RPC_S_OK) {
        PrinterSelectionRpcBinding = binding;
        served = Guarded([&] {
            SessionHandle session = OpenSession();
            served = session && Ping(session) == 1;
            CloseSession(&session);
        }) && served;
        PrinterSelectionRpcBinding = nullptr;
    }
    RpcBindingFree(&binding);
    return served;
}

pid_t StartQMXPrint(const std::string& endpoint, const std::filesystem::path& log)
{
    return TestSupport::SpawnWithLog({QMXPRINT_PATH, "/rpc=" + endpoint}, log.string(), false);
}

// The exit code of the process once it ended within the wait; -1 otherwise (still running).
int ExitWithin(pid_t pid, std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(QMXPrintRPCServer, OneProcessServesAnEndpointAndAnotherTakesOverFromAKilledOne)
{
    std::string endpoint = UniqueName("QMXPrintRPC");
    for (char& c : endpoint) {
        if (c == '.') c = '_';
    }
    const std::filesystem::path folder = std::filesystem::path(TestSupport::SelfPath()).parent_path();
    const pid_t first = StartQMXPrint(endpoint, folder / "rpc-first.log");
    ASSERT_TRUE(Eventually([&] { return Serves(endpoint); }, 20s));

    // The second ends at its first test, with the usage code, leaving the endpoint alone.
    const pid_t second = StartQMXPrint(endpoint, folder / "rpc-second.log");
    EXPECT_EQ(ExitWithin(second, 20s), 64) << TestSupport::ReadFile(folder / "rpc-second.log");
    EXPECT_EQ(ExitWithin(first, 0ms), -1);
    EXPECT_TRUE(Serves(endpoint));

    // Killed with the endpoint held: the next process takes the lock the first left and serves.
    ::kill(first, SIGKILL);
    ExitWithin(first, 10s);
    const pid_t third = StartQMXPrint(endpoint, folder / "rpc-third.log");
    EXPECT_TRUE(Eventually([&] { return Serves(endpoint); }, 20s)) << TestSupport::ReadFile(folder / "rpc-third.log");
    EXPECT_EQ(ExitWithin(third, 0ms), -1);
    TestSupport::EndProcess(third, 0ms);
}

// rpc_squat <how> <what>, run as another user: puts an empty owner-only file ("file") or a link
// ("link") at the path <what>, or makes the mutex named <what> and leaves holding it ("mutex").
// Exit 0 when done, else the errno or 1.
TEST_CHILD(rpc_squat)
{
    const std::string& how = args.at(0);
    const std::string& what = args.at(1);
    if (how == "file") {
        const int fd = ::open(what.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    if (how == "link") return ::symlink("/dev/null", what.c_str()) == 0 ? 0 : errno;
    // Never released nor closed: what a name could hold once its maker is gone.
    return CreateMutexW(nullptr, TRUE, Wide(what).c_str()) ? 0 : 1;
}

// Another user squats the instance lock of an endpoint first: an empty file of hers or a link
// where the lock's name could once be computed (the shared-memory folder, under a prefix made from
// the machine root's path), or a mutex of that name that she makes and holds. QMXPrint still takes
// its lock and serves.
TEST(QMXPrintRPCServer, AnotherUsersSquatCannotTakeTheInstanceLock)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    TestSupport::TestUser her("w32rq");
    if (!her.Made()) GTEST_SKIP() << "useradd is not available";
    const char* root = std::getenv("W32_ROOT");
    ASSERT_NE(root, nullptr);
    uint64_t hash = 1469598103934665603ull;  // the machine root's naming hash, as anybody can compute it
    for (unsigned char c : std::string(root)) hash = (hash ^ c) * 1099511628211ull;
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "/dev/shm/w32-%016llx-k.", static_cast<unsigned long long>(hash));
    const std::filesystem::path folder = std::filesystem::path(TestSupport::SelfPath()).parent_path();
    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(her.Name().c_str(), TOKEN_ALL_ACCESS, &token)) << GetLastError();

    for (const std::string how : {"file", "link", "mutex"}) {
        SCOPED_TRACE(how);
        std::string endpoint = UniqueName("QMXPrintSquat");
        for (char& c : endpoint) {
            if (c == '.') c = '_';
        }
        const std::string what = how == "mutex" ? endpoint : prefix + endpoint;
        std::u16string line = TestSupport::ChildCommandLine("rpc_squat", {how, what});
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION squatter{};
        ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                         &squatter))
            << GetLastError();
        EXPECT_EQ(TestSupport::EndChild(squatter), 0u) << "she could not put her " << how << " at " << what;

        const std::filesystem::path log = folder / ("rpc-squat-" + how + ".log");
        const pid_t server = StartQMXPrint(endpoint, log);
        EXPECT_TRUE(Eventually([&] { return Serves(endpoint); }, 20s)) << TestSupport::ReadFile(log);
        EXPECT_EQ(ExitWithin(server, 0ms), -1);
        TestSupport::EndProcess(server, 0ms);
        if (how != "mutex") ::unlink(what.c_str());
    }
    CloseHandle(token);
}

}  // namespace
