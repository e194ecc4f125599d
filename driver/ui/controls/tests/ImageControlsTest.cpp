// Pictures centred or cropped into their rectangle, picture statics taking an image's size
// around their centre, and image buttons choosing their picture from the group's selection.
#include "ButtonGroup.h"
#include "driver/ui/controls/ImageControls.h"
#include "driver/ui/controls/MemoryDC.h"
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A top-down 32-bit DIB whose column x has blue x + 1, green y + 1 and full alpha.
HBITMAP Columns(int w, int h) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP dib = CreateTopDownDIB(screen, w, h, &info, &bits);
    ReleaseDC(nullptr, screen);
    BYTE* p = static_cast<BYTE*>(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = BYTE(x + 1);
            p[1] = BYTE(y + 1);
            p[2] = 0;
            p[3] = 255;
        }
    return dib;
}

COLORREF PixelAt(const CMemoryDC& mem, int x, int y) {
    BITMAP bm{};
    GetObjectW(mem.bitmap(), sizeof bm, &bm);
    const BYTE* p = static_cast<const BYTE*>(bm.bmBits) + (bm.bmHeight - 1 - y) * bm.bmWidthBytes + x * 4;
    return RGB(p[2], p[1], p[0]);
}

TEST(ImageControls, WideImagesAreCroppedToTheirCentreAndSmallOnesCentred) {
    HBITMAP wide = Columns(100, 40);
    CMemoryDC mem(nullptr, 32, SIZE{60, 40});
    ASSERT_NE(mem.dc(), nullptr);
    ASSERT_TRUE(DrawImageCentered(wide, mem.dc(), RECT{0, 0, 60, 40}, FALSE));
    for (int x = 0; x < 60; ++x)
        ASSERT_EQ(PixelAt(mem, x, 5), RGB(0, 6, x + 21)) << x;  // source columns 20-79
    DeleteObject(wide);

    HBITMAP small = Columns(20, 10);
    PatBlt(mem.dc(), 0, 0, 60, 40, BLACKNESS);
    ASSERT_TRUE(DrawImageCentered(small, mem.dc(), RECT{0, 0, 60, 40}, TRUE));
    EXPECT_EQ(PixelAt(mem, 19, 14), RGB(0, 0, 0));
    EXPECT_EQ(PixelAt(mem, 20, 15), RGB(0, 1, 1));
    EXPECT_EQ(PixelAt(mem, 39, 24), RGB(0, 10, 20));
    EXPECT_EQ(PixelAt(mem, 40, 25), RGB(0, 0, 0));
    DeleteObject(small);
    EXPECT_FALSE(DrawImageCentered(nullptr, mem.dc(), RECT{0, 0, 60, 40}, FALSE));
}

TEST(ImageControls, PictureStaticTakesTheImageSizeAroundItsCentre) {
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND logo = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"STATIC", u"", WS_CHILD | SS_BITMAP, 60, 50, 50, 40, parent,
                                reinterpret_cast<HMENU>(1012), nullptr, nullptr);
    ASSERT_EQ(ControlKindFor(logo), ControlKind::ImageStatic);
    ASSERT_TRUE(InstallImageStatic(logo));
    HBITMAP first = Columns(90, 88);
    ControlImage owned{first, 1};
    EXPECT_EQ(SendMessageW(logo, kSetControlImage, 0, reinterpret_cast<LPARAM>(&owned)), 1);
    RECT r{};
    GetWindowRect(logo, &r);
    POINT at{r.left, r.top};
    ScreenToClient(parent, &at);
    EXPECT_EQ(at.x, 60 + (50 - 90) / 2);
    EXPECT_EQ(at.y, 50 + (40 - 88) / 2);
    EXPECT_EQ(r.right - r.left, 90);
    EXPECT_EQ(r.bottom - r.top, 88);
    EXPECT_EQ(reinterpret_cast<HBITMAP>(SendMessageW(logo, STM_GETIMAGE, IMAGE_BITMAP, 0)), first);

    // A message without a bitmap changes nothing; a new owned image deletes the one it replaces.
    ControlImage none{nullptr, 1};
    EXPECT_EQ(SendMessageW(logo, kSetControlImage, 0, reinterpret_cast<LPARAM>(&none)), 0);
    HBITMAP second = Columns(10, 10);
    ControlImage next{second, 1};
    EXPECT_EQ(SendMessageW(logo, kSetControlImage, 0, reinterpret_cast<LPARAM>(&next)), 1);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(first, sizeof bm, &bm), 0);
    // Removing the procedure deletes the image it owns.
    RemoveSubclass(FindSubclass(logo, AsSubclassProc(&ImageStaticProc)));
    EXPECT_EQ(GetObjectW(second, sizeof bm, &bm), 0);
    DestroyWindow(parent);
}

// A 32-bit top-down DIB of one opaque colour.
HBITMAP Solid(int w, int h, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP dib = CreateTopDownDIB(screen, w, h, &info, &bits);
    ReleaseDC(nullptr, screen);
    BYTE* p = static_cast<BYTE*>(bits);
    for (int i = 0; i < w * h; ++i, p += 4) {
        p[0] = GetBValue(colour);
        p[1] = GetGValue(colour);
        p[2] = GetRValue(colour);
        p[3] = 255;
    }
    return dib;
}

