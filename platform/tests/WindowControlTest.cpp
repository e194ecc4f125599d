// The system controls, driven by messages as the dialogs' tests drive them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/Child.h"
#include "win32.h"

namespace {

// Sends window messages straight to the built-in controls and checks their answers, their
// notifications and the pixels they paint. The fixture gives each of its tests a fresh parent
// window, whose procedure answers the owner's part of the protocol (order, height, drawing,
// colours) and records what it is sent in the global lists below. A test clears a list before the
// step it wants to observe, then reads what has gathered there. Painting waits in the queue, so
// pixels and recorded drawings are looked at after W32RunUntilIdle.
std::vector<std::pair<UINT, WPARAM>> g_notes;
// Copies of the comparison requests the parent was sent. SetUp does not empty this list, so a test
// clears it before adding items.
std::vector<COMPAREITEMSTRUCT> g_compared;
// Copies of the drawing requests the parent was sent. SetUp leaves this list alone too; the tests
// clear it just before the painting they check.
std::vector<DRAWITEMSTRUCT> g_drawn;

// Gives the folder of the running program, where the tests save their pictures: "/build/tests/app"
// becomes "/build/tests". readlink writes no terminator, so the string is built from the returned
// length; when it fails the result is empty.
std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string p(path, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// The colour of a pixel of a window's client area, as its picture holds it.
COLORREF PixelOf(HWND h, int x, int y) {
    HDC window = GetDC(h);
    HDC mem = CreateCompatibleDC(window);
    BITMAPINFO info{};
    // One pixel of 32 bits; the negative height makes the rows run from the top down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP one = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, one);
    BitBlt(mem, 0, 0, 1, 1, window, x, y, SRCCOPY);
    const uint32_t p = *static_cast<const uint32_t*>(bits);
    // The old bitmap goes back first, because a bitmap still selected into a device context must
    // not be deleted.
    SelectObject(mem, old);
    DeleteObject(one);
    DeleteDC(mem);
    ReleaseDC(h, window);
    // The bitmap holds 0x00RRGGBB while a COLORREF holds 0x00BBGGRR, so the bytes are taken apart
    // and put together anew: red is read as 0x00FF0000 and returned as 0x000000FF.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// What the parent answers to WM_CTLCOLORSTATIC: nothing (0), or this brush and text colour.
HBRUSH g_staticBrush = nullptr;
// Used only while g_staticBrush is set.
COLORREF g_staticText = 0;

// Window procedure of the fixture's parent. It plays the owner that the controls consult, with
// fixed rules the tests can calculate with, and leaves the rest to DefWindowProcW.
LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Without a brush the message falls through to DefWindowProcW, which gives the system's
    // colours.
    if (m == WM_CTLCOLORSTATIC && g_staticBrush) {
        SetTextColor(reinterpret_cast<HDC>(w), g_staticText);
        // Transparent, so that the text does not paint a background of its own over the returned
        // brush.
        SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
        return reinterpret_cast<LRESULT>(g_staticBrush);
    }
    // The low word of the recorded value is the control's id, the high word the notification code.
    // The message goes on to the default procedure afterwards.
    if (m == WM_COMMAND) g_notes.emplace_back(m, w);
    if (m == WM_COMPAREITEM) {
        // Tens first, higher before lower; the same tens compare equal.
        const auto* cis = reinterpret_cast<const COMPAREITEMSTRUCT*>(l);
        g_compared.push_back(*cis);
        // Whole division leaves just the tens: 91 and 92 both give 9 and compare equal, 50 gives 5
        // and comes after them. A result of -1 puts the first item earlier.
        const long a = long(cis->itemData1 / 10), b = long(cis->itemData2 / 10);
        return a > b ? -1 : a < b ? 1 : 0;
    }
    if (m == WM_DRAWITEM) {
        // The structure is copied, since the pointer is good only while the message is handled.
        // The device context inside the copy must not be used later.
        g_drawn.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
    }
    if (m == WM_MEASUREITEM) {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
        // A height that differs by item shows whether each one was asked for. The item number is
        // unsigned, so item -1 wraps around to 20 - 1 = 19.
        mis->itemHeight = 20 + mis->itemID;
        return TRUE;
    }
    return DefWindowProcW(h, m, w, l);
}

// Makes a hidden parent window for each test and destroys it afterwards, which takes the child
// controls with it. Tests that need the parent painted show it themselves.
class Control : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"W32TestControlParent";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        // Runs again for each test. The result is not checked, because a class left registered by
        // an earlier test serves just as well.
        RegisterClassW(&wc);
        parent_ = CreateWindowExW(0, u"W32TestControlParent", u"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 400, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        g_notes.clear();
    }
    void TearDown() override { DestroyWindow(parent_); }
    // Creates a visible child control of 200 by 100 pixels at (10, 10) in the parent. Many
    // expected values in the tests come from this size. For a child window the menu argument
    // carries the control's id.
    HWND Make(const char16_t* cls, DWORD style, int id, const char16_t* text = u"") {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 200, 100, parent_,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    }
    HWND parent_ = nullptr;
};

TEST_F(Control, ASortedListBoxFindsSelectsAndReadsItsStrings) {
    HWND list = Make(u"ListBox", LBS_SORT | LBS_NOTIFY | LBS_HASSTRINGS, 1001);
    ASSERT_NE(list, nullptr);
    for (const char16_t* s : {u"pear", u"Apple", u"fig"})
        EXPECT_GE(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)), 0);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    // The order ignores letter case: Apple 0, fig 1, pear 2. A start of -1 searches from the first
    // item, and an exact match ignores case too but needs the whole text, so "pea" fails.
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"PEAR")), 2);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"pea")), LB_ERR);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"F")), 1);
    WCHAR text[16];
    // The answer is the length without the terminator, 5 for "Apple".
    EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_EQ(std::u16string(text), u"Apple");
    EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 2, 0), 4);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    // An item added before the selection moves it along.
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"banana"));
    // "banana" went in between Apple and fig, so the selected fig moved from 1 to 2.
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageW(list, LB_SETITEMDATA, 2, 77), LB_OKAY);
    EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 2, 0), 77);
    // The answer is the number of items left, 3 of 4. The deleted item was the selected one, so
    // there is no selection afterwards.
    EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 2, 0), 3);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_TRUE(g_notes.empty());  // messages change the selection without notifying
}

