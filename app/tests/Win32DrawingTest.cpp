// The Win32 dialogs' drawing helpers: PNG pictures decoded into DIB sections (pictures made here
// with libpng, then damaged), premultiplied alpha, the memory device context, and the combo-box
// initialisation data of dialog templates, whole and damaged.
#include "DlgInit.h"
#include "MemoryDC.h"
#include "PNGResource.h"

#include "libloaderapi.h"
#include "wingdi.h"
#include "winuser.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A PNG picture: the image rows as libpng takes them (samples big-endian for 16 bits).
struct PNGPicture {
    png_uint_32 width;
    png_uint_32 height;
    int colorType;
    int bitDepth;
    Bytes pixels;  // rows of packed samples, each row ceil(width * bits per pixel / 8) bytes
    // Left empty for colour types without a palette; WritePNGRows then writes no PLTE chunk.
    std::vector<png_color> palette;
    bool interlaced = false;
};

// libpng hands the encoded picture over in many pieces, in file order, so each call appends. The
// io pointer is the Bytes object given to png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A vector needs no flushing, but libpng must still get a function: given null it falls back to
// its default, which treats the io pointer as a FILE.
void NoFlush(png_structp) {}

// Returns a copy of what was written, or an empty vector if libpng reports an error. The height
// must not be zero, because the row length is found by dividing by it.
Bytes WritePNGRows(png_structp png, png_infop info, const PNGPicture& p, Bytes* out)
{
    // The first pass returns zero and carries on; a libpng error jumps back here with a non-zero
    // value. It has to come before the calls below, since they report errors by this jump.
    if (setjmp(png_jmpbuf(png))) return {};
    png_set_write_fn(png, out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, p.width, p.height, p.bitDepth, p.colorType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
    png_write_info(png, info);
    // Rows have equal length, so the stride follows from the total: the 5 x 4 RGB picture has 60
    // bytes, giving 15 per row.
    const size_t stride = p.pixels.size() / p.height;
    std::vector<png_bytep> rows;
    for (png_uint_32 y = 0; y < p.height; ++y) rows.push_back(const_cast<BYTE*>(p.pixels.data()) + y * stride);
    // Takes the whole picture at once because interlacing goes over the same rows in several
    // passes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return *out;
}

Bytes MakePNG(const PNGPicture& p)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Lives in this frame rather than in WritePNGRows, so the jump out of a libpng error does not
    // touch it. The write struct is destroyed on both the good and the failed path.
    Bytes out;
    Bytes result = WritePNGRows(png, info, p, &out);
    png_destroy_write_struct(&png, &info);
    return result;
}

// The pixels of a 32-bit DIB section as they lie in memory.
Bytes DIBBytes(HBITMAP bitmap)
{
    BITMAP bm{};
    // GetObjectW returns the number of bytes it filled in. bmBits is null for a bitmap that is not
    // a DIB section, so such a bitmap gives an empty result, as a null handle does.
    if (!bitmap || GetObjectW(bitmap, sizeof(bm), &bm) != int(sizeof(bm)) || !bm.bmBits) return {};
    const auto* bits = static_cast<const BYTE*>(bm.bmBits);
    const size_t rows = size_t(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
    // bmWidthBytes includes any row padding. The first bytes are the top row of a top-down section
    // but the bottom row of a bottom-up one.
    return Bytes(bits, bits + rows * size_t(bm.bmWidthBytes));
}

// Offsets of the chunks of a PNG picture written by libpng: the length field of each.
size_t ChunkAt(const Bytes& png, const char* type)
{
    // Chunks start after the 8-byte signature. A result of 0 can therefore mean "not found", as no
    // chunk lies there.
    for (size_t at = 8; at + 8 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::string(reinterpret_cast<const char*>(&png[at + 4]), 4) == type) return at;
        // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. IHDR at 8 with
        // 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return 0;
}

// A 5 x 4 RGB picture whose pixels all differ: the fixture of the damage tests.
PNGPicture RGBPicture()
{
    PNGPicture p{5, 4, PNG_COLOR_TYPE_RGB, 8, {}, {}};
    // The 60 values 1, 8, 15 and so on wrap at 256 but never repeat, since 7 is odd and there are
    // fewer than 256 of them. A swapped channel, pixel or row therefore shows up.
    for (int i = 0; i < 5 * 4 * 3; ++i) p.pixels.push_back(BYTE(i * 7 + 1));
    return p;
}

// The expected result of decoding an 8-bit RGB picture: channels reversed and an opaque alpha
// added. The first pixel of RGBPicture, 1, 8, 15, becomes 15, 8, 1, 255.
Bytes RGBAsDIB(const PNGPicture& p)
{
    Bytes dib;
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3) {
        dib.insert(dib.end(), {p.pixels[i + 2], p.pixels[i + 1], p.pixels[i], 0xFF});
    }
    return dib;
}

}  // namespace

