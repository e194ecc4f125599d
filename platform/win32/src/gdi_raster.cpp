// Raster device contexts and their pixel operations; DIB sections and compatible bitmaps.
#include "gdi_raster.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "w32types.h"

namespace w32::gdi {

namespace {

// Draws into pixel surfaces on behalf of device contexts and implements the Win32 blit, bitmap and
// memory DC calls on top of that. An entry point resolves its handles with DC() and calls the
// context; RasterDC then takes RasterLock, shifts coordinates by its origin, clips to the visible
// rectangle and changes pixels one at a time. Most copies and pattern fills meet in Blit.
// Selecting a bitmap swaps the surface drawn on, and the visible rectangle must be recomputed
// after such a change. A context without a surface, such as the screen, accepts drawing and shows
// nothing.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kDpi = 96;

using Lock = std::lock_guard<std::recursive_mutex>;

// An empty overlap comes back as all zeros, never with crossed edges. Loops over it simply do not
// run: {0,0,5,5} with {8,0,9,5} would otherwise give left 8 and right 5.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return RECT{0, 0, 0, 0};
    return r;
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// A rectangle given by a corner and a size that may be negative, as the blit calls take it: a
// negative width covers the pixels x, x - 1, ... (the mirrored picture starts at x).
RECT FromCorner(int x, int y, int width, int height) {
    // With x = 10 and width = -3 the result runs from 8 to 11, which covers the pixels 8, 9 and
    // 10. A size of 0 gives an empty rectangle.
    RECT r{x, y, x + width, y + height};
    if (width < 0) r = RECT{x + width + 1, r.top, x + 1, r.bottom};
    if (height < 0) r = RECT{r.left, y + height + 1, r.right, y + 1};
    return r;
}

// A ternary raster operation on 32 bits: rop's code byte names, for each combination of pattern,
// source and destination bit, the result bit.
Pixel Rop3(DWORD rop, Pixel p, Pixel s, Pixel d) {
    // These four give the same result as the loop below and only save its work for the commonest
    // codes.
    switch (rop) {
    case SRCCOPY: return s;
    case PATCOPY: return p;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFFFFu;
    default: break;
    }
    const unsigned code = (rop >> 16) & 0xFF;
    Pixel r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        // Bit i of the code stands for one combination: 4 for pattern, 2 for source, 1 for
        // destination. SRCAND has code 0x88, bits 3 and 7, which adds ~p & s & d and p & s & d,
        // together s & d.
        if (!(code & (1u << i))) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

// Compares the result bits for source 0 with those for source 1, which lie two places higher.
// PATCOPY, code 0xF0, has equal pairs and needs no source; SRCCOPY, code 0xCC, differs.
bool UsesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
// The same test for the pattern, whose two halves of the code lie four places apart. PATINVERT,
// 0x5A, compares 5 with A and so needs a brush.
bool UsesPattern(DWORD rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }

// Rounds to nearest instead of down: 127 * 128 = 16256, plus 127, divided by 255 gives 64, where
// plain division gives 63.
uint8_t Div255(unsigned v) { return uint8_t((v + 127) / 255); }

// Nearest source index for destination index i of n, the source spanning m: the centre of the
// destination pixel mapped onto the source.
int Sample(int i, int n, int m) { return int((int64_t(2 * i + 1) * m) / (int64_t(2) * n)); }

}  // namespace

// Mixes one source pixel over one destination pixel, all four bytes alike. sca fades the whole
// source: 0 keeps the destination, 255 applies the source at full strength.
Pixel BlendPixel(Pixel src, Pixel dst, BYTE sca, bool perPixel) {
    Pixel out = 0;
    if (perPixel) {
        const unsigned a = Div255(((src >> 24) & 0xFF) * sca);
        for (int shift = 0; shift < 32; shift += 8) {
            // The source colour is scaled by sca but not by its own alpha, so it has to be
            // premultiplied already. With alpha and channel both 128, sca 255 and destination 255,
            // the sum is 128 + 127 = 255.
            const unsigned s = Div255(((src >> shift) & 0xFF) * sca);
            const unsigned d = (dst >> shift) & 0xFF;
            // A channel larger than its alpha can push the sum past 255. Without the limit the
            // carry would spill into the next byte.
            out |= Pixel(std::min(255u, s + Div255(d * (255 - a)))) << shift;
        }
    } else {
        for (int shift = 0; shift < 32; shift += 8) {
            const unsigned s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
            // The weights add up to 255, so no limit is needed here. Source 200 over 100 with sca
            // 128 gives (25600 + 12700) / 255, rounded to 150.
            out |= Pixel(Div255(s * sca + d * (255u - sca))) << shift;
        }
    }
    return out;
}

// Origin and clip are in surface pixels; the drawing calls add the origin to the coordinates they
// are given. A null surface is allowed.
RasterDC::RasterDC(Kind kind, std::shared_ptr<Surface> surface, POINT origin, RECT clip)
    : kind_(kind), surface_(std::move(surface)), origin_(origin), clip_(clip) {
    UpdateVisible();
}

RasterDC::~RasterDC() {
    // selectedIn is a plain pointer, so it must be cleared before this context disappears, or the
    // bitmap could not be selected elsewhere. The comparison protects a mark that belongs to
    // another context; stock bitmaps never carry one.
    if (bitmapObject && bitmapObject->selectedIn == this) bitmapObject->selectedIn = nullptr;
}

// Must run after each change of surface_ or clip_, because the drawing loops trust visible_ alone
// to keep them inside the surface.
void RasterDC::UpdateVisible() {
    visible_ = surface_ ? Intersect(clip_, RECT{0, 0, surface_->Width(), surface_->Height()}) : RECT{0, 0, 0, 0};
    // An empty visible rectangle makes the drawing loops pass over a surface that may not be
    // written, without a test of their own.
    if (surface_ && !surface_->Writable()) visible_ = RECT{0, 0, 0, 0};
}

RECT RasterDC::Visible() const { return visible_; }

// Lets go of the bitmap and surface at once, even if someone still holds a reference to the
// context. Later drawing calls then find no surface and do nothing.
bool RasterDC::Delete() {
    Lock lock(RasterLock());
    if (bitmapObject && bitmapObject->selectedIn == this) bitmapObject->selectedIn = nullptr;
    bitmapObject.reset();
    surface_.reset();
    UpdateVisible();
    return true;
}

// Returns the handle selected before, or null with the last error set. Only memory contexts take
// bitmaps; window and screen contexts keep the surface they were made with.
HGDIOBJ RasterDC::SelectBitmap(HGDIOBJ handle, const std::shared_ptr<Bitmap>& object) {
    Lock lock(RasterLock());
    if (kind_ != Kind::Memory || !object->surface) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Selecting the current bitmap again returns before the clip is reset below, so an existing
    // clip survives.
    if (object == bitmapObject) return handle;
    if (!object->stock && object->selectedIn && object->selectedIn != this) {
        // A bitmap paints into one memory DC at a time.
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGDIOBJ old = bitmap;
    // The old bitmap is freed only after all checks have passed, so a refused selection leaves the
    // context as it was.
    if (bitmapObject && bitmapObject->selectedIn == this) bitmapObject->selectedIn = nullptr;
    // Stock bitmaps are not marked, since the same 1x1 bitmap sits in every fresh memory DC.
    if (!object->stock) object->selectedIn = this;
    bitmap = handle;
    bitmapObject = object;
    surface_ = object->surface;
    // The clip of the previous bitmap has no meaning for the new one, so it starts again as the
    // whole surface.
    clip_ = RECT{0, 0, surface_->Width(), surface_->Height()};
    UpdateVisible();
    return old;
}

int RasterDC::GetDeviceCaps(int index) {
    Lock lock(RasterLock());
    // A context without a surface, such as a deleted memory DC, reports the screen's size.
    const int width = kind_ == Kind::Screen || !surface_ ? kScreenWidth : surface_->Width();
    const int height = kind_ == Kind::Screen || !surface_ ? kScreenHeight : surface_->Height();
    switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Pixels to millimetres in whole numbers, at 25.4 mm per inch: 1920 * 254 / 960 = 508. The
    // height of 1080 gives 285, rounded down.
    case HORZSIZE: return width * 254 / (kDpi * 10);
    case VERTSIZE: return height * 254 / (kDpi * 10);
    case HORZRES: return width;
    case VERTRES: return height;
    // Only a memory DC reports its bitmap's real depth; screen and window contexts say 32.
    case BITSPIXEL: return surface_ && kind_ == Kind::Memory ? surface_->BitsPerPixel() : 32;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS: return -1;
    case ASPECTX:
    case ASPECTY: return 36;
    case ASPECTXY: return 51;
    case LOGPIXELSX:
    case LOGPIXELSY: return kDpi;
    case CLIPCAPS: return 1;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case COLORRES: return 24;
    case SHADEBLENDCAPS: return SB_CONST_ALPHA | SB_PIXEL_ALPHA;
    default: return 0;
    }
}

// Takes no lock itself: the callers here hold RasterLock already and keep it while they read the
// pixels. The origin lets them shift source coordinates into the surface.
std::shared_ptr<Surface> RasterDC::RasterSurface(POINT* origin) {
    if (origin) *origin = origin_;
    return surface_;
}

bool RasterDC::TextOut(int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count, const INT* dx) {
    Lock lock(RasterLock());
    return DrawRasterText(*this, x, y, options, clip, text, count, dx);
}

// The caller holds the lock and has already added the origin to dest; source coordinates are
// surface pixels too. Sizes must not be negative, as mirroring is settled before this point. A
// missing surface means an empty visible rectangle, so the function returns early.
void RasterDC::Blit(const RECT& dest, const Surface* src, int xSrc, int ySrc, int srcWidth, int srcHeight, DWORD rop) {
    RECT area = Intersect(dest, visible_);
    if (Empty(area)) return;
    const bool source = UsesSource(rop), pattern = UsesPattern(rop);
    // Scaling uses the full destination size, not the clipped area, so a partly hidden picture
    // keeps its scale and position.
    const int width = dest.right - dest.left, height = dest.bottom - dest.top;
    const Brush* br = brushObject.get();
    const Pixel back = PixelFromColor(backColor);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            Pixel s = 0, p = 0;
            if (source) {
                if (!src) return;
                int sx = xSrc + Sample(x - dest.left, width, srcWidth);
                int sy = ySrc + Sample(y - dest.top, height, srcHeight);
                // Parts of the source rectangle outside its surface leave the destination as it
                // was.
                if (!src->Contains(sx, sy)) continue;
                s = src->Get(sx, sy);
            }
            if (pattern) {
                if (!br || br->style == BS_NULL) continue;
                // False means a gap in a hatch: a transparent background keeps the destination
                // pixel, an opaque one feeds the background colour into the operation as the
                // pattern.
                if (!br->PixelAt(x, y, p)) {
                    if (backMode == TRANSPARENT) continue;
                    p = back;
                }
            }
            // The destination is read back because operations such as DSTINVERT depend on it.
            surface_->Set(x, y, Rop3(rop, p, s, surface_->Get(x, y)));
        }
    }
}

