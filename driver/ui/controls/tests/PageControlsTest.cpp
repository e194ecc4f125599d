// A page dialog with every kind of control the plug-in subclasses, set up the way its pages do at
// WM_INITDIALOG: the reflecting procedure, the controls' procedures from their class and style,
// DLGINIT items, pictures and text windows. Drawn through the window system, saved as a picture
// for a person to look at, and taken apart again at WM_DESTROY.
#include "ButtonGroup.h"
#include "EditCommit.h"
#include "driver/ui/controls/ImageControls.h"
#include "driver/ui/controls/MemoryDC.h"
#include "driver/ui/controls/MessageWnd.h"
#include "OwnerDrawCombo.h"
#include "driver/ui/controls/Subclass.h"

#include "PixelProbe.h"
#include "TemplateBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ControlsTest;

// The ids tie the page together: the template, the DLGINIT entries, PageProc and the table of
// expected procedures all name controls by them. Those without a number continue from the one
// above, so kLandscape is 1021 and kRotated 1022.
enum : WORD {
    kTitle = 1001,
    kNotice = 1005,
    kCopies = 1006,
    kTray = 1007,
    kLogo = 1012,
    kPortrait = 1020,
    kLandscape,
    kRotated,
    kDuplex = 1030,
    kColour = 1040,
    kGrey,
    kDefaults = 1050,
};

struct PageItem {
    const char16_t* cls;
    const char16_t* title;
    DWORD style;
    WORD id;
    short x, y, cx, cy;
};

// The order counts as well as the styles. WS_GROUP opens a group that lasts until the next control
// with that style, so the three radio buttons form one group and the two owner-drawn buttons
// another.
const PageItem kItems[] = {
    {u"Static", u"", SS_LEFT, kTitle, 8, 6, 150, 22},
    {u"Static", u"", SS_BITMAP, kLogo, 190, 6, 40, 30},
    {u"Edit", u"", ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, kNotice, 8, 32, 170, 44},
    {u"Edit", u"1", ES_LEFT | WS_BORDER | WS_TABSTOP, kCopies, 8, 82, 40, 12},
    {u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | WS_VSCROLL | WS_TABSTOP, kTray, 56, 82, 100, 60},
    {u"Button", u"Portrait", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, kPortrait, 8, 100, 70, 10},
    {u"Button", u"Landscape", BS_AUTORADIOBUTTON, kLandscape, 8, 112, 70, 10},
    {u"Button", u"Rotated", BS_AUTORADIOBUTTON, kRotated, 8, 124, 70, 10},
    {u"Button", u"Print on both sides", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, kDuplex, 90, 100, 100, 12},
    {u"Button", u"", BS_OWNERDRAW | WS_GROUP | WS_TABSTOP, kColour, 90, 116, 20, 20},
    {u"Button", u"", BS_OWNERDRAW, kGrey, 116, 116, 20, 20},
    {u"Button", u"Defaults", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, kDefaults, 180, 124, 50, 14},
};

// An extended template: a visible popup page with an 8-point font.
std::vector<BYTE> PageTemplate() {
    TemplateBuilder b;
    // The fields have to follow the DLGTEMPLATEEX layout exactly, since they are read by position:
    // version 1 and signature 0xFFFF first, then help id, extended style, style and item count.
    b.Put<WORD>(1);
    b.Put<WORD>(0xFFFF);
    b.Put<DWORD>(0);
    b.Put<DWORD>(0);
    b.Put<DWORD>(WS_POPUP | WS_VISIBLE | DS_SETFONT);
    b.Put<WORD>(static_cast<WORD>(std::size(kItems)));
    for (short v : {short(0), short(0), short(240), short(144)})
        b.Put<short>(v);
    b.PutField(Ord(0));
    b.PutField(Str(u""));
    b.PutField(Str(u""));
    // Size, weight, italic, character set and face name are expected here only because the style
    // has DS_SETFONT; the two have to change together.
    b.Put<WORD>(8);
    b.Put<WORD>(FW_NORMAL);
    b.Put<BYTE>(0);
    b.Put<BYTE>(DEFAULT_CHARSET);
    b.PutField(Str(u"MS Shell Dlg"));
    for (const PageItem& item : kItems) {
        // Every item must start on a 4-byte boundary, and the fields before it need not end on
        // one.
        b.Align4();
        b.Put<DWORD>(0);
        b.Put<DWORD>(0);
        b.Put<DWORD>(WS_CHILD | WS_VISIBLE | item.style);
        for (short v : {item.x, item.y, item.cx, item.cy})
            b.Put<short>(v);
        b.Put<DWORD>(item.id);
        b.PutField(Str(item.cls));
        b.PutField(Str(item.title));
        b.Put<WORD>(0);
    }
    return b.bytes;
}

