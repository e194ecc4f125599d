// Raster drawing into memory DCs: DIB sections, fills, lines, blits with their exact formulas,
// and the PNG picture of a DC.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestText.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

// A memory DC with a selected 32-bit DIB section (top-down unless asked otherwise).
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The DC's own bitmap, kept so the destructor can put it back before the section is deleted.
    HGDIOBJ old = nullptr;
    // Points into the section's memory, which belongs to the bitmap: it is valid until
    // DeleteObject and must not be freed.
    uint8_t* bits = nullptr;
    int width, height;
    bool topDown;

    // Any depth can be asked for, but Stride, At and Fill count four bytes a pixel, so they hold
    // for 32-bit canvases only. If no section is created, bits stays null, which a test can assert
    // on before it draws.
    Canvas(int w, int h, int bpp = 32, bool top = true) : width(w), height(h), topDown(top) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // In a DIB header a negative height means the top row comes first in memory.
        info.bmiHeader.biHeight = top ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = WORD(bpp);
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t*>(p);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        // The order matters: a bitmap still selected into a DC cannot be deleted, so the old one
        // goes back first and the DC goes last.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Bytes from one row to the next. Six pixels give (192 + 31) / 32 = 6 words, so 24 bytes.
    size_t Stride() const { return ((size_t(width) * 32 + 31) / 32) * 4; }
    // The BGRA bytes of a pixel as 0xAARRGGBB.
    uint32_t& At(int x, int y) {
        // Callers count y from the top in either orientation. In a bottom-up canvas of height 4, y
        // = 1 lies in memory row 2.
        int row = topDown ? y : height - 1 - y;
        return *reinterpret_cast<uint32_t*>(bits + Stride() * size_t(row) + size_t(x) * 4);
    }
    // Writes the memory directly, without GDI, so the top byte is set as well as the colour.
    void Fill(uint32_t v) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) At(x, y) = v;
    }
};

TEST(GdiRaster, FillsLandOnTheRightBytesOfTopDownAndBottomUpSections) {
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        Canvas c(6, 4, 32, topDown);
        ASSERT_NE(c.bits, nullptr);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // Right and bottom are excluded, so this covers just the pixels (1,1) and (2,1).
        RECT r{1, 1, 3, 2};
        EXPECT_EQ(FillRect(c.dc, &r, red), 1);
        // The mask drops the top byte, so only the colour is compared. Pixels hold red in bits 16
        // to 23, whereas RGB() puts it in the lowest byte.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(c.At(x, y) & 0xFFFFFF, (x >= 1 && x < 3 && y == 1) ? 0xFF0000u : 0u) << x << "," << y;
        // The first bytes of the bits are the bottom row of a bottom-up section.
        const uint32_t first = *reinterpret_cast<uint32_t*>(c.bits + c.Stride() * 1 + 4);
        // The offset is 24 + 4 = 28 bytes: memory row 1, column 1. That is the filled y = 1 when
        // top-down, but the untouched y = 2 when bottom-up. Reading past At proves the real memory
        // order.
        EXPECT_EQ(first & 0xFFFFFF, topDown ? 0xFF0000u : 0u);
        // A system colour index plus one is a brush too; drawing outside the bitmap is cut.
        RECT all{-10, -10, 100, 100};
        EXPECT_EQ(FillRect(c.dc, &all, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1)), 1);
        // The far corner shows that an oversized rectangle is clipped to the bitmap rather than
        // refused.
        EXPECT_EQ(c.At(5, 3) & 0xFFFFFF, 0x0078D7u);
        DeleteObject(red);
    }
}