bool RasterDC::PatBlt(int x, int y, int width, int height, DWORD rop) {
    Lock lock(RasterLock());
    // There is no source here, so an operation that needs one fails, even on a context without
    // pixels. This also guarantees that Blit never wants the null source passed below.
    if (UsesSource(rop)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!surface_) return true;
    Blit(FromCorner(x + origin_.x, y + origin_.y, width, height), nullptr, 0, 0, 0, 0, rop);
    return true;
}

// Takes the brush as a parameter, not the selected one, so Rectangle and outside callers share it.
// Right and bottom edges are not painted, and a rectangle with crossed edges paints nothing.
bool RasterDC::FillRect(const RECT& rect, const Brush& fill) {
    Lock lock(RasterLock());
    if (!surface_) return true;
    RECT dest{rect.left + origin_.x, rect.top + origin_.y, rect.right + origin_.x, rect.bottom + origin_.y};
    RECT area = Intersect(dest, visible_);
    const Pixel back = PixelFromColor(backColor);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            Pixel p;
            // Background colour fills only the gaps of a hatch, and only in opaque mode. A null
            // brush leaves all pixels alone.
            if (fill.PixelAt(x, y, p))
                surface_->Set(x, y, p);
            else if (fill.style == BS_HATCHED && backMode == OPAQUE)
                surface_->Set(x, y, back);
        }
    }
    return true;
}

