// libCorvaniMobileUIX.so loaded as a host loads it, against the fake QMXPrint: what the host
// gets back in each way a selection can end, and what the server saw of it.
#include "rpcclient/IRPCClient.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FakeServer.h"
#include "tests/support/Child.h"
#include "tests/support/RemadeName.h"
#include "tests/support/ScopedSettings.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using NOXRPCClientLib::IRPCClient;

const std::string kEndpoint = "{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}";
const char* const kChosen = "{\"chosen\":true}";

class RPCClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = dlopen(CORVANI_UIX_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        create_ = reinterpret_cast<Create_IRPCClient_t>(dlsym(module_, "Create_IRPCClient"));
        ASSERT_NE(create_, nullptr);
    }

    void SetUp() override {
        ASSERT_NE(create_, nullptr);
        note_ = TestSupport::ScratchFolder() + "/" + TestSupport::UniqueName("launch");
        ::setenv("FAKE_QMXPRINT_NOTE", note_.c_str(), 1);
        ::unsetenv("FAKE_QMXPRINT_MODE");
    }
    void TearDown() override {
        // Each selection leaves its server serving, as QMXPrint does: end it.
        fake_server::EndServer(kEndpoint);
        ::unsetenv("FAKE_QMXPRINT_NOTE");
        ::unsetenv("FAKE_QMXPRINT_MODE");
    }

    // The arguments the fake QMXPrint was started with, one entry per line, every start.
    std::vector<std::string> Launches() const {
        std::vector<std::string> lines;
        std::ifstream in(note_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static void* module_;
    static Create_IRPCClient_t create_;
    std::string note_;
};

void* RPCClientTest::module_ = nullptr;
Create_IRPCClient_t RPCClientTest::create_ = nullptr;

TEST_F(RPCClientTest, CreationHoldsTheTextAndMissingArgumentsStartNothing) {
    EXPECT_EQ(create_(nullptr), nullptr);
    IRPCClient* client = create_("x");
    ASSERT_NE(client, nullptr);
    EXPECT_STREQ(client->GetSettingsText(), "x");
    EXPECT_FALSE(client->ShowPrinterSelectionUI(nullptr, 0, "job", "y"));
    EXPECT_FALSE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", nullptr));
    EXPECT_STREQ(client->GetSettingsText(), "x");
    EXPECT_TRUE(Launches().empty());
    client->Release();
}

TEST_F(RPCClientTest, EachWayASelectionEnds) {
    struct Case {
        const char* mode;
        const char* request;  // null: the host passes none
        bool result;
        const char* held;     // null: the call's settings text
        long shows;           // ShowPrinterDialog calls the server saw
        bool ended;           // EndPrinterDialog and GetSettings reached the server
    } cases[] = {
        {"ok", "Report.pdf", true, kChosen, 1, true},
        {"cancel", "Report.pdf", false, nullptr, 1, true},
        // IDOK without a text from GetSettings: still confirmed, with the text the call began with.
        {"noresult", "Report.pdf", true, nullptr, 1, true},
        // Other commands do not end the host dialog; the IDOK after them does.
        {"other", "Report.pdf", true, kChosen, 1, true},
        {"ok", nullptr, true, kChosen, 1, true},
        // Refused five times: the session is closed and the host dialog cancelled at once.
        {"refuse", "Report.pdf", false, nullptr, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.request ? "" : ", no request text"));
        ::setenv("FAKE_QMXPRINT_MODE", c.mode, 1);
        IRPCClient* client = create_("x");
        const std::string settings = std::string("{\"case\":\"") + c.mode + "\"}";
        EXPECT_EQ(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, c.request, settings.c_str()), c.result);
        EXPECT_EQ(std::string(client->GetSettingsText()), c.held ? c.held : settings);
        EXPECT_EQ(fake_server::Count(kEndpoint, "open"), 1);
        EXPECT_EQ(fake_server::Count(kEndpoint, "show"), c.shows);
        EXPECT_EQ(fake_server::Count(kEndpoint, "end"), c.ended ? 1 : 0);
        EXPECT_EQ(fake_server::Count(kEndpoint, "get"), c.ended ? 1 : 0);
        EXPECT_EQ(fake_server::Count(kEndpoint, "close"), 1);
        EXPECT_EQ(fake_server::Text(kEndpoint, "request"), c.request ? c.request : "");
        EXPECT_EQ(fake_server::Text(kEndpoint, "settings"), settings);
        client->Release();
        fake_server::EndServer(kEndpoint);
    }
    // QMXPrint was started with the one argument, its quotes gone on the way.
    for (const std::string& line : Launches()) EXPECT_EQ(line, "/rpc=" + kEndpoint);
    EXPECT_EQ(Launches().size(), std::size(cases));
}

