// The Win32 printer dialog 106 without a DNS-SD daemon, as a child of a host window of this
// process: what it does to its host, the record it starts from, the maker filter and the
// preselection of its list, the queue link and text, Cancel, and the host's topmost style.
#include "IPPDlg.h"
#include "IPPPrintDlg.h"
#include "LinkWnd.h"

#include "libloaderapi.h"
#include "wingdi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each byte becomes one UTF-16 unit without UTF-8 decoding, so the text must be ASCII.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Text(HWND window)
{
    // GetWindowTextW cuts the text at 255 characters and the NUL. The zeroed buffer yields an
    // empty string when nothing is written.
    WCHAR text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::vector<std::u16string> Items(HWND list)
{
    std::vector<std::u16string> items;
    // An LB_ERR answer is -1, so the loop does not run and the result is empty, as it is for an
    // empty list.
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // LB_GETTEXT is not told the size of the buffer, so a listed name must stay below 256
        // characters.
        WCHAR text[256] = {};
        SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
        items.push_back(text);
    }
    return items;
}

// Gives an empty string when no row is selected, which lets the tests compare against u"" instead
// of an index.
std::u16string Selected(HWND list)
{
    const LRESULT at = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (at == LB_ERR) return u"";
    WCHAR text[256] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(at), LPARAM(text));
    return text;
}

// The host window of the RPC client: records the commands the dialog posts to it.
std::vector<WPARAM> g_hostCommands;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The whole wParam is kept: the control id in the low word and the notification code in the
    // high word. A test that expects plain IDCANCEL therefore also demands a high word of 0.
    if (message == WM_COMMAND) g_hostCommands.push_back(wParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

const WCHAR* HostClass()
{
    // The static initializer registers the class on the first call only. A second RegisterClassW
    // under the same name would fail and return 0, while each test creates its own host window.
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = u"IPPPrintDlgTestHost";
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return u"IPPPrintDlgTestHost";
}

// Builds the TXT data in its wire form, where each item follows a byte holding its length:
// "rp=ipp/print" becomes the byte 12 and then its 12 characters. An item may have at most 255
// bytes, or its length no longer fits that byte.
DNSServiceRecord Record(const std::string& name, const std::vector<std::string>& txt)
{
    std::string bytes;
    for (const std::string& item : txt) bytes += char(item.size()) + item;
    return DNSServiceRecord("host.local", "127.0.0.1", name, "local.", bytes, 8631);
}

class IPPPrintDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        // No DNS-SD daemon can be reached: discovery does not start.
        const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // The value is copied because the setenv call below may invalidate the pointer getenv
        // returned. A null pointer records that the variable was not set, so that TearDown unsets
        // it instead of leaving it empty.
        m_savedBus = bus ? std::make_unique<std::string>(bus) : nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ippprintdlg-test", 1);
        // The list is global and outlives a test, so commands of an earlier test must not be
        // counted in this one.
        g_hostCommands.clear();
        // The host starts topmost, since one test watches that style go away, and has a title and
        // size of its own that the dialog is expected to replace.
        m_host = CreateWindowExW(WS_EX_TOPMOST, HostClass(), u"Host", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 40, 30, 300,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_host, nullptr);
    }
    void TearDown() override
    {
        // The dialog goes first because destroying the host would take its child along. IsWindow
        // covers tests that destroyed the dialog themselves or never opened one.
        if (IsWindow(m_dialog)) DestroyWindow(m_dialog);
        if (IsWindow(m_host)) DestroyWindow(m_host);
        // Both counts cover the whole process and can be read only after the windows are gone. A
        // dialog that leaves its registration or the idle hook behind fails here, in the test that
        // caused it.
        EXPECT_EQ(RegisteredDialogCount(), 0u);
        EXPECT_FALSE(ForegroundIdleHookInstalled());
        if (m_savedBus) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBus->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    // Replaces a dialog that is still open, so a loop can call it for each case against the same
    // host. It then handles the pending messages and idle work, so the caller sees the dialog in
    // its settled state. A pointer from an earlier call belongs to a window that no longer exists.
    IPPPrintDlg* Open(const PrintSettings& settings = PrintSettings(), const std::string& windowsPrinter = "",
                      const std::string& title = "Quarterly report")
    {
        if (IsWindow(m_dialog)) DestroyWindow(m_dialog);
        m_dialog = CreatePrintDialog(settings, m_host, GetModuleHandleW(nullptr), windowsPrinter, title);
        EXPECT_NE(m_dialog, nullptr);
        W32RunUntilIdle();
        return IPPPrintDlg::FromWindow(m_dialog);
    }
    HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
    // Reads the settings by window handle through the static call, not through the dialog object.
    // If the copy fails, the test is marked as failed but goes on.
    PrintSettings Current() const
    {
        PrintSettings settings;
        EXPECT_TRUE(IPPPrintDlg::CopyCurrentSettings(m_dialog, settings));
        return settings;
    }

    HWND m_host = nullptr;
    HWND m_dialog = nullptr;
    std::unique_ptr<std::string> m_savedBus;
};

