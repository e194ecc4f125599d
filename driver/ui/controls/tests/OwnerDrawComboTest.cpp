// Owner-drawn combo boxes: item records from DLGINIT texts, the text and data messages answered
// from the records, keys, styles and separators, and the records freed with the control.
#include "driver/ui/controls/MemoryDC.h"
#include "OwnerDrawCombo.h"
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ItemFromText cuts the text at its last backslash: what stands before it becomes the label, the
// number after it the user data. "A\B\12" therefore gives the label "A\B" and 12. Without a
// backslash the whole text is the label, and an empty or non-numeric tail such as "x5" counts as
// 0, though it is still cut off.
TEST(OwnerDrawCombo, ItemTextsSplitAtTheLastBackslash) {
    struct Row {
        const char16_t* text;
        const char16_t* label;
        INT_PTR data;
    } rows[] = {
        {u"Tray 2\\7", u"Tray 2", 7},
        {u"A\\B\\12", u"A\\B", 12},
        {u"Letter", u"Letter", 0},
        {u"None\\", u"None", 0},
        {u"Odd\\x5", u"Odd", 0},
        {u"", u"", 0},
    };
    for (const Row& row : rows) {
        ComboItemRecord* item = ItemFromText(row.text);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::u16string(item->text), row.label);
        EXPECT_EQ(item->userData, row.data);
        FreeComboItem(item);
    }
}

// Each entry is a 16-bit control id, a 16-bit message, a 32-bit byte count and then the text
// itself, packed without padding. The integers are copied as they lie in memory, which on Windows
// gives the little-endian order of the resource.
std::vector<BYTE> DlgInitOf(WORD id, const std::vector<std::string>& texts) {
    std::vector<BYTE> out;
    for (const std::string& t : texts) {
        const WORD message = 0x0403;
        // The count includes the terminating zero: "Tray 1\3" has 8 characters and is written with
        // length 9.
        const DWORD length = static_cast<DWORD>(t.size() + 1);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&id), reinterpret_cast<const BYTE*>(&id) + 2);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&message), reinterpret_cast<const BYTE*>(&message) + 2);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&length), reinterpret_cast<const BYTE*>(&length) + 4);
        out.insert(out.end(), t.c_str(), t.c_str() + length);
    }
    // A zero word where the next control id would stand ends the list.
    out.insert(out.end(), {0, 0});
    return out;
}

TEST(OwnerDrawCombo, MessagesAnswerFromTheItemRecords) {
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND combo = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"ComboBox", u"",
                                 WS_CHILD | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 0, 0, 150, 200, parent,
                                 reinterpret_cast<HMENU>(1010), nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(ControlKindFor(combo), ControlKind::OwnerDrawCombo);
    ASSERT_TRUE(InstallOwnerDrawCombo(combo));
    const std::vector<BYTE> init = DlgInitOf(1010, {"Tray 1\\3", "Tray 2\\7", "abc", "Manual\\9"});
    FillFromDlgInitData(parent, init.data(), init.size());
    ASSERT_EQ(SendMessageW(combo, kComboCount, 0, 0), 4);

    WCHAR text[64] = {};
    // CB_GETLBTEXT answers the length without the terminator, 6 for "Tray 2", while
    // CB_GETLBTEXTLEN below counts it. The second is a buffer size, not a string length.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 6);
    EXPECT_EQ(std::u16string(text), u"Tray 2");
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 2, 0), 4);  // "abc" and its terminator
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 7);
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, 44), 44);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), 44);
    // Bad indexes answer as the table says and change nothing.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(text)), CB_ERR);
    // As a WPARAM, -1 becomes the largest unsigned value, so this covers the far end, as index 4,
    // one past the last item, covers the near end.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(-1), 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 9, 1), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, kComboGetKey, 9, 0), -1);
    // Unlike the getters above, the style answers 0 rather than -1 for a bad index.
    EXPECT_EQ(SendMessageW(combo, kComboGetStyle, 9, 0), 0);

    SendMessageW(combo, kComboSetStyle, 3, 2);
    EXPECT_EQ(SendMessageW(combo, kComboGetStyle, 3, 0), 2);
    SendMessageW(combo, kComboSetKey, 3, 55);
    // Item 1 gets the key after item 3 has it, so the selection below shows that the search goes
    // by position in the list and not by the order in which the keys were set.
    SendMessageW(combo, kComboSetKey, 1, 55);
    EXPECT_EQ(SendMessageW(combo, kComboGetKey, 3, 0), 55);
    SendMessageW(combo, kComboSelectByKey, 0, 55);
    EXPECT_EQ(SendMessageW(combo, kComboGetSelection, 0, 0), 1);  // the first item with the key
    SendMessageW(combo, kComboSelectByKey2, 0, 12345);
    EXPECT_EQ(SendMessageW(combo, kComboGetSelection, 0, 0), 1);  // no such key: unchanged
    EXPECT_EQ(SendMessageW(combo, kComboSetSelection, 2, 0), 2);
    EXPECT_EQ(SendMessageW(combo, kComboGetSelection, 0, 0), 2);

    // A separator below item 1 makes it taller by the gap.
    const LRESULT height = SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0);
    ASSERT_GT(height, 0);
    EXPECT_EQ(SendMessageW(combo, kComboMarkSeparator, 1, 0), 1);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0), height + kComboSeparatorGap);
    // The mark is a state of the item and not a running total: a second one leaves the height at a
    // single gap more than before.
    SendMessageW(combo, kComboMarkSeparator, 1, 0);  // once only
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0), height + kComboSeparatorGap);

    // The records go with the procedure's record (leaks show under the address sanitizer).
    RemoveSubclass(FindSubclass(combo, AsSubclassProc(&OwnerDrawComboProc)));
    // The combo now answers for itself. It still has its items, or the answer would be CB_ERR; the
    // 0 shows that the pointer to the freed record has been taken out of the item.
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 0, 0), 0);
    DestroyWindow(parent);
}

}  // namespace