// Steps from pixel to pixel with Bresenham's method and leaves out the end point. From (0,0) to
// (4,2) it draws (0,0), (1,1), (2,1) and (3,2).
bool RasterDC::Line(POINT from, POINT to) {
    Lock lock(RasterLock());
    if (!surface_ || !penObject || penObject->style == PS_NULL) return true;
    const Pixel ink = PixelFromColor(penObject->color);
    const Pixel back = PixelFromColor(backColor);
    const int width = std::max(1, penObject->width);
    const int style = penObject->style;
    int x0 = from.x + origin_.x, y0 = from.y + origin_.y;
    const int x1 = to.x + origin_.x, y1 = to.y + origin_.y;
    // dy is kept negative so that one error term serves all directions: stepping in x adds dy to
    // it, stepping in y adds dx.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // On/off lengths of the styled pens, repeated along the line.
    static const int kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6}, kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    const int* pattern = nullptr;
    int parts = 0;
    switch (style) {
    case PS_DASH: pattern = kDash, parts = 2; break;
    case PS_DOT: pattern = kDot, parts = 2; break;
    case PS_DASHDOT: pattern = kDashDot, parts = 4; break;
    case PS_DASHDOTDOT: pattern = kDashDotDot, parts = 6; break;
    default: break;
    }
    // The lengths of one full repeat, 24 for PS_DASHDOT. It stays 0 for solid pens, which never
    // reach the remainder below because their pattern is null.
    int period = 0;
    for (int i = 0; i < parts; ++i) period += pattern[i];
    for (int step = 0; x0 != x1 || y0 != y1; ++step) {
        bool on = true;
        if (pattern) {
            // Walks through the parts to find the one that holds this step; even parts are ink,
            // odd ones gaps. In PS_DASHDOT step 20 leaves 11, then 5, then 2 in part 3, a gap.
            int at = step % period, i = 0;
            while (at >= pattern[i]) at -= pattern[i++];
            on = (i % 2) == 0;
        }
        if (on || backMode == OPAQUE) {
            const Pixel color = on ? ink : back;
            // Stamps a square of width pixels at each step. Width 3 covers -1 to 1; an even width
            // such as 4 covers -1 to 2, one more to the right and below.
            const int half = (width - 1) / 2;
            for (int oy = -half; oy < width - half; ++oy)
                for (int ox = -half; ox < width - half; ++ox) Plot(x0 + ox, y0 + oy, color);
        }
        // e2 is taken once before both tests, so the first change of err does not affect the
        // second test. When both hold, the step is diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
    return true;
}

