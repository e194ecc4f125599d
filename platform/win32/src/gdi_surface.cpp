/*
 * Allocates pixel memory in DIB layout, reads and writes single pixels in it, and exports a
 * rectangle of it as a PNG through libpng. Make fixes the size, depth, stride and row order that
 * Row, Get and Set then rely on; Get and Set do no bounds check, so the caller keeps x and y
 * inside. The export reads through Get, so surfaces of every depth save alike. None of these
 * functions takes RasterLock itself.
 */
#include "gdi_surface.h"

#include <png.h>

#include <cerrno>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "internal.h"

namespace w32::gdi {

// Recursive, so a thread already holding it can enter another function that locks it again; the
// local static is built on first call.
std::recursive_mutex& RasterLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::shared_ptr<Surface> Surface::Make(int width, int height, int bitsPerPixel, bool topDown) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return nullptr;
    auto s = std::make_shared<Surface>();
    s->width_ = width;
    s->height_ = height;
    s->bitsPerPixel_ = bitsPerPixel;
    s->topDown_ = topDown;
    // Rounds up to whole 32-bit units: width 5 at 24 bits is 120 bits, which gives 16 bytes, the
    // last one padding.
    s->stride_ = StrideFor(width, bitsPerPixel);
    try {
        s->memory_.assign(s->stride_ * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // One black entry per possible index (16 for 4 bits), so Get finds an entry for each until
    // colors is replaced.
    if (bitsPerPixel <= 8) s->colors.assign(size_t(1) << bitsPerPixel, RGBQUAD{0, 0, 0, 0});
    return s;
}

Pixel Surface::Get(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (bitsPerPixel_) {
    case 32: {
        const uint8_t* p = row + size_t(x) * 4;
        return Pixel(p[0]) | (Pixel(p[1]) << 8) | (Pixel(p[2]) << 16) | (Pixel(p[3]) << 24);
    }
    case 24: {
        const uint8_t* p = row + size_t(x) * 3;
        return Pixel(p[0]) | (Pixel(p[1]) << 8) | (Pixel(p[2]) << 16);
    }
    default: {
        unsigned index;
        // The leftmost pixel sits in the highest bits: at 4 bits x = 5 is the low half of byte 2,
        // at 1 bit x = 10 is byte 1 shifted right by 5.
        if (bitsPerPixel_ == 8)
            index = row[x];
        else if (bitsPerPixel_ == 4)
            index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else
            index = (row[x / 8] >> (7 - (x & 7))) & 1;
        // colors is public and may hold fewer entries than the depth allows; an index past its end
        // reads black.
        if (index >= colors.size()) return 0;
        const RGBQUAD& q = colors[index];
        return Pixel(q.rgbBlue) | (Pixel(q.rgbGreen) << 8) | (Pixel(q.rgbRed) << 16);
    }
    }
}

void Surface::Set(int x, int y, Pixel v) {
    uint8_t* row = Row(y);
    if (bitsPerPixel_ == 32) {
        uint8_t* p = row + size_t(x) * 4;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    } else if (bitsPerPixel_ == 24) {
        uint8_t* p = row + size_t(x) * 3;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
}

namespace {

// Frees the libpng structs, then closes the file, on every return path of SaveSurfacePNG.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngWrite() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file) std::fclose(file);
    }
};

// libpng requires its error handler not to return; this jumps to the setjmp in SaveSurfacePNG.
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

bool SaveSurfacePNG(const Surface& surface, const std::string& path, const RECT* area) {
    RECT r{0, 0, surface.Width(), surface.Height()};
    if (area) {
        r.left = std::max(r.left, area->left);
        r.top = std::max(r.top, area->top);
        r.right = std::min(r.right, area->right);
        r.bottom = std::min(r.bottom, area->bottom);
    }
    // Tested before fopen, which would truncate an existing file.
    if (r.left >= r.right || r.top >= r.bottom) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int width = r.right - r.left, height = r.bottom - r.top;
    std::vector<uint8_t> row(size_t(width) * 3);
    PngWrite w;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!w.png) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    w.info = png_create_info_struct(w.png);
    if (!w.info) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Must precede the libpng calls below, since their errors land here; row and w already exist,
    // so the return destroys both.
    if (setjmp(png_jmpbuf(w.png))) {
        SetLastErrorFromErrno(EIO);
        return false;
    }
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Pixel p = surface.Get(r.left + x, r.top + y);
            row[size_t(x) * 3] = uint8_t(p >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    // Pushes out stdio's buffer so that a late write error, such as a full disk, still turns into
    // a false result.
    if (std::fflush(w.file) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace w32::gdi
