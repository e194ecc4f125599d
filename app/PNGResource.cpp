#include "PNGResource.h"

#include "app/frame/TraceMessage.h"
#include "libloaderapi.h"
#include "winuser.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

// The bytes libpng reads and where it stands.
struct PNGSource {
    const BYTE* bytes;
    size_t size;
    size_t position;
};

// Everything the decoding step shares with its caller. The decoding step runs under setjmp, so
// it keeps nothing with a destructor in its own frame: a libpng error jumps straight back into
// it. The C++ objects (the row pointers) live in the caller's frame, which no jump crosses.
struct PNGDecoding {
    PNGSource source;
    HDC screen;
    BITMAPINFO* info;
    std::vector<png_bytep>* rows;
    HBITMAP bitmap;  // set as soon as the DIB section exists
};

void ReadPNGBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (length > source->size - source->position) {
        png_error(png, "read past the end of the PNG data");
    }
    std::memcpy(out, source->bytes + source->position, length);
    source->position += length;
}

void PNGError(png_structp png, png_const_charp message)
{
    TraceMessage(u"PNG decoding failed: %S\n", message);
    png_longjmp(png, 1);
}

void PNGWarning(png_structp, png_const_charp) {}

// libpng's part. Returns normally, or through longjmp when libpng reports an error; either way
// d->bitmap holds the DIB section when it was made.
void DecodeRows(png_structp png, png_infop pngInfo, PNGDecoding* d)
{
    if (setjmp(png_jmpbuf(png))) return;

    png_set_read_fn(png, &d->source, ReadPNGBytes);
    png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
    png_read_info(png, pngInfo);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, pngInfo, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

    if (bitDepth < 8) {
        // Grey samples are scaled to 0..255; palette indices are only unpacked.
        if (colorType & PNG_COLOR_MASK_PALETTE) {
            png_set_packing(png);
        } else {
            png_set_expand_gray_1_2_4_to_8(png);
        }
    }
    if (bitDepth > 8) png_set_strip_16(png);
    if (colorType & PNG_COLOR_MASK_PALETTE) png_set_palette_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR) && !(colorType & PNG_COLOR_MASK_PALETTE)) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, pngInfo);
    if (png_get_rowbytes(png, pngInfo) != png_size_t(width) * 4) png_error(png, "unexpected row layout");

    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = LONG(width);
    bmi.bmiHeader.biHeight = -LONG(height);
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    if (d->info) *d->info = bmi;
    void* bits = nullptr;
    d->bitmap = CreateDIBSection(d->screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!d->bitmap || !bits) png_error(png, "no DIB section");

    auto* row = static_cast<png_bytep>(bits);
    for (png_uint_32 y = 0; y < height; ++y, row += size_t(width) * 4) (*d->rows)[y] = row;
    png_read_image(png, d->rows->data());
    png_read_end(png, nullptr);
}

}  // namespace

HBITMAP DecodePNGImage(const BYTE* bytes, size_t size, BITMAPINFO* info)
{
    if (!bytes || png_sig_cmp(bytes, 0, size < 8 ? size : 8) != 0) return nullptr;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
    if (!png) return nullptr;
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }

    std::vector<png_bytep> rows(kMaxPNGSide);
    PNGDecoding d{{bytes, size, 0}, GetDC(nullptr), info, &rows, nullptr};
    if (d.screen) DecodeRows(png, pngInfo, &d);

    png_destroy_read_struct(&png, &pngInfo, nullptr);
    if (d.screen) ReleaseDC(nullptr, d.screen);
    return d.bitmap;
}

HBITMAP LoadPNGResource(HINSTANCE instance, UINT resourceId, BITMAPINFO* info)
{
    HRSRC found = FindResourceExW(instance, u"PNG", MAKEINTRESOURCEW(resourceId), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found) return nullptr;
    HGLOBAL loaded = LoadResource(instance, found);
    const auto* data = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    DWORD size = SizeofResource(instance, found);
    if (!data || size == 0) return nullptr;
    // The decoder works on a copy of its own.
    std::vector<BYTE> copy(data, data + size);
    return DecodePNGImage(copy.data(), copy.size(), info);
}

void PremultiplyAlpha(HBITMAP bitmap)
{
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof(bm), &bm) != int(sizeof(bm))) return;
    if (bm.bmBitsPixel != 32 || !bm.bmBits || bm.bmWidth <= 0) return;
    const LONG rows = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    for (LONG y = 0; y < rows; ++y) {
        BYTE* pixel = static_cast<BYTE*>(bm.bmBits) + size_t(y) * size_t(bm.bmWidthBytes);
        for (LONG x = 0; x < bm.bmWidth; ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            for (int c = 0; c < 3; ++c) pixel[c] = BYTE(pixel[c] * alpha / 255);
        }
    }
}