bool RasterDC::Rectangle(const RECT& rect) {
    Lock lock(RasterLock());
    RECT r = rect;
    // Corners may come in any order; after the swaps right and bottom are the exclusive edges.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    const bool outline = penObject && penObject->style != PS_NULL;
    if (!outline) {
        // Without a pen the figure is one pixel smaller to the right and bottom.
        if (brushObject) FillRect(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, *brushObject);
        return true;
    }
    // The fill stays inside the outline: for a 10 x 10 figure at 0 it covers pixels 1 to 8, and
    // the pen draws at 0 and 9.
    if (brushObject) FillRect(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, *brushObject);
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return true;
    const POINT corners[] = {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}};
    // Each side leaves out its end corner, which the next side draws as its start. In a 1 x 1
    // figure all four sides are empty, and only the extra line below paints the pixel.
    for (int i = 0; i < 4; ++i) Line(corners[i], corners[(i + 1) % 4]);
    // The closing corner is the end point of the last side, which a line leaves out.
    Line(corners[0], POINT{corners[0].x, corners[0].y + 1});
    return true;
}

bool RasterDC::StretchBlt(int x, int y, int width, int height, DeviceContext* src, int xSrc, int ySrc, int srcWidth,
                          int srcHeight, DWORD rop) {
    Lock lock(RasterLock());
    std::shared_ptr<Surface> source;
    POINT srcOrigin{0, 0};
    if (UsesSource(rop)) {
        if (!src) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // Source coordinates are relative to the other context's origin, which is fetched here and
        // added to the source rectangle below.
        source = src->RasterSurface(&srcOrigin);
        // A device without pixels reads as black, as a screen that shows nothing.
        if (!source) source = Surface::Make(1, 1, 32);
        if (!source) return false;
    }
    // The source is checked before this, so a missing source context fails even when there is
    // nothing to draw on.
    if (!surface_) return true;
    // A negative size on one side only mirrors the picture along that axis.
    const bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
    RECT dest = FromCorner(x + origin_.x, y + origin_.y, width, height);
    RECT from = FromCorner(xSrc + srcOrigin.x, ySrc + srcOrigin.y, srcWidth, srcHeight);
    if (Empty(dest)) return true;
    // Two negative sizes on one axis cancel out, and FromCorner has already turned both into plain
    // rectangles. Operations without a source have nothing to mirror and also go straight to Blit.
    if (!source || (!mirrorX && !mirrorY)) {
        Blit(dest, source.get(), from.left, from.top, from.right - from.left, from.bottom - from.top, rop);
        return true;
    }
    // Mirrored copies go through a flipped copy of the source rectangle.
    const int w = from.right - from.left, h = from.bottom - from.top;
    if (w <= 0 || h <= 0) return true;
    auto flipped = Surface::Make(w, h, 32);
    if (!flipped) return false;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Reverses the index along the mirrored axis only: with w = 4, column 0 takes the
            // source column from.left + 3 and column 3 takes from.left.
            int sx = from.left + (mirrorX ? w - 1 - i : i), sy = from.top + (mirrorY ? h - 1 - j : j);
            if (source->Contains(sx, sy)) flipped->Set(i, j, source->Get(sx, sy));
        }
    // The copy starts at 0, 0 and is already turned round, so Blit only has to scale it.
    Blit(dest, flipped.get(), 0, 0, w, h, rop);
    return true;
}