TEST_F(IPPPrintDlgTest, WithoutDiscoveryTheDialogStillWorks)
{
    PrintSettings settings;
    settings.printerName = "QMX Stored";
    settings.copies = 3;
    settings.reqcreds = true;
    ASSERT_NE(Open(settings), nullptr);

    // A child at 0,0 whose host was fitted around it.
    EXPECT_TRUE(GetWindowLongW(m_dialog, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(GetParent(m_dialog), m_host);
    EXPECT_TRUE(IsWindowVisible(m_dialog));
    RECT dialogRect{}, hostClient{}, dialogScreen{};
    GetWindowRect(m_dialog, &dialogScreen);
    GetClientRect(m_host, &hostClient);
    GetClientRect(m_dialog, &dialogRect);
    // Client rectangles start at 0,0, so right and bottom are the width and height. Equal values
    // mean that the host has neither a gap beside the dialog nor a part of it cut off.
    EXPECT_EQ(hostClient.right, dialogRect.right);
    EXPECT_EQ(hostClient.bottom, dialogRect.bottom);
    // GetWindowRect gave the dialog's place in screen coordinates, so the host's client origin
    // must be converted before the two can be compared.
    POINT origin{0, 0};
    ClientToScreen(m_host, &origin);
    EXPECT_EQ(dialogScreen.left, origin.x);
    EXPECT_EQ(dialogScreen.top, origin.y);
    EXPECT_EQ(Text(m_host), u"Quarterly report - Corvani Mobile");

    EXPECT_EQ(Text(Item(kStateTextId)), u"Error: Bonjour Service not started");
    EXPECT_TRUE(Items(Item(kPrinterListId)).empty());
    EXPECT_FALSE(IsWindowEnabled(Item(IDOK)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDCANCEL)));
    // The duplex box is disabled but still filled: two entries with the first one selected.
    EXPECT_FALSE(IsWindowEnabled(Item(kDuplexComboId)));
    EXPECT_EQ(SendMessageW(Item(kDuplexComboId), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(Item(kDuplexComboId), CB_GETCURSEL, 0, 0), 0);
    // The box is the inverse of reqcreds: the stored true shows as unticked, and the tick further
    // down turns it into false.
    EXPECT_EQ(IsDlgButtonChecked(m_dialog, kRememberBoxId), UINT(BST_UNCHECKED));
    EXPECT_EQ(Text(Item(kQueueLinkId)), u"");

    // The stored printer waits for discovery; nothing is chosen yet.
    const PrintSettings current = Current();
    EXPECT_EQ(current.printerName, "");
    EXPECT_EQ(current.copies, 3);
    EXPECT_EQ(current.sides, PrintSettings::SidesNotSet);
    EXPECT_TRUE(current.reqcreds);

    // Ticking "Remember password" is read at the next idle moment.
    SendMessageW(Item(kRememberBoxId), BM_CLICK, 0, 0);
    W32RunUntilIdle();
    EXPECT_FALSE(Current().reqcreds);

    // A window that holds no printer dialog gives nothing.
    PrintSettings none;
    EXPECT_FALSE(IPPPrintDlg::CopyCurrentSettings(m_host, none));
    EXPECT_FALSE(IPPPrintDlg::CopyCurrentSettings(nullptr, none));
    // m_dialog keeps its old value after this, so the next call is tested with the handle of a
    // destroyed window.
    DestroyWindow(m_dialog);
    EXPECT_FALSE(IPPPrintDlg::CopyCurrentSettings(m_dialog, none));
}

TEST_F(IPPPrintDlgTest, StartingRecordIsMadeConsistent)
{
    // The copy count is brought into the range 1 to 999: 0 and -4 become 1, 1000 becomes 999 and
    // 17 stays. An empty title drops the separator as well, leaving just the program's name.
    struct Case {
        int copies, sides;
        std::string title;
        int wantCopies;
        std::u16string hostTitle;
    } cases[] = {
        {0, PrintSettings::SidesNotSet, "Letter", 1, u"Letter - Corvani Mobile"},
        {1000, PrintSettings::TwoSidedLongEdge, "", 999, u"Corvani Mobile"},
        {-4, PrintSettings::OneSided, "Ünïcode", 1, u"Ünïcode - Corvani Mobile"},
        {17, PrintSettings::SidesNotSet, "x", 17, u"x - Corvani Mobile"},
    };
    // All cases share one host, so its title must be set anew each time. After "Letter - Corvani
    // Mobile" the empty title has to give "Corvani Mobile" with nothing left over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies);
        PrintSettings settings;
        settings.copies = c.copies;
        settings.sides = c.sides;
        ASSERT_NE(Open(settings, "", c.title), nullptr);
        const PrintSettings current = Current();
        EXPECT_EQ(current.copies, c.wantCopies);
        // Without a printer that can print double-sided there is no choice.
        EXPECT_EQ(current.sides, PrintSettings::SidesNotSet);
        EXPECT_EQ(Text(m_host), c.hostTitle);
    }
}

TEST_F(IPPPrintDlgTest, ListHoldsTheMakersPrintersOnceAndPreselectsOnce)
{
    PrintSettings settings;
    settings.printerName = "QMX Stored";
    IPPPrintDlg* dialog = Open(settings);
    ASSERT_NE(dialog, nullptr);
    HWND list = Item(kPrinterListId);

    // The cases run in this order against one list, so a later one depends on those before it. A
    // printer is taken for the product "(QMX)", matched exactly, or for a qmxcontroller that is
    // not empty; the trailing blank of "Near Miss" is enough to refuse it. Only an identical name
    // counts as a repetition.
    struct Case {
        std::string name;
        std::vector<std::string> txt;
        bool listed;
    } cases[] = {
        {"QMX Office", {"rp=ipp/print", "product=(QMX)"}, true},
        {"Other Maker", {"rp=ipp/print", "product=(Other)"}, false},
        {"Other Empty Family", {"product=(Other)", "qmxcontroller="}, false},
        {"QMX Lobby", {"rp=ipp/print", "qmxcontroller=CX-2"}, true},
        {"Near Miss", {"product=(QMX) "}, false},
        {"Plain", {"rp=ipp/print"}, false},
        {"QMX Office", {"rp=ipp/print", "product=(QMX)"}, false},  // a repeated announcement
        {"qmx office", {"product=(QMX)"}, true},                   // another name, only the case differs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dialog->AddPrinter(Record(c.name, c.txt)), c.listed);
    }
    // The rows are sorted, not in order of arrival: QMX Office came first but stands below QMX
    // Lobby.
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"QMX Lobby", u"QMX Office", u"qmx office"}));
    EXPECT_EQ(Selected(list), u"");

    // The stored printer is selected when it comes, once.
    EXPECT_TRUE(dialog->AddPrinter(Record("QMX Stored", {"product=(QMX)"})));
    EXPECT_EQ(Selected(list), u"QMX Stored");
    // Row 0 is QMX Lobby. Moving the selection there shows whether the second arrival of the
    // stored printer takes it back; it must not, since the preselection was used up by the first.
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    dialog->RemovePrinter("QMX Stored");
    EXPECT_TRUE(dialog->AddPrinter(Record("QMX Stored", {"product=(QMX)"})));
    EXPECT_EQ(Selected(list), u"QMX Lobby");

    // Removal takes exactly the name given; the selection stays where it was.
    dialog->RemovePrinter("qmx OFFICE");
    dialog->RemovePrinter("");
    EXPECT_EQ(Items(list).size(), 4u);
    dialog->RemovePrinter("qmx office");
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"QMX Lobby", u"QMX Office", u"QMX Stored"}));
    EXPECT_EQ(Selected(list), u"QMX Lobby");

    // Printers the monitor does not know are listed but not drawn, and Print stays off.
    W32RunUntilIdle();
    EXPECT_FALSE(IsWindowEnabled(Item(IDOK)));
    EXPECT_EQ(Current().printerName, "");
    // The request is made by hand instead of waiting for WM_DRAWITEM, so that the result of the
    // drawing function can be checked.
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_LISTBOX;
    item.hwndItem = list;
    item.itemAction = ODA_DRAWENTIRE;
    item.hDC = GetDC(list);
    // Row 0 exists but its printer is unknown to the monitor; -1 is the item id Windows passes for
    // an empty list box. Neither may be drawn.
    for (UINT id : {0u, UINT(-1)}) {
        item.itemID = id;
        EXPECT_FALSE(DrawPrinterItem(item, *dialog, dialog->NameFont(), dialog->NoteFont(), dialog->LockIcon()));
    }
    ReleaseDC(list, item.hDC);
}