TEST(GdiRaster, BitmapsAndDescriptions) {
    Canvas c(5, 3, 24, false);
    BITMAP bm{};
    // GetObjectW returns the number of bytes it wrote. The size passed selects the description:
    // the same handle answers with a BITMAP here and a DIBSECTION below.
    ASSERT_EQ(GetObjectW(c.bitmap, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 5);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    EXPECT_EQ(bm.bmWidthBytes, 16);  // rows are padded to 4 bytes
    EXPECT_EQ(bm.bmBits, c.bits);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(c.bitmap, sizeof ds, &ds), int(sizeof ds));
    // The positive height is kept, which marks the section as bottom-up.
    EXPECT_EQ(ds.dsBmih.biHeight, 3);
    EXPECT_EQ(ds.dsBmih.biBitCount, 24);
    EXPECT_EQ(GetObjectType(c.dc), DWORD(OBJ_MEMDC));
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BITMAP), reinterpret_cast<HGDIOBJ>(c.bitmap));
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(c.dc, HORZRES), 1920);  // the display's, whatever bitmap is selected

    // A bitmap is in one memory DC at a time.
    HDC other = CreateCompatibleDC(c.dc);
    // The canvas still has the bitmap selected, so the second DC must refuse it with null.
    EXPECT_EQ(SelectObject(other, c.bitmap), nullptr);
    HBITMAP compatible = CreateCompatibleBitmap(c.dc, 7, 2);
    ASSERT_NE(compatible, nullptr);
    ASSERT_EQ(GetObjectW(compatible, sizeof bm, &bm), int(sizeof bm));
    // 32 bits are expected although the DC passed in holds a 24-bit section.
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmBits, nullptr);  // only DIB sections show their bits
    HGDIOBJ first = SelectObject(other, compatible);
    EXPECT_NE(first, nullptr);
    // SelectObject hands back what was selected before. Restoring the DC's first bitmap also
    // releases the compatible one, so it can be deleted below.
    EXPECT_EQ(SelectObject(other, first), reinterpret_cast<HGDIOBJ>(compatible));
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(compatible));

    // Headers that describe no DIB.
    struct {
        LONG width, height;
        WORD bpp;
        DWORD compression;
    } bad[] = {{0, 1, 32, BI_RGB}, {1, 0, 32, BI_RGB}, {1, 1, 16, BI_RGB}, {1, 1, 24, BI_BITFIELDS},
               {40000, 1, 32, BI_RGB}, {1, INT32_MIN, 32, BI_RGB}, {1, 1, 32, 1}};
    // The rows try a zero width, a zero height, an unsupported depth, bit fields at 24 bits, a
    // huge width, a height whose negation overflows 32 bits, and a compression other than BI_RGB.
    for (const auto& b : bad) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), b.width, b.height, 1, b.bpp, b.compression, 0, 0, 0, 0, 0};
        // Starts as a non-null marker, so the check below proves that a failed call clears the
        // pointer.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << b.width;
        EXPECT_EQ(bits, nullptr);
    }
}

// The AlphaBlend formula written out once more, from its description.
uint32_t Expected(uint32_t s, uint32_t d, unsigned sca, bool perPixel) {
    // Divides by 255 to the nearest whole number: 127 gives 0 and 128 gives 1.
    auto div = [](unsigned v) { return (v + 127) / 255; };
    uint32_t out = 0;
    // The source's alpha scaled by the constant one: 128 with sca 128 gives (16384 + 127) / 255 =
    // 64.
    unsigned a = div((s >> 24) * sca);
    // The loop includes the alpha byte, which blends by the same rule as the colours.
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF, r;
        // Per pixel, the source is already multiplied by its alpha and each term is rounded alone:
        // source byte 16 with a = 128 over 255 gives 16 + 127 = 143. The cap matters only when a
        // colour exceeds its alpha. With the constant alpha alone, the sum is rounded once: 64
        // over 255 at sca 128 gives 40577 / 255, so 159.
        if (perPixel)
            r = std::min(255u, div(sc * sca) + div(dc * (255 - a)));
        else
            r = div(sc * sca + dc * (255 - sca));
        out |= r << shift;
    }
    return out;
}

