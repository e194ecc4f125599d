// Pixel surfaces: the memory that raster device contexts paint. A bitmap (DIB section, compatible
// bitmap) owns one; each top-level window of the window system owns one. Rows are kept in the DIB
// order the bitmap was made with (bottom-up or top-down) so that a DIB section's bits are the
// surface's own memory; Row(y) always counts y from the top.
//
// Raster drawing writes 32-bit pixels (blue, green, red, alpha bytes) and 24-bit pixels (blue,
// green, red); surfaces of 1, 4 and 8 bits per pixel are read through their colour table (a DIB
// section of such a depth can be a source, not a target).
#pragma once

#include "windef.h"
#include "wingdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32::gdi {

// One lock for every raster object of the process (surfaces, bitmaps, raster DCs): drawing of
// several threads into one window is serialised, and nothing under it waits for anything else.
std::recursive_mutex& RasterLock();

// A pixel as the drawing code handles it: 0xAARRGGBB, the byte order of a 32-bit DIB in memory.
using Pixel = uint32_t;
inline Pixel PixelFromColor(COLORREF c, uint8_t alpha = 0) {
    return (Pixel(alpha) << 24) | (Pixel(GetRValue(c)) << 16) | (Pixel(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ColorFromPixel(Pixel p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

class Surface {
public:
    // Largest width or height a surface takes, so that every row and size computation fits.
    static constexpr int kMaxSide = 32768;

    // A surface of its own memory, zeroed (black, alpha 0). Null for a size out of range, a depth
    // other than 1, 4, 8, 24 or 32, or when the memory cannot be had.
    static std::shared_ptr<Surface> Make(int width, int height, int bitsPerPixel = 32, bool topDown = true);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    bool TopDown() const { return topDown_; }
    // Bytes per row: rows start on 4-byte boundaries, as DIBs have them.
    size_t Stride() const { return stride_; }
    // The first byte of the memory (a DIB section's bits), and its size.
    uint8_t* Bits() { return memory_.data(); }
    const uint8_t* Bits() const { return memory_.data(); }
    size_t Size() const { return memory_.size(); }
    uint8_t* Row(int y) { return memory_.data() + stride_ * size_t(topDown_ ? y : height_ - 1 - y); }
    const uint8_t* Row(int y) const { return memory_.data() + stride_ * size_t(topDown_ ? y : height_ - 1 - y); }

    // The colour table of surfaces of 8 bits or fewer.
    std::vector<RGBQUAD> colors;

    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    // The pixel at x, y (inside the surface); 24-bit and palette pixels read with alpha 0.
    Pixel Get(int x, int y) const;
    // Writes a pixel at x, y (inside the surface); 24-bit surfaces drop the alpha byte, surfaces
    // of 8 bits or fewer are not written.
    void Set(int x, int y, Pixel p);
    bool Writable() const { return bitsPerPixel_ == 24 || bitsPerPixel_ == 32; }

    static size_t StrideFor(int width, int bitsPerPixel) { return ((size_t(width) * bitsPerPixel + 31) / 32) * 4; }

private:
    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 32;
    bool topDown_ = true;
    size_t stride_ = 0;
    std::vector<uint8_t> memory_;
};

// Writes the surface (or the part of it inside area, when given) as an 8-bit RGB PNG: what a
// screen would show, alpha not kept. False with the last error set when the file cannot be
// written or the area holds no pixel.
bool SaveSurfacePNG(const Surface& surface, const std::string& path, const RECT* area = nullptr);

// Raster device contexts for the window system.
// A DC painting into surface: logical 0,0 lies at device point origin of the surface and every
// drawing is clipped to clip (device coordinates, cut to the surface). Release it with DeleteDC
// (or ReleaseRasterDC). A window's DC is one of these over its top-level window's surface.
HDC NewSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT clip);
// The screen's DC (GetDC(NULL)): 96 dpi, 1920 x 1080, 32 bits; what is drawn on it goes nowhere
// and reads back black.
HDC NewScreenDC();
// Deletes a DC made by the two calls above; false when hdc is no DC.
bool ReleaseRasterDC(HDC hdc);
// The surface a raster DC paints and its visible area on it (device coordinates); null for
// other DCs. For saving pictures of windows and DCs.
std::shared_ptr<Surface> SurfaceOfDC(HDC hdc, RECT* area);

}  // namespace w32::gdi