TEST(PNGResourceTest, EveryKindOfPictureGivesTopDownBlueGreenRedAlphaPixels)
{
    struct Case {
        const char* name;
        PNGPicture picture;
        Bytes dib;
    };
    const std::vector<png_color> palette = {{0x10, 0x20, 0x30}, {0xA0, 0xB0, 0xC0}, {0xFF, 0x00, 0x7F}};
    // Each picture lists width, height, colour type, bit depth, samples and palette. Colours are
    // not premultiplied: 9, 8, 7 with alpha 0 stays 7, 8, 9, 0. Samples of 16 bits keep only their
    // high byte, so 0x01FF gives 0x01 where rounding would give 0x02. The 1-bit byte 0xA0 starts
    // with bits 1, 0, 1: white, black, white.
    const std::vector<Case> cases = {
        {"RGBA", {2, 2, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 255, 0, 128, 255, 9, 8, 7, 0, 0xAA, 0xBB, 0xCC, 0xDD}, {}},
         {3, 2, 1, 4, 128, 0, 255, 255, 7, 8, 9, 0, 0xCC, 0xBB, 0xAA, 0xDD}},
        {"RGB", {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}, {}}, {3, 2, 1, 255, 252, 251, 250, 255}},
        {"grey", {3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 0x80, 0xFE}, {}},
         {0, 0, 0, 255, 0x80, 0x80, 0x80, 255, 0xFE, 0xFE, 0xFE, 255}},
        {"grey and alpha", {1, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0x11, 0xC0, 0xFF}, {}},
         {0x40, 0x40, 0x40, 0x11, 0xC0, 0xC0, 0xC0, 0xFF}},
        {"RGBA 16-bit", {1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {}},
         {0x9A, 0x56, 0x12, 0xDE}},
        {"grey 16-bit", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0x01, 0xFF}, {}},
         {0xFF, 0xFF, 0xFF, 255, 0x01, 0x01, 0x01, 255}},
        {"palette", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1}, palette},
         {0x7F, 0x00, 0xFF, 255, 0x30, 0x20, 0x10, 255, 0xC0, 0xB0, 0xA0, 255}},
        // Four 2-bit indices in one byte: 1, 2, 0, 1.
        {"palette 2-bit", {4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x61}, palette},
         {0xC0, 0xB0, 0xA0, 255, 0x7F, 0x00, 0xFF, 255, 0x30, 0x20, 0x10, 255, 0xC0, 0xB0, 0xA0, 255}},
        // Black and white stay black and white.
        {"grey 1-bit", {3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}, {}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = MakePNG(c.picture);
        ASSERT_FALSE(png.empty());
        BITMAPINFO info{};
        // A junk size, so that the check for 40 below proves the decoder fills in the header
        // itself and does not rely on the caller's value.
        info.bmiHeader.biSize = 1234;
        HBITMAP bitmap = DecodePNGImage(png.data(), png.size(), &info);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(DIBBytes(bitmap), c.dib);
        EXPECT_EQ(info.bmiHeader.biSize, 40u);
        EXPECT_EQ(info.bmiHeader.biWidth, LONG(c.picture.width));
        // A negative height marks a top-down DIB, whose first row in memory is the top one.
        EXPECT_EQ(info.bmiHeader.biHeight, -LONG(c.picture.height));
        EXPECT_EQ(info.bmiHeader.biPlanes, 1);
        EXPECT_EQ(info.bmiHeader.biBitCount, 32);
        EXPECT_EQ(info.bmiHeader.biCompression, DWORD(BI_RGB));
        // The decoded bitmap belongs to the caller.
        DeleteObject(bitmap);
    }

    // An interlaced picture comes out in the same rows as a plain one.
    PNGPicture interlaced = RGBPicture();
    interlaced.interlaced = true;
    const Bytes png = MakePNG(interlaced);
    // The header argument is optional; null is passed here.
    HBITMAP bitmap = DecodePNGImage(png.data(), png.size(), nullptr);
    EXPECT_EQ(DIBBytes(bitmap), RGBAsDIB(interlaced));
    DeleteObject(bitmap);
}