TEST(ImageControls, ImageButtonsShowTheirSelectedPictureOnlyWhileSelectedAndEnabled) {
    HWND parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND buttons[3];
    std::vector<HBITMAP> images;
    const COLORREF on = RGB(0, 200, 0), off = RGB(90, 90, 90);
    // A group's member list is fixed by its first message: the page's buttons all exist first.
    for (int i = 0; i < 3; ++i)
        buttons[i] = CreateWindowExW(WS_EX_NOPARENTNOTIFY, u"Button", u"", WS_CHILD | BS_OWNERDRAW | (i ? 0 : WS_GROUP),
                                     10 + 40 * i, 10, 30, 30, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(501 + i)), nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ControlKindFor(buttons[i]), ControlKind::ImageButton);
        ASSERT_TRUE(InstallImageButton(buttons[i]));
        // The third button has no second picture: it always shows its first.
        for (int slot = 0; slot < (i == 2 ? 1 : 2); ++slot) {
            images.push_back(Solid(20, 10, slot ? off : on));
            ControlImage record{images.back(), 1};
            EXPECT_EQ(SendMessageW(buttons[i], kSetControlImage, slot, reinterpret_cast<LPARAM>(&record)), 1);
        }
    }
    RECT r{};
    GetClientRect(buttons[0], &r);
    EXPECT_EQ(r.right, 20);  // the button took the picture's size
    EXPECT_EQ(r.bottom, 10);

    CMemoryDC mem(nullptr, 32, SIZE{20, 10});
    auto shown = [&](int i) {
        PatBlt(mem.dc(), 0, 0, 20, 10, BLACKNESS);
        DRAWITEMSTRUCT item{ODT_BUTTON, UINT(501 + i), 0, ODA_DRAWENTIRE, 0, buttons[i], mem.dc(), {0, 0, 20, 10}, 0};
        EXPECT_EQ(SendMessageW(buttons[i], kReflectedDrawItem, 501 + i, reinterpret_cast<LPARAM>(&item)), 1);
        return PixelAt(mem, 10, 5);
    };
    auto updating = [](HWND w) {
        RECT u{};
        return GetUpdateRect(w, &u, FALSE) != FALSE;
    };
    EXPECT_EQ(shown(0), off);  // nothing selected yet
    EXPECT_EQ(shown(2), on);
    SendMessageW(buttons[0], kGroupSetSelection, 1, 0);
    EXPECT_EQ(SendMessageW(buttons[2], kGroupCount, 0, 0), 3);
    EXPECT_EQ(SendMessageW(buttons[2], kGroupGetSelection, 0, 0), 1);
    EXPECT_EQ(shown(0), off);
    EXPECT_EQ(shown(1), on);

    // Moving the selection repaints the button that had it and the one taking it.
    for (HWND b : buttons)
        ValidateRect(b, nullptr);
    SendMessageW(buttons[0], kReflectedCommand, MAKEWPARAM(501, BN_CLICKED), reinterpret_cast<LPARAM>(buttons[0]));
    EXPECT_EQ(SendMessageW(buttons[2], kGroupGetSelection, 0, 0), 0);
    EXPECT_TRUE(updating(buttons[0]));
    EXPECT_TRUE(updating(buttons[1]));
    EXPECT_FALSE(updating(buttons[2]));
    EXPECT_EQ(shown(0), on);

    // A disabled selected button shows its second picture.
    SendMessageW(buttons[1], kGroupSetData, 0, 1);
    EXPECT_FALSE(IsWindowEnabled(buttons[0]));
    EXPECT_EQ(shown(0), off);
    SendMessageW(buttons[1], kGroupSetData, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(buttons[0]));
    EXPECT_EQ(shown(0), on);
    EXPECT_EQ(SendMessageW(buttons[0], kReflectedDrawItem, 501, 0), 1);  // no item: nothing drawn

    // A focus change alone draws no picture, only the focus rectangle unless the page hides it.
    for (UINT state : {UINT(ODS_FOCUS), UINT(ODS_FOCUS | ODS_NOFOCUSRECT)}) {
        PatBlt(mem.dc(), 0, 0, 20, 10, BLACKNESS);
        DRAWITEMSTRUCT item{ODT_BUTTON, 501, 0, ODA_FOCUS, state, buttons[0], mem.dc(), {0, 0, 20, 10}, 0};
        SendMessageW(buttons[0], kReflectedDrawItem, 501, reinterpret_cast<LPARAM>(&item));
        int lit = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                lit += PixelAt(mem, x, y) != RGB(0, 0, 0);
        EXPECT_EQ(PixelAt(mem, 10, 5), RGB(0, 0, 0)) << state;
        EXPECT_EQ(lit > 0, state == ODS_FOCUS) << state;
    }

    // Detaching removes both procedures and deletes the owned pictures.
    for (HWND b : buttons) {
        SubclassRecord* head = SubclassChainHead(b);
        ASSERT_NE(head, nullptr);
        ASSERT_NE(head->detach, nullptr);
        head->detach(head);
        EXPECT_EQ(SubclassChainHead(b), nullptr);
    }
    BITMAP bm{};
    for (HBITMAP image : images)
        EXPECT_EQ(GetObjectW(image, sizeof bm, &bm), 0);
    DestroyWindow(parent);
}

}  // namespace
