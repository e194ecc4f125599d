// Texts painted by the page: labels blended over the captured background at alpha 176, the key
// colour following the text colour, a bold first line, and the legal-notice display following
// its edit control's scroll bar without ever taking the focus.
#include "driver/ui/controls/MessageWnd.h"
#include "driver/ui/controls/Subclass.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ControlsTest;

// The text windows only need to know that they have a page.
CBaseDriverTab* Page() {
    static int page;
    return reinterpret_cast<CBaseDriverTab*>(&page);
}

int g_deleted = 0;

// A label counting its deletion, optionally drawing in a colour of its own.
class TestLabel : public CLabelWnd {
public:
    TestLabel(HWND dialog, int id, const char16_t* text, int flags, COLORREF colour = CLR_INVALID)
        : CLabelWnd(dialog, id, Page(), CopyMessageText(text), flags), colour_(colour) {}
    ~TestLabel() override { ++g_deleted; }
    BOOL Create(HWND window, int bitsPerPixel) override {
        const BOOL made = CLabelWnd::Create(window, bitsPerPixel);
        if (made && colour_ != CLR_INVALID)
            SetTextColor(composition_->dc(), colour_);
        return made;
    }

private:
    COLORREF colour_;
};

class TestDisplay : public CTextDisplayWnd {
public:
    TestDisplay(HWND dialog, int id, const char16_t* text)
        : CTextDisplayWnd(dialog, id, Page(), CopyMessageText(text), 0) {}
    ~TestDisplay() override { ++g_deleted; }
};

HWND Control(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, int id, RECT r) {
    return CreateWindowExW(WS_EX_NOPARENTNOTIFY, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           nullptr, nullptr);
}

bool Near(int a, int b) {
    return std::abs(a - b) <= 1;
}

TEST(MessageWnd, LabelsBlendTheirTextOverTheCapturedBackground) {
    g_deleted = 0;
    HWND page = CreateBackdrop(320, 170);
    ASSERT_NE(page, nullptr);
    const char16_t* text = u"Printing preferences 4.2";
    const RECT places[3] = {{10, 10, 210, 50}, {10, 60, 210, 100}, {10, 110, 210, 150}};
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(Control(page, u"Static", text, SS_LEFT, 601 + i, places[i]), nullptr);
    CMessageWnd* labels[3] = {new TestLabel(page, 601, text, 0), new TestLabel(page, 602, text, kMessageTranslucent),
                              new TestLabel(page, 603, text, 0, RGB(255, 0, 0))};
    for (CMessageWnd* label : labels)
        ASSERT_TRUE(label->attached());
    W32RunUntilIdle();

    const Pixels opaque = CaptureClient(labels[0]->control()), blended = CaptureClient(labels[1]->control()),
                 red = CaptureClient(labels[2]->control());
    int ink = 0, redInk = 0, wrong = 0;
    for (int y = 0; y < opaque.height; ++y)
        for (int x = 0; x < opaque.width; ++x) {
            const COLORREF under = PatternAt(10 + x, 60 + y), o = opaque(x, y), b = blended(x, y);
            COLORREF want = under;
            bool ok = b == under;
            if (o != PatternAt(10 + x, 10 + y)) {
                // Where the opaque text has ink: (176 x ink + 79 x background) / 255.
                ++ink;
                want = RGB((176 * GetRValue(o) + 79 * GetRValue(under)) / 255,
                           (176 * GetGValue(o) + 79 * GetGValue(under)) / 255,
                           (176 * GetBValue(o) + 79 * GetBValue(under)) / 255);
                ok = Near(GetRValue(b), GetRValue(want)) && Near(GetGValue(b), GetGValue(want)) &&
                     Near(GetBValue(b), GetBValue(want));
            }
            if (!ok && ++wrong <= 3)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << b << " not " << want;
            // Red text keys on black: everything but the text shows the page unchanged.
            const COLORREF r = red(x, y), redUnder = PatternAt(10 + x, 110 + y);
            if (r != redUnder) {
                ++redInk;
                EXPECT_GT(GetRValue(r), GetGValue(r)) << x << "," << y;
            }
        }
    EXPECT_GT(ink, 50);
    EXPECT_GT(redInk, 50);
    EXPECT_EQ(wrong, 0);

    // The objects go with their controls' procedures.
    for (CMessageWnd* label : labels)
        label->Destroy();
    EXPECT_EQ(g_deleted, 3);
    EXPECT_EQ(SubclassChainHead(GetDlgItem(page, 601)), nullptr);
    DestroyWindow(page);
}

TEST(MessageWnd, BoldFirstLineAndUnwrappedSingleLine) {
    HWND page = CreateBackdrop(320, 200);
    const char16_t* texts[4] = {u"Title\nBody", u"Title\nBody", u"Printing preferences of this printer",
                                u"Printing preferences of this printer"};
    const int flags[4] = {0, kMessageBoldFirstLine, 0, kMessageBoldFirstLine};
    CMessageWnd* labels[4];
    for (int i = 0; i < 4; ++i) {
        Control(page, u"Static", u"", SS_LEFT, 611 + i, RECT{10 + 150 * (i % 2), 10 + 90 * (i / 2), 130 + 150 * (i % 2), 90 + 90 * (i / 2)});
        labels[i] = new TestLabel(page, 611 + i, texts[i], flags[i]);
    }
    W32RunUntilIdle();
    HDC dc = GetDC(labels[0]->control());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(labels[0]->control(), dc);
    ASSERT_GT(tm.tmHeight, 0);

    // Ink pixels of a label in its first text line and below it.
    struct Ink {
        int first = 0, below = 0;
    };
    auto inkOf = [&](int i) {
        const Pixels p = CaptureClient(labels[i]->control());
        Ink ink;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p(x, y) != PatternAt(10 + 150 * (i % 2) + x, 10 + 90 * (i / 2) + y))
                    ++(y < tm.tmHeight ? ink.first : ink.below);
        return ink;
    };
    const Ink plain = inkOf(0), bold = inkOf(1), wrapped = inkOf(2), single = inkOf(3);
    EXPECT_GT(bold.first, plain.first);  // the first line is heavier
    EXPECT_GT(bold.below, 0);            // the rest still shows
    EXPECT_GT(wrapped.below, 0);         // too wide: wrapped onto a second line
    EXPECT_EQ(single.below, 0);          // without a line feed: all bold, on one line
    EXPECT_GT(single.first, wrapped.first);
    for (CMessageWnd* label : labels)
        label->Destroy();
    DestroyWindow(page);
}