bool RasterDC::AlphaBlend(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc, int srcWidth,
                          int srcHeight, BLENDFUNCTION blend) {
    Lock lock(RasterLock());
    POINT srcOrigin{0, 0};
    std::shared_ptr<Surface> source = src.RasterSurface(&srcOrigin);
    const int sx0 = xSrc + srcOrigin.x, sy0 = ySrc + srcOrigin.y;
    // The source rectangle has to lie wholly inside the source surface. The loop below relies on
    // that and reads without a bounds test, unlike Blit, which skips outside pixels.
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 || blend.BlendOp != AC_SRC_OVER || !source ||
        sx0 < 0 || sy0 < 0 || sx0 + srcWidth > source->Width() || sy0 + srcHeight > source->Height()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!surface_ || width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return true;
    // The source's alpha byte counts only if the caller asks for it and the surface really has 32
    // bits; otherwise the constant alpha alone applies.
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) && source->BitsPerPixel() == 32;
    RECT dest{x + origin_.x, y + origin_.y, x + origin_.x + width, y + origin_.y + height};
    RECT area = Intersect(dest, visible_);
    for (int dy = area.top; dy < area.bottom; ++dy) {
        // The offset is measured from the unclipped destination, so clipping does not shift the
        // picture. The row is the same for the whole inner loop and is found once.
        const int sy = sy0 + Sample(dy - dest.top, height, srcHeight);
        for (int dx = area.left; dx < area.right; ++dx) {
            const int sx = sx0 + Sample(dx - dest.left, width, srcWidth);
            surface_->Set(dx, dy, BlendPixel(source->Get(sx, sy), surface_->Get(dx, dy), blend.SourceConstantAlpha,
                                             perPixel));
        }
    }
    return true;
}

bool RasterDC::TransparentBlt(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc,
                              int srcWidth, int srcHeight, COLORREF transparent) {
    Lock lock(RasterLock());
    POINT srcOrigin{0, 0};
    std::shared_ptr<Surface> source = src.RasterSurface(&srcOrigin);
    const int sx0 = xSrc + srcOrigin.x, sy0 = ySrc + srcOrigin.y;
    // Here a size of 0 is an error, while AlphaBlend accepts it and draws nothing.
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0 || !source || sx0 < 0 || sy0 < 0 ||
        sx0 + srcWidth > source->Width() || sy0 + srcHeight > source->Height()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!surface_) return true;
    const Pixel key = PixelFromColor(transparent);
    RECT dest{x + origin_.x, y + origin_.y, x + origin_.x + width, y + origin_.y + height};
    RECT area = Intersect(dest, visible_);
    for (int dy = area.top; dy < area.bottom; ++dy) {
        const int sy = sy0 + Sample(dy - dest.top, height, srcHeight);
        for (int dx = area.left; dx < area.right; ++dx) {
            const Pixel s = source->Get(sx0 + Sample(dx - dest.left, width, srcWidth), sy);
            // The top byte is ignored in the comparison but copied with the pixel. As sampling
            // takes one source pixel and mixes none, the key colour stays exact when stretched.
            if ((s & 0x00FFFFFFu) != key) surface_->Set(dx, dy, s);
        }
    }
    return true;
}