// DLGINIT entries of the tray box: "label\number" texts.
std::vector<BYTE> TrayItems() {
    std::vector<BYTE> out;
    // "\\0" is a backslash and the digit 0, not a terminator: "Automatic\0" has 11 characters and
    // is written with length 12. The number after the backslash becomes the item's data, 7 for
    // manual feed.
    for (const char* text : {"Automatic\\0", "Tray 1\\1", "Tray 2\\2", "Manual feed\\7"}) {
        const WORD id = kTray, message = 0x0403;
        const DWORD length = static_cast<DWORD>(std::char_traits<char>::length(text) + 1);
        for (const void* part : {static_cast<const void*>(&id), static_cast<const void*>(&message)})
            out.insert(out.end(), static_cast<const BYTE*>(part), static_cast<const BYTE*>(part) + 2);
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&length), reinterpret_cast<const BYTE*>(&length) + 4);
        out.insert(out.end(), text, text + length);
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// A premultiplied 32-bit picture: a disc in `colour` fading out at its rim, transparent outside.
HBITMAP Disc(int side, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP dib = CreateTopDownDIB(screen, side, side, &info, &bits);
    ReleaseDC(nullptr, screen);
    BYTE* p = static_cast<BYTE*>(bits);
    const int r = side / 2;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x, p += 4) {
            // Squared distances save the root. For side 40, r is 20: alpha is 0 from 400 on, 128
            // from 17 x 17 = 289 and 255 inside that, so the centre keeps the exact colour that
            // the test looks for.
            const int d2 = (x - r) * (x - r) + (y - r) * (y - r);
            const int alpha = d2 >= r * r ? 0 : d2 >= (r - 3) * (r - 3) ? 128 : 255;
            // Each channel is scaled by alpha before it is stored: at 128 the logo's red of 200
            // becomes 200 x 128 / 255 = 100.
            p[0] = BYTE(GetBValue(colour) * alpha / 255);
            p[1] = BYTE(GetGValue(colour) * alpha / 255);
            p[2] = BYTE(GetRValue(colour) * alpha / 255);
            p[3] = BYTE(alpha);
        }
    return dib;
}

HBITMAP Square(int side, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP dib = CreateTopDownDIB(screen, side, side, &info, &bits);
    ReleaseDC(nullptr, screen);
    BYTE* p = static_cast<BYTE*>(bits);
    // Rows of 32-bit pixels need no padding, so one run over side x side pixels covers the bitmap.
    // With alpha 255 the premultiplied channels equal the plain ones.
    for (int i = 0; i < side * side; ++i, p += 4) {
        p[0] = GetBValue(colour);
        p[1] = GetGValue(colour);
        p[2] = GetRValue(colour);
        p[3] = 255;
    }
    return dib;
}

// No page object lies behind this address. It is a non-null pointer that stays valid for the whole
// run and must not be called through.
CBaseDriverTab* Page() {
    static int page;
    return reinterpret_cast<CBaseDriverTab*>(&page);
}

int g_textWindows = 0;  // text windows alive
// Counting up in the constructor and down in the destructor lets the test see that the objects go
// with the page, as no pointer to them is kept.
class CountedLabel : public CLabelWnd {
public:
    CountedLabel(HWND dialog, int id, const char16_t* text, int flags)
        : CLabelWnd(dialog, id, Page(), CopyMessageText(text), flags) {
        ++g_textWindows;
    }
    ~CountedLabel() override { --g_textWindows; }
};
class CountedDisplay : public CTextDisplayWnd {
public:
    CountedDisplay(HWND dialog, int id, const char16_t* text)
        : CTextDisplayWnd(dialog, id, Page(), CopyMessageText(text), kMessageTranslucent) {
        ++g_textWindows;
    }
    ~CountedDisplay() override { --g_textWindows; }
};

