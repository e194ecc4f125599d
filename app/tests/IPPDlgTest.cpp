// The Win32 dialog framework: the idle refresh protocol, the registry of open dialogs with its
// foreground-idle hook, the combo boxes filled from a template's DLGINIT data, and the window and
// font helpers at their edges.
#include "DialogHelpers.h"
#include "IPPDlg.h"

#include "libloaderapi.h"
#include "wingdi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A window class that counts the messages the helpers must (or must not) send.
struct Counts {
    int setText = 0;
    int enterIdle = 0;
};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (auto* counts = reinterpret_cast<Counts*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        if (message == WM_SETTEXT) ++counts->setText;
        if (message == WM_ENTERIDLE) ++counts->enterIdle;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const WCHAR* CountingClass()
{
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = CountingProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = u"IPPDlgTestCounting";
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return u"IPPDlgTestCounting";
}

// A top-level window of the counting class that goes with the scope.
struct TestWindow {
    explicit TestWindow(const std::u16string& text = u"", DWORD style = WS_POPUP, int width = 200, int height = 100,
                        HWND parent = nullptr)
    {
        window = CreateWindowExW(0, CountingClass(), text.c_str(), style, 10, 20, width, height, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(window, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(&counts));
    }
    ~TestWindow()
    {
        if (IsWindow(window)) DestroyWindow(window);
    }
    HWND window = nullptr;
    Counts counts;
};

TEST(IPPDlgWindowText, ReadsWholeTextsUpTo895Characters)
{
    struct Case {
        size_t length;
        bool whole;  // false: null
    } cases[] = {{0, false}, {1, true}, {127, true}, {128, true}, {129, true}, {255, true}, {256, true},
                 {894, true}, {895, true}, {896, false}, {1023, false}, {1024, false}, {3000, false}};
    TestWindow test;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::u16string text;
        for (size_t i = 0; i < c.length; ++i) text += char16_t(u'a' + i % 26);
        ASSERT_TRUE(SetWindowTextW(test.window, text.c_str()));
        std::unique_ptr<WCHAR[]> read(GetWindowTextAlloc(test.window));
        if (c.whole) {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(std::u16string(read.get()), text);
        } else {
            EXPECT_EQ(read, nullptr);
        }
    }
    EXPECT_EQ(GetWindowTextAlloc(nullptr), nullptr);
}

TEST(IPPDlgWindowText, SetsOnlyAChangedText)
{
    TestWindow test(u"Office");
    struct Case {
        const WCHAR* text;
        int sets;  // WM_SETTEXT messages the call sends
        const WCHAR* shown;
    } cases[] = {
        {u"Office", 0, u"Office"},
        {u"Office 2", 1, u"Office 2"},
        {u"Office 2", 0, u"Office 2"},
        {u"office 2", 1, u"office 2"},  // case counts
        {u"", 1, u""},
        {u"", 0, u""},
        {u"Back", 1, u"Back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        test.counts.setText = 0;
        SetWindowTextIfChanged(c.text, test.window);
        EXPECT_EQ(test.counts.setText, c.sets);
        WCHAR shown[64] = {};
        GetWindowTextW(test.window, shown, 64);
        EXPECT_EQ(std::u16string(shown), std::u16string(c.shown));
    }
    // A text too long to read back is set every time; null windows are left alone.
    const std::u16string longText(900, u'x');
    for (int round = 0; round < 2; ++round) {
        test.counts.setText = 0;
        SetWindowTextIfChanged(longText.c_str(), test.window);
        EXPECT_EQ(test.counts.setText, 1);
    }
    SetWindowTextIfChanged(u"x", nullptr);
}

TEST(IPPDlgFonts, VariantsReplaceOnlyWhatIsGiven)
{
    LOGFONTW base{};
    base.lfHeight = -11;
    base.lfWeight = FW_NORMAL;
    base.lfItalic = 1;
    std::char_traits<char16_t>::copy(base.lfFaceName, u"MS Shell Dlg", 13);
    HFONT font = CreateFontIndirectW(&base);
    ASSERT_NE(font, nullptr);

    struct Case {
        int height, weight;
        std::optional<BYTE> underline;
        LONG wantHeight, wantWeight;
        BYTE wantUnderline;
    } cases[] = {
        {0, 0, std::nullopt, -11, FW_NORMAL, 0},
        {-11 * 11 / 10, 600, std::nullopt, -12, 600, 0},
        {0, 0, BYTE(1), -11, FW_NORMAL, 1},
        {20, 0, BYTE(0), 20, FW_NORMAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HFONT variant = MakeFontVariant(font, c.height, c.weight, c.underline);
        ASSERT_NE(variant, nullptr);
        EXPECT_NE(variant, font);
        LOGFONTW read{};
        ASSERT_EQ(GetObjectW(variant, sizeof(read), &read), int(sizeof(read)));
        EXPECT_EQ(read.lfHeight, c.wantHeight);
        EXPECT_EQ(read.lfWeight, c.wantWeight);
        EXPECT_EQ(read.lfUnderline, c.wantUnderline);
        EXPECT_EQ(read.lfItalic, 1);
        EXPECT_EQ(std::u16string(read.lfFaceName), u"MS Shell Dlg");
        DeleteObject(variant);
    }
    EXPECT_EQ(MakeFontVariant(nullptr, 10), nullptr);

    TestWindow test;
    const int small = GetFontLineHeight(font, test.window);
    EXPECT_GT(small, 0);
    HFONT big = MakeFontVariant(font, -30);
    EXPECT_GT(GetFontLineHeight(big, test.window), small);
    EXPECT_EQ(GetFontLineHeight(nullptr, test.window), 0);
    EXPECT_EQ(GetFontLineHeight(font, nullptr), 0);
    DeleteObject(big);
    DeleteObject(font);
}

TEST(IPPDlgPlacement, ParentFitsChildAndCentres)
{
    TestWindow parent(u"Host", WS_POPUP | WS_CAPTION | WS_SYSMENU, 400, 300);
    HWND child = CreateWindowExW(0, CountingClass(), u"", WS_CHILD | WS_VISIBLE, 0, 0, 250, 120, parent.window,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(child, nullptr);
    RECT before{};
    GetWindowRect(parent.window, &before);

    FitParentToChild(child);
    RECT client{}, after{};
    GetClientRect(parent.window, &client);
    GetWindowRect(parent.window, &after);
    EXPECT_EQ(client.right - client.left, 250);
    EXPECT_EQ(client.bottom - client.top, 120);
    EXPECT_EQ(after.left, before.left);  // position kept
    EXPECT_EQ(after.top, before.top);

    // A top-level window centres over the desktop.
    CentreOnParent(parent.window);
    RECT desktop{}, centred{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(parent.window, &centred);
    EXPECT_EQ(centred.right - centred.left, after.right - after.left);
    EXPECT_EQ(centred.left, desktop.left + ((desktop.right - desktop.left) - (after.right - after.left)) / 2);
    EXPECT_EQ(centred.top, desktop.top + ((desktop.bottom - desktop.top) - (after.bottom - after.top)) / 2);

    // A child centres within its parent.
    CentreOnParent(child);
    RECT placed{};
    GetWindowRect(child, &placed);
    GetWindowRect(parent.window, &after);
    GetClientRect(parent.window, &client);
    EXPECT_EQ(placed.left - after.left, ((after.right - after.left) - 250) / 2);
    EXPECT_EQ(placed.top - after.top, ((after.bottom - after.top) - 120) / 2);
}

TEST(IPPDlgRegistry, OneHookWhileDialogsAreOpen)
{
    ASSERT_EQ(RegisteredDialogCount(), 0u);
    ASSERT_FALSE(ForegroundIdleHookInstalled());
    TestWindow first, second, third;

    EXPECT_EQ(RegisterDialog(first.window, 106), 1);
    EXPECT_TRUE(ForegroundIdleHookInstalled());
    EXPECT_EQ(RegisterDialog(second.window, 106), 1);
    EXPECT_EQ(RegisteredDialogCount(), 2u);

    // Each idle moment of the thread reaches every registered dialog.
    W32RunUntilIdle();
    EXPECT_GE(first.counts.enterIdle, 1);
    EXPECT_GE(second.counts.enterIdle, 1);
    EXPECT_EQ(third.counts.enterIdle, 0);

    UnregisterDialog(first.window);
    EXPECT_TRUE(ForegroundIdleHookInstalled());
    first.counts.enterIdle = second.counts.enterIdle = 0;
    PostMessageW(second.window, WM_NULL, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(first.counts.enterIdle, 0);
    EXPECT_GE(second.counts.enterIdle, 1);

    UnregisterDialog(second.window);
    EXPECT_FALSE(ForegroundIdleHookInstalled());
    second.counts.enterIdle = 0;
    PostMessageW(second.window, WM_NULL, 0, 0);
    W32RunUntilIdle();
    EXPECT_EQ(second.counts.enterIdle, 0);

    // A dialog registered later installs the hook again.
    RegisterDialog(third.window, 106);
    EXPECT_TRUE(ForegroundIdleHookInstalled());
    W32RunUntilIdle();
    EXPECT_GE(third.counts.enterIdle, 1);
    UnregisterDialog(third.window);
    EXPECT_FALSE(ForegroundIdleHookInstalled());
    EXPECT_EQ(RegisteredDialogCount(), 0u);
}

// A dialog destroyed while the hook sends it WM_ENTERIDLE unregisters inside the hook.
LRESULT CALLBACK ClosingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ENTERIDLE) {
        UnregisterDialog(window);
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(IPPDlgRegistry, DialogMayCloseDuringTheIdleHook)
{
    TestWindow survivor;
    HWND closing = CreateWindowExW(0, CountingClass(), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(closing, GWLP_WNDPROC, LONG_PTR(&ClosingProc));
    RegisterDialog(closing, 106);
    RegisterDialog(survivor.window, 106);
    W32RunUntilIdle();
    EXPECT_FALSE(IsWindow(closing));
    EXPECT_GE(survivor.counts.enterIdle, 1);
    UnregisterDialog(survivor.window);
    EXPECT_FALSE(ForegroundIdleHookInstalled());
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? 1 : 0;
}

TEST(IPPDlgRegistry, RegisteringFillsTheTemplatesComboBoxes)
{
    // Template 106 of the program's own resources, driven by a procedure that does nothing.
    HWND host = CreateWindowExW(0, CountingClass(), u"Host", WS_POPUP, 0, 0, 600, 700, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(106), host, PlainDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    HWND combo = GetDlgItem(dialog, 1006);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);

    RegisterDialog(dialog, 106);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
    const std::u16string texts[] = {u"Off", u"On"};
    for (int i = 0; i < 2; ++i) {
        WCHAR text[16] = {};
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
        EXPECT_EQ(std::u16string(text), texts[i]);
        EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0), i);
    }
    UnregisterDialog(dialog);
    DestroyWindow(host);
}

// A dialog whose steps report what they were called in order.
class RecordingDlg : public IPPDlg {
public:
    explicit RecordingDlg(bool changes) : IPPDlg(nullptr), m_changes(changes) {}
    LRESULT HandleMessage(HWND, UINT, WPARAM, LPARAM) override { return 0; }
    bool ReadControls() override { return Step("read", m_changes); }
    bool Normalise() override { return Step("normalise", false); }
    bool WriteControls() override { return Step("write", true); }
    bool RefreshState() override { return Step("refresh", true); }
    std::vector<std::string> steps;

private:
    bool Step(const char* name, bool result)
    {
        steps.push_back(name);
        return result;
    }
    bool m_changes;
};

TEST(IPPDlgRefresh, WritesBackOnlyAfterAChange)
{
    struct Case {
        bool changes;
        std::vector<std::string> steps;
    } cases[] = {
        {false, {"read"}},
        {true, {"read", "normalise", "write", "refresh"}},
    };
    for (const Case& c : cases) {
        RecordingDlg dialog(c.changes);
        dialog.IdleRefresh();
        EXPECT_EQ(dialog.steps, c.steps);
        // Without discovery nothing is known and the base takes no news.
        DNSServiceRecord record;
        EXPECT_FALSE(dialog.Lookup("Office", record));
        EXPECT_TRUE(dialog.OnServiceAdded(record));
        EXPECT_TRUE(dialog.OnServiceRemoved("Office"));
    }
    IPPDlgUpdater orphan(nullptr);
    EXPECT_FALSE(orphan.Added(DNSServiceRecord()));
    EXPECT_FALSE(orphan.Removed("Office"));
    EXPECT_TRUE(orphan.Ended());
}

} // namespace
