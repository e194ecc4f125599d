// Raster device contexts: memory DCs (a selected bitmap), window DCs (a window's part of its
// top-level surface) and the screen DC (no pixels). All of their drawing runs under RasterLock.
#pragma once

#include "gdi_dc.h"
#include "gdi_surface.h"

namespace w32::gdi {

class RasterDC : public DeviceContext {
public:
    enum class Kind { Memory, Window, Screen };
    RasterDC(Kind kind, std::shared_ptr<Surface> surface, POINT origin, RECT clip);
    ~RasterDC() override;

    // Device contexts
    bool Delete() override;
    DWORD Type() const override { return kind_ == Kind::Memory ? OBJ_MEMDC : OBJ_DC; }
    HGDIOBJ SelectBitmap(HGDIOBJ handle, const std::shared_ptr<Bitmap>& object) override;
    int GetDeviceCaps(int index) override;
    std::shared_ptr<Surface> RasterSurface(POINT* origin) override;

    // Drawing
    bool TextOut(int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count, const INT* dx) override;
    bool PatBlt(int x, int y, int width, int height, DWORD rop) override;
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                      int srcHeight, const void* bits, const void* bitmapInfo, UINT usage, DWORD rop) override;
    bool FillRect(const RECT& rect, const Brush& brush) override;
    bool Line(POINT from, POINT to) override;
    bool Rectangle(const RECT& rect) override;
    bool StretchBlt(int x, int y, int width, int height, DeviceContext* src, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, DWORD rop) override;
    bool AlphaBlend(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, BLENDFUNCTION blend) override;
    bool TransparentBlt(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc, int srcWidth,
                        int srcHeight, COLORREF transparent) override;

    // The visible area in device coordinates: the clip cut to the surface (empty without one).
    RECT Visible() const;
    Surface* Pixels() { return surface_.get(); }
    POINT Origin() const { return origin_; }
    // Writes one pixel at a device point when it is visible.
    void Plot(int x, int y, Pixel p) {
        if (x >= visible_.left && x < visible_.right && y >= visible_.top && y < visible_.bottom) surface_->Set(x, y, p);
    }

    // Copies (stretching by nearest pixel) the source rectangle of a surface into the device
    // rectangle dest with a raster operation.
    void Blit(const RECT& dest, const Surface* src, int xSrc, int ySrc, int srcWidth, int srcHeight, DWORD rop);

private:
    void UpdateVisible();

    Kind kind_;
    std::shared_ptr<Surface> surface_;
    POINT origin_;
    RECT clip_;
    RECT visible_{0, 0, 0, 0};
};

// Draws text for a raster DC (FreeType glyphs); lives with the fonts.
bool DrawRasterText(RasterDC& dc, int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count,
                    const INT* dx);

// The integer blend of one pixel over another, as AlphaBlend applies it: with AC_SRC_ALPHA the
// source is premultiplied and its alpha (scaled by the constant alpha) covers the destination,
// otherwise every byte is mixed by the constant alpha. Each product is divided by 255 rounded to
// the nearest integer.
Pixel BlendPixel(Pixel src, Pixel dst, BYTE constantAlpha, bool perPixelAlpha);

}  // namespace w32::gdi
