// Memory DC, alpha passes and PNG pictures. The libpng decoding function holds no object with a
// destructor: libpng's error return (longjmp) may leave it from any call inside.
#include "driver/ui/controls/MemoryDC.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Supplies off-screen drawing surfaces and 32-bit pictures for controls. A CMemoryDC owns a DC
// with a DIB section selected into it and at most one font copy; when construction fails it
// releases everything, so callers test dc(). Pictures go from a module resource to ReadPNGImage,
// which decodes into a top-down DIB, and on request through PremultiplyAlpha. Both alpha passes
// write the DIB's bytes directly and refuse bitmaps that are not 32-bit DIB sections. The caller
// owns the bitmaps that the loading functions return.
CMemoryDC::CMemoryDC(HDC reference, int bitsPerPixel, SIZE size) {
    dc_ = CreateCompatibleDC(reference);
    if (dc_) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = size.cx;
        info.bmiHeader.biHeight = size.cy;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    size_ = size;
    if (dib_)
        savedBitmap_ = SelectObject(dc_, dib_);
    // Still null when the DC, the DIB or the selection failed, so one test covers all three.
    if (!savedBitmap_)
        Release();
}

CMemoryDC::~CMemoryDC() {
    Release();
}

// Undoes the selections before any deletion, since GDI does not delete a bitmap that is still
// selected into a DC. Clearing the fields lets the destructor run Release again after a failed
// construction.
void CMemoryDC::Release() {
    if (dc_ && savedBitmap_)
        SelectObject(dc_, savedBitmap_);
    if (dc_ && savedFont_)
        SelectObject(dc_, savedFont_);
    if (dib_)
        DeleteObject(dib_);
    if (fontVariant_)
        DeleteObject(fontVariant_);
    if (dc_)
        DeleteDC(dc_);
    dc_ = nullptr;
    size_ = SIZE{0, 0};
    savedBitmap_ = nullptr;
    dib_ = nullptr;
    savedFont_ = nullptr;
    fontVariant_ = nullptr;
}

BOOL CMemoryDC::SetAlpha(BYTE alpha, COLORREF key) {
    if (!dib_)
        return FALSE;
    // The DIB leaves the DC while its bytes are edited. Selecting it again returns the same saved
    // bitmap, so Release still finds the right one.
    SelectObject(dc_, savedBitmap_);
    const BOOL done = SetBitmapAlpha(dib_, alpha, key);
    savedBitmap_ = SelectObject(dc_, dib_);
    return done;
}

// Selects a changed copy of font and owns that copy; the caller keeps font. The values behind
// weight and underline are exchanged as in CreateFontVariant.
void CMemoryDC::SelectFontVariant(HFONT font, LONG* weight, BYTE* underline) {
    if (!dc_)
        return;
    HFONT variant = CreateFontVariant(font, weight, underline);
    if (!variant)
        return;
    HGDIOBJ replaced = SelectObject(dc_, variant);
    if (!replaced) {
        DeleteObject(variant);
        return;
    }
    // From the second variant on, the replaced font is the previous variant. It is no longer
    // selected, so it can be deleted.
    if (fontVariant_)
        DeleteObject(fontVariant_);  // the font saved before the first variant stays saved
    else
        savedFont_ = replaced;
    fontVariant_ = variant;
}

// Pixels that match the key become four zero bytes, the others get alpha. The colour is zeroed too
// because AlphaBlend with AC_SRC_ALPHA adds the source colour as it stands: white with alpha 0
// would still brighten the target.
BOOL SetBitmapAlpha(HBITMAP bitmap, BYTE alpha, COLORREF key) {
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm) || !bm.bmBits || bm.bmBitsPixel != 32)
        return FALSE;
    const size_t pixels = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
    BYTE* p = static_cast<BYTE*>(bm.bmBits);
    const BYTE r = GetRValue(key), g = GetGValue(key), b = GetBValue(key);
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        if (p[0] == r && p[1] == g && p[2] == b)
            std::memset(p, 0, 4);
        else
            p[3] = alpha;
    }
    return TRUE;
}

// Weight and underline are exchanged: the wanted value goes in, the font's own comes out. For a
// 400 font and *weight 700 the copy is 700 and *weight becomes 400, so a second call on the same
// font gives a plain copy. A weight of 0 keeps the font's own, an underline of 0 means none, and a
// null pointer leaves the attribute alone. The caller deletes the result.
HFONT CreateFontVariant(HFONT font, LONG* weight, BYTE* underline) {
    LOGFONTW lf{};
    if (GetObjectW(font, sizeof lf, &lf) != static_cast<int>(sizeof lf))
        return nullptr;
    if (weight) {
        const LONG wanted = *weight ? *weight : lf.lfWeight;
        *weight = lf.lfWeight;
        lf.lfWeight = wanted;
    }
    if (underline) {
        const BYTE wanted = *underline;
        *underline = lf.lfUnderline;
        lf.lfUnderline = wanted;
    }
    return CreateFontIndirectW(&lf);
}

