// Brushes, pens, fonts and bitmaps as handles; stock objects; GetObjectW.
#include "gdi_objects.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gdi_dc.h"
#include "w32types.h"

namespace w32::gdi {

// Keeps GDI drawing objects in the handle table and serves the Win32 calls that create, query and
// delete them. A creator builds its object behind a shared_ptr and passes it to NewObject, and the
// resulting handle goes back to the program; GetObjectW, GetObjectType and DeleteObject go the
// other way, through LookupObject. Stock objects are built together on first request and carry a
// flag that makes DeleteObject leave them alone. Code that reads a bitmap's surface holds
// RasterLock while it does so. Brush::PixelAt is where a brush becomes pixels for the drawing
// code.
HGDIOBJ NewObject(std::shared_ptr<GdiObject> object) {
    // Values up to 31 stand for system colour brushes where a brush is taken (a class's
    // background, FillRect): a drawing object never has one. The table hands out rising values,
    // so the few small ones a young process would get are passed over.
    HANDLE h = NewHandle(object);
    while (h && reinterpret_cast<uintptr_t>(h) <= 31) {
        // Giving the low handle back does not destroy the object, because the parameter still
        // holds a reference to it for the next NewHandle.
        ReleaseHandle(h);
        h = NewHandle(object);
    }
    return reinterpret_cast<HGDIOBJ>(h);
}

// The result shares ownership, so an object stays alive for the caller even if its handle is
// released meanwhile. Null gives null without a search of the table.
std::shared_ptr<GdiObject> LookupObject(const void* handle) {
    if (!handle) return nullptr;
    return LookupHandleAs<GdiObject>(const_cast<HANDLE>(handle));
}

// The surface must not be null: GetObjectW reads it without a test. The bitmap shares it with any
// other holder, so drawing into the surface elsewhere shows in the bitmap.
HBITMAP NewBitmap(std::shared_ptr<Surface> surface, bool dibSection) {
    auto b = std::make_shared<Bitmap>();
    b->surface = std::move(surface);
    b->dibSection = dibSection;
    return reinterpret_cast<HBITMAP>(NewObject(b));
}

namespace {

// Hatches repeat every 8 device pixels.
bool HatchCovers(ULONG_PTR hatch, int x, int y) {
    // Masking with 7 also gives the right cell for negative positions: -1 & 7 is 7, the last
    // column of the cell to the left.
    const int hx = x & 7, hy = y & 7;
    const bool horizontal = hy == 7, vertical = hx == 7;
    // Forward holds where hx equals hy, a line running down to the right. Backward holds where hx
    // + hy is 7, such as (0, 7) and (7, 0), a line running up to the right.
    const bool forward = ((hx - hy) & 7) == 0, backward = ((hx + hy) & 7) == 7;
    switch (hatch) {
    case HS_HORIZONTAL: return horizontal;
    case HS_VERTICAL: return vertical;
    case HS_FDIAGONAL: return forward;
    case HS_BDIAGONAL: return backward;
    case HS_CROSS: return horizontal || vertical;
    case HS_DIAGCROSS: return forward || backward;
    default: return false;
    }
}

void SetFace(LOGFONTW& lf, const char16_t* face) {
    // A long name is cut to LF_FACESIZE - 1 units so that the terminator still fits in the array.
    size_t n = std::min<size_t>(std::char_traits<char16_t>::length(face), LF_FACESIZE - 1);
    std::copy(face, face + n, lf.lfFaceName);
    lf.lfFaceName[n] = 0;
}

LOGFONTW MakeLogFont(LONG height, LONG weight, const char16_t* face, BYTE pitch) {
    // Zeroing first leaves width, angles, italic, underline and the quality fields at their
    // defaults, since only four fields and the face are set below.
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = pitch;
    SetFace(lf, face);
    return lf;
}

// The stock objects, made once per process.
struct StockObjects {
    // Indexed by the GetStockObject constants. An index with no object, such as DEFAULT_PALETTE,
    // stays null and is reported as invalid by GetStockObject.
    HGDIOBJ handles[DC_PEN + 1] = {};
    HBITMAP bitmap = nullptr;  // the 1x1 bitmap of a fresh memory DC