TEST(PNGResourceTest, DamagedPicturesGiveNullOrThePartialBitmap)
{
    const PNGPicture picture = RGBPicture();
    const Bytes good = MakePNG(picture);
    const size_t ihdr = ChunkAt(good, "IHDR");
    const size_t idat = ChunkAt(good, "IDAT");
    const size_t iend = ChunkAt(good, "IEND");
    // ChunkAt gives 0 for a missing chunk, and the offsets below would then damage the wrong
    // bytes.
    ASSERT_TRUE(ihdr && idat && iend);
    const Bytes whole = RGBAsDIB(picture);

    // Null means no bitmap at all. Partial means a bitmap of full size whose pixels may be
    // incomplete or wrong. Complete means that every pixel is right despite the damage.
    enum Outcome { Null, Partial, Complete };
    struct Case {
        const char* name;
        Bytes png;
        Outcome outcome;
    };
    auto cut = [&](size_t length) { return Bytes(good.begin(), good.begin() + long(length)); };
    auto flip = [&](size_t at) {
        Bytes damaged = good;
        damaged[at] ^= 0x01;
        return damaged;
    };
    // An all-black 8-bit grey picture: one byte per pixel, so the sample count is simply width
    // times height.
    auto header = [&](png_uint_32 width, png_uint_32 height) {
        PNGPicture p{width, height, PNG_COLOR_TYPE_GRAY, 8, Bytes(size_t(width) * height), {}};
        return p;
    };
    Bytes huge = good;  // IHDR claims 100000 x 100000 pixels, with a correct checksum
    {
        const png_uint_32 side = 100000;
        // Within the chunk, the width starts at 8 and the height at 12, both big-endian. 100000 is
        // written as 00 01 86 A0.
        for (int i = 0; i < 4; ++i) huge[ihdr + 8 + i] = huge[ihdr + 12 + i] = BYTE(side >> (24 - 8 * i));
        // The checksum covers the 4 type bytes and the 13 data bytes, and is stored right after
        // them at 4 + 17 = 21. Without a matching one the picture would be refused for its
        // checksum and its size would go untested.
        uint32_t crc = uint32_t(crc32(0, &huge[ihdr + 4], 17));
        for (int i = 0; i < 4; ++i) huge[ihdr + 21 + i] = BYTE(crc >> (24 - 8 * i));
    }
    // Damage up to the end of the header gives no bitmap, damage in the image data still gives
    // one, and losing the end chunk costs no pixels. Offset ihdr + 11 is the low byte of the
    // width, so the flip turns 5 into 4 and leaves the checksum stale. iend - 1 is the last
    // checksum byte of the image data, and iend - idat - 12 is the length of that data.
    const std::vector<Case> cases = {
        {"empty", {}, Null},
        {"signature only", cut(8), Null},
        {"half a signature", cut(4), Null},
        {"wrong signature", flip(1), Null},
        {"cut in the header", cut(ihdr + 12), Null},
        {"header checksum", flip(ihdr + 21), Null},
        {"header width", flip(ihdr + 11), Null},
        {"huge header", huge, Null},
        {"wider than the limit", MakePNG(header(kMaxPNGSide + 1, 1)), Null},
        {"cut in the image data", cut(idat + 8 + (iend - idat - 12) / 2), Partial},
        {"image data checksum", flip(iend - 1), Partial},
        {"image data byte", flip(idat + 20), Partial},
        {"end chunk missing", cut(iend), Complete},
        {"end chunk cut", cut(iend + 6), Complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info{};
        HBITMAP bitmap = DecodePNGImage(c.png.data(), c.png.size(), &info);
        if (c.outcome == Null) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        const Bytes dib = DIBBytes(bitmap);
        // Must hold before the row loop below, which slices both vectors by the same offsets. Here
        // it is 5 * 4 pixels of 4 bytes, 80 in all.
        ASSERT_EQ(dib.size(), whole.size());
        EXPECT_EQ(info.bmiHeader.biHeight, -4);
        if (c.outcome == Complete) {
            EXPECT_EQ(dib, whole);
        } else if (c.png.size() < good.size()) {
            // A cut picture: each row was decoded whole or not at all.
            const size_t stride = size_t(picture.width) * 4;
            // Only cut pictures are compared row by row, as the bytes they still have are good.
            // Rows never reached stay zero, alpha included. A flipped bit may change pixels
            // unpredictably, so for those pictures only size and height are checked.
            for (size_t row = 0; row < picture.height; ++row) {
                const Bytes got(dib.begin() + long(row * stride), dib.begin() + long((row + 1) * stride));
                const Bytes want(whole.begin() + long(row * stride), whole.begin() + long((row + 1) * stride));
                EXPECT_TRUE(got == want || got == Bytes(stride, 0)) << "row " << row;
            }
        }
        DeleteObject(bitmap);
    }
    EXPECT_EQ(DecodePNGImage(nullptr, 10, nullptr), nullptr);

    // The largest side allowed still decodes.
    HBITMAP wide = nullptr;
    // Together with the kMaxPNGSide + 1 case above, this pins the limit as inclusive.
    const Bytes widest = MakePNG(header(kMaxPNGSide, 1));
    wide = DecodePNGImage(widest.data(), widest.size(), nullptr);
    EXPECT_NE(wide, nullptr);
    DeleteObject(wide);
}

TEST(PNGResourceTest, ResourcesOfTypePNGInTheNeutralLanguage)
{
    // The empty u"" prefix joins with the macro's literal and turns the path into a UTF-16 string.
    HMODULE module = LoadLibraryW(u"" APP_TEST_RESOURCES);
    ASSERT_NE(module, nullptr);
    BITMAPINFO info{};
    HBITMAP bitmap = LoadPNGResource(module, 200, &info);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(DIBBytes(bitmap), (Bytes{0x30, 0x20, 0x10, 0x80, 0x7F, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(info.bmiHeader.biWidth, 2);
    DeleteObject(bitmap);
    EXPECT_EQ(LoadPNGResource(module, 201, &info), nullptr);  // not a picture
    EXPECT_EQ(LoadPNGResource(module, 202, &info), nullptr);  // no such resource
    FreeLibrary(module);
}

TEST(PNGResourceTest, PremultiplyAlphaScalesColoursOfThirtyTwoBitSectionsOnly)
{
    struct Case {
        Bytes pixel;     // blue, green, red, alpha
        Bytes expected;
    };
    // Each colour becomes colour * alpha / 255, rounded down, and alpha stays. 254 * 51 / 255 is
    // 50.8 and gives 50; with alpha 1, 254 gives 0 but 255 gives 1. Full alpha changes nothing,
    // and zero alpha clears the colours.
    const std::vector<Case> cases = {
        {{255, 128, 0, 255}, {255, 128, 0, 255}},
        {{200, 100, 50, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 128}, {128, 128, 128, 128}},
        {{10, 200, 254, 51}, {2, 40, 50, 51}},
        {{1, 254, 255, 1}, {0, 0, 1, 1}},
    };
    HDC screen = GetDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = LONG(cases.size());
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    // Both rows, so that the whole height is covered.
    auto* p = static_cast<BYTE*>(bits);
    // std::copy returns the end of what it wrote, so p runs on through both rows. Rows of 32-bit
    // pixels have no padding between them.
    for (int row = 0; row < 2; ++row)
        for (const Case& c : cases) p = std::copy(c.pixel.begin(), c.pixel.end(), p);
    PremultiplyAlpha(bitmap);
    Bytes expected;
    for (int row = 0; row < 2; ++row)
        for (const Case& c : cases) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(DIBBytes(bitmap), expected);
    DeleteObject(bitmap);

    // A 24-bit section keeps its bytes.
    info.bmiHeader.biBitCount = 24;
    // Four 24-bit pixels take 12 bytes, already a multiple of 4, so the row has no padding and the
    // 12 bytes below fill it exactly.
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 1;
    bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    // Read as 32-bit pixels, these bytes would have alphas 0, 128 and 0, so premultiplying them by
    // mistake would visibly change them.
    const Bytes rgb = {200, 100, 50, 0, 255, 255, 255, 128, 10, 20, 30, 0};
    std::copy(rgb.begin(), rgb.end(), static_cast<BYTE*>(bits));
    PremultiplyAlpha(bitmap);
    EXPECT_EQ(Bytes(static_cast<BYTE*>(bits), static_cast<BYTE*>(bits) + rgb.size()), rgb);
    DeleteObject(bitmap);
    // A null bitmap must be accepted without a crash.
    PremultiplyAlpha(nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(MemoryDCTest, DrawsABitmapIntoItsBottomUpSection)
{
    HDC screen = GetDC(nullptr);
    const Bytes png = MakePNG({2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {}});
    HBITMAP picture = DecodePNGImage(png.data(), png.size(), nullptr);
    ASSERT_NE(picture, nullptr);
    {
        // The inner scope destroys the memory DC before the picture is examined again, so the
        // check below also covers the destructor.
        CMemoryDC memory(SIZE{3, 2}, screen);
        ASSERT_NE(memory.GetDC(), nullptr);
        ASSERT_NE(memory.GetBits(), nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(memory.GetBitmap(), sizeof(bm), &bm), int(sizeof(bm)));
        EXPECT_EQ(bm.bmWidth, 3);
        EXPECT_EQ(bm.bmHeight, 2);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        EXPECT_EQ(GetCurrentObject(memory.GetDC(), OBJ_BITMAP), reinterpret_cast<HGDIOBJ>(memory.GetBitmap()));
        auto* bits = static_cast<BYTE*>(memory.GetBits());
        // A filler found nowhere in the picture, so that pixels the drawing leaves alone can be
        // told from those it writes.
        std::fill(bits, bits + 3 * 2 * 4, BYTE(0xEE));
        ASSERT_TRUE(memory.DrawBitmap(picture));
        // The picture's one row is the top row: the second row in memory.
        const Bytes top(bits + 12, bits + 24);
        // A row is 3 * 4 = 12 bytes. The two picture pixels arrive with their alpha copied as it
        // is, not blended with the filler, and the third pixel is untouched because the picture is
        // only 2 wide.
        EXPECT_EQ(top, (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(Bytes(bits, bits + 12), Bytes(12, 0xEE));
        EXPECT_FALSE(memory.DrawBitmap(nullptr));

        memory.Release();
        EXPECT_EQ(memory.GetDC(), nullptr);
        EXPECT_EQ(memory.GetBitmap(), nullptr);
        EXPECT_FALSE(memory.DrawBitmap(picture));
        // Releasing twice is allowed, and the destructor still runs after it.
        memory.Release();
    }
    // The picture was only lent: it is still a bitmap.
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(picture, sizeof(bm), &bm), int(sizeof(bm)));
    DeleteObject(picture);

    // A size of zero leaves the object without a device context instead of failing in some other
    // way.
    CMemoryDC empty(SIZE{0, 0}, screen);
    EXPECT_EQ(empty.GetDC(), nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(DlgInitTest, EntriesEndAtTheTerminatorOrWhereTheDataEnds)
{
    using Entry = std::vector<DWORD>;  // control, message, length
    struct Case {
        const char* name;
        Bytes data;
        std::vector<Entry> entries;
    };
    // An entry is a 16-bit control, a 16-bit message, a 32-bit length and then the data, all
    // little-endian: E9 03 is 1001 and 03 04 is 0x403. The next entry follows directly, without
    // alignment, even at an odd offset. A zero control word ends the list, and so does a header or
    // data that does not fit; entries before it are kept. Length 0xFFFFFFFF checks that the bounds
    // test does not wrap round.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"terminator only", {0, 0}, {}},
        {"one entry", {0xE9, 0x03, 0x03, 0x04, 2, 0, 0, 0, 'a', 0, 0, 0}, {{1001, 0x403, 2}}},
        {"no terminator", {0xE9, 0x03, 0x03, 0x04, 2, 0, 0, 0, 'a', 0}, {{1001, 0x403, 2}}},
        {"empty data", {0xE9, 0x03, 0x01, 0x04, 0, 0, 0, 0, 0xEA, 0x03, 0x03, 0x04, 1, 0, 0, 0, 0},
         {{1001, 0x401, 0}, {1002, 0x403, 1}}},
        {"stops at the terminator", {0xE9, 0x03, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0xEA, 0x03, 0x03, 0x04, 0, 0, 0, 0},
         {{1001, 0x403, 0}}},
        {"cut header", {0xE9, 0x03, 0x03, 0x04, 1, 0, 0, 0, 'a', 0xEA, 0x03, 0x03, 0x04, 1, 0}, {{1001, 0x403, 1}}},
        {"odd byte", {0xE9, 0x03, 0x03, 0x04, 1, 0, 0, 0, 'a', 0xEA}, {{1001, 0x403, 1}}},
        {"data past the end", {0xE9, 0x03, 0x03, 0x04, 1, 0, 0, 0, 'a', 0xEA, 0x03, 0x03, 0x04, 3, 0, 0, 0, 'b', 'c'},
         {{1001, 0x403, 1}}},
        {"huge length", {0xE9, 0x03, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0}, {}},
        {"length one past the end", {0xE9, 0x03, 0x03, 0x04, 3, 0, 0, 0, 'a', 'b'}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> got;
        for (const DlgInitEntry& e : ReadDlgInit(c.data.data(), c.data.size())) {
            got.push_back({e.control, e.message, e.length});
            // Entries point into the caller's buffer, so that buffer must outlive them. No data
            // can start before byte 8, the end of the first header.
            EXPECT_GE(e.data, c.data.data() + 8);
            EXPECT_LE(e.data + e.length, c.data.data() + c.data.size());
        }
        EXPECT_EQ(got, c.entries);
    }
    EXPECT_TRUE(ReadDlgInit(nullptr, 8).empty());
}

namespace {

std::u16string ComboText(HWND combo, int index)
{
    // The length leaves out the terminator. It is negative (CB_ERR) for an index that does not
    // exist, which must be caught before it is used as a size.
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length < 0) return u"<none>";
    // One extra character, because CB_GETLBTEXT also writes the terminator; the resize below drops
    // it again.
    std::u16string text(size_t(length) + 1, u'\0');
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(size_t(length));
    return text;
}

}  // namespace

TEST(DlgInitTest, FillComboBoxesFromTheTemplatesData)
{
    HMODULE module = LoadLibraryW(u"" APP_TEST_RESOURCES);
    ASSERT_NE(module, nullptr);
    struct Case {
        UINT templateId;
        std::vector<std::u16string> texts;
        std::vector<LRESULT> itemData;
    };
    // The item data is the entry's position in the template's data, not its index in the combo
    // box. In template 300 the second and fourth entries are skipped, so the three texts carry 0,
    // 2 and 4.
    const std::vector<Case> cases = {
        // The entries of the missing control and of another message are counted.
        {300, {u"Auto", u"Z\u00fcrich", u"Last"}, {0, 2, 4}},
        // Damaged: the entry running past the end is dropped, and so is all that follows.
        {301, {u"First"}, {0}},
        {302, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId);
        // A plain static window serves as the dialog; the combo box is its child with the control
        // number 1001 that the entries name, passed in the menu argument.
        HWND dialog = CreateWindowExW(0, u"Static", u"dialog", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                      module, nullptr);
        ASSERT_NE(dialog, nullptr);
        // Without CBS_SORT the box keeps the order in which texts are added, which the
        // index-by-index comparison below needs.
        HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 10, 100, 80,
                                     dialog, reinterpret_cast<HMENU>(intptr_t(1001)), module, nullptr);
        ASSERT_NE(combo, nullptr);
        FillComboBoxes(dialog, c.templateId);
        ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), LRESULT(c.texts.size()));
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(ComboText(combo, int(i)), c.texts[i]);
            EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0), c.itemData[i]);
        }
        // Destroys the child combo box too, so each case starts with an empty one.
        DestroyWindow(dialog);
    }
    FreeLibrary(module);
}
