// The Print and Cancel commands of the Win32 printer dialog against the private test network:
// dialog 106 as the child of a host window, a printer chosen and Print pressed with messages as
// a user would, the credentials dialog and the message box answered by a timer on the dialog's
// thread. Leaves pictures of the credentials dialog and of the message box in the build folder.
// Run inside scripts/testnet; outside it the tests are skipped.
#include "tests/support/AvahiPublication.h"
#include "tests/support/BasicAuthFront.h"
#include "tests/support/IppEvePrinter.h"
#include "ipp/ClientSettings.h"
#include "IPPCredentialsDlg.h"
#include "IPPPrintDlg.h"
#include "PrintSettings.h"
#include "TLSIdentity.h"

#include "libloaderapi.h"
#include "winuser.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Util/Application.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kDiscoveryWait = std::chrono::seconds(25);
constexpr int kList = 1001;

// The pictures go beside the printer dialog's own.
fs::path Picture(const char* name)
{
    return fs::path(IPPPRINTDLG_PICTURE).parent_path() / name;
}

std::string Unique(const std::string& stem)
{
    static int counter = 0;
    return stem + " " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Text(HWND window)
{
    WCHAR text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// The log lines of the application logger (the root logger outside an application).
class LogLines : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(message.getText());
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The RPC client's window as the dialog sees it: it records the commands posted to it.
std::vector<WPARAM> g_hostCommands;
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        g_hostCommands.push_back(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Calls the step every 20 ms on this thread, also inside the modal loops of the credentials
// dialog and the message box; past the limit it closes whatever of them is open.
class User {
public:
    explicit User(std::function<void()> step) : m_step(std::move(step))
    {
        s_current = this;
        m_start = std::chrono::steady_clock::now();
        m_timer = SetTimer(nullptr, 0, 20, &User::Tick);
    }
    ~User()
    {
        KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    bool timedOut = false;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        User* self = s_current;
        if (!self) {
            return;
        }
        if (std::chrono::steady_clock::now() - self->m_start > std::chrono::seconds(60)) {
            self->timedOut = true;
            for (const char16_t* caption : {u"Credentials", u"Unable to connect to Corvani Mobile printer"}) {
                if (HWND open = W32WaitForWindow(caption, nullptr, nullptr, 0)) {
                    SendMessageW(open, WM_COMMAND, IDCANCEL, 0);
                }
            }
            return;
        }
        self->m_step();
    }

    static inline User* s_current = nullptr;
    std::function<void()> m_step;
    std::chrono::steady_clock::time_point m_start;
    UINT_PTR m_timer = 0;
};

class IPPPrintCommandPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = u"IPPPrintCommandHost";
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        host = CreateWindowExW(0, u"IPPPrintCommandHost", u"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 700,
                               nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        g_hostCommands.clear();
        log = new LogLines;
        Poco::Logger::root().setChannel(log);
        Poco::Logger::root().setLevel(Poco::Message::PRIO_INFORMATION);
    }
    void TearDown() override
    {
        if (dialog) {
            DestroyWindow(dialog);
        }
        if (host) {
            DestroyWindow(host);
        }
        Poco::Logger::root().setChannel(nullptr);
    }

    std::unique_ptr<TestSupport::AvahiPublication> Publish(const std::string& name, int port,
                                                           const std::vector<std::string>& txt)
    {
        auto publication = std::make_unique<TestSupport::AvahiPublication>(name, port, txt);
        EXPECT_TRUE(publication->Established()) << name;
        return publication;
    }

    // Makes the printer dialog in the host and chooses the printer once discovery lists it; true
    // when Print is enabled for it.
    bool OpenAndChoose(const PrintSettings& settings, const std::string& name)
    {
        dialog = CreatePrintDialog(settings, host, GetModuleHandleW(nullptr), "", "Report");
        if (!dialog) {
            return false;
        }
        const std::u16string wide = Wide(name);
        const auto deadline = std::chrono::steady_clock::now() + kDiscoveryWait;
        while (std::chrono::steady_clock::now() < deadline) {
            W32RunUntilIdle();
            const LRESULT index = SendDlgItemMessageW(dialog, kList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                      reinterpret_cast<LPARAM>(wide.c_str()));
            if (index != LB_ERR) {
                SendDlgItemMessageW(dialog, kList, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
                W32RunUntilIdle();
                if (IsWindowEnabled(GetDlgItem(dialog, IDOK))) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Presses Print; the check and any prompt run inside, then what the host was posted arrives.
    void Print()
    {
        SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
        W32RunUntilIdle();
    }

    PrintSettings Current()
    {
        PrintSettings current;
        EXPECT_TRUE(IPPPrintDlg::CopyCurrentSettings(dialog, current));
        return current;
    }

    bool Logged(const std::string& line)
    {
        for (const std::string& l : log->Lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

    HWND host = nullptr;
    HWND dialog = nullptr;
    Poco::AutoPtr<LogLines> log;
};

// A printer that answers: the host gets IDOK at once, and the record keeps the pair that was
// accepted (auth set only with a user name). Cancel only tells the host.
TEST_F(IPPPrintCommandPeer, PrintWithAnAnsweringPrinterTellsTheHost)
{
    // Credentials travel over TLS only, which needs the client identity of a run.
    Poco::AutoPtr<Poco::Util::Application> app = new Poco::Util::Application;
    TLSIdentityFiles identity;
    ASSERT_TRUE(SetUpTLSIdentity(*app, identity.KeyPath(), identity.CertificatePath()));
    TestSupport::IppEvePrinter printer;
    struct Case {
        const char* userName;
        const char* password;
        int secureMode;
        bool auth;
    };
    const Case cases[] = {
        {"", "", PrintSettings::SecureAuto, false},
        {"ann", "pw", PrintSettings::SecureYes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userName);
        const std::string name = Unique("QMX Answers");
        auto service = Publish(name, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
        PrintSettings settings;
        settings.userName = c.userName;
        settings.password = c.password;
        settings.secureMode = c.secureMode;
        ASSERT_TRUE(OpenAndChoose(settings, name));
        g_hostCommands.clear();
        Print();
        EXPECT_EQ(g_hostCommands, std::vector<WPARAM>({IDOK}));
        EXPECT_TRUE(IsWindow(dialog)) << "the dialog waits for the server to end it";
        const PrintSettings current = Current();
        EXPECT_EQ(current.printerName, name);
        EXPECT_EQ(current.userName, c.userName);
        EXPECT_EQ(current.password, c.password);
        EXPECT_EQ(current.auth, c.auth);

        SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
        W32RunUntilIdle();
        EXPECT_EQ(g_hostCommands, std::vector<WPARAM>({IDOK, IDCANCEL}));
        DestroyWindow(dialog);
        dialog = nullptr;
    }
    // The printers of later tests are not pinned.
    IPP::Client::SetPeerCertificateCheck(nullptr);
}

// A printer behind the Basic-authentication front brings up the credentials dialog. Reached in
// clear, the pair entered is never sent; cancelling the prompt ends the same way. Either way the
// line is logged, the host hears nothing and the dialog stays with the record as it was.
TEST_F(IPPPrintCommandPeer, PrinterAskingForCredentials)
{
    TestSupport::IppEvePrinter printer;
    TestSupport::BasicAuthFront front(printer.Port(), "ann", "pw");
    const std::string name = Unique("QMX Locked");
    auto service = Publish(name, front.Port(), {"rp=ipp/print", "product=(QMX)", "air=username,password"});
    PrintSettings settings;
    settings.secureMode = PrintSettings::SecureNo;
    settings.reqcreds = true;
    ASSERT_TRUE(OpenAndChoose(settings, name));
    const std::string uri = Current().printerURI;
    const std::string line = "Unable to validate user credentials on printer. (" + uri + ")";

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "entered");
        int prompts = 0;
        bool answered = false;
        User user([&] {
            HWND credentials = W32WaitForWindow(u"Credentials", nullptr, nullptr, 0);
            if (!credentials || answered) {
                return;
            }
            ++prompts;
            answered = true;
            if (cancel) {
                SendDlgItemMessageW(credentials, IDCANCEL, BM_CLICK, 0, 0);
                return;
            }
            SendDlgItemMessageW(credentials, IPPCredentialsDlg::kUserNameEdit, WM_SETTEXT, 0,
                                reinterpret_cast<LPARAM>(u"ann"));
            SendDlgItemMessageW(credentials, IPPCredentialsDlg::kPasswordEdit, WM_SETTEXT, 0,
                                reinterpret_cast<LPARAM>(u"pw"));
            W32RunUntilIdle();
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(credentials, IDOK)));
            EXPECT_TRUE(W32SaveWindowPNG(credentials, Picture("IPPCredentialsDlgPrint.png").u16string().c_str()));
            SendDlgItemMessageW(credentials, IDOK, BM_CLICK, 0, 0);
        });
        g_hostCommands.clear();
        Print();
        EXPECT_FALSE(user.timedOut);
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(g_hostCommands.empty());
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(Logged(line)) << line;
        const PrintSettings current = Current();
        EXPECT_EQ(current.userName, "");
        EXPECT_EQ(current.password, "");
        EXPECT_FALSE(current.auth);
    }
    // Nothing but requests without credentials reached the front.
    for (const std::string& attempt : front.Attempts()) {
        EXPECT_EQ(attempt, "-");
    }
}

// The RPC server may end the dialog while Print waits in the credentials prompt. The check that
// then fails (the pair would need TLS, which the front does not offer) shows no message box for
// the gone dialog and touches nothing of it; the host hears nothing.
TEST_F(IPPPrintCommandPeer, DialogEndedDuringThePrompt)
{
    TestSupport::IppEvePrinter printer;
    TestSupport::BasicAuthFront front(printer.Port(), "ann", "pw");
    const std::string name = Unique("QMX Ended");
    auto service = Publish(name, front.Port(), {"rp=ipp/print", "product=(QMX)", "air=username,password"});
    PrintSettings settings;
    settings.reqcreds = true;
    ASSERT_TRUE(OpenAndChoose(settings, name));
    const std::string uri = Current().printerURI;

    const int close = IDOK;
    W32SetMessageBoxAnswers(&close, 1);
    bool destroyed = false;
    int boxes = 0;
    User user([&] {
        if (W32WaitForWindow(u"Unable to connect to Corvani Mobile printer", nullptr, nullptr, 0)) {
            ++boxes;
        }
        HWND credentials = W32WaitForWindow(u"Credentials", nullptr, nullptr, 0);
        if (!credentials || destroyed) {
            return;
        }
        destroyed = true;
        DestroyWindow(dialog);
        if (IsWindow(credentials)) {
            SendDlgItemMessageW(credentials, IPPCredentialsDlg::kUserNameEdit, WM_SETTEXT, 0,
                                reinterpret_cast<LPARAM>(u"ann"));
            // OK follows the user name at the next idle refresh.
            W32RunUntilIdle();
            SendDlgItemMessageW(credentials, IDOK, BM_CLICK, 0, 0);
        }
    });
    g_hostCommands.clear();
    Print();
    W32SetMessageBoxAnswers(nullptr, 0);
    EXPECT_FALSE(user.timedOut);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(IsWindow(dialog));
    dialog = nullptr;
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(g_hostCommands.empty());
    EXPECT_TRUE(Logged("Unable to validate user credentials on printer. (" + uri + ")"));
}

// A printer nobody answers for: the message box names it and its URI; the dialog stays open.
TEST_F(IPPPrintCommandPeer, UnreachablePrinterShowsTheMessageBox)
{
    const std::string name = Unique("QMX Gone");
    // Nothing listens on port 1.
    auto service = Publish(name, 1, {"rp=ipp/print", "product=(QMX)"});
    PrintSettings settings;
    ASSERT_TRUE(OpenAndChoose(settings, name));
    const std::string uri = Current().printerURI;

    const int wait = MB_WAIT_FOR_BUTTON;
    W32SetMessageBoxAnswers(&wait, 1);
    std::u16string shown;
    User user([&] {
        HWND box = W32WaitForWindow(u"Unable to connect to Corvani Mobile printer", nullptr, nullptr, 0);
        if (!box || !shown.empty()) {
            return;
        }
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgCtrlID(child) != IDOK) {
                shown += Text(child);
            }
        }
        EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr) << "OK only";
        EXPECT_TRUE(W32SaveWindowPNG(box, Picture("IPPPrintUnreachable.png").u16string().c_str()));
        SendDlgItemMessageW(box, IDOK, BM_CLICK, 0, 0);
    });
    g_hostCommands.clear();
    Print();
    W32SetMessageBoxAnswers(nullptr, 0);
    EXPECT_FALSE(user.timedOut);
    EXPECT_EQ(shown, Wide("The following printer can't be contacted on the network:\n\n" + name + " (" + uri + ")"));
    EXPECT_TRUE(g_hostCommands.empty());
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(Logged("Unable to validate user credentials on printer. (" + uri + ")"));
}

}  // namespace