TEST(GdiRaster, AlphaBlendFollowsItsFormula) {
    const uint32_t sources[] = {0x00000000, 0xFF000000, 0x80402010, 0xFFFFFFFF, 0x7F7F7F7F, 0x01010101, 0xC8643219};
    const uint32_t dests[] = {0x00000000, 0xFFFFFFFF, 0x12345678, 0x80FF8000};
    const unsigned alphas[] = {0, 1, 128, 176, 254, 255};
    Canvas src(1, 1), dst(1, 1);
    for (bool perPixel : {false, true})
        for (uint32_t s : sources)
            for (uint32_t d : dests)
                for (unsigned sca : alphas) {
                    src.At(0, 0) = s;
                    // The destination is set again each time because the previous blend overwrote
                    // it.
                    dst.At(0, 0) = d;
                    BLENDFUNCTION bf{AC_SRC_OVER, 0, BYTE(sca), BYTE(perPixel ? AC_SRC_ALPHA : 0)};
                    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, bf));
                    EXPECT_EQ(dst.At(0, 0), Expected(s, d, sca, perPixel))
                        << std::hex << s << " over " << d << " sca " << std::dec << sca << " perPixel " << perPixel;
                }
    // A premultiplied pixel at full alpha covers; at alpha 0 it adds its colour.
    src.At(0, 0) = 0xFF102030;
    dst.At(0, 0) = 0xFFFFFFFF;
    BLENDFUNCTION over{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, over));
    EXPECT_EQ(dst.At(0, 0), 0xFF102030u);
    // Source rectangles outside the source and other operations are refused.
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 1, over));
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, -1, 0, 1, 1, over));
    // Operation 1 is not AC_SRC_OVER, which is 0.
    BLENDFUNCTION bad{1, 0, 255, 0};
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, bad));
}

TEST(GdiRaster, StretchedBlitsTakeTheNearestSourcePixel) {
    Canvas src(2, 2), dst(4, 4);
    // The low bytes number the source pixels 1 to 4, so each destination pixel tells which one it
    // was read from.
    src.At(0, 0) = 0xFF000001;
    src.At(1, 0) = 0xFF000002;
    src.At(0, 1) = 0xFF000003;
    src.At(1, 1) = 0xFF000004;
    // Full constant alpha without per-pixel alpha turns the blend into a plain copy.
    BLENDFUNCTION copy{AC_SRC_OVER, 0, 255, 0};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, copy));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), 0xFF000001u + unsigned(x / 2) + 2u * unsigned(y / 2));
    // Without clearing, the pixel left by AlphaBlend would satisfy the StretchBlt check even if
    // nothing were drawn.
    dst.Fill(0);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(dst.At(3, 3), 0xFF000004u);
    // A negative width mirrors.
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 1, 0, -2, 1, SRCCOPY));
    // The source starts at column 1 and runs left, so pixel 2 lands first and pixel 1 second.
    EXPECT_EQ(dst.At(0, 0), 0xFF000002u);
    EXPECT_EQ(dst.At(1, 0), 0xFF000001u);
}

TEST(GdiRaster, TransparentBltSkipsTheKeyColour) {
    Canvas src(3, 1), dst(3, 1);
    src.At(0, 0) = 0x00FF00FF;  // the key, whatever its alpha byte
    src.At(1, 0) = 0x80FF00FF;
    src.At(2, 0) = 0x12345678;
    // 0xAAAAAAAA in an expectation marks a skipped pixel, which keeps the destination's fill.
    // Copied pixels bring their top byte along. The last key has red and blue swapped and must
    // match nothing, which catches a key compared in the wrong byte order.
    struct {
        UINT key;
        uint32_t expect[3];
    } cases[] = {
        {RGB(255, 0, 255), {0xAAAAAAAA, 0xAAAAAAAA, 0x12345678}},
        // 0x12345678 holds red 0x34, green 0x56, blue 0x78.
        {RGB(0x34, 0x56, 0x78), {0x00FF00FF, 0x80FF00FF, 0xAAAAAAAA}},
        {RGB(0x78, 0x56, 0x34), {0x00FF00FF, 0x80FF00FF, 0x12345678}},
    };
    for (const auto& c : cases) {
        dst.Fill(0xAAAAAAAA);
        ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, 3, 1, c.key));
        for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.At(x, 0), c.expect[x]) << std::hex << c.key << " " << x;
    }
    // Columns 1 to 3 are asked of a source whose last column is 2, so the call is refused; the
    // next one fails for its zero width.
    EXPECT_FALSE(TransparentBlt(dst.dc, 0, 0, 3, 1, src.dc, 1, 0, 3, 1, 0));
    EXPECT_FALSE(TransparentBlt(dst.dc, 0, 0, 0, 1, src.dc, 0, 0, 3, 1, 0));
}