TEST_F(Control, AnOwnerDrawnVariableListMeasuresEachItem) {
    HWND list = Make(u"ListBox", LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS, 1001);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"a"));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"b"));
    EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 20);
    EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 1, 0), 21);
    RECT r{};
    // The second item starts where the first one ends, at 20, and is 21 high, which puts its
    // bottom at 41.
    EXPECT_EQ(SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)), LB_OKAY);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 41);
}

TEST_F(Control, SortedListsWithoutTextsAskTheirOwnerForTheOrder) {
    const struct {
        const char16_t* cls;
        DWORD style;
        UINT type, add, findPrefix, findExact, getData, count;
    } kinds[] = {
        {u"ListBox", LBS_SORT | LBS_OWNERDRAWVARIABLE, ODT_LISTBOX, LB_ADDSTRING, LB_FINDSTRING, LB_FINDSTRINGEXACT,
         LB_GETITEMDATA, LB_GETCOUNT},
        {u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT | CBS_OWNERDRAWFIXED, ODT_COMBOBOX, CB_ADDSTRING, CB_FINDSTRING,
         CB_FINDSTRINGEXACT, CB_GETITEMDATA, CB_GETCOUNT},
    };
    // List box and combo box must behave alike here, so each row supplies the kind's own message
    // numbers for one shared sequence of steps.
    for (const auto& k : kinds) {
        SCOPED_TRACE(reinterpret_cast<const char*>(k.cls));
        HWND list = Make(k.cls, k.style, 1001);
        ASSERT_NE(list, nullptr);
        g_compared.clear();
        // Without the strings style the value passed is the item's data and not a pointer to text.
        // 50 comes first, 91 goes before it, 10 after it, and 92 equals 91 and lands behind it.
        for (LPARAM data : {50, 91, 10, 92}) SendMessageW(list, k.add, 0, data);
        ASSERT_EQ(SendMessageW(list, k.count, 0, 0), 4);
        std::vector<LRESULT> order;
        for (WPARAM i = 0; i < 4; ++i) order.push_back(SendMessageW(list, k.getData, i, 0));
        EXPECT_EQ(order, (std::vector<LRESULT>{91, 92, 50, 10}));  // an equal one goes after
        ASSERT_FALSE(g_compared.empty());
        for (const COMPAREITEMSTRUCT& c : g_compared) {
            EXPECT_EQ(c.CtlType, k.type);
            EXPECT_EQ(c.CtlID, 1001u);
            EXPECT_EQ(c.hwndItem, list);
            EXPECT_EQ(c.itemID1, UINT(-1));  // the new item
            // The second item is one already in the list, so its number stays below the final
            // count.
            EXPECT_LT(c.itemID2, 4u);
        }
        // Finding goes through the owner too: equal means found.
        EXPECT_EQ(SendMessageW(list, k.findPrefix, WPARAM(-1), 95), 0);
        // The search begins after item 1, and 55 has the same tens as 50, which is item 2. In the
        // line above, 95 meets 91 at item 0; below, 30 meets nothing.
        EXPECT_EQ(SendMessageW(list, k.findExact, 1, 55), 2);
        EXPECT_EQ(SendMessageW(list, k.findExact, WPARAM(-1), 30), -1);
        DestroyWindow(list);
    }
}

