// PNG pictures decoded into 32-bit top-down DIBs checked pixel by pixel against the pixels the test
// encoded, the alpha passes, and the memory DC with its font variants.
#include "driver/ui/controls/MemoryDC.h"

#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<BYTE, 4>;  // B, G, R, A as the DIB holds them

// libpng's write callback. The I/O pointer is the vector handed to png_set_write_fn, so the
// encoded stream grows in memory in the order libpng emits it.
void Append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// A vector has nothing to flush, but the callback must exist: given a null one, libpng falls back
// to its stdio flush, which would take the I/O pointer for a FILE.
void NoFlush(png_structp) {}

// Encodes width x height pixels; `row` fills one row of raw samples in the format's layout.
std::vector<BYTE> EncodePNG(png_uint_32 width, png_uint_32 height, int colorType, int depth, bool interlaced,
                            const std::function<void(png_uint_32 y, std::vector<BYTE>&)>& row,
                            const std::vector<png_color>& palette = {}) {
    std::vector<BYTE> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, width, height, depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The outer vector has its final size from the start and each pointer is taken only after its
    // row is filled, because growing a row may move its samples.
    std::vector<std::vector<BYTE>> rows(height);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        row(y, rows[y]);
        pointers[y] = rows[y].data();
    }
    // libpng keeps these pointers rather than copying the samples, so rows and pointers must live
    // until png_write_png returns. That call writes the whole file, splitting the rows into passes
    // itself when the image is interlaced.
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Owns the bitmap and deletes it at the end of the scope. It is passed by pointer, since a copy
// would delete the same handle twice; bm.bmBits is valid only as long as dib is.
struct Decoded {
    HBITMAP dib = nullptr;
    BITMAP bm{};
    ~Decoded() {
        if (dib)
            DeleteObject(dib);
    }
    // Counts rows from the start of the bits, which is the top row in a top-down DIB. With 9
    // pixels a row takes 36 bytes, so (2, 1) is read at 36 + 8 = 44. Coordinates are not checked.
    Pixel At(int x, int y) const {
        Pixel p;
        std::memcpy(p.data(), static_cast<const BYTE*>(bm.bmBits) + y * bm.bmWidthBytes + x * 4, 4);
        return p;
    }
};

// When decoding fails, dib stays null and bm stays zeroed, so callers must test dib before using
// At.
void Decode(const std::vector<BYTE>& png, Decoded* out, BITMAPINFO* info) {
    HDC screen = GetDC(nullptr);
    out->dib = ReadPNGImage(screen, png.data(), png.size(), info);
    ReleaseDC(nullptr, screen);
    if (out->dib)
        GetObjectW(out->dib, sizeof out->bm, &out->bm);
}

// The source pattern: a colour per pixel, with alpha varying too.
Pixel Source(png_uint_32 x, png_uint_32 y) {
    // For the 9 x 7 pictures below no channel wraps: blue reaches 165, green 187, red 49, and
    // alpha falls from 255 to 175.
    return {BYTE(x * 20 + 5), BYTE(y * 30 + 7), BYTE(x * y + 1), BYTE(255 - x * 10)};
}