// Records the notifications a parent receives.
std::vector<int> g_notifications;
LRESULT CALLBACK NotificationRecorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* self = FindSubclass(window, AsSubclassProc(&NotificationRecorder));
    if (message == WM_COMMAND)
        g_notifications.push_back(HIWORD(wParam));
    return self ? CallPreviousProc(self, window, message, wParam, lParam) : 0;
}

bool Notified(int code) {
    for (int c : g_notifications)
        if (c == code)
            return true;
    return false;
}

TEST(MessageWnd, TextDisplayFollowsTheScrollBarAndNeverTakesTheFocus) {
    g_deleted = 0;
    // A plain page: the scrolled text moves over a background that looks the same everywhere.
    HWND page = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 50, 50, 300, 220, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_TRUE(SubclassWindow(page, AsSubclassProc(&NotificationRecorder), GWLP_WNDPROC, nullptr, nullptr));
    HWND edit = Control(page, u"Edit", u"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 701, RECT{10, 10, 210, 160});
    HWND other = Control(page, u"Edit", u"", ES_LEFT, 702, RECT{10, 170, 210, 190});
    const LONG_PTR editProc = GetWindowLongPtrW(edit, GWLP_WNDPROC);
    // Lines 14 pixels apart (the dialog face at 12 pixels): the 40 lines measure 560 pixels.
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    std::u16string text;
    for (int line = 1; line <= 40; ++line)
        text += u"Notice line " + std::u16string(1, char16_t(u'A' + line % 26)) + (line < 40 ? u"\r\n" : u"");
    auto* display = new TestDisplay(page, 701, text.c_str());
    ASSERT_TRUE(display->attached());
    EXPECT_EQ(GetWindowTextLengthW(edit), static_cast<int>(text.size()));  // the edit holds the text
    W32RunUntilIdle();
    ASSERT_EQ(display->textHeight(), 560);
    EXPECT_EQ(display->scrollOffset(), 0);
    const Pixels top = CaptureClient(edit);

    // Line 5 of 40: the text is drawn 5 x (560 / 40) = 70 pixels higher.
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &info));
    EXPECT_EQ(info.nMax, 39);
    ASSERT_TRUE(SendMessageW(edit, EM_LINESCROLL, 0, 5));
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 5);
    W32RunUntilIdle();
    const int offset = 70;
    EXPECT_EQ(display->scrollOffset(), offset);
    const Pixels scrolled = CaptureClient(edit);
    int moved = 0;
    for (int y = 0; y + offset < top.height; ++y)
        for (int x = 0; x < top.width; ++x) {
            moved += scrolled(x, y) != top(x, y);
            ASSERT_EQ(scrolled(x, y), top(x, y + offset)) << x << "," << y;
        }
    EXPECT_GT(moved, 0);
    // A scroll bar without lines gives no offset to compute (and no division by zero).
    SCROLLINFO none{sizeof none, SIF_ALL, 0, -1, 1, 0, 0};
    SetScrollInfo(edit, SB_VERT, &none, TRUE);
    InvalidateRect(edit, nullptr, FALSE);
    W32RunUntilIdle();

    // Clicking into it does not start editing: the edit never hears of the focus.
    g_notifications.clear();
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_FALSE(Notified(EN_SETFOCUS));
    EXPECT_EQ(SendMessageW(edit, WM_ERASEBKGND, 0, 0), 1);
    SendMessageW(other, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(Notified(EN_SETFOCUS));  // a plain edit does

    display->Destroy();
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_WNDPROC), editProc);
    RemoveSubclass(FindSubclass(page, AsSubclassProc(&NotificationRecorder)));
    DestroyWindow(page);
    DeleteObject(font);
}

TEST(MessageWnd, WithoutPageOrTextNothingIsDrawn) {
    HWND page = CreateBackdrop(200, 60);
    HWND label = Control(page, u"Static", u"Own text", SS_LEFT, 621, RECT{10, 10, 190, 50});
    const LONG_PTR own = GetWindowLongPtrW(label, GWLP_WNDPROC);
    {
        CLabelWnd detached(page, 621, nullptr, CopyMessageText(u"never"), 0);
        EXPECT_FALSE(detached.attached());
        EXPECT_EQ(GetWindowLongPtrW(label, GWLP_WNDPROC), own);
    }
    // A null text: the captured background is all the label shows.
    auto* empty = new TestLabel(page, 621, nullptr, kMessageTranslucent);
    W32RunUntilIdle();
    const Pixels p = CaptureClient(label);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            ASSERT_EQ(p(x, y), PatternAt(10 + x, 10 + y)) << x << "," << y;
    empty->Destroy();
    DestroyWindow(page);
}

}  // namespace