// The bits of a DIB as a surface of its own; null when the header describes no DIB we read.
std::shared_ptr<Surface> SurfaceFromDIB(const BITMAPINFO* info, const void* bits) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return nullptr;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && h.biBitCount == 32)) return nullptr;
    // This value has no positive counterpart, so the negation on the next line would overflow.
    if (h.biHeight == INT32_MIN) return nullptr;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    auto s = Surface::Make(h.biWidth, height, h.biBitCount, h.biHeight < 0);
    if (!s) return nullptr;
    // Copies the rows as they lie, so bits must hold Size() bytes for this width, height and
    // depth. Row order is not changed; the surface was told above whether it is top-down.
    std::memcpy(s->Bits(), bits, s->Size());
    if (h.biBitCount <= 8) {
        // biClrUsed of 0 means a full table. A larger count than the depth allows is cut to the
        // surface's table.
        size_t n = h.biClrUsed ? std::min<size_t>(h.biClrUsed, s->colors.size()) : s->colors.size();
        // The colours start right behind the header, found through biSize so that longer header
        // versions work too.
        const RGBQUAD* table =
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
        std::copy(table, table + n, s->colors.begin());
    }
    return s;
}

int RasterDC::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                            int srcHeight, const void* bits, const void* bitmapInfo, UINT usage, DWORD rop) {
    Lock lock(RasterLock());
    // Only tables of real colours are read; with DIB_PAL_COLORS no surface is made and the call
    // fails.
    auto source = usage == DIB_RGB_COLORS ? SurfaceFromDIB(static_cast<const BITMAPINFO*>(bitmapInfo), bits) : nullptr;
    if (!source) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The source rectangle of a bottom-up DIB counts its rows from the bottom.
    int top = source->TopDown() ? ySrc : source->Height() - ySrc - srcHeight;
    if (srcHeight < 0 && !source->TopDown()) top = source->Height() - ySrc;
    if (surface_) {
        RECT dest = FromCorner(xDest + origin_.x, yDest + origin_.y, destWidth, destHeight);
        RECT from = FromCorner(xSrc, top, srcWidth, srcHeight < 0 ? -srcHeight : srcHeight);
        Blit(dest, source.get(), from.left, from.top, from.right - from.left, from.bottom - from.top, rop);
    }
    // The result counts source rows, not destination rows, and is the same when the context has no
    // surface to draw on.
    return std::abs(srcHeight);
}

HDC NewSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT clip) {
    return NewDC(std::make_shared<RasterDC>(RasterDC::Kind::Window, std::move(surface), origin, clip));
}

// Made with no surface, so drawing on it succeeds without effect while GetDeviceCaps still answers
// with the screen's size.
HDC NewScreenDC() {
    return NewDC(std::make_shared<RasterDC>(RasterDC::Kind::Screen, nullptr, POINT{0, 0},
                                            RECT{0, 0, kScreenWidth, kScreenHeight}));
}

bool ReleaseRasterDC(HDC hdc) { return ::DeleteDC(hdc) != FALSE; }

// Gives null for a handle that is no raster context, in which case area is not written, and also
// for a raster context without pixels. The area is in surface coordinates.
std::shared_ptr<Surface> SurfaceOfDC(HDC hdc, RECT* area) {
    auto dc = std::dynamic_pointer_cast<RasterDC>(LookupDC(hdc));
    if (!dc) return nullptr;
    Lock lock(RasterLock());
    if (area) *area = dc->Visible();
    return dc->RasterSurface(nullptr);
}

}  // namespace w32::gdi

using namespace w32::gdi;