const COLORREF kOn = RGB(30, 140, 60), kOff = RGB(150, 150, 150), kLogoColour = RGB(200, 60, 40);
std::vector<HBITMAP> g_images;  // every picture the page owns
// Handed out for WM_CTLCOLORDLG, so it has to exist before the dialog and outlive it.
HBRUSH g_backdrop = nullptr;

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        // ReflectProc goes into the dialog procedure slot, not the window procedure. It comes
        // first because SubclassControls works from its record.
        SubclassRecord* record = SubclassWindow(dialog, AsSubclassProc(&ReflectProc), DWLP_DLGPROC, nullptr, nullptr);
        if (!record)
            return FALSE;
        SubclassControls(record);
        const std::vector<BYTE> trays = TrayItems();
        FillFromDlgInitData(dialog, trays.data(), trays.size());
        HWND tray = GetDlgItem(dialog, kTray);
        SendMessageW(tray, kComboSetStyle, 3, 2);  // manual feed in red
        SendMessageW(tray, kComboMarkSeparator, 0, 0);
        SendMessageW(tray, CB_SETCURSEL, 1, 0);
        // The group is addressed through its first button and the selection counts from 0, so 1
        // checks Landscape.
        SendMessageW(GetDlgItem(dialog, kPortrait), kGroupSetSelection, 1, 0);
        SendMessageW(GetDlgItem(dialog, kDuplex), BM_SETCHECK, BST_CHECKED, 0);
        SendMessageW(GetDlgItem(dialog, kDuplex), kGroupSetTransparent, 0, GetSysColor(COLOR_3DFACE));
        // Every slot gets a bitmap of its own, even where colours repeat, because the controls
        // delete the pictures they are given. After the logo come on and off for kColour, then on
        // and off for kGrey.
        g_images = {Disc(40, kLogoColour), Square(24, kOn), Square(24, kOff), Square(24, kOn), Square(24, kOff)};
        ControlImage logo{g_images[0], 1};
        SendMessageW(GetDlgItem(dialog, kLogo), kSetControlImage, 0, reinterpret_cast<LPARAM>(&logo));
        for (int i = 0; i < 4; ++i) {
            ControlImage image{g_images[1 + i], 1};
            SendMessageW(GetDlgItem(dialog, i < 2 ? kColour : kGrey), kSetControlImage, i % 2,
                         reinterpret_cast<LPARAM>(&image));
        }
        SendMessageW(GetDlgItem(dialog, kColour), kGroupSetSelection, 0, 0);
        // The object is attached to the control and deleted when the control's procedure goes, so
        // nothing here holds or frees the pointer.
        new CountedLabel(dialog, kTitle, u"Printing preferences\nA test page of every control", kMessageBoldFirstLine);
        std::u16string notice;
        for (int line = 1; line <= 12; ++line)
            notice += u"Notice line " + std::u16string(1, char16_t(u'0' + line % 10)) +
                      u": the software is provided as it is.\r\n";
        // Made after SubclassControls, so MessageWndProc lies over the EditCommitProc already on
        // the edit; the expected chain depends on this order.
        new CountedDisplay(dialog, kNotice, notice.c_str());
        return TRUE;
    }
    case WM_CTLCOLORDLG:
        // For this message the dialog procedure's return value is itself the brush, without
        // DWLP_MSGRESULT. The system does not take ownership of it.
        return reinterpret_cast<INT_PTR>(g_backdrop);
    case WM_DESTROY:
        // A parent gets WM_DESTROY before its children do, so the controls still exist at this
        // point.
        RemoveSubclass(FindSubclass(dialog, AsSubclassProc(&ReflectProc)));
        return FALSE;
    default:
        return FALSE;
    }
}

