// Edit fields commit their text on Enter (keeping the key from the control), on focus loss, on
// request, and on key-up only when asked to.
#include "EditCommit.h"
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<UINT> g_seen;  // keyboard and focus messages that reached the control below

LRESULT CALLBACK Below(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_KILLFOCUS)
        g_seen.push_back(message);
    return CallPreviousProc(FindSubclass(window, AsSubclassProc(&Below)), window, message, wParam, lParam);
}

std::u16string Committed(HWND edit) {
    const WCHAR* text = CommittedEditText(edit);
    return text ? std::u16string(text) : u"<none>";
}

TEST(EditCommit, CommitsOnEnterFocusLossRequestAndKeyUpWhenAsked) {
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"EDIT", u"", WS_CHILD | ES_LEFT, 0, 0, 100, 20, parent,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SubclassWindow(edit, AsSubclassProc(&Below), GWLP_WNDPROC, nullptr, nullptr);
    ASSERT_TRUE(InstallEditCommit(edit));
    g_seen.clear();

    SetWindowTextW(edit, u"Letter");
    EXPECT_EQ(SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0), 1);
    EXPECT_EQ(Committed(edit), u"Letter");
    EXPECT_TRUE(g_seen.empty());  // the control did not get the Enter key

    SetWindowTextW(edit, u"A4");
    SendMessageW(edit, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(SendMessageW(edit, WM_KEYUP, 'A', 0), 0);
    EXPECT_EQ(Committed(edit), u"Letter");  // key-up neither commits nor reaches the control
    EXPECT_EQ(g_seen, std::vector<UINT>{WM_KEYDOWN});

    SendMessageW(edit, kEditCommitOnKeyUp, 1, 0);
    EXPECT_EQ(SendMessageW(edit, WM_KEYUP, 'A', 0), 1);
    EXPECT_EQ(Committed(edit), u"A4");

    // A text longer than the buffer so far grows it.
    const std::u16string longText(300, u'n');
    SetWindowTextW(edit, longText.c_str());
    SendMessageW(edit, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(Committed(edit), longText);
    EXPECT_EQ(g_seen.back(), UINT(WM_KILLFOCUS));  // passed on before the commit

    SetWindowTextW(edit, u"");
    SendMessageW(edit, kEditCommitNow, 0, 0);
    EXPECT_EQ(Committed(edit), u"");

    RemoveSubclass(FindSubclass(edit, AsSubclassProc(&EditCommitProc)));  // frees the text
    EXPECT_EQ(CommittedEditText(edit), nullptr);
    DestroyWindow(parent);
}

}  // namespace