TEST(GdiRaster, RasterOperations) {
    Canvas src(1, 1), dst(1, 1);
    HBRUSH brush = CreateSolidBrush(RGB(0x0F, 0xF0, 0x33));
    // Pattern operations take the brush selected into the destination DC.
    SelectObject(dst.dc, brush);
    // In each colour byte, s against d and p against d show all four pairs of bits, so a wrong
    // operator changes the result.
    const uint32_t s = 0x00C3A5F0, d = 0x005A3C96;
    const uint32_t p = 0x000FF033;  // red 0x0F, green 0xF0, blue 0x33
    struct {
        DWORD rop;
        uint32_t expect;
    } cases[] = {
        {SRCCOPY, s},           {SRCPAINT, s | d},     {SRCAND, s & d},       {SRCINVERT, s ^ d},
        {NOTSRCCOPY, ~s},       {MERGEPAINT, ~s | d},  {SRCERASE, s & ~d},    {PATCOPY, p},
        {PATINVERT, p ^ d},     {DSTINVERT, ~d},       {BLACKNESS, 0},        {WHITENESS, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        src.At(0, 0) = s;
        dst.At(0, 0) = d;
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop)) << std::hex << c.rop;
        // All 32 bits are compared: the inverting operations must set the top byte too, and the
        // brush must supply zero there.
        EXPECT_EQ(dst.At(0, 0), c.expect) << std::hex << c.rop;
    }
    // PatBlt takes no source.
    dst.At(0, 0) = d;
    EXPECT_TRUE(PatBlt(dst.dc, 0, 0, 1, 1, PATINVERT));
    EXPECT_EQ(dst.At(0, 0), p ^ d);
    // SRCCOPY needs a source, so PatBlt must refuse it.
    EXPECT_FALSE(PatBlt(dst.dc, 0, 0, 1, 1, SRCCOPY));
    // The brush must leave the DC before it can be deleted.
    SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

TEST(GdiRaster, HatchesLeaveOrPaintTheBackground) {
    Canvas c(8, 8);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
    RECT r{0, 0, 8, 8};
    SetBkColor(c.dc, RGB(0, 255, 0));
    for (int mode : {TRANSPARENT, OPAQUE}) {
        // Refilling with white removes the previous mode's hatch, so kept counts only pixels this
        // pass left alone.
        c.Fill(0x00FFFFFF);
        SetBkMode(c.dc, mode);
        FillRect(c.dc, &r, hatch);
        int ink = 0, back = 0, kept = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint32_t v = c.At(x, y) & 0xFFFFFF;
                ink += v == 0x0000FF;
                back += v == 0x00FF00;
                kept += v == 0xFFFFFF;
            }
        // The row and the column share a pixel: 8 + 8 - 1 = 15, which leaves 64 - 15 = 49 for the
        // background.
        EXPECT_EQ(ink, 15);  // one row and one column of the 8 x 8 cell
        EXPECT_EQ(mode == OPAQUE ? back : kept, 49);
    }
    DeleteObject(hatch);
}

