// Pictures centred or cropped into their rectangle, and picture statics taking an image's size
// around their centre.
#include "driver/ui/controls/ImageControls.h"
#include "driver/ui/controls/MemoryDC.h"
#include "driver/ui/controls/Subclass.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