namespace {

// Sets the last error for a bad handle, so the entry points below can return failure without doing
// it themselves.
std::shared_ptr<DeviceContext> DC(HDC hdc) {
    auto dc = LookupDC(hdc);
    if (!dc) ::SetLastError(ERROR_INVALID_HANDLE);
    return dc;
}

}  // namespace

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    // A null handle is fine; any other must be valid, though nothing is taken from that context.
    if (hdc && !DC(hdc)) return nullptr;
    auto dc = std::make_shared<RasterDC>(RasterDC::Kind::Memory, nullptr, POINT{0, 0}, RECT{0, 0, 0, 0});
    HBITMAP stock = StockBitmap();
    // Starts the context on the 1x1 stock bitmap, so the program's first SelectObject has an old
    // bitmap to return. The selection also replaces the empty clip given above.
    dc->SelectBitmap(reinterpret_cast<HGDIOBJ>(stock), LookupBitmap(stock));
    return NewDC(dc);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
    if (!DC(hdc)) return nullptr;
    if (width < 0 || height < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A width or height of 0 becomes 1, so a bitmap always has a pixel. The depth is 32 whatever
    // the reference context has.
    auto s = Surface::Make(std::max(width, 1), std::max(height, 1), 32);
    if (!s) {
        ::SetLastError(width > Surface::kMaxSide || height > Surface::kMaxSide ? ERROR_INVALID_PARAMETER
                                                                             : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return NewBitmap(std::move(s), false);
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section,
                                DWORD offset) {
    // Cleared first, so each failing return below leaves the caller with null and not a stale
    // address.
    if (bits) *bits = nullptr;
    if (hdc && !DC(hdc)) return nullptr;
    // The bits come from the surface's own memory; a file mapping or an offset into one is
    // refused.
    if (!info || usage != DIB_RGB_COLORS || section || offset) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const bool rgb = h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.biBitCount == 32);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        h.biPlanes != 1 || !rgb) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = Surface::Make(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, h.biHeight < 0);
    if (!s) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (h.biBitCount <= 8) {
        size_t n = h.biClrUsed ? std::min<size_t>(h.biClrUsed, s->colors.size()) : s->colors.size();
        std::copy(info->bmiColors, info->bmiColors + n, s->colors.begin());
    }
    // Has to come before the move on the next line, which empties s. The address stays good as
    // long as the bitmap or another holder keeps the surface alive.
    if (bits) *bits = s->Bits();
    return NewBitmap(std::move(s), true);
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    std::shared_ptr<DeviceContext> source;
    // A null source is let through because pattern operations need none; the context's StretchBlt
    // refuses it when the operation does.
    if (src && !(source = DC(src))) return FALSE;
    // With equal sizes on both sides Sample returns its index unchanged and no axis is mirrored,
    // so this is a plain copy even for negative sizes.
    return dc->StretchBlt(x, y, width, height, source.get(), xSrc, ySrc, width, height, rop) ? TRUE : FALSE;
}

BOOL WINAPI StretchBlt(HDC hdc, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                       int srcHeight, DWORD rop) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    std::shared_ptr<DeviceContext> source;
    if (src && !(source = DC(src))) return FALSE;
    return dc->StretchBlt(x, y, width, height, source.get(), xSrc, ySrc, srcWidth, srcHeight, rop) ? TRUE : FALSE;
}

BOOL WINAPI AlphaBlend(HDC hdc, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                       int srcHeight, BLENDFUNCTION blend) {
    auto dc = DC(hdc);
    // The source is looked up only when the destination is valid, and unlike in BitBlt it is
    // required: a null handle fails.
    auto source = dc ? DC(src) : nullptr;
    if (!source) return FALSE;
    return dc->AlphaBlend(x, y, width, height, *source, xSrc, ySrc, srcWidth, srcHeight, blend) ? TRUE : FALSE;
}

BOOL WINAPI TransparentBlt(HDC hdc, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                           int srcHeight, UINT transparent) {
    auto dc = DC(hdc);
    auto source = dc ? DC(src) : nullptr;
    if (!source) return FALSE;
    return dc->TransparentBlt(x, y, width, height, *source, xSrc, ySrc, srcWidth, srcHeight, transparent) ? TRUE
                                                                                                           : FALSE;
}

BOOL WINAPI W32SaveDCPNG(HDC hdc, LPCWSTR path) {
    // Checked first so that a bad handle is reported as such; SurfaceOfDC returns null without
    // setting an error.
    if (!DC(hdc)) return FALSE;
    if (!path) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT area;
    std::shared_ptr<Surface> surface = SurfaceOfDC(hdc, &area);
    // Contexts with no pixels to save end here, for example the screen's or one whose visible
    // rectangle is empty.
    if (!surface || Empty(area)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    // Only the visible rectangle is written, not the whole surface. The lock is held throughout so
    // that no drawing call changes the picture while it is saved.
    return SaveSurfacePNG(*surface, w32::ToLinuxPath(path), &area) ? TRUE : FALSE;
}
