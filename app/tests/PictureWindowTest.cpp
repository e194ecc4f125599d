// The banner control: its bitmap painted with per-pixel alpha over the dialog's background, a
// previous image deleted when the banner replaces it, and the control as it was once removed.
#include "MemoryDC.h"
#include "PictureWindow.h"
#include "SubclassChain.h"

#include "wingdi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#include <algorithm>

namespace {

using Pixel = std::array<BYTE, 4>;  // B, G, R, A as they lie in a 32-bit DIB

// A 32-bit top-down DIB section holding the pixels of one row.
HBITMAP MakeRow(const std::vector<Pixel>& pixels)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(pixels.size());
    info.bmiHeader.biHeight = -1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        std::memcpy(bits, pixels.data(), pixels.size() * sizeof(Pixel));
    }
    return bitmap;
}

// What the control shows at x of its first row, read through a copy of the window's pixels.
Pixel Shown(HWND control, int x)
{
    HDC dc = GetDC(control);
    CMemoryDC copy(SIZE{1, 1}, dc);
    BitBlt(copy.GetDC(), 0, 0, 1, 1, dc, x, 0, SRCCOPY);
    ReleaseDC(control, dc);
    Pixel p{};
    if (copy.GetBits()) {
        std::memcpy(p.data(), copy.GetBits(), sizeof(p));
    }
    return p;
}

// Premultiplied source over the destination, per byte, as AlphaBlend documents it.
BYTE Over(BYTE source, BYTE alpha, BYTE destination)
{
    return static_cast<BYTE>(std::min(255, source + (destination * (255 - alpha) + 127) / 255));
}

class PictureWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = CreateWindowExW(0, u"Static", u"banner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        control = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 4, 4, 40, 10, dialog,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1010)), nullptr, nullptr);
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override { DestroyWindow(dialog); }

    void Paint()
    {
        InvalidateRect(dialog, nullptr, TRUE);
        W32RunUntilIdle();
    }

    HWND dialog = nullptr;
    HWND control = nullptr;
};

TEST_F(PictureWindow, BannerIsBlendedWithItsAlpha)
{
    Paint();
    const Pixel background = Shown(control, 30);

    const std::vector<Pixel> row = {
        {0, 0, 255, 255},    // opaque red
        {0, 0, 0, 0},        // transparent
        {0, 64, 0, 128},     // half-covering green, premultiplied
        {10, 20, 30, 40},
    };
    HBITMAP banner = MakeRow(row);
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(InstallBannerPicture(control, banner));
    EXPECT_EQ(reinterpret_cast<HBITMAP>(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0)), banner);
    Paint();

    for (size_t x = 0; x < row.size(); ++x) {
        SCOPED_TRACE(x);
        const Pixel shown = Shown(control, static_cast<int>(x));
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(shown[c], Over(row[x][c], row[x][3], background[c])) << "byte " << c;
        }
    }
    EXPECT_EQ(Shown(control, 30), background) << "beside the picture";

    RemoveBannerPicture(control);
    EXPECT_EQ(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_EQ(FindSubclassEntry(control, &PictureWindowProc), nullptr);
    EXPECT_EQ(GetObjectType(banner), static_cast<DWORD>(OBJ_BITMAP)) << "the banner stays the dialog's";
    DeleteObject(banner);
}

TEST_F(PictureWindow, InstallingReplacesAndDeletesAPreviousImage)
{
    HBITMAP old = MakeRow({{1, 2, 3, 255}});
    HBITMAP banner = MakeRow({{4, 5, 6, 255}});
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(old));

    EXPECT_FALSE(InstallBannerPicture(control, nullptr));
    EXPECT_FALSE(InstallBannerPicture(nullptr, banner));
    EXPECT_EQ(GetObjectType(old), static_cast<DWORD>(OBJ_BITMAP)) << "nothing done without a banner";

    ASSERT_TRUE(InstallBannerPicture(control, banner));
    EXPECT_EQ(GetObjectType(old), 0u);
    // The same banner again keeps it and adds no second subclassing.
    ASSERT_TRUE(InstallBannerPicture(control, banner));
    EXPECT_EQ(GetObjectType(banner), static_cast<DWORD>(OBJ_BITMAP));
    const SubclassEntry* entry = FindSubclassEntry(control, &PictureWindowProc);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->next, nullptr);
    RemoveBannerPicture(control);
    DeleteObject(banner);
}

// Without an image the control paints itself as a bitmap static does.
TEST_F(PictureWindow, WithoutImageTheControlPaintsAsBefore)
{
    Paint();
    const Pixel before = Shown(control, 2);
    HBITMAP banner = MakeRow({{0, 0, 255, 255}});
    ASSERT_TRUE(InstallBannerPicture(control, banner));
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, 0);
    Paint();
    EXPECT_EQ(Shown(control, 2), before);
    RemoveBannerPicture(control);
    DeleteObject(banner);
}

}  // namespace
