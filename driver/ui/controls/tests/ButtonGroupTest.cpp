// Button groups: membership from WS_GROUP and like siblings, selection by position, key and id,
// radio check marks following the selection, and disabling through item data.
#include "driver/ui/controls/ButtonGroup.h"
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

namespace {

struct Page {
    HWND parent, radio[4], label;
    explicit Page(bool fourthStartsGroup) {
        parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        const DWORD base = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
        for (int i = 0; i < 3; ++i)
            radio[i] = Make(u"Button", base | (i == 0 ? WS_GROUP : WS_TABSTOP), 301 + i);
        label = Make(u"Static", WS_CHILD | WS_VISIBLE | WS_GROUP, 310);
        radio[3] = Make(u"Button", base | (fourthStartsGroup ? WS_GROUP : 0), 304);
        for (HWND r : radio)
            InstallRadioButton(r);
    }
    ~Page() { DestroyWindow(parent); }
    HWND Make(const char16_t* cls, DWORD style, int id) {
        return CreateWindowExW(WS_EX_NOPARENTNOTIFY, cls, u"", style, 0, 0, 50, 20, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
};

TEST(ButtonGroup, MembersAreTheLikeSiblingsBetweenGroupStarts) {
    for (bool fourthStartsGroup : {true, false}) {
        SCOPED_TRACE(fourthStartsGroup);
        Page page(fourthStartsGroup);
        EXPECT_EQ(GroupFirst(page.radio[2]), page.radio[0]);
        EXPECT_EQ(SendMessageW(page.radio[1], kGroupCount, 0, 0), 3);
        EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetId, 2, 0), 303);
        EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetKey, 2, 0), 2);  // the position at start
        if (fourthStartsGroup) {
            EXPECT_EQ(GroupFirst(page.radio[3]), page.radio[3]);
            EXPECT_EQ(SendMessageW(page.radio[3], kGroupCount, 0, 0), 1);
        } else {
            // The walk back passes the static; the list from the first button stops at it.
            EXPECT_EQ(GroupFirst(page.radio[3]), page.radio[0]);
            EXPECT_EQ(SendMessageW(page.radio[3], kGroupCount, 0, 0), 3);
            EXPECT_EQ(SendMessageW(page.radio[3], kGroupGetWindow, 2, 0), reinterpret_cast<LRESULT>(page.radio[2]));
        }
    }
}

TEST(ButtonGroup, SelectionMovesCheckMarksAndDataDisablesButtons) {
    Page page(true);
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), -1);
    SendMessageW(page.radio[1], kGroupSetSelection, 2, 0);
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendMessageW(page.radio[i], BM_GETCHECK, 0, 0), i == 2 ? BST_CHECKED : BST_UNCHECKED) << i;
    SendMessageW(page.radio[0], kGroupSetSelection, 7, 0);  // beyond the last item: nothing
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), 2);

    EXPECT_EQ(SendMessageW(page.radio[0], kGroupSelectKey, 0, 999), 0);  // no item has the key
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), 2);
    SendMessageW(page.radio[0], kGroupSetKey, 0, 40);
    SendMessageW(page.radio[2], kGroupSelectKey, 0, 40);
    EXPECT_EQ(SendMessageW(page.radio[1], kGroupGetSelection, 0, 0), 0);
    EXPECT_EQ(SendMessageW(page.radio[0], BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageW(page.radio[0], kGroupSelectId, 302, 0);
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), 1);
    // A click reflected by the page selects the clicked button.
    SendMessageW(page.radio[2], kReflectedCommand, MAKEWPARAM(303, BN_CLICKED), reinterpret_cast<LPARAM>(page.radio[2]));
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetSelection, 0, 0), 2);

    SendMessageW(page.radio[0], kGroupSetData, 1, 1);
    EXPECT_FALSE(IsWindowEnabled(page.radio[1]));
    EXPECT_EQ(SendMessageW(page.radio[2], kGroupGetData, 1, 0), 1);
    EnableWindow(page.radio[1], TRUE);
    SendMessageW(page.radio[0], kGroupSetData, 1, 1);  // same value again: nothing happens
    EXPECT_TRUE(IsWindowEnabled(page.radio[1]));
    SendMessageW(page.radio[0], kGroupSetData, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(page.radio[1]));
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetData, 9, 0), 0);
    EXPECT_EQ(SendMessageW(page.radio[0], kGroupGetWindow, 9, 0), 0);
}

}  // namespace