TEST_F(RPCClientTest, NoServerEndsAfterTheBindAttempts) {
    const std::string relative = std::string("./") + ::basename(FAKE_QMXPRINT);
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"no such program", "/nonexistent/QMXPrint"},
        {"relative path", relative},  // never started, though it names the fake from its folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = FAKE_QMXPRINT;
        folder.erase(folder.rfind('/'));
        IRPCClient* client = create_("x");
        auto start = Clock::now();
        {
            const TestSupport::ScopedWorkingFolder working(folder);
            ASSERT_TRUE(working.Changed());
            start = Clock::now();
            EXPECT_FALSE(client->ShowPrinterSelectionUI(c.path.c_str(), 0, "job", "y"));
        }
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 4500ms);
        EXPECT_LT(took, 30s);
        EXPECT_STREQ(client->GetSettingsText(), "y");
        client->Release();
    }
    EXPECT_TRUE(Launches().empty());
}

// The server program recorded in a folder that has gone, and that another user made again with
// her program at its name: nothing of hers is started, the judge's line names it, and the
// selection ends as one without a server does.
TEST_F(RPCClientTest, HerServerAtTheRecordedNameIsNotStarted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: her folder and program";
    TestSupport::RemadeName server("build/app/QMXPrint", FAKE_QMXPRINT);
    ASSERT_TRUE(server.Made());
    ASSERT_TRUE(server.Remake());
    IRPCClient* client = create_("x");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(client->ShowPrinterSelectionUI(server.Name().c_str(), 0, "job", "y"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(client->GetSettingsText(), "y");
    client->Release();
    EXPECT_TRUE(server.OneRefusal(said));
    EXPECT_FALSE(server.Ran());
    EXPECT_TRUE(Launches().empty());
}

// A loaded machine may start the server more slowly than the bind attempts last: while the
// server that the selection started runs, it is asked on.
TEST_F(RPCClientTest, AServerThatStartsSlowlyIsWaitedFor) {
    ::setenv("FAKE_QMXPRINT_MODE", "slow", 1);
    IRPCClient* client = create_("x");
    EXPECT_TRUE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", "y"));
    EXPECT_STREQ(client->GetSettingsText(), kChosen);
    client->Release();
    // Listening by now, also when the plug-in gave up on it, so that the case ends it.
    RPC_BINDING_HANDLE binding = nullptr;
    if (fake_server::BindWhenListening(kEndpoint, &binding)) RpcBindingFree(&binding);
}

TEST_F(RPCClientTest, AServerThatGoesAwayCancelsTheHostDialog) {
    ::setenv("FAKE_QMXPRINT_MODE", "exit", 1);
    IRPCClient* client = create_("x");
    const auto start = Clock::now();
    EXPECT_FALSE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", "y"));
    // Seen by the watch within about a second of its going, not by a time-out.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_STREQ(client->GetSettingsText(), "y");
    client->Release();
    // Another selection binds again and is served by a new server.
    ::setenv("FAKE_QMXPRINT_MODE", "ok", 1);
    client = create_("x");
    EXPECT_TRUE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", "y"));
    EXPECT_STREQ(client->GetSettingsText(), kChosen);
    client->Release();
}

TEST_F(RPCClientTest, AnEarlierServerAnswersAndTheNewOneDefers) {
    ::setenv("FAKE_QMXPRINT_MODE", "ok", 1);
    TestSupport::Child earlier("fake_server", {kEndpoint, "ok"});
    ASSERT_TRUE(earlier.Started());
    RPC_BINDING_HANDLE binding = nullptr;
    ASSERT_TRUE(fake_server::BindWhenListening(kEndpoint, &binding));
    RpcBindingFree(&binding);
    const pid_t serving = fake_server::ServerPid(kEndpoint);

    IRPCClient* client = create_("x");
    EXPECT_TRUE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", "y"));
    EXPECT_STREQ(client->GetSettingsText(), kChosen);
    client->Release();
    EXPECT_EQ(fake_server::ServerPid(kEndpoint), serving);
    EXPECT_EQ(fake_server::Count(kEndpoint, "open"), 1);
    // The one it started was detached: wait for it to end by itself before the earlier server
    // goes, or it would take the endpoint over and serve the next test.
    const auto deadline = Clock::now() + 20s;
    while (!std::ifstream(note_ + ".end") && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::ifstream(note_ + ".end")) << "the started server never ended";
    EXPECT_EQ(Launches().size(), 1u);
}

// What the idle hook saw of the host dialog, on the dialog's own thread.
struct HostDialogView {
    HWND window = nullptr;
    RECT rect{}, desktop{};
    LONG style = 0, exStyle = 0;
    LRESULT smallIcon = 0;
    BOOL saved = FALSE;
};
HostDialogView g_view;

// Runs while the host dialog's loop waits: once the server has shown its dialog, takes the
// host dialog's picture and geometry and ends it as the server would.
LRESULT CALLBACK LookAtHostDialog(int code, WPARAM wParam, LPARAM lParam) {
    HWND dialog = FindWindowW(nullptr, reinterpret_cast<LPCWSTR>(u"Print"));
    if (dialog && !g_view.window && fake_server::Count(kEndpoint, "show") >= 1) {
        g_view.window = dialog;
        GetWindowRect(dialog, &g_view.rect);
        GetWindowRect(GetDesktopWindow(), &g_view.desktop);
        g_view.style = GetWindowLongW(dialog, GWL_STYLE);
        g_view.exStyle = GetWindowLongW(dialog, GWL_EXSTYLE);
        g_view.smallIcon = SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0);
        const std::string png = std::string(RPCCLIENT_TEST_OUTPUT) + "/host-dialog.png";
        g_view.saved = W32SaveWindowPNG(dialog, reinterpret_cast<LPCWSTR>(TestSupport::Wide(png).c_str()));
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(RPCClientTest, HostDialogIsCentredTopmostCaptionedWithItsIcon) {
    ::setenv("FAKE_QMXPRINT_MODE", "hold", 1);
    g_view = {};
    HHOOK hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, LookAtHostDialog, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    IRPCClient* client = create_("x");
    EXPECT_TRUE(client->ShowPrinterSelectionUI(FAKE_QMXPRINT, 0, "job", "{\"start\":1}"));
    UnhookWindowsHookEx(hook);
    ASSERT_NE(g_view.window, nullptr);
    // "hold" leaves the settings as given: the round trip kept them.
    EXPECT_STREQ(client->GetSettingsText(), "{\"start\":1}");
    client->Release();
    EXPECT_TRUE(g_view.saved);
    const RECT& r = g_view.rect;
    const RECT& d = g_view.desktop;
    const int width = r.right - r.left, height = r.bottom - r.top;
    EXPECT_GT(width, 0);
    EXPECT_GT(height, width);  // 37 x 78 dialog units
    EXPECT_EQ(r.left, d.left + ((d.right - d.left) - width) / 2);
    EXPECT_EQ(r.top, d.top + ((d.bottom - d.top) - height) / 2);
    EXPECT_TRUE(g_view.exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(g_view.style & WS_CAPTION);
    EXPECT_FALSE(g_view.style & WS_SYSMENU);
    EXPECT_NE(g_view.smallIcon, 0);  // icon group 102 at the small-icon size
}

// The output and exit code of a shell command.
std::pair<std::string, int> RunShell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CorvaniMobileUIX, ExportsOnlyItsEntryAndResourceTable) {
    // AddressSanitizer gives each exported variable an indicator "__odr_asan.<name>" of its own;
    // those are the sanitizer's, not the module's.
    auto [symbols, code] = RunShell(std::string("nm -D --defined-only --format=posix '") + CORVANI_UIX_MODULE +
                                    "' | awk '$2 ~ /^[TDBRVW]$/ && $1 !~ /^__odr_asan[.]/ {print $1}' | sort");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(symbols, "Create_IRPCClient\nw32_resource_table\n");
}

TEST_F(RPCClientTest, HostProgramLoadsThePlugInByNameAndExport) {
    ::setenv("FAKE_QMXPRINT_MODE", "ok", 1);
    // The output goes to a file: the server the host starts keeps the host's descriptors.
    const std::string out = TestSupport::ScratchFolder() + "/host.out";
    const int status = std::system((std::string("'") + RPC_HOST + "' '" + CORVANI_UIX_MODULE + "' '" + FAKE_QMXPRINT +
                                    "' 'Quarterly report' '{\"copies\":2}' >'" + out + "'")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("result: true\nsettings: ") + kChosen + "\n");
    EXPECT_EQ(fake_server::Text(kEndpoint, "request"), "Quarterly report");
    EXPECT_EQ(fake_server::Text(kEndpoint, "settings"), "{\"copies\":2}");
    auto [missing, missingCode] = RunShell(std::string("'") + RPC_HOST + "' /nonexistent/lib.so x y z 2>/dev/null");
    EXPECT_EQ(missingCode, 2);
}

}  // namespace