TEST_F(Control, AListBoxScrollsItsSelectionIntoViewAndNoFurtherThanItsLastItem) {
    HWND list = Make(u"ListBox", LBS_HASSTRINGS | WS_VSCROLL, 1001);
    for (int i = 0; i < 20; ++i) {
        const std::u16string text = u"item " + std::u16string(1, char16_t(u'A' + i));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // The item height depends on the font, so the expected positions are worked out from it and
    // not written as fixed numbers.
    const int ih = int(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(ih, 0);
    const int shown = 100 / ih;      // whole items in the 100 pixels
    const int last = 20 - shown;     // the top with the last item at the bottom
    auto top = [&] { return int(SendMessageW(list, LB_GETTOPINDEX, 0, 0)); };
    const struct {
        const char* what;
        UINT msg;
        WPARAM wp;
        int top;
    } steps[] = {
        {"selecting below the view", LB_SETCURSEL, 15, 15 - shown + 1},
        {"selecting in view", LB_SETCURSEL, 14, 15 - shown + 1},
        {"selecting above the view", LB_SETCURSEL, 2, 2},
        {"a line down", WM_VSCROLL, SB_LINEDOWN, 3},
        {"to the bottom", WM_VSCROLL, SB_BOTTOM, last},
        {"a wheel notch up", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), last - 3},
        {"a page down past the end", WM_VSCROLL, SB_PAGEDOWN, last},
        {"a top past the end", LB_SETTOPINDEX, 19, last},
        {"to the top", WM_VSCROLL, SB_TOP, 0},
    };
    // Each step starts from the top the step before it left. With items 16 high, 6 are shown and
    // the last top is 14: selecting 15 gives top 10, 14 is already in view, a notch up from the
    // bottom gives 11, and the page down stops at 14 again.
    for (const auto& step : steps) {
        SendMessageW(list, step.msg, step.wp, 0);
        EXPECT_EQ(top(), step.top) << step.what;
    }
    SendMessageW(list, LB_SETCURSEL, 19, 0);
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, 19, reinterpret_cast<LPARAM>(&r));
    // The last item must lie wholly inside the client area, with no part cut off at the bottom.
    EXPECT_LE(r.bottom, 100);
    EXPECT_GE(r.top, 0);
    // Its scroll bar shows the items in view among all.
    SendMessageW(list, LB_SETTOPINDEX, 5, 0);
    ShowWindow(parent_, SW_SHOW);
    W32RunUntilIdle();
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    // The range counts items from 0, so its maximum is the last index, 19, while the page is the
    // number of whole items in view.
    EXPECT_EQ(si.nMax, 19);
    EXPECT_EQ(si.nPage, UINT(shown));
    EXPECT_EQ(si.nPos, 5);
    EXPECT_TRUE(W32SaveWindowPNG(parent_, TestSupport::Wide(ProgramFolder() + "/WindowListScrolled.png").c_str()));
    // Fewer items than the view holds: back to the top.
    while (SendMessageW(list, LB_GETCOUNT, 0, 0) > 3) SendMessageW(list, LB_DELETESTRING, 0, 0);
    // Deleting from the front must also pull the top back; a top of 5 would lie beyond the three
    // items that are left.
    EXPECT_EQ(top(), 0);
}

TEST_F(Control, AListBoxShowsItsScrollBarOnlyWhileItsItemsDoNotFit) {
    const struct {
        const char* what;
        DWORD style;
        bool barWhenFew;
    } kinds[] = {
        {"a bar when needed", WS_VSCROLL, false},
        {"a bar always", WS_VSCROLL | LBS_DISABLENOSCROLL, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        HWND list = Make(u"ListBox", LBS_HASSTRINGS | k.style, 1001);
        // Tells whether the list has its scroll bar now, and at the same time checks that the
        // window style and the width of the client area agree: without a bar the client is the
        // full 200 pixels wide.
        auto bar = [&] {
            RECT client{};
            GetClientRect(list, &client);
            const bool styled = (GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL) != 0;
            EXPECT_EQ(styled, client.right < 200);  // the bar takes its room from the client area
            return styled;
        };
        EXPECT_EQ(bar(), k.barWhenFew);
        for (int i = 0; i < 3; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"few"));
        EXPECT_EQ(bar(), k.barWhenFew);
        for (int i = 0; i < 20; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"many"));
        EXPECT_TRUE(bar());
        // Taller, the list holds them all again.
        SetWindowPos(list, nullptr, 0, 0, 200, 400, SWP_NOMOVE | SWP_NOZORDER);
        // All 23 items must fit in 400 pixels for the bar to go, which holds for items up to 17
        // pixels high. The list that always shows its bar keeps it.
        EXPECT_EQ(bar(), k.barWhenFew);
        SetWindowPos(list, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_TRUE(bar());
        // Emptying the list must update the bar as well, not just adding items or changing the
        // size.
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        EXPECT_EQ(bar(), k.barWhenFew);
        DestroyWindow(list);
    }
}

TEST_F(Control, ButtonsClickAndCheck) {
    HWND push = Make(u"Button", BS_DEFPUSHBUTTON, 1);
    HWND box = Make(u"Button", BS_AUTOCHECKBOX, 1013);
    // BM_CLICK is a full click, and its notification reaches the parent before SendMessageW
    // returns, so no message loop is needed here.
    SendMessageW(push, BM_CLICK, 0, 0);
    SendMessageW(box, BM_CLICK, 0, 0);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0].second, MAKEWPARAM(1, BN_CLICKED));
    EXPECT_EQ(g_notes[1].second, MAKEWPARAM(1013, BN_CLICKED));
    // An automatic check box changes its own state on a click; the parent has done nothing but
    // record it.
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A mouse click is a press and a release inside the button.
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // A disabled button gives nothing.
    g_notes.clear();
    // The earlier notes are cleared before this, so a note from the disabled button would be the
    // only entry in the list.
    EnableWindow(push, FALSE);
    SendMessageW(push, BM_CLICK, 0, 0);
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(Control, EditsTypeReplaceAndLimit) {
    HWND edit = Make(u"Edit", ES_AUTOHSCROLL | ES_PASSWORD, 1008);
    // The mask character affects the display alone: the window text read further down is the real
    // one.
    EXPECT_EQ(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), u'*');
    SetWindowTextW(edit, u"abc");
    // The caret goes to the end, so the typed character makes "abcd" and the two backspaces leave
    // "ab".
    SendMessageW(edit, EM_SETSEL, 3, 3);
    SendMessageW(edit, WM_CHAR, u'd', 0);
    SendMessageW(edit, WM_CHAR, VK_BACK, 0);
    SendMessageW(edit, WM_CHAR, VK_BACK, 0);
    WCHAR text[16];
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::u16string(text), u"ab");
    // The limit counts characters. With 0 to -1 the whole text is selected and replaced, and of
    // the six new characters the first four fit.
    SendMessageW(edit, EM_LIMITTEXT, 4, 0);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"123456"));
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::u16string(text), u"1234");
    bool changed = false;
    // Looks for the code anywhere in the list, since other notifications of the edit may lie
    // between.
    for (const auto& n : g_notes) changed = changed || HIWORD(n.second) == EN_CHANGE;
    EXPECT_TRUE(changed);
}