namespace {

// Pixel (x, y) of a bottom-up 32-bit memory DC as a COLORREF.
COLORREF PixelAt(const CMemoryDC& mem, int x, int y) {
    BITMAP bm{};
    GetObjectW(mem.bitmap(), sizeof bm, &bm);
    // Rows lie in memory from the bottom up: in a bitmap 24 rows high, y = 0 is row 23, and at 120
    // pixels of 4 bytes it starts at byte 23 x 480 = 11040. Within a pixel the bytes run blue,
    // green, red.
    const BYTE* p = static_cast<const BYTE*>(bm.bmBits) + (bm.bmHeight - 1 - y) * bm.bmWidthBytes + x * 4;
    return RGB(p[2], p[1], p[0]);
}

// Right and bottom are exclusive, as in GDI rectangles. Only exact matches count, so blended edge
// pixels of smoothed text are left out.
int CountColour(const CMemoryDC& mem, const RECT& r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += PixelAt(mem, x, y) == colour;
    return n;
}

TEST(OwnerDrawCombo, CellsAreDrawnInTheirStyleColoursWithSeparatorLines) {
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND combo = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"ComboBox", u"",
                                 WS_CHILD | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 0, 0, 150, 200, parent,
                                 reinterpret_cast<HMENU>(1011), nullptr, nullptr);
    ASSERT_TRUE(InstallOwnerDrawCombo(combo));
    const std::vector<BYTE> init = DlgInitOf(1011, {"Normal", "Grey", "Red"});
    FillFromDlgInitData(parent, init.data(), init.size());
    SendMessageW(combo, kComboSetStyle, 1, 1);
    SendMessageW(combo, kComboSetStyle, 2, 2);
    SendMessageW(combo, kComboMarkSeparator, 2, 0);

    const COLORREF window = GetSysColor(COLOR_WINDOW), grey = GetSysColor(COLOR_GRAYTEXT),
                   highlight = GetSysColor(COLOR_HIGHLIGHT);
    struct Case {
        int index;
        UINT state;
        COLORREF background, ink;
    } cases[] = {
        {2, 0, window, RGB(255, 0, 0)},          // red text
        {1, 0, window, grey},                    // grey text
        {2, ODS_DISABLED, window, grey},         // disabled: grey whatever the style
        {0, ODS_DISABLED, window, grey},
        {2, ODS_SELECTED, highlight, RGB(255, 0, 0)},
    };
    for (const Case& c : cases) {
        // The trace number joins index and state: item 2 disabled (ODS_DISABLED is 4) reports as
        // 204.
        SCOPED_TRACE(c.index * 100 + static_cast<int>(c.state));
        CMemoryDC mem(nullptr, 32, SIZE{120, 24});
        ASSERT_NE(mem.dc(), nullptr);
        // With the bitmap black beforehand, the window or highlight colour found at the cell's
        // corner has to come from the drawing.
        PatBlt(mem.dc(), 0, 0, 120, 24, BLACKNESS);
        // Filled in by hand as the system would for WM_DRAWITEM, so that each state can be tried
        // without opening the list.
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_COMBOBOX;
        item.CtlID = 1011;
        item.itemID = static_cast<UINT>(c.index);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = c.state;
        item.hwndItem = combo;
        item.hDC = mem.dc();
        item.rcItem = RECT{0, 0, 120, 20};
        // The drawing reads the raw record: what the control itself keeps for the item.
        item.itemData = static_cast<ULONG_PTR>(
            CallPreviousProc(FindSubclass(combo, AsSubclassProc(&OwnerDrawComboProc)), combo, CB_GETITEMDATA, c.index, 0));
        // The message goes straight to the combo in its reflected form, so no parent procedure
        // takes part.
        EXPECT_EQ(SendMessageW(combo, kReflectedDrawItem, 1011, reinterpret_cast<LPARAM>(&item)), 1);
        const bool separator = c.index == 2;
        // The marked item gives up the gap at its bottom, so its cell ends kComboSeparatorGap
        // pixels above the 20 of rcItem.
        const RECT cell{0, 0, 120, separator ? 20 - kComboSeparatorGap : 20};
        EXPECT_EQ(PixelAt(mem, 0, 0), c.background);
        EXPECT_GT(CountColour(mem, cell, c.ink), 0);
        if (separator) {
            // The line one pixel below the shortened cell, in the grey text colour.
            EXPECT_EQ(CountColour(mem, RECT{0, cell.bottom + 1, 120, cell.bottom + 2}, grey), 120);
        }
    }
    DestroyWindow(parent);
}

}  // namespace
