// The Win32 printer dialog 106 against the private test network: services announced with
// avahi-publish that point at an ippeveprinter on loopback. The dialog is a child of a host window
// (of this process, or of a second one as the RPC client's is) and is driven with messages, the
// way the RPC server's loop delivers a user's clicks. Run inside scripts/testnet; outside it the
// tests are skipped.
#include "tests/support/AvahiPublication.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"

#include "DialogHelpers.h"
#include "IPPDlg.h"
#include "IPPPrintDlg.h"
#include "MemoryDC.h"

#include "libloaderapi.h"
#include "wingdi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Avahi takes a moment to announce and to withdraw a service.
const auto kDiscoveryWait = std::chrono::seconds(25);

std::string Unique(const std::string& stem)
{
    static int counter = 0;
    return stem + " " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::u16string Wide(const std::string& text)
{
    std::u16string wide(text.size() + 1, u'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    wide.resize(units > 0 ? size_t(units) : 0);
    return wide;
}

std::u16string Text(HWND window)
{
    WCHAR text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Runs this thread's messages until the condition holds or the time is up.
bool RunUntil(const std::function<bool()>& condition, std::chrono::steady_clock::duration wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        W32RunUntilIdle();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The list item of exactly that service name, or LB_ERR.
LRESULT FindPrinter(HWND list, const std::string& name)
{
    const std::u16string wide = Wide(name);
    return SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(wide.c_str()));
}

std::vector<WPARAM> g_hostCommands;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) g_hostCommands.push_back(wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

class IPPPrintDlgPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
        g_hostCommands.clear();
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HostProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = u"IPPPrintDlgPeerHost";
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
    }
    void TearDown() override
    {
        if (IsWindow(m_dialog)) DestroyWindow(m_dialog);
        if (IsWindow(m_host)) DestroyWindow(m_host);
        W32RunUntilIdle();
    }

    std::unique_ptr<TestSupport::AvahiPublication> Publish(const std::string& name, int port,
                                                           const std::vector<std::string>& txt)
    {
        auto publication = std::make_unique<TestSupport::AvahiPublication>(name, port, txt);
        EXPECT_TRUE(publication->Established()) << name;
        return publication;
    }

    // Dialog 106 in a host window of this process.
    void Open(const PrintSettings& settings, const std::string& title = "Quarterly report")
    {
        m_host = CreateWindowExW(WS_EX_TOPMOST, u"IPPPrintDlgPeerHost", u"Host", WS_POPUP | WS_VISIBLE | WS_CAPTION,
                                 50, 40, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_host, nullptr);
        m_dialog = CreatePrintDialog(settings, m_host, GetModuleHandleW(nullptr), "", title);
        ASSERT_NE(m_dialog, nullptr);
        m_list = GetDlgItem(m_dialog, kPrinterListId);
    }
    bool Listed(const std::string& name) const { return FindPrinter(m_list, name) != LB_ERR; }
    // A user's choice: the item selected, then the dialog's next idle refresh reads it.
    void Choose(const std::string& name)
    {
        const LRESULT at = FindPrinter(m_list, name);
        ASSERT_NE(at, LB_ERR) << name;
        SendMessageW(m_list, LB_SETCURSEL, WPARAM(at), 0);
        W32RunUntilIdle();
    }
    PrintSettings Current() const
    {
        PrintSettings settings;
        EXPECT_TRUE(IPPPrintDlg::CopyCurrentSettings(m_dialog, settings));
        return settings;
    }
    bool PrintEnabled() const { return IsWindowEnabled(GetDlgItem(m_dialog, IDOK)); }

    HWND m_host = nullptr;
    HWND m_dialog = nullptr;
    HWND m_list = nullptr;
};

// The list holds the maker's printers only; the stored printer, announced late, is selected the
// moment it shows up and only then can Print be pressed; duplex follows the chosen printer's TXT
// "Duplex"; a printer that goes away leaves the list and takes Print with it. Leaves a picture of
// the dialog with three printers, one of them locked, in the build folder.
TEST_F(IPPPrintDlgPeer, ListFollowsDiscoveryAndSelectsTheStoredPrinterOnce)
{
    TestSupport::IppEvePrinter printer;
    const int port = printer.Port();
    const std::string office = Unique("QMX Office");
    const std::string lobby = Unique("QMX Lobby");
    const std::string foreign = Unique("Other Maker");
    const std::string plain = Unique("Plain Printer");
    const std::string stored = Unique("QMX Stored");
    auto foreignService = Publish(foreign, port, {"rp=ipp/print", "product=(Other)", "qmxcontroller="});
    auto plainService = Publish(plain, port, {"rp=ipp/print"});
    auto officeService = Publish(office, port, {"rp=ipp/print", "product=(QMX)", "Duplex=T", "note=Second floor",
                                                "air=username,password"});
    auto lobbyService = Publish(lobby, port, {"rp=ipp/print", "qmxcontroller=CX-2", "note=Ground floor"});

    PrintSettings settings;
    settings.printerName = stored;
    settings.copies = 0;
    Open(settings);
    HWND duplex = GetDlgItem(m_dialog, kDuplexComboId);

    EXPECT_TRUE(RunUntil([&] { return Listed(office) && Listed(lobby); }, kDiscoveryWait));
    RunUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(Listed(foreign));
    EXPECT_FALSE(Listed(plain));
    EXPECT_EQ(Text(GetDlgItem(m_dialog, kStateTextId)), u"Available Printers");
    EXPECT_EQ(SendMessageW(m_list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_FALSE(PrintEnabled());
    EXPECT_EQ(Current().printerName, "");
    EXPECT_EQ(Current().copies, 1);

    auto storedService = Publish(stored, port, {"rp=ipp/print", "product=(QMX)", "Duplex=T"});
    EXPECT_TRUE(RunUntil([&] { return PrintEnabled(); }, kDiscoveryWait));
    EXPECT_EQ(SendMessageW(m_list, LB_GETCURSEL, 0, 0), FindPrinter(m_list, stored));
    PrintSettings current = Current();
    EXPECT_EQ(current.printerName, stored);
    EXPECT_EQ(current.printerURI, "http://127.0.0.1:" + std::to_string(port) + "/ipp/print");
    EXPECT_EQ(current.sides, PrintSettings::TwoSidedLongEdge);
    EXPECT_EQ(SendMessageW(duplex, CB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(duplex));

    // Double-sided switched off stays off for this printer.
    SendMessageW(duplex, CB_SETCURSEL, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(Current().sides, PrintSettings::OneSided);

    // A printer without duplex: nothing to choose.
    Choose(lobby);
    current = Current();
    EXPECT_EQ(current.printerName, lobby);
    EXPECT_EQ(current.sides, PrintSettings::SidesNotSet);
    EXPECT_FALSE(IsWindowEnabled(duplex));
    EXPECT_TRUE(PrintEnabled());

    // The stored printer announced again does not take the selection back.
    storedService->Stop();
    EXPECT_TRUE(RunUntil([&] { return !Listed(stored); }, kDiscoveryWait));
    storedService = Publish(stored, port, {"rp=ipp/print", "product=(QMX)", "Duplex=T"});
    EXPECT_TRUE(RunUntil([&] { return Listed(stored); }, kDiscoveryWait));
    EXPECT_EQ(SendMessageW(m_list, LB_GETCURSEL, 0, 0), FindPrinter(m_list, lobby));
    EXPECT_EQ(Current().printerName, lobby);

    // The picture shows the printer that wants credentials chosen, with its lock.
    Choose(office);
    EXPECT_EQ(Current().printerName, office);
    EXPECT_EQ(SendMessageW(m_list, LB_GETCOUNT, 0, 0), 3);
    EXPECT_TRUE(W32SaveWindowPNG(m_dialog, Wide(IPPPRINTDLG_PICTURE).c_str())) << IPPPRINTDLG_PICTURE;

    // Gone from the network: gone from the list, and Print with it; the record keeps the choice.
    officeService->Stop();
    EXPECT_TRUE(RunUntil([&] { return !Listed(office); }, kDiscoveryWait));
    EXPECT_TRUE(RunUntil([&] { return !PrintEnabled(); }, std::chrono::seconds(6)));
    EXPECT_EQ(Current().printerName, office);
    EXPECT_TRUE(Listed(lobby));
    EXPECT_TRUE(Listed(stored));
}

// The list's items: two text lines high; the name, the note below it, the lock at the right edge
// for a printer that wants credentials, and a light grey line under every item but the last.
TEST_F(IPPPrintDlgPeer, PrinterItemsAreDrawnWithNoteLockAndSeparator)
{
    TestSupport::IppEvePrinter printer;
    const std::string locked = Unique("QMX A Locked");
    const std::string open = Unique("QMX B Open");
    auto lockedService = Publish(locked, printer.Port(),
                                 {"rp=ipp/print", "product=(QMX)", "note=Upstairs", "air=username,password"});
    auto openService = Publish(open, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    Open(PrintSettings());
    ASSERT_TRUE(RunUntil([&] { return Listed(locked) && Listed(open); }, kDiscoveryWait));
    IPPPrintDlg* dialog = IPPPrintDlg::FromWindow(m_dialog);
    ASSERT_NE(dialog, nullptr);
    // One browse per dialog.
    EXPECT_FALSE(dialog->StartDiscovery());
    EXPECT_TRUE(RunUntil([&] { return Listed(locked); }, std::chrono::seconds(2)));

    const int noteLine = GetFontLineHeight(dialog->NoteFont(), m_dialog);
    const int nameLine = GetFontLineHeight(dialog->NameFont(), m_dialog);
    ASSERT_GT(noteLine, 0);
    EXPECT_GT(nameLine, noteLine);  // bold and a tenth larger
    const int height = int(SendMessageW(m_list, LB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(height, noteLine + nameLine + 8);

    const int width = 300;
    const COLORREF marker = RGB(1, 2, 3);
    struct Case {
        std::string name;
        UINT state;
        bool lock, separator;
        COLORREF background;
    } cases[] = {
        {locked, 0, true, true, GetSysColor(COLOR_WINDOW)},
        {locked, ODS_SELECTED, true, true, GetSysColor(COLOR_HIGHLIGHT)},
        {open, 0, false, false, GetSysColor(COLOR_WINDOW)},
        {open, ODS_SELECTED | ODS_FOCUS, false, false, GetSysColor(COLOR_HIGHLIGHT)},
    };
    HDC screen = GetDC(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " state " + std::to_string(c.state));
        CMemoryDC memory(SIZE{width, height + 4}, screen);
        ASSERT_NE(memory.GetDC(), nullptr);
        RECT all{0, 0, width, height + 4};
        HBRUSH brush = CreateSolidBrush(marker);
        FillRect(memory.GetDC(), &all, brush);
        DeleteObject(brush);

        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_LISTBOX;
        item.CtlID = kPrinterListId;
        item.itemID = UINT(FindPrinter(m_list, c.name));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = c.state;
        item.hwndItem = m_list;
        item.hDC = memory.GetDC();
        item.rcItem = RECT{0, 0, width, height};
        ASSERT_TRUE(DrawPrinterItem(item, *dialog, dialog->NameFont(), dialog->NoteFont(), dialog->LockIcon()));

        // The DIB's rows are bottom-up, pixels blue, green, red, alpha.
        const auto* bits = static_cast<const BYTE*>(memory.GetBits());
        auto pixel = [&](int x, int y) {
            const BYTE* p = bits + size_t(height + 4 - 1 - y) * width * 4 + size_t(x) * 4;
            return RGB(p[2], p[1], p[0]);
        };
        EXPECT_EQ(pixel(width / 2, 1), c.background);
        // Text in the left part of both lines for the noted printer, of the first line otherwise.
        auto inked = [&](int left, int top, int right, int bottom) {
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    if (pixel(x, y) != c.background && pixel(x, y) != marker) return true;
            return false;
        };
        EXPECT_TRUE(inked(3, 3, 120, 3 + nameLine));
        EXPECT_EQ(inked(3, 3 + nameLine, 120, 3 + nameLine + noteLine), c.name == locked);
        // The lock sits at the right edge, centred on the item (inside the focus rectangle).
        EXPECT_EQ(inked(width - 30, 2, width - 2, height - 4), c.lock);
        // The separator lies under the filled part; the last item has none and fills its height.
        const int lineY = height - 2 + 1;
        EXPECT_EQ(pixel(width / 2, lineY) == RGB(200, 200, 200), c.separator);
        // The focus rectangle goes round the item; without focus the last row is background.
        if (!c.separator) {
            EXPECT_EQ(inked(0, height - 1, width, height), (c.state & ODS_FOCUS) != 0);
        }
        EXPECT_EQ(pixel(width / 2, height + 2), marker);  // nothing below the item
    }
    ReleaseDC(nullptr, screen);
}

// Print with a printer that needs no credentials: the host hears IDOK at once, the record holds
// the printer's URI and no credentials.
TEST_F(IPPPrintDlgPeer, PrintHandsTheChoiceToTheHost)
{
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Print");
    auto service = Publish(name, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    Open(PrintSettings());
    ASSERT_TRUE(RunUntil([&] { return Listed(name); }, kDiscoveryWait));
    EXPECT_FALSE(PrintEnabled());

    Choose(name);
    ASSERT_TRUE(PrintEnabled());
    SendMessageW(GetDlgItem(m_dialog, IDOK), BM_CLICK, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(g_hostCommands, (std::vector<WPARAM>{IDOK}));
    const PrintSettings current = Current();
    EXPECT_EQ(current.printerName, name);
    EXPECT_EQ(current.printerURI, printer.HttpUri());
    EXPECT_EQ(current.userName, "");
    EXPECT_FALSE(current.auth);
    EXPECT_NE(printer.Log().find("Get-Printer-Attributes"), std::string::npos) << printer.Log();
    // The dialog stays until its owner destroys it.
    EXPECT_TRUE(IsWindow(m_dialog));
}

// The RPC client's host window lives in another process: the dialog still fits it, titles it and
// tells it about Print; its topmost style goes after 5 s.
TEST_F(IPPPrintDlgPeer, HostWindowInAnotherProcess)
{
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Remote");
    auto service = Publish(name, printer.Port(), {"rp=ipp/print", "product=(QMX)"});
    const std::string caption = Unique("Remote host");
    const std::filesystem::path log = std::filesystem::path(::testing::TempDir()) / (Unique("host") + ".log");
    TestSupport::LoggedProcess host({IPPPRINTDLG_HOST, caption}, log);
    ASSERT_TRUE(host.WaitForLog("ready", std::chrono::seconds(20))) << host.Log();
    HWND remote = W32WaitForWindow(Wide(caption).c_str(), nullptr, nullptr, 10000);
    ASSERT_NE(remote, nullptr);

    m_dialog = CreatePrintDialog(PrintSettings(), remote, GetModuleHandleW(nullptr), "", "Letter to Ann");
    ASSERT_NE(m_dialog, nullptr);
    m_list = GetDlgItem(m_dialog, kPrinterListId);
    EXPECT_EQ(GetParent(m_dialog), remote);
    RECT dialogRect{};
    GetClientRect(m_dialog, &dialogRect);
    EXPECT_TRUE(RunUntil(
        [&] {
            RECT client{};
            GetClientRect(remote, &client);
            return Text(remote) == u"Letter to Ann - Corvani Mobile" && client.right == dialogRect.right &&
                   client.bottom == dialogRect.bottom;
        },
        std::chrono::seconds(10)))
        << std::string(Text(remote).begin(), Text(remote).end());
    EXPECT_TRUE(RunUntil([&] { return !(GetWindowLongW(remote, GWL_EXSTYLE) & WS_EX_TOPMOST); },
                         std::chrono::seconds(8)));

    ASSERT_TRUE(RunUntil([&] { return Listed(name); }, kDiscoveryWait));
    Choose(name);
    ASSERT_TRUE(PrintEnabled());
    SendMessageW(GetDlgItem(m_dialog, IDOK), BM_CLICK, 0, 0);
    W32RunUntilIdle();
    const std::string expected = "command 1 topmost 0 client " + std::to_string(dialogRect.right) + "x" +
                                 std::to_string(dialogRect.bottom) + " title Letter to Ann - Corvani Mobile";
    EXPECT_TRUE(host.WaitForLog(expected, std::chrono::seconds(10))) << host.Log();
    // The choice is read while the host still shows the dialog: closing the host's window
    // destroys the dialog with it.
    EXPECT_EQ(Current().printerURI, printer.HttpUri());
    PostMessageW(remote, WM_CLOSE, 0, 0);
    EXPECT_EQ(host.Wait(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(RunUntil([&] { return !IsWindow(m_dialog); }, std::chrono::seconds(10)));
}

} // namespace
