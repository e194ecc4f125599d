// Button groups: membership from WS_GROUP and like siblings, selection by position, key and id,
// radio check marks following the selection, disabling through item data, and check boxes
// painted transparently over the page.
#include "ButtonGroup.h"
#include "driver/ui/controls/Subclass.h"

#include "PixelProbe.h"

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

// Two check boxes of the same size and text, each a group of its own, over the backdrop: the
// first paints as usual, the second transparently. Wherever the first shows the colour key the
// second shows the backdrop, everywhere else the same pixels as the first.
TEST(ButtonGroup, TransparentCheckBoxShowsThePageAtKeyPixels) {
    using namespace ControlsTest;
    HWND page = CreateBackdrop(300, 100);
    ASSERT_NE(page, nullptr);
    HWND boxes[2];
    for (int i = 0; i < 2; ++i) {
        boxes[i] = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"Button", u"Print both sides",
                                   WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTOCHECKBOX, 10 + 140 * i, 30, 130, 24, page,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(401 + i)), nullptr, nullptr);
        ASSERT_EQ(ControlKindFor(boxes[i]), ControlKind::CheckBox);
        ASSERT_TRUE(InstallCheckBox(boxes[i]));
    }
    const COLORREF key = GetSysColor(COLOR_3DFACE);
    EXPECT_EQ(SendMessageW(boxes[1], kGroupSetTransparent, 0, key), 1);
    W32RunUntilIdle();

    auto expectSeeThrough = [&](const char* when) {
        SCOPED_TRACE(when);
        const Pixels plain = CaptureClient(boxes[0]), seen = CaptureClient(boxes[1]);
        int keyPixels = 0, mismatches = 0;
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < plain.width; ++x) {
                const bool isKey = plain(x, y) == key;
                keyPixels += isKey;
                const COLORREF want = isKey ? PatternAt(150 + x, 30 + y) : plain(x, y);
                if (seen(x, y) != want && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << seen(x, y) << " not " << want;
            }
        EXPECT_GT(keyPixels, plain.width * plain.height / 2);  // the face, around box and label
        EXPECT_EQ(mismatches, 0);
    };
    expectSeeThrough("first paint");
    for (HWND box : boxes)
        SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    W32RunUntilIdle();
    expectSeeThrough("checked");
    // Pressed, the box itself turns to the face colour: the page shows there, not the white box
    // the control drew before (the page repaints under a box whose state changed).
    for (HWND box : boxes)
        SendMessageW(box, BM_SETSTATE, TRUE, 0);
    W32RunUntilIdle();
    expectSeeThrough("pressed");
    const Pixels pressed = CaptureClient(boxes[1]);
    EXPECT_EQ(pressed(6, 9), PatternAt(156, 39));
    DestroyWindow(page);
}

}  // namespace