TEST(GdiRaster, LinesAndRectangles) {
    Canvas c(10, 10);
    c.Fill(0);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HGDIOBJ oldPen = SelectObject(c.dc, pen);
    POINT previous{-1, -1};
    EXPECT_TRUE(MoveToEx(c.dc, 1, 1, nullptr));
    EXPECT_TRUE(MoveToEx(c.dc, 2, 5, &previous));
    EXPECT_EQ(previous.x, 1);
    EXPECT_TRUE(LineTo(c.dc, 7, 5));
    // LineTo leaves out its end point, so the line covers x = 2 to 6.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(c.At(x, 5) & 0xFFFFFF, x >= 2 && x < 7 ? 0xFFFFFFu : 0u) << x;
    // A diagonal touches one pixel per column.
    c.Fill(0);
    // LineTo moved the current position to (7,5), so the start has to be set again.
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 4, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.At(i, i) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(c.At(4, 4), 0u);

    // Rectangle: the pen on the border, the brush inside, right and bottom excluded.
    c.Fill(0);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ oldBrush = SelectObject(c.dc, brush);
    // Covers columns 2 to 5 and rows 2 to 4, which leaves only (3,3) and (4,3) for the brush.
    EXPECT_TRUE(Rectangle(c.dc, 2, 2, 6, 5));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint32_t want = 0;
            if (x >= 2 && x < 6 && y >= 2 && y < 5)
                want = (x == 2 || x == 5 || y == 2 || y == 4) ? 0xFFFFFF : 0x0000FF;
            EXPECT_EQ(c.At(x, y) & 0xFFFFFF, want) << x << "," << y;
        }
    // FrameRect draws the border with a brush; DrawFocusRect twice leaves nothing.
    c.Fill(0);
    RECT frame{1, 1, 4, 4};
    // The frame covers 1 to 3 both ways and is one pixel thick, so (2,2) is the only pixel inside
    // it.
    EXPECT_EQ(FrameRect(c.dc, &frame, brush), 1);
    EXPECT_EQ(c.At(1, 1) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(c.At(3, 3) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(c.At(2, 2), 0u);
    c.Fill(0x00102030);
    RECT focus{0, 0, 10, 10};
    EXPECT_TRUE(DrawFocusRect(c.dc, &focus));
    EXPECT_NE(c.At(0, 0), 0x00102030u);
    // The focus rectangle is drawn by XOR, so the same rectangle a second time restores the
    // pixels.
    EXPECT_TRUE(DrawFocusRect(c.dc, &focus));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(c.At(x, y) & 0xFFFFFF, 0x102030u);
    // Pen and brush are deselected first, since they cannot be deleted while the DC uses them.
    SelectObject(c.dc, oldPen);
    SelectObject(c.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST(GdiRaster, StretchDIBitsReadsPaletteAndBottomUpRows) {
    Canvas c(2, 2);
    c.Fill(0);
    // BITMAPINFO declares a single palette entry, so this struct lays two directly behind the
    // header and is cast to it for the call.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[2];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};  // two colours used
    // RGBQUAD stores blue, green, red, so this entry appears as 0x302010 and the next as 0x605040.
    info.colors[0] = {0x10, 0x20, 0x30, 0};
    info.colors[1] = {0x40, 0x50, 0x60, 0};
    // Each row has two index bytes padded to four: bytes 0 and 1 are the bottom row, bytes 4 and 5
    // the top.
    const uint8_t bits[8] = {1, 0, 0, 0, 0, 1, 0, 0};  // bottom row first
    // The return value is the number of scan lines, here 2.
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                            SRCCOPY),
              2);
    EXPECT_EQ(c.At(0, 1) & 0xFFFFFF, 0x605040u);  // bottom-left: index 1
    EXPECT_EQ(c.At(1, 1) & 0xFFFFFF, 0x302010u);
    EXPECT_EQ(c.At(1, 0) & 0xFFFFFF, 0x605040u);
    EXPECT_EQ(c.At(0, 0) & 0xFFFFFF, 0x302010u);
}

TEST(GdiRaster, SavesThePictureOfADC) {
    Canvas c(20, 10);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT r{0, 0, 20, 10};
    FillRect(c.dc, &r, blue);
    const std::string path = TestSupport::ScratchFolder() + "/dc.png";
    std::u16string wide = w32test::FromUtf8(path);
    ASSERT_TRUE(W32SaveDCPNG(c.dc, wide.c_str()));
    std::ifstream in(path, std::ios::binary);
    // 24 bytes reach just past the picture's size: the 8-byte signature, the chunk's 4-byte length
    // and 4-byte type, then width and height at 4 bytes each.
    std::vector<uint8_t> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(in);
    EXPECT_EQ(std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // Width fills bytes 16 to 19 and height 20 to 23; both are below 256, so the last byte of each
    // holds the value.
    EXPECT_EQ(head[19], 20);  // IHDR width and height, big-endian
    EXPECT_EQ(head[23], 10);
    // A folder that does not exist and a null DC must both give a false return.
    EXPECT_FALSE(W32SaveDCPNG(c.dc, u"/nonexistent-folder/x.png"));
    EXPECT_FALSE(W32SaveDCPNG(nullptr, wide.c_str()));
    DeleteObject(blue);
}

}  // namespace