    // Runs inside the initialisation of the static in Stock(), so nothing called from here may
    // call Stock(), StockHandle or StockBitmap: that would enter the same initialisation again.
    StockObjects() {
        auto brush = [](UINT style, COLORREF color) {
            auto b = std::make_shared<Brush>();
            b->style = style;
            b->color = color;
            b->stock = true;
            return NewObject(b);
        };
        auto pen = [](int style, COLORREF color) {
            auto p = std::make_shared<Pen>();
            p->style = style;
            p->color = color;
            p->stock = true;
            return NewObject(p);
        };
        auto font = [](const LOGFONTW& lf) {
            auto f = std::make_shared<Font>();
            f->logFont = lf;
            f->stock = true;
            return NewObject(f);
        };
        handles[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
        handles[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
        handles[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
        handles[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
        handles[BLACK_BRUSH] = brush(BS_SOLID, RGB(0, 0, 0));
        // BS_NULL falls to the default case of PixelAt, which paints nothing, so the colour 0
        // given here is not used for drawing.
        handles[NULL_BRUSH] = brush(BS_NULL, 0);
        handles[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
        handles[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
        handles[BLACK_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
        handles[NULL_PEN] = pen(PS_NULL, 0);
        handles[DC_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
        handles[SYSTEM_FONT] = font(MakeLogFont(16, FW_BOLD, u"System", VARIABLE_PITCH | FF_SWISS));
        handles[DEVICE_DEFAULT_FONT] = font(MakeLogFont(16, FW_BOLD, u"System", VARIABLE_PITCH | FF_SWISS));
        handles[ANSI_VAR_FONT] = font(MakeLogFont(-11, FW_NORMAL, u"MS Sans Serif", VARIABLE_PITCH | FF_SWISS));
        handles[DEFAULT_GUI_FONT] = font(DefaultLogFont());
        handles[OEM_FIXED_FONT] = font(MakeLogFont(12, FW_NORMAL, u"Terminal", FIXED_PITCH | FF_MODERN));
        handles[ANSI_FIXED_FONT] = font(MakeLogFont(-11, FW_NORMAL, u"Courier", FIXED_PITCH | FF_MODERN));
        handles[SYSTEM_FIXED_FONT] = font(MakeLogFont(16, FW_NORMAL, u"Fixedsys", FIXED_PITCH | FF_MODERN));
        auto b = std::make_shared<Bitmap>();
        b->surface = Surface::Make(1, 1, 32);
        // Besides surviving DeleteObject, the stock flag lets this one bitmap be selected into
        // many memory DCs at once; RasterDC::SelectBitmap skips its single-owner rule for it.
        b->stock = true;
        bitmap = reinterpret_cast<HBITMAP>(NewObject(b));
    }
};

StockObjects& Stock() {
    // The language makes the first call build the objects exactly once even when threads race. As
    // the pointer is never deleted, stock handles remain usable while other static objects are
    // being destroyed.
    static StockObjects* stock = new StockObjects;  // lives as long as the process
    return *stock;
}

// Follows GetObject's convention: a null buffer asks for the size needed, otherwise at most size
// bytes are copied and their number returned. A short buffer gets the front part of the structure,
// not an error.
template <class T>
int CopyOut(const T& value, int size, void* buffer) {
    if (!buffer) return int(sizeof(T));
    int n = std::min<int>(size, int(sizeof(T)));
    if (n <= 0) return 0;
    std::memcpy(buffer, &value, size_t(n));
    return n;
}

}  // namespace

// The bounds match the array in StockObjects, so a new index above DC_PEN needs both changed.
HGDIOBJ StockHandle(int index) {
    if (index < 0 || index > DC_PEN) return nullptr;
    return Stock().handles[index];
}

HBITMAP StockBitmap() { return Stock().bitmap; }

// When the result is false, out is left untouched, and the caller decides between the background
// colour and leaving the pixel as it is.
bool Brush::PixelAt(int x, int y, Pixel& out) const {
    switch (style) {
    case BS_SOLID:
        out = PixelFromColor(color);
        return true;
    case BS_HATCHED:
        if (!HatchCovers(hatch, x, y)) return false;
        out = PixelFromColor(color);
        return true;
    case BS_PATTERN: {
        if (!pattern) return false;
        int w = pattern->Width(), h = pattern->Height();
        // The second addition and remainder bring negative positions into range, as % keeps the
        // sign in C++. With w = 8 and x = -1: -1 % 8 is -1, plus 8 is 7, and 7 % 8 is 7.
        int px = ((x % w) + w) % w, py = ((y % h) + h) % h;
        // The top byte is cleared so that a 32-bit bitmap's fourth byte does not travel into the
        // destination with the pattern.
        out = pattern->Get(px, py) & 0x00FFFFFFu;
        return true;
    }
    default:
        return false;
    }
}

LOGFONTW DefaultLogFont() { return MakeLogFont(-11, FW_NORMAL, u"MS Shell Dlg", VARIABLE_PITCH | FF_SWISS); }

}  // namespace w32::gdi

using namespace w32::gdi;

namespace {

HBRUSH NewBrush(UINT style, COLORREF color, ULONG_PTR hatch) {
    auto b = std::make_shared<Brush>();
    b->style = style;
    // Only the three colour bytes are kept, so GetObjectW reports the colour without whatever the
    // caller had in the top byte.
    b->color = color & 0x00FFFFFFu;
    b->hatch = hatch;
    return reinterpret_cast<HBRUSH>(NewObject(b));
}

}  // namespace

HBRUSH WINAPI CreateSolidBrush(COLORREF color) { return NewBrush(BS_SOLID, color, 0); }

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
    // HatchCovers knows just these six styles and would paint nothing for another one, so a bad
    // style is refused here.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NewBrush(BS_HATCHED, color, ULONG_PTR(hatch));
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap) {
    auto b = LookupBitmap(bitmap);
    if (!b || !b->surface) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Holding the lock while copying keeps a drawing call on another thread from changing the
    // pixels halfway through. Afterwards the brush owns its copy, and the program may redraw or
    // delete the bitmap.
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    auto copy = std::make_shared<Surface>(*b->surface);
    auto brush = std::make_shared<Brush>();
    brush->style = BS_PATTERN;
    brush->pattern = std::move(copy);
    return reinterpret_cast<HBRUSH>(NewObject(brush));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    // Hands out the shared stock brush and makes no new object. A later DeleteObject on it
    // succeeds and does nothing.
    case BS_NULL: return reinterpret_cast<HBRUSH>(StockHandle(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // For a pattern brush lbHatch carries the bitmap's handle, not a hatch style.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: ::SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
    // Accepts the contiguous range PS_SOLID to PS_INSIDEFRAME; values outside it, including styles
    // combined with extended pen flags, fail.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<Pen>();
    p->style = style;
    // Styled pens are one pixel wide, whatever width they were asked for.
    p->width = (style == PS_SOLID || style == PS_INSIDEFRAME || style == PS_NULL) ? std::max(width, 0) : 1;
    p->color = color & 0x00FFFFFFu;
    return reinterpret_cast<HPEN>(NewObject(p));
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->logFont = *lf;
    // A caller may fill the whole array without a terminator. Font::Face reads up to the
    // terminator, so one is forced into the last place.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    return reinterpret_cast<HFONT>(NewObject(f));
}

HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strikeOut);
    lf.lfCharSet = BYTE(charSet);
    lf.lfOutPrecision = BYTE(outPrecision);
    lf.lfClipPrecision = BYTE(clipPrecision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitchAndFamily);
    if (faceName) {
        size_t n = 0;
        // Stops one short of the array, and the zeroed LOGFONTW supplies the terminator. A null
        // face name leaves an empty one.
        while (n < LF_FACESIZE - 1 && faceName[n]) {
            lf.lfFaceName[n] = faceName[n];
            ++n;
        }
    }
    return CreateFontIndirectW(&lf);
}

HGDIOBJ WINAPI GetStockObject(int index) {
    HGDIOBJ h = StockHandle(index);
    // The error is set here and not in StockHandle, so internal lookups leave the thread's last
    // error alone.
    if (!h) ::SetLastError(ERROR_INVALID_PARAMETER);
    return h;
}

// Finds the kind of object by trying the casts in turn, then fills the matching Win32 structure
// and lets CopyOut cut it to the caller's size.
int WINAPI GetObjectW(HANDLE handle, int size, LPVOID buffer) {
    auto object = LookupObject(reinterpret_cast<HGDIOBJ>(handle));
    if (!object || size < 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (auto b = std::dynamic_pointer_cast<Brush>(object)) {
        LOGBRUSH lb{b->style, b->color, b->hatch};
        return CopyOut(lb, size, buffer);
    }
    if (auto p = std::dynamic_pointer_cast<Pen>(object)) {
        // The pen's width goes into the x member of the point; y is not used and stays 0.
        LOGPEN lp{UINT(p->style), POINT{p->width, 0}, p->color};
        return CopyOut(lp, size, buffer);
    }
    if (auto f = std::dynamic_pointer_cast<Font>(object)) return CopyOut(f->logFont, size, buffer);
    if (auto bm = std::dynamic_pointer_cast<Bitmap>(object)) {
        std::lock_guard<std::recursive_mutex> lock(RasterLock());
        const Surface& s = *bm->surface;
        DIBSECTION ds{};
        ds.dsBm.bmWidth = s.Width();
        ds.dsBm.bmHeight = s.Height();
        ds.dsBm.bmWidthBytes = LONG(s.Stride());
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = WORD(s.BitsPerPixel());
        // The address of the bits is given only for a DIB section. Other bitmaps report null, so
        // programs do not write past the drawing calls.
        ds.dsBm.bmBits = bm->dibSection ? bm->surface->Bits() : nullptr;
        // A DIB section fills the larger structure only when the buffer has room for all of it.
        // With a smaller or null buffer it answers as a plain BITMAP, so a size query returns
        // sizeof(BITMAP).
        if (bm->dibSection && buffer && size >= int(sizeof(DIBSECTION))) {
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = s.Width();
            // Row order is carried by the sign: a top-down surface 100 rows high reports -100,
            // while bmHeight above stays 100.
            ds.dsBmih.biHeight = s.TopDown() ? -s.Height() : s.Height();
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = WORD(s.BitsPerPixel());
            ds.dsBmih.biCompression = BI_RGB;
            ds.dsBmih.biSizeImage = DWORD(s.Size());
            return CopyOut(ds, size, buffer);
        }
        return CopyOut(ds.dsBm, size, buffer);
    }
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

DWORD WINAPI GetObjectType(HGDIOBJ handle) {
    if (auto object = LookupObject(handle)) return object->Type();
    // Device contexts are not GdiObjects, so they are looked up separately once the first search
    // finds nothing.
    if (auto dc = LookupDC(reinterpret_cast<HDC>(handle))) return dc->Type();
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
    auto object = LookupObject(handle);
    if (!object) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reports success without releasing, so a program that deletes each brush it uses does not
    // break the shared ones.
    if (object->stock) return TRUE;
    // Only the table's reference goes away. The object itself lives on while something else, such
    // as a device context, still holds a shared_ptr to it.
    w32::ReleaseHandle(reinterpret_cast<HANDLE>(handle));
    return TRUE;
}