HBITMAP CreateTopDownDIB(HDC dc, int width, int height, BITMAPINFO* info, void** bits) {
    *bits = nullptr;
    if (width <= 0 || height <= 0)
        return nullptr;
    // 32 bits per pixel: the byte size must stay a positive 32-bit value.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    // 16384 by 32768 pixels make 2147483648 bytes, one above the limit, and are refused.
    if (bytes > 0x7FFFFFFFu)
        return nullptr;
    std::memset(info, 0, sizeof(BITMAPINFOHEADER));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, the order of the row pointers given to
    // libpng.
    info->bmiHeader.biHeight = -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Fewer than 8 bytes are compared as far as they go, so a bare prefix of the signature passes here
// and fails later in the decoder.
BOOL IsPNGData(const BYTE* data, size_t size) {
    return data && size && png_sig_cmp(data, 0, size < 8 ? size : 8) == 0;
}

namespace {

struct PNGSource {
    const BYTE* data;
    size_t size;
    size_t position;
};

void ReadPNGFromMemory(png_structp png, png_bytep out, png_size_t wanted) {
    PNGSource* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    const size_t left = source->size - source->position;
    // Copying no more than what is left keeps position within size, so the subtraction above
    // cannot wrap.
    const size_t n = wanted < left ? wanted : left;
    std::memcpy(out, source->data + source->position, n);
    source->position += n;
    if (n < wanted)
        png_error(png, "PNG data ends early");
}

// Warnings are not shown to anyone: the picture is what counts.
void IgnorePNGWarning(png_structp, png_const_charp) {}
void PNGErrorToJump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

}  // namespace

HBITMAP ReadPNGImage(HDC screen, const BYTE* data, size_t size, BITMAPINFO* info) {
    if (!screen || !IsPNGData(data, size))
        return nullptr;
    PNGSource source{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGErrorToJump, IgnorePNGWarning);
    if (!png)
        return nullptr;
    png_infop pinfo = png_create_info_struct(png);
    if (!pinfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &source, ReadPNGFromMemory);
    // A larger picture raises an error in png_read_info, before any bitmap is allocated.
    png_set_user_limits(png, kMaxPNGSide, kMaxPNGSide);
    // Both are set after the return point and read after a jump back to it.
    HBITMAP volatile dib = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_read_info(png, pinfo);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
        png_get_IHDR(png, pinfo, &width, &height, &depth, &colorType, &interlace, &compression, &filter);
        if (depth < 8) {
            // Grey samples below 8 bits are scaled to 0-255; palette indexes are only unpacked.
            if (!(colorType & PNG_COLOR_MASK_COLOR))
                png_set_expand_gray_1_2_4_to_8(png);
            else
                png_set_packing(png);
        }
        if (depth > 8)
            png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if (!(colorType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        if (!(colorType & PNG_COLOR_MASK_ALPHA))
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_set_interlace_handling(png);
        // Has to follow the transformations, so that png_get_rowbytes reports the row size after
        // them.
        png_read_update_info(png, pinfo);
        const size_t rowBytes = static_cast<size_t>(width & 0x7FFFFFF) * 4u;
        void* bits = nullptr;
        dib = CreateTopDownDIB(screen, static_cast<int>(width), static_cast<int>(height), info, &bits);
        // Rows of a 32-bit DIB have no padding: 100 pixels take 400 bytes. With any other row size
        // libpng would write across the row ends.
        if (dib && png_get_rowbytes(png, pinfo) == rowBytes) {
            rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
            if (rows) {
                for (png_uint_32 i = 0; i < height; ++i)
                    rows[i] = static_cast<png_bytep>(bits) + i * rowBytes;
                // Needs the pointers of all rows at once, because the passes of an interlaced
                // picture return to the same rows.
                png_read_image(png, rows);
                png_read_end(png, nullptr);
            }
        }
    }
    // Success and errors meet here. After a jump, dib is null if no bitmap had been made yet;
    // otherwise it holds what was decoded up to the error.
    png_destroy_read_struct(&png, &pinfo, nullptr);
    std::free(rows);
    return dib;
}

HBITMAP LoadPNGResource(HMODULE module, LPCWSTR name, LPCWSTR type, BITMAPINFO* info) {
    HRSRC found = FindResourceExW(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found)
        return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return nullptr;
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    const size_t size = bytes ? SizeofResource(module, found) : 0;
    // The resource stays mapped with its module: the decoder reads it in place, bounded by size.
    HBITMAP dib = ReadPNGImage(screen, bytes, size, info);
    ReleaseDC(nullptr, screen);
    return dib;
}

// Without a readable PNG the ordinary bitmap resource of that name is used, and premultiply has no
// effect on it.
HBITMAP LoadImageResource(HMODULE module, LPCWSTR name, BOOL premultiply) {
    BITMAPINFO info{};
    HBITMAP image = LoadPNGResource(module, name, u"PNG", &info);
    if (!image)
        return LoadBitmapW(module, name);
    if (premultiply)
        PremultiplyAlpha(image);
    return image;
}

// Scales colour by alpha, as AlphaBlend expects: 200 at alpha 128 becomes 200 * 128 / 255 = 100. A
// second run would make it 50, so apply it once per bitmap.
BOOL PremultiplyAlpha(HBITMAP bitmap) {
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm) || !bm.bmBits || bm.bmBitsPixel != 32)
        return FALSE;
    const size_t pixels = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
    BYTE* p = static_cast<BYTE*>(bm.bmBits);
    for (size_t i = 0; i < pixels; ++i, p += 4)
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<BYTE>(p[c] * p[3] / 255);
    return TRUE;
}