TEST_F(Control, ADropDownListComboShowsItsSelection) {
    HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 1006);
    RECT r{};
    GetWindowRect(combo, &r);
    // The height given at creation, 100, covers the field together with its dropped list, so the
    // closed window has to be lower than that.
    EXPECT_LT(r.bottom - r.top, 100);  // the window is the selection field
    RECT dropped{};
    SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    EXPECT_EQ(dropped.bottom - dropped.top, 100);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Off")), 0);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"On")), 1);
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 1, 1), CB_OKAY);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
    WCHAR text[8];
    GetWindowTextW(combo, text, 8);
    EXPECT_EQ(std::u16string(text), u"On");
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 0, 0), 3);
    // An index past the end is an error and also clears the selection that was there.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // From no selection the down key goes to the first item. Unlike CB_SETCURSEL, a choice made by
    // key notifies the parent.
    SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    ASSERT_FALSE(g_notes.empty());
    EXPECT_EQ(g_notes.back().second, MAKEWPARAM(1006, CBN_SELCHANGE));
}

// Tells whether a notification with this code has come from any control since g_notes was last
// cleared. It ignores the control's id, so a test with several controls must clear the list at the
// right moment.
bool Noted(WORD code) {
    for (const auto& n : g_notes)
        if (HIWORD(n.second) == code) return true;
    return false;
}

// The pixels of a window's client area, top-down, 0x00RRGGBB.
std::vector<uint32_t> ClientPixels(HWND h, int* width, int* height) {
    RECT client{};
    GetClientRect(h, &client);
    *width = client.right;
    *height = client.bottom;
    HDC window = GetDC(h);
    HDC mem = CreateCompatibleDC(window);
    BITMAPINFO info{};
    // The negative height puts the top row first, so the pixel at (x, y) is element y * width + x.
    // Rows of 32-bit pixels have no padding.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), *width, -*height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, *width, *height, window, 0, 0, SRCCOPY);
    // Copied out before the bitmap is deleted, since its memory goes with it.
    std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + *width * *height);
    // The top byte carries no colour. It is cleared so that two pictures compare by colour alone.
    for (uint32_t& p : out) p &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(h, window);
    return out;
}