// The page's background: a pattern brush, so that what is painted transparently shows.
HBRUSH PatternBrush() {
    CMemoryDC tile(nullptr, 32, SIZE{8, 8});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const RECT r{x, y, x + 1, y + 1};
            HBRUSH b = CreateSolidBrush(RGB(214 + 3 * x, 222 + 3 * y, 236));
            FillRect(tile.dc(), &r, b);
            DeleteObject(b);
        }
    // The brush is made before the tile goes out of scope, and the caller has to delete it.
    return CreatePatternBrush(tile.bitmap());
}

COLORREF CentreOf(HWND control) {
    const Pixels p = CaptureClient(control);
    return p(p.width / 2, p.height / 2);
}

TEST(PageControls, EveryKindOfControlOnOnePage) {
    g_textWindows = 0;
    g_backdrop = PatternBrush();
    const std::vector<BYTE> page = PageTemplate();
    // WM_INITDIALOG is handled inside this call, so once it returns the controls are subclassed
    // and both text windows exist.
    HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(page.data()), nullptr,
                                             PageProc, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    EXPECT_EQ(g_textWindows, 2);

    // Each control got the procedures of its row, outermost first.
    struct Expected {
        WORD id;
        std::vector<WNDPROC> chain;
    } expected[] = {
        {kTitle, {&MessageWndProc}},
        {kLogo, {&ImageStaticProc}},
        {kNotice, {&MessageWndProc, &EditCommitProc}},
        {kCopies, {&EditCommitProc}},
        {kTray, {&OwnerDrawComboProc}},
        {kPortrait, {&RadioButtonProc, &CustomControlProc}},
        {kRotated, {&RadioButtonProc, &CustomControlProc}},
        {kDuplex, {&CheckBoxProc, &CustomControlProc}},
        {kColour, {&ImageButtonProc, &CustomControlProc}},
        {kGrey, {&ImageButtonProc, &CustomControlProc}},
        {kDefaults, {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        HWND control = GetDlgItem(dialog, e.id);
        // The walk starts at the procedure installed last and has to end exactly where the table
        // does; an empty chain means the control was left as it was.
        SubclassRecord* record = SubclassChainHead(control);
        for (WNDPROC proc : e.chain) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->installed, AsSubclassProc(proc));
            record = record->next;
        }
        EXPECT_EQ(record, nullptr);
        if (!e.chain.empty()) {
            EXPECT_EQ(GetWindowLongPtrW(control, GWLP_WNDPROC), AsSubclassProc(e.chain.front()));
        }
    }

    // Painting waits for the message loop; without this the captures below could find controls not
    // yet drawn.
    W32RunUntilIdle();
    EXPECT_TRUE(W32SaveWindowPNG(dialog, u"" CONTROLS_PICTURE_DIR_W u"/ControlsEveryKind.png"));

    // What the page shows came through the reflected owner-draw messages and the controls'
    // own painting.
    EXPECT_EQ(CentreOf(GetDlgItem(dialog, kColour)), kOn);
    EXPECT_EQ(CentreOf(GetDlgItem(dialog, kGrey)), kOff);
    EXPECT_EQ(CentreOf(GetDlgItem(dialog, kLogo)), kLogoColour);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kLandscape), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kTray), CB_GETITEMDATA, 1, 0), 1);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kTray), CB_GETITEMDATA, 3, 0), 7);
    const Pixels tray = CaptureClient(GetDlgItem(dialog, kTray));
    int trayInk = 0;
    // The selection field may be drawn plain or highlighted, so either text colour counts as ink.
    for (COLORREF c : tray.at)
        trayInk += c == GetSysColor(COLOR_WINDOWTEXT) || c == GetSysColor(COLOR_HIGHLIGHTTEXT);
    EXPECT_GT(trayInk, 10);  // the selection field shows its item's text

    // The page goes: every control's procedures, text windows and pictures go with it.
    DestroyWindow(dialog);
    EXPECT_EQ(g_textWindows, 0);
    BITMAP bm{};
    // GetObjectW answers 0 for a handle that no longer names an object.
    for (HBITMAP image : g_images)
        EXPECT_EQ(GetObjectW(image, sizeof bm, &bm), 0);
    DeleteObject(g_backdrop);
}

}  // namespace