// Each case pairs an encoded picture with a function giving the pixel expected at (x, y). The
// width of 9 leaves the last byte of a packed row partly used. Alpha below 255 must come back with
// the colours unscaled, so this path does not premultiply.
TEST(PNGImage, FormatsDecodeToTheirSourcePixels) {
    const png_uint_32 W = 9, H = 7;
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    auto rgba = [&](png_uint_32 y, std::vector<BYTE>& r) {
        for (png_uint_32 x = 0; x < W; ++x) {
            const Pixel p = Source(x, y);
            // PNG stores red first while Pixel holds blue first, hence the swapped indices.
            r.insert(r.end(), {p[2], p[1], p[0], p[3]});
        }
    };
    struct Case {
        const char* name;
        std::vector<BYTE> png;
        std::function<Pixel(png_uint_32, png_uint_32)> expected;
    } cases[] = {
        {"8-bit RGBA", EncodePNG(W, H, PNG_COLOR_TYPE_RGBA, 8, false, rgba), Source},
        {"interlaced RGBA", EncodePNG(W, H, PNG_COLOR_TYPE_RGBA, 8, true, rgba), Source},
        {"1-bit grey",
         EncodePNG(W, H, PNG_COLOR_TYPE_GRAY, 1, false,
                   [&](png_uint_32 y, std::vector<BYTE>& r) {
                       // Nine 1-bit samples need (9 + 7) / 8 = 2 bytes. The leftmost pixel is the
                       // highest bit, so x = 8 lands in bit 0x80 of the second byte.
                       r.assign((W + 7) / 8, 0);
                       for (png_uint_32 x = 0; x < W; ++x)
                           if ((x + y) % 2)
                               r[x / 8] |= BYTE(0x80 >> (x % 8));
                   }),
         [](png_uint_32 x, png_uint_32 y) {
             const BYTE v = (x + y) % 2 ? 255 : 0;
             return Pixel{v, v, v, 255};
         }},
        {"16-bit RGB",
         EncodePNG(W, H, PNG_COLOR_TYPE_RGB, 16, false,
                   [&](png_uint_32 y, std::vector<BYTE>& r) {
                       for (png_uint_32 x = 0; x < W; ++x) {
                           const Pixel p = Source(x, y);
                           // 16-bit samples are stored high byte first. The low bytes are there to
                           // be dropped: blue 0x05FF must decode to 5, where rounding to the
                           // nearest 8-bit value would give 6.
                           r.insert(r.end(), {p[2], 0x7F, p[1], 0x80, p[0], 0xFF});
                       }
                   }),
         [](png_uint_32 x, png_uint_32 y) {
             Pixel p = Source(x, y);
             p[3] = 255;
             return p;
         }},
        {"2-bit palette",
         EncodePNG(W, H, PNG_COLOR_TYPE_PALETTE, 2, false,
                   [&](png_uint_32 y, std::vector<BYTE>& r) {
                       // Four 2-bit indices share a byte, the leftmost in the top bits: nine
                       // pixels take 3 bytes, and x = 5 goes into byte 1 shifted left by 4.
                       r.assign((W + 3) / 4, 0);
                       for (png_uint_32 x = 0; x < W; ++x)
                           r[x / 4] |= BYTE(((x + y) % 4) << (6 - 2 * (x % 4)));
                   },
                   palette),
         [&](png_uint_32 x, png_uint_32 y) {
             // The palette has no transparency, so the expected alpha is 255.
             const png_color c = palette[(x + y) % 4];
             return Pixel{c.blue, c.green, c.red, 255};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        BITMAPINFO info{};
        Decode(c.png, &d, &info);
        ASSERT_NE(d.dib, nullptr);
        EXPECT_EQ(info.bmiHeader.biWidth, LONG(W));
        EXPECT_EQ(info.bmiHeader.biHeight, -LONG(H));  // top-down
        EXPECT_EQ(d.bm.bmBitsPixel, 32);
        for (png_uint_32 y = 0; y < H; ++y)
            for (png_uint_32 x = 0; x < W; ++x)
                ASSERT_EQ(d.At(x, y), c.expected(x, y)) << x << "," << y;
    }
}

TEST(PNGImage, TruncatedOversizedAndForeignDataAreHandled) {
    const png_uint_32 W = 16, H = 16;
    const std::vector<BYTE> whole = EncodePNG(W, H, PNG_COLOR_TYPE_RGBA, 8, false, [&](png_uint_32 y, std::vector<BYTE>& r) {
        for (png_uint_32 x = 0; x < W; ++x)
            r.insert(r.end(), {BYTE(x * 37 + y), BYTE(y * 91 + x), BYTE(x ^ y), 200});
    });
    // Cut anywhere: no read past the cut; before the header ends there is no picture, later the
    // picture has its full size with the rows read so far.
    const size_t headerEnd = 8 + 25;  // signature, IHDR chunk
    for (size_t n = 1; n < whole.size(); ++n) {
        std::vector<BYTE> cut(whole.begin(), whole.begin() + n);
        // Keeps spare capacity from hiding a read past the cut: with the allocation as long as the
        // data, the address sanitizer can catch it.
        cut.shrink_to_fit();
        Decoded d;
        BITMAPINFO info{};
        Decode(cut, &d, &info);
        // Below 33 bytes the header is incomplete and a picture would be an error. From there on
        // both outcomes pass, but a picture that is returned must have the full width.
        if (n < headerEnd) {
            EXPECT_EQ(d.dib, nullptr) << n;
        } else if (d.dib) {
            EXPECT_EQ(d.bm.bmWidth, LONG(W));
        }
    }
    // Larger than a control's picture may be.
    const std::vector<BYTE> wide = EncodePNG(kMaxPNGSide + 1, 1, PNG_COLOR_TYPE_GRAY, 8, false,
                                             [](png_uint_32, std::vector<BYTE>& r) { r.assign(kMaxPNGSide + 1, 9); });
    // One pixel over the limit in width only, so the side length alone has to cause the refusal.
    Decoded big;
    BITMAPINFO info{};
    Decode(wide, &big, &info);
    EXPECT_EQ(big.dib, nullptr);
    // Not PNG at all.
    const std::vector<BYTE> bmp = {'B', 'M', 0, 0, 0, 0};
    Decoded foreign;
    Decode(bmp, &foreign, &info);
    EXPECT_EQ(foreign.dib, nullptr);
}

// Fills the bitmap from the top left, row after row; 32-bit rows have no padding, so the pixels
// are contiguous. The list must hold at most w * h pixels, and the caller deletes the bitmap.
HBITMAP MakeDIB(int w, int h, std::initializer_list<Pixel> pixels) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    void* bits = nullptr;
    HBITMAP dib = CreateTopDownDIB(screen, w, h, &info, &bits);
    ReleaseDC(nullptr, screen);
    BYTE* p = static_cast<BYTE*>(bits);
    for (const Pixel& px : pixels) {
        std::memcpy(p, px.data(), 4);
        p += 4;
    }
    return dib;
}

// The index runs through memory, so in the one-row bitmaps used here it is simply x.
Pixel PixelOf(HBITMAP dib, int i) {
    BITMAP bm{};
    GetObjectW(dib, sizeof bm, &bm);
    Pixel p;
    std::memcpy(p.data(), static_cast<const BYTE*>(bm.bmBits) + 4 * i, 4);
    return p;
}

// Premultiplying scales each colour by alpha / 255 and keeps alpha: 200 * 128 / 255 gives 100, 100
// gives 50 and 50 gives 25, while an opaque pixel is unchanged. In the second half, pixels of the
// key colour become wholly zero and the others take the given alpha.
TEST(AlphaPasses, PremultiplyAndColourKey) {
    HBITMAP one = MakeDIB(2, 1, {{200, 100, 50, 128}, {255, 255, 255, 255}});
    ASSERT_TRUE(PremultiplyAlpha(one));
    EXPECT_EQ(PixelOf(one, 0), (Pixel{100, 50, 25, 128}));
    EXPECT_EQ(PixelOf(one, 1), (Pixel{255, 255, 255, 255}));
    DeleteObject(one);

    HBITMAP text = MakeDIB(3, 1, {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}});
    ASSERT_TRUE(SetBitmapAlpha(text, 176, RGB(255, 255, 255)));
    EXPECT_EQ(PixelOf(text, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(PixelOf(text, 1), (Pixel{0, 0, 0, 176}));
    EXPECT_EQ(PixelOf(text, 2), (Pixel{0, 0, 0, 0}));
    DeleteObject(text);
}

TEST(AlphaPasses, DIBSizeLimits) {
    BITMAPINFO info{};
    // A non-null marker that is never dereferenced: finding null afterwards proves that a refused
    // call clears the output pointer. The size asked for is exactly 2 to the 32nd bytes, which
    // would wrap to 0 in 32 bits.
    void* bits = reinterpret_cast<void*>(1);
    HDC screen = GetDC(nullptr);
    // 0x8000 x 0x8000 x 4 bytes does not fit a 32-bit size: refused before any allocation.
    EXPECT_EQ(CreateTopDownDIB(screen, 0x8000, 0x8000, &info, &bits), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(CreateTopDownDIB(screen, -1, 5, &info, &bits), nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(MemoryDC, DrawsIntoItsOwnDIBAndSelectsFontVariants) {
    CMemoryDC mem(nullptr, 32, SIZE{6, 4});
    ASSERT_NE(mem.dc(), nullptr);
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(mem.bitmap(), sizeof bm, &bm));
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(bm.bmWidth, 6);
    EXPECT_TRUE(PatBlt(mem.dc(), 0, 0, 6, 4, WHITENESS));
    EXPECT_TRUE(PatBlt(mem.dc(), 1, 1, 1, 1, BLACKNESS));
    EXPECT_TRUE(mem.SetAlpha(176, RGB(255, 255, 255)));
    GetObjectW(mem.bitmap(), sizeof bm, &bm);
    const BYTE* bits = static_cast<const BYTE*>(bm.bmBits);
    // Counting over all 6 x 4 = 24 pixels makes the result independent of row order: the single
    // black pixel is inked and the other 23 match the key.
    int keyed = 0, inked = 0;
    for (int i = 0; i < 24; ++i) {
        const Pixel p{bits[4 * i], bits[4 * i + 1], bits[4 * i + 2], bits[4 * i + 3]};
        keyed += p == Pixel{0, 0, 0, 0};
        inked += p == Pixel{0, 0, 0, 176};
    }
    EXPECT_EQ(keyed, 23);
    EXPECT_EQ(inked, 1);

    HFONT base = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW original{};
    ASSERT_EQ(GetObjectW(base, sizeof original, &original), int(sizeof original));
    LONG weight = FW_BOLD;
    BYTE underline = 1;
    // Both values work in two directions: they go in as the wanted weight and underline and come
    // back as those of the base font.
    mem.SelectFontVariant(base, &weight, &underline);
    EXPECT_EQ(weight, original.lfWeight);
    EXPECT_EQ(underline, original.lfUnderline);
    LOGFONTW selected{};
    // Asks the DC for its current font, so the check covers what was really selected and not just
    // what was created.
    GetObjectW(GetCurrentObject(mem.dc(), OBJ_FONT), sizeof selected, &selected);
    EXPECT_EQ(selected.lfWeight, FW_BOLD);
    EXPECT_EQ(selected.lfUnderline, 1);
    LONG keep = 0;  // 0: the font's own weight
    // Starting from the base again must undo the bold and underline of the previous call, so a
    // variant derives from the font passed in, not from the one selected. A null underline keeps
    // the base font's own.
    mem.SelectFontVariant(base, &keep, nullptr);
    GetObjectW(GetCurrentObject(mem.dc(), OBJ_FONT), sizeof selected, &selected);
    EXPECT_EQ(selected.lfWeight, original.lfWeight);
    EXPECT_EQ(selected.lfUnderline, original.lfUnderline);
    mem.Release();
    EXPECT_EQ(mem.dc(), nullptr);
    EXPECT_FALSE(mem.SetAlpha(255, 0));

    // An empty size leaves the object without a DC, which is how a caller recognises a failed
    // construction.
    CMemoryDC failed(nullptr, 32, SIZE{0, 0});
    EXPECT_EQ(failed.dc(), nullptr);
}

// The module's path as the loader takes it.
std::u16string Wide(const char* path) {
    // Widens byte by byte without decoding, which suits ASCII paths. Going through unsigned char
    // stops sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
    std::u16string out;
    for (const char* c = path; *c; ++c)
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return out;
}

TEST(PNGImage, ResourcesOfAModuleAsPNGOrBitmap) {
    HMODULE module = LoadLibraryW(Wide(CONTROLS_FIXTURE_MODULE).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // 106: a 6 x 4 RGBA PNG, pixel (x, y) = R 10 + 40x, G 20 + 50y, B 200, alpha 255 - 40x.
    BITMAPINFO info{};
    Decoded png;
    png.dib = LoadPNGResource(module, MAKEINTRESOURCEW(106), u"PNG", &info);
    ASSERT_NE(png.dib, nullptr);
    ASSERT_TRUE(GetObjectW(png.dib, sizeof png.bm, &png.bm));
    EXPECT_EQ(png.bm.bmWidth, 6);
    EXPECT_EQ(png.bm.bmHeight, 4);
    EXPECT_EQ(info.bmiHeader.biHeight, -4);  // top-down
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(png.At(x, y), (Pixel{200, BYTE(20 + 50 * y), BYTE(10 + 40 * x), BYTE(255 - 40 * x)})) << x << "," << y;

    // Premultiplied on request for AlphaBlend.
    Decoded premultiplied;
    premultiplied.dib = LoadImageResource(module, MAKEINTRESOURCEW(106), TRUE);
    ASSERT_NE(premultiplied.dib, nullptr);
    GetObjectW(premultiplied.dib, sizeof premultiplied.bm, &premultiplied.bm);
    // Alpha is 55 at (5, 3), so the expected pixel is 43, 36, 45: 170 * 55 / 255 is 36.67, which
    // shows that the scaling truncates.
    const int alpha = 255 - 40 * 5;
    EXPECT_EQ(premultiplied.At(5, 3), (Pixel{BYTE(200 * alpha / 255), BYTE(170 * alpha / 255), BYTE(210 * alpha / 255),
                                             BYTE(alpha)}));

    // 107 is a bitmap resource only: the fallback gives it; 108 is neither, 109 does not exist.
    HBITMAP bitmap = LoadImageResource(module, MAKEINTRESOURCEW(107), TRUE);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(bitmap, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    DeleteObject(bitmap);
    // The plain PNG loader has no bitmap fallback, so 107, which LoadImageResource has just
    // loaded, yields nothing here.
    EXPECT_EQ(LoadPNGResource(module, MAKEINTRESOURCEW(107), u"PNG", &info), nullptr);
    EXPECT_EQ(LoadPNGResource(module, MAKEINTRESOURCEW(108), RT_RCDATA, &info), nullptr);  // not PNG data
    EXPECT_EQ(LoadImageResource(module, MAKEINTRESOURCEW(108), FALSE), nullptr);
    EXPECT_EQ(LoadImageResource(module, MAKEINTRESOURCEW(109), FALSE), nullptr);
    FreeLibrary(module);
}

}  // namespace