TEST_F(Control, AMultiLineReadOnlyEditScrollsItsLinesWithItsScrollBar) {
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 10, 10, 220, 200, parent_,
                                reinterpret_cast<HMENU>(intptr_t(1009)), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    std::u16string text;
    for (int i = 1; i <= 40; ++i) {
        if (i > 1) text += u"\r\n";
        for (char c : "Line " + std::to_string(i)) text += static_cast<char16_t>(c);
    }
    SetWindowTextW(edit, text.c_str());
    EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 40);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 39);
    // The number of lines in view depends on the font, so it is read from the bar. The bounds
    // checked next keep 40 - 2 * page above zero, which the page-up step needs.
    const int page = static_cast<int>(si.nPage);
    EXPECT_GT(page, 5);
    EXPECT_LT(page, 20);
    EXPECT_EQ(si.nPos, 0);
    ShowWindow(parent_, SW_SHOW);
    W32RunUntilIdle();
    int w = 0, hgt = 0;
    const std::vector<uint32_t> before = ClientPixels(edit, &w, &hgt);

    const struct {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        int first;  // the top line after it
    } steps[] = {
        {WM_VSCROLL, SB_LINEDOWN, 0, 1},
        {WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 5), 0, 5},
        {WM_VSCROLL, SB_BOTTOM, 0, 40 - page},
        {WM_VSCROLL, SB_PAGEUP, 0, 40 - 2 * page},
        {WM_VSCROLL, SB_TOP, 0, 0},
        {WM_VSCROLL, SB_LINEUP, 0, 0},  // not above the first line
        {EM_LINESCROLL, 0, 1000, 40 - page},  // nor below the last page
        {EM_LINESCROLL, 0, -1000, 0},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0, 3},
        {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 5), 0, 5},
    };
    // Each step goes on from the line the one before it reached. With 12 lines in view, the bottom
    // is 40 - 12 = 28 and a page up from there gives 16. Thumb positions travel in the high word,
    // and the scroll bar's position must follow the first visible line each time.
    for (const auto& step : steps) {
        SendMessageW(edit, step.message, step.wParam, step.lParam);
        EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), step.first) << step.message << " " << step.wParam;
        ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
        EXPECT_EQ(si.nPos, step.first);
    }
    EXPECT_TRUE(Noted(EN_VSCROLL));
    // The low word of the answer is the number of lines moved, the high word says that the message
    // was handled. The top goes from 5 to 6.
    EXPECT_EQ(SendMessageW(edit, EM_SCROLL, SB_LINEDOWN, 0), MAKELRESULT(1, TRUE));

    // Scrolled by five lines, the text shows five line heights higher.
    SendMessageW(edit, EM_LINESCROLL, 0, -1);
    // The step back by one line has returned the top to 5, and the queue must run before the new
    // picture is taken.
    W32RunUntilIdle();
    EXPECT_TRUE(W32SaveWindowPNG(parent_, TestSupport::Wide(ProgramFolder() + "/WindowEditScrolled.png").c_str()));
    const std::vector<uint32_t> after = ClientPixels(edit, &w, &hgt);
    HDC dc = GetDC(edit);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(edit, dc);
    // Row y of the new picture has to equal row y + shift of the old one. The check that follows
    // makes sure the two pictures overlap at all.
    const int shift = 5 * tm.tmHeight;
    ASSERT_LT(shift, hgt);
    int ink = 0, background = 0, differing = 0;
    const uint32_t paper = after[size_t(w - 1)];  // the top right corner holds no text
    // Stops shift rows early: below that the old picture has no matching row.
    for (int y = 0; y < hgt - shift; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = after[size_t(y * w + x)];
            // A blue part below 0x60 counts as dark, that is, as text.
            ink += (p & 0xFF) < 0x60;
            background += p == paper;
            differing += p != before[size_t((y + shift) * w + x)];
        }
    // Two empty pictures would match as well, so there must be enough dark pixels to be text and a
    // background that covers more than half of the area.
    EXPECT_GT(ink, 100);
    EXPECT_GT(background, w * (hgt - shift) / 2);
    EXPECT_NE(paper & 0xFF, 0u);
    EXPECT_EQ(differing, 0);

    // A new text starts at its top; a long line wraps into lines of its own.
    SetWindowTextW(edit, u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // There is no line break in this text, so a count above 1 can come from wrapping alone.
    EXPECT_GT(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 1);
    // A single-line edit has no lines to scroll.
    HWND single = Make(u"Edit", ES_AUTOHSCROLL, 1010, u"x");
    // FALSE tells the caller that nothing could be scrolled.
    EXPECT_EQ(SendMessageW(single, EM_LINESCROLL, 0, 3), FALSE);
    EXPECT_EQ(SendMessageW(single, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

TEST_F(Control, ADroppedComboListsItsItemsBelowTheFieldUntilOneIsChosen) {
    HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 1006);
    RECT client{};
    GetClientRect(combo, &client);
    EXPECT_EQ(client.right, 200);  // the scroll bar is the list's, not the field's
    for (const char16_t* t : {u"Off", u"On", u"Auto"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    ShowWindow(parent_, SW_SHOW);
    W32RunUntilIdle();
    EXPECT_TRUE(W32SaveWindowPNG(parent_, TestSupport::Wide(ProgramFolder() + "/WindowComboClosed.png").c_str()));
    // The list must not exist as a window while the combo box is closed; dropping it creates the
    // one found further down.
    EXPECT_EQ(FindWindowW(u"ComboLBox", nullptr), nullptr);

    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(Noted(CBN_DROPDOWN));
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    // The dropped list is a window of its own, found by its class name, since it has to reach
    // beyond the parent's area.
    HWND list = FindWindowW(u"ComboLBox", nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    RECT field{}, dropped{};
    GetWindowRect(combo, &field);
    GetWindowRect(list, &dropped);
    const int ih = int(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(dropped.left, field.left);
    EXPECT_EQ(dropped.top, field.bottom);
    EXPECT_EQ(dropped.right, field.right);
    EXPECT_EQ(dropped.bottom - dropped.top, 3 * ih + 2);  // all three fit, in a one-pixel border
    W32RunUntilIdle();
    EXPECT_TRUE(W32SaveWindowPNG(list, TestSupport::Wide(ProgramFolder() + "/WindowComboDropped.png").c_str()));
    // The selection is highlighted; the keyboard moves it while the list is down.
    const int x = int(dropped.right - dropped.left) - 6;
    EXPECT_EQ(PixelOf(list, x, ih / 2), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(PixelOf(list, x, ih + ih / 2), GetSysColor(COLOR_HIGHLIGHT));
    SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
    W32RunUntilIdle();
    // The selection went from item 1 to item 2: the new row must be highlighted and the old one
    // painted back in the window colour.
    EXPECT_EQ(PixelOf(list, x, 2 * ih + ih / 2), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(PixelOf(list, x, ih + ih / 2), GetSysColor(COLOR_WINDOW));

    // A click on an item chooses it and closes the list.
    g_notes.clear();
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(5, ih / 2));
    // The release at half an item's height falls on item 0. It is sent to the list window, while
    // the answer is read from the combo box.
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, ih / 2));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    WCHAR text[8];
    GetWindowTextW(combo, text, 8);
    EXPECT_EQ(std::u16string(text), u"Off");
    EXPECT_TRUE(Noted(CBN_SELCHANGE) && Noted(CBN_SELENDOK) && Noted(CBN_CLOSEUP));
    // The handle must be dead and not just hidden, so it must not be used after a choice.
    EXPECT_FALSE(IsWindow(list));
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));

    // F4 drops it, Escape takes it back without a choice; it wants that key while down.
    g_notes.clear();
    SendMessageW(combo, WM_KEYDOWN, VK_F4, 0);
    EXPECT_NE(FindWindowW(u"ComboLBox", nullptr), nullptr);
    // In a dialog, Escape would otherwise go to the dialog's own handling and might close it; by
    // this answer the combo box claims the key.
    EXPECT_TRUE(SendMessageW(combo, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS);
    SendMessageW(combo, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(FindWindowW(u"ComboLBox", nullptr), nullptr);
    EXPECT_TRUE(Noted(CBN_SELENDCANCEL) && Noted(CBN_CLOSEUP));
    // Still the item chosen by the click: cancelling changes nothing.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    // A combo box destroyed while down takes its list along.
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    list = FindWindowW(u"ComboLBox", nullptr);
    DestroyWindow(combo);
    // The list is a separate window, so the combo box has to take it down in its own destruction
    // or it would stay on the screen.
    EXPECT_FALSE(IsWindow(list));
}

TEST_F(Control, AnOwnerDrawnComboHasItsDroppedItemsDrawnByItsParent) {
    HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 1006);
    for (const char16_t* t : {u"Off", u"On"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // Cleared after the drop, so that what is recorded comes from the painting done in the next
    // step.
    g_drawn.clear();
    W32RunUntilIdle();
    std::set<UINT> items, selected;  // a list may be painted more than once
    for (const DRAWITEMSTRUCT& d : g_drawn) {
        EXPECT_EQ(d.CtlType, UINT(ODT_COMBOBOX));
        EXPECT_EQ(d.hwndItem, combo);
        // The field draws the selected item too. Counting it here would hide a selected row
        // missing from the list.
        if (d.itemState & ODS_COMBOBOXEDIT) continue;  // the selection field
        items.insert(d.itemID);
        if (d.itemState & ODS_SELECTED) selected.insert(d.itemID);
    }
    EXPECT_EQ(items, (std::set<UINT>{0, 1}));
    // The combo box is named as the item's owner although the rows are painted in its list window,
    // and just the current choice carries the selected state.
    EXPECT_EQ(selected, (std::set<UINT>{1}));
}

TEST_F(Control, AVariableOwnerDrawnComboMeasuresItsFieldAndEachItem) {
    // The parent answers WM_MEASUREITEM with 20 + the item's number (the field is item -1: 19).
    HWND combo = Make(u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS | WS_VSCROLL, 1011);
    for (const char16_t* t : {u"Red", u"-", u"Grey"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    const struct {
        int item;
        LRESULT height;
    } measured[] = {{-1, 19}, {0, 20}, {1, 21}, {2, 22}};
    // Item -1 stands for the selection field. Its answer comes from the same rule in ParentProc as
    // those of the items.
    for (const auto& m : measured) EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, WPARAM(m.item), 0), m.height) << m.item;
    RECT window{};
    GetWindowRect(combo, &window);
    EXPECT_EQ(window.bottom - window.top, 19 + 6);  // the field and its frame

    // Heights set: a thin separator, a taller field; nothing for items that are not there.
    const struct {
        int item;
        LPARAM height;
        LRESULT answer;
    } set[] = {{1, 3, CB_OKAY}, {-1, 24, CB_OKAY}, {3, 10, CB_ERR}, {0, 0, CB_ERR}, {0, 256, CB_ERR}};
    // The refused rows are an item that does not exist and the heights 0 and 256, which lie just
    // outside the accepted range. Item 0 therefore keeps its measured 20.
    for (const auto& c : set) EXPECT_EQ(SendMessageW(combo, CB_SETITEMHEIGHT, WPARAM(c.item), c.height), c.answer) << c.item;
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0), 3);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), 20);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, WPARAM(-1), 0), 24);
    GetWindowRect(combo, &window);
    // A new field height resizes the window at once: 24 and the same 6 pixels of frame give 30.
    EXPECT_EQ(window.bottom - window.top, 24 + 6);

    // The dropped rectangle starts at the field and is as tall as the combo was made.
    RECT dropped{};
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)), CB_OKAY);
    EXPECT_EQ(dropped.left, window.left);
    EXPECT_EQ(dropped.top, window.top);
    EXPECT_EQ(dropped.right, window.right);
    EXPECT_EQ(dropped.bottom - dropped.top, 100);
    // Without a rectangle to fill in, the message must report an error and not write through the
    // null pointer.
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, 0), CB_ERR);

    // Dropped, each item is drawn in a rectangle of its own height, one below the other.
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    g_drawn.clear();
    W32RunUntilIdle();
    // Starts with rectangles of height 0 at -1, so an item that is never drawn fails the height
    // check instead of passing by accident.
    std::vector<RECT> cells(3, RECT{0, -1, 0, -1});
    for (const DRAWITEMSTRUCT& d : g_drawn)
        if (!(d.itemState & ODS_COMBOBOXEDIT) && d.itemID < 3) cells[d.itemID] = d.rcItem;
    // The measured heights, except for item 1, which was set to 3 above.
    const int heights[] = {20, 3, 22};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cells[size_t(i)].bottom - cells[size_t(i)].top, heights[i]) << i;
    EXPECT_EQ(cells[1].top, cells[0].bottom);
    EXPECT_EQ(cells[2].top, cells[1].bottom);
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(Control, AnOwnerDrawnButtonIsDrawnByItsParentInItsState) {
    HWND button = Make(u"Button", BS_OWNERDRAW, 1020, u"link");
    ShowWindow(parent_, SW_SHOW);
    const struct {
        const char* what;
        void (*change)(HWND);
        UINT state;
    } cases[] = {
        {"at rest", [](HWND) {}, 0},
        {"pressed", [](HWND b) { SendMessageW(b, BM_SETSTATE, TRUE, 0); }, ODS_SELECTED},
        {"focused", [](HWND b) { SendMessageW(b, BM_SETSTATE, FALSE, 0); SetFocus(b); }, ODS_FOCUS},
        {"disabled", [](HWND b) { SetFocus(nullptr); EnableWindow(b, FALSE); }, ODS_DISABLED},
    };
    // The cases follow one another on the same button. Each change first undoes the state before
    // it, such as the press before the focus, so that exactly one state flag is expected.
    for (const auto& c : cases) {
        c.change(button);
        // Cleared after the change, so that a drawing in the old state cannot be taken for the new
        // one.
        g_drawn.clear();
        W32RunUntilIdle();
        ASSERT_FALSE(g_drawn.empty()) << c.what;
        // The last drawing counts, as the button may be drawn more than once before the queue is
        // empty.
        const DRAWITEMSTRUCT& d = g_drawn.back();
        EXPECT_EQ(d.CtlType, UINT(ODT_BUTTON)) << c.what;
        EXPECT_EQ(d.CtlID, 1020u);
        EXPECT_EQ(d.hwndItem, button);
        EXPECT_EQ(d.itemAction, UINT(ODA_DRAWENTIRE));
        EXPECT_EQ(d.itemState, c.state) << c.what;
        EXPECT_EQ(d.rcItem.right, 200);
        EXPECT_EQ(d.rcItem.bottom, 100);
    }
    // It still clicks.
    EnableWindow(button, TRUE);
    g_notes.clear();
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(Noted(BN_CLICKED));
}