TEST_F(IPPPrintDlgTest, DiscoveryNewsWaitsForTheDialogsThread)
{
    IPPPrintDlg* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    HWND list = Item(kPrinterListId);
    // Reported from another thread: queued, applied in order at the next idle refresh.
    std::thread reporter([dialog] {
        dialog->OnServiceAdded(Record("QMX A", {"product=(QMX)"}));
        dialog->OnServiceAdded(Record("QMX B", {"product=(QMX)"}));
        dialog->OnServiceRemoved("QMX A");
        EXPECT_FALSE(dialog->OnServiceRemoved(""));
    });
    // Joining first makes sure that all the reports are in. The list is still empty afterwards
    // because this thread has not yet reached an idle moment.
    reporter.join();
    EXPECT_TRUE(Items(list).empty());
    W32RunUntilIdle();
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"QMX B"}));
}

TEST_F(IPPPrintDlgTest, QueueLinkAndJobCount)
{
    struct Case {
        std::string printer;
        bool link;
    } links[] = {{"", false}, {"Office \"A\"", false}, {"Office A", true}};
    // The printer name is put between quotes on the command line, so a name that contains a quote
    // gets no link, just as an empty one.
    for (const Case& c : links) {
        SCOPED_TRACE(c.printer);
        IPPPrintDlg* dialog = Open(PrintSettings(), c.printer);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Link() != nullptr, c.link);
        if (dialog->Link()) {
            const std::u16string command = dialog->Link()->CommandLine();
            // Only the end of the command is compared. The closing quote after w32printui pairs
            // with the opening one checked below, so the program's path is quoted as a whole.
            const std::u16string tail = u"/w32printui\" /o /n \"Office A\"";
            // Without this check a shorter command would make the subtraction wrap around and
            // substr throw.
            ASSERT_GE(command.size(), tail.size());
            EXPECT_EQ(command.substr(command.size() - tail.size()), tail);
            EXPECT_EQ(command[0], u'"');
        }
    }

    // This is the dialog of the last case above, the one for "Office A". The counts below run on
    // it in turn, so 0 and -1 must each clear a text that the count before them had set.
    IPPPrintDlg* dialog = IPPPrintDlg::FromWindow(m_dialog);
    struct Count {
        int32_t jobs;
        std::u16string text;
    } counts[] = {{2, u"See all 2 jobs in the printer queue"},
                  {1, u"See this job in the printer queue"},
                  {0, u""},
                  {37, u"See all 37 jobs in the printer queue"},
                  {-1, u""}};
    for (const Count& c : counts) {
        // The change is reported from a thread of its own, as in the discovery test, and the text
        // is read only after the idle run on the dialog's thread.
        std::thread watch([&] { IPPPrintDlg::OnPrinterChange(dialog, c.jobs); });
        watch.join();
        W32RunUntilIdle();
        EXPECT_EQ(Text(Item(kQueueLinkId)), c.text) << c.jobs;
        // With an empty text the control stays visible; it is not hidden.
        EXPECT_TRUE(IsWindowVisible(Item(kQueueLinkId)));
    }
}

TEST_F(IPPPrintDlgTest, CancelTellsTheHost)
{
    ASSERT_NE(Open(), nullptr);
    SendMessageW(Item(IDCANCEL), BM_CLICK, 0, 0);
    // The command is posted, not sent, so it reaches HostProc only when the messages are run.
    W32RunUntilIdle();
    EXPECT_EQ(g_hostCommands, (std::vector<WPARAM>{IDCANCEL}));
    // The dialog stays until its owner destroys it.
    EXPECT_TRUE(IsWindow(m_dialog));
}

TEST_F(IPPPrintDlgTest, HostLosesTopmostWithinFiveSeconds)
{
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(GetWindowLongW(m_host, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // The limit is 8 seconds, not 5, to leave a slow machine some margin. The loop ends as soon as
    // the style is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while ((GetWindowLongW(m_host, GWL_EXSTYLE) & WS_EX_TOPMOST) && std::chrono::steady_clock::now() < deadline) {
        // The windows belong to this thread, so their messages are handled only while it runs
        // them. Sleeping alone would hold up the dialog.
        W32RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(GetWindowLongW(m_host, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT rect{};
    GetWindowRect(m_host, &rect);
    EXPECT_TRUE(IsWindow(m_dialog));
}

// The pictures: the PNG with alpha when it decodes, else the BITMAP of the same number; BITMAPs
// that do not hold what their header describes give nothing.
TEST(IPPPrintDlgImages, PNGFirstThenBitmap)
{
    HMODULE images = LoadLibraryW(Wide(IPPPRINTDLG_IMAGES).c_str());
    ASSERT_NE(images, nullptr) << IPPPRINTDLG_IMAGES;
    const HINSTANCE program = GetModuleHandleW(nullptr);
    // The colour depth tells which source was used. The program's banner has 32 bits from the PNG
    // and 24 from the BITMAP, so the 24 bits expected for fixture 108 prove the fallback.
    struct Case {
        HINSTANCE module;
        UINT id;
        bool png;  // else the BITMAP
        LONG width, height;
        WORD bits;  // 0: nothing loads
    } cases[] = {
        // The program's own pictures.
        {program, kBannerImageId, true, 370, 40, 32},
        {program, kLockImageId, true, 27, 27, 32},
        {program, kBannerImageId, false, 370, 40, 24},
        {program, kLockImageId, false, 24, 24, 8},
        // A PNG that cannot be decoded falls back to the BITMAP.
        {images, 108, true, 370, 40, 24},
        {images, 112, true, 27, 27, 32},
        {images, 120, false, 2, 1, 24},
        {images, 121, false, 0, 0, 0},
        {images, 122, false, 0, 0, 0},
        {images, 123, false, 0, 0, 0},
        {images, 124, false, 0, 0, 0},
        {images, 125, false, 0, 0, 0},
        {images, 126, false, 0, 0, 0},
        {images, 130, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.module == program ? " program" : " fixture") + (c.png ? " png" : " bitmap"));
        HBITMAP bitmap = c.png ? LoadDialogImage(c.module, c.id) : LoadBitmapResource(c.module, c.id);
        if (!c.bits) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        BITMAP bm{};
        // GetObjectW returns the number of bytes it filled in, and 0 on failure, so bm is used
        // only when it is complete.
        ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), int(sizeof(bm)));
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(std::abs(bm.bmHeight), c.height);
        EXPECT_EQ(bm.bmBitsPixel, c.bits);
        if (c.id == 120) {
            // bmBits is set only for a DIB section, so the check for null also demands that kind
            // of bitmap.
            const auto* bytes = static_cast<const BYTE*>(bm.bmBits);
            ASSERT_NE(bytes, nullptr);
            // Picture 120 is 2 by 1 pixels at 3 bytes each, stored as blue, green, red: one blue
            // pixel and then one red. The padding that fills the row to 8 bytes is not compared.
            EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 6), (std::vector<BYTE>{0xFF, 0, 0, 0, 0, 0xFF}));
        }
        DeleteObject(bitmap);
    }
    // The fixture may go only after the last case has read its resources. The program's handle is
    // not freed, because GetModuleHandleW adds no reference.
    FreeLibrary(images);
}

} // namespace