// The parent of the cursor test: records WM_SETCURSOR and, when told to, chooses the cursor.
std::vector<std::pair<WPARAM, LPARAM>> g_setCursor;
// Lets one window procedure play both a parent that leaves the cursor to its children and one that
// decides for them.
bool g_parentChooses = false;
// Returning TRUE ends the search for a cursor. Otherwise DefWindowProcW goes on, and for the
// parent itself it takes the class cursor, here the cross.
LRESULT CALLBACK CursorParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SETCURSOR) {
        g_setCursor.emplace_back(w, l);
        if (g_parentChooses) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
    }
    return DefWindowProcW(h, m, w, l);
}

// Programs load the rich edit library for its classes; it is a library of the system here.
TEST(RichEdit, TheLibraryLoadsAsASystemLibrary) {
    for (const char16_t* name : {u"Riched32.dll", u"RICHED32.DLL", u"riched32"}) {
        HMODULE module = LoadLibraryW(name);
        EXPECT_NE(module, nullptr);
        // The name in any letter case, with or without its extension, gives the same module as
        // kernel32: the system's libraries share one handle here.
        EXPECT_EQ(module, GetModuleHandleW(u"kernel32.dll"));
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(Cursor, DispatchedMouseMessagesLetTheWindowsUnderThePointerChooseTheCursor) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CursorParentProc;
    wc.lpszClassName = u"W32TestCursorParent";
    wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, u"W32TestCursorParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, parent, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent && edit);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), beam = LoadCursorW(nullptr, IDC_IBEAM),
                  hand = LoadCursorW(nullptr, IDC_HAND), cross = LoadCursorW(nullptr, IDC_CROSS);
    EXPECT_TRUE(arrow && beam && hand && cross);
    EXPECT_NE(arrow, hand);
    const struct {
        const char* what;
        HWND to;
        bool parentChooses;
        bool capture;
        HCURSOR shown;
    } cases[] = {
        {"over the edit", edit, false, false, beam},
        {"over the parent", parent, false, false, cross},
        {"the parent chooses", edit, true, false, hand},
        {"the capture takes the pointer", edit, false, true, arrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_parentChooses = c.parentChooses;
        g_setCursor.clear();
        // Each case starts from the arrow, so a different cursor afterwards must have been set by
        // the dispatched message. In the capture case it has to stay.
        SetCursor(arrow);
        if (c.capture) SetCapture(edit);
        // Posted and not sent, because the cursor is chosen when a mouse message is taken from the
        // queue and dispatched.
        PostMessageW(c.to, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        W32RunUntilIdle();
        if (c.capture) ReleaseCapture();
        EXPECT_EQ(GetCursor(), c.shown);
        if (c.capture) {
            // While a window holds the capture, nobody is asked about the cursor.
            EXPECT_TRUE(g_setCursor.empty());
        } else {
            ASSERT_EQ(g_setCursor.size(), 1u);  // the child asks its parent first
            // The window under the pointer is named even when the question has been passed up from
            // the edit to its parent.
            EXPECT_EQ(g_setCursor[0].first, reinterpret_cast<WPARAM>(c.to));
            EXPECT_EQ(LOWORD(g_setCursor[0].second), HTCLIENT);
            EXPECT_EQ(HIWORD(g_setCursor[0].second), WM_MOUSEMOVE);
        }
    }
    // A sent mouse message is no input: the cursor stays.
    SetCursor(arrow);
    SendMessageW(edit, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetCursor(), arrow);
    DestroyWindow(parent);
}

TEST_F(Control, AStaticTakesItsColoursFromItsParent) {
    HWND label = Make(u"Static", SS_RIGHT, 1015, u"See this job in the printer queue");
    ShowWindow(parent_, SW_SHOW);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const struct {
        const char* what;
        HBRUSH brush;
        COLORREF text;
        COLORREF corner;  // a pixel without text: the background
    } cases[] = {
        {"the system's colours", nullptr, 0, GetSysColor(COLOR_3DFACE)},
        {"a brush of the parent", red, RGB(0, 0, 255), RGB(255, 0, 0)},
        // The parent's own background shows through a null brush.
        {"a null brush", reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH)), RGB(0, 0, 255), GetSysColor(COLOR_WINDOW)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the repaint, since ParentProc reads both values when the label asks for its
        // colours.
        g_staticBrush = c.brush;
        g_staticText = c.text;
        // The background is erased as well, so that the parent's own colour is what lies beneath
        // the label in the null brush case.
        InvalidateRect(parent_, nullptr, TRUE);
        W32RunUntilIdle();
        // Low on the left side: the text is aligned to the right and stands in the upper rows, so
        // this pixel is background.
        EXPECT_EQ(PixelOf(label, 1, 90), c.corner);
        if (c.brush) {
            bool textSeen = false;
            // Looks for one pixel of exactly the text colour in the top 16 rows, so the test does
            // not depend on the shape of the letters.
            for (int y = 0; y < 16 && !textSeen; ++y)
                for (int x = 0; x < 200 && !textSeen; ++x) textSeen = PixelOf(label, x, y) == c.text;
            EXPECT_TRUE(textSeen);
        }
    }
    EXPECT_TRUE(W32SaveWindowPNG(parent_, TestSupport::Wide(ProgramFolder() + "/WindowStaticColours.png").c_str()));
    // Must be reset before the brush is deleted, or the parent would go on handing out a dead
    // brush in later tests.
    g_staticBrush = nullptr;
    DeleteObject(red);
}

// A child that fills its client area with the colour in its user data.
LRESULT CALLBACK FillProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProcW(h, m, w, l);
    PAINTSTRUCT ps{};
    // BeginPaint also marks the area as painted; without the pair of calls WM_PAINT would keep
    // coming.
    HDC dc = BeginPaint(h, &ps);
    RECT r{};
    GetClientRect(h, &r);
    // The colour is read at each painting, so it has to be in the user data before the first one;
    // until then the value is 0, which is black.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(h, GWLP_USERDATA)));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(h, &ps);
    return 0;
}

// Siblings that overlap without clipping each other are painted from the top of the z-order
// down, so that where they overlap the lower one shows, as on Windows: a dialog's label that
// overlaps a picture before it in the template is drawn over the picture.
TEST_F(Control, OverlappingSiblingsPaintFromTheTopOfTheZOrderDown) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = FillProc;
    wc.lpszClassName = u"W32TestFill";
    RegisterClassW(&wc);
    const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255),
                                RGB(255, 255, 0), RGB(0, 255, 255), RGB(255, 0, 255)};
    std::vector<HWND> children;
    for (int i = 0; i < 6; ++i) {
        // Each made below the ones before it, 5 pixels further down and right.
        HWND c = CreateWindowExW(0, u"W32TestFill", u"", WS_CHILD | WS_VISIBLE, 10 + 5 * i, 10 + 5 * i, 100, 100,
                                 parent_, nullptr, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        // The parent is still hidden at this point, so the colour is in place before anything is
        // painted.
        SetWindowLongPtrW(c, GWLP_USERDATA, static_cast<LONG_PTR>(colours[i]));
        children.push_back(c);
    }
    ShowWindow(parent_, SW_SHOW);
    // The second round repaints windows that are already on the screen, where the order must come
    // out the same as at first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first painting" : "the parent painted again");
        InvalidateRect(parent_, nullptr, TRUE);
        // Points are given in the client area of child 0. Child i starts 5 * i pixels further in,
        // so for i = 3 the point (17, 17) of child 0 is (2, 2) of child 3.
        W32RunUntilIdle();
        // The point 2 pixels inside child i lies in children 0 to i: the lowest of them shows.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(PixelOf(children[0], 2 + 5 * i, 2 + 5 * i), colours[i]) << i;
    }
    EXPECT_TRUE(W32SaveWindowPNG(parent_, TestSupport::Wide(ProgramFolder() + "/WindowOverlappingSiblings.png").c_str()));
}

TEST_F(Control, StaticsHoldTheirImage) {
    HWND picture = Make(u"Static", SS_BITMAP, 1010);
    // A made-up value will do, because the control is only asked to keep the handle and give it
    // back; the parent stays hidden and nothing is painted.
    HANDLE image = reinterpret_cast<HANDLE>(0x1234);
    // The answer is the image held before, and there was none.
    EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)), 0);
    EXPECT_EQ(reinterpret_cast<HANDLE>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)), image);
    // A static lets the mouse through to the window beneath it, so clicks on a picture reach its
    // parent.
    EXPECT_EQ(SendMessageW(picture, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
}

}  // namespace
