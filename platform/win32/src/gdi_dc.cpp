/*
 * Gives device contexts their default behaviour and exports the GDI calls that select objects,
 * keep colours and modes, and draw text and pixel blocks. An exported call turns its HDC into a
 * shared DeviceContext, checks its arguments, then reads or swaps fields or hands the work to a
 * virtual method, where a derived kind may replace the default. A selection is a pair, the handle
 * that callers get back and the object it stands for, and SelectObject changes both under the
 * raster lock. Failure shows in the return value, and a bad HDC also sets the last error.
 */
#include "gdi_dc.h"

#include <mutex>

#include "w32types.h"

namespace w32::gdi {

namespace {
// Hands back the caller's failure value, so that a default can set the error and return in one
// statement. The bool methods pass 0, and comparing it with 0 gives false.
int Refuse(int result) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return result;
}
}  // namespace

// The handles are set first because the lookups take them. No bitmap is selected here: that pair
// stays null until a kind that takes bitmaps fills it.
DeviceContext::DeviceContext() {
    brush = StockHandle(WHITE_BRUSH);
    pen = StockHandle(BLACK_PEN);
    font = StockHandle(SYSTEM_FONT);
    brushObject = LookupBrush(brush);
    penObject = LookupPen(pen);
    fontObject = LookupFont(font);
}

int DeviceContext::StartDoc(const void*) { return Refuse(-1); }
int DeviceContext::StartPage() { return Refuse(-1); }
int DeviceContext::EndPage() { return Refuse(-1); }
int DeviceContext::EndDoc() { return Refuse(-1); }
int DeviceContext::AbortDoc() { return Refuse(-1); }
// 0 is a plain answer here, so the last error stays as it was, unlike in the document calls above.
int DeviceContext::Escape(int, int, const char*, int, char*) { return 0; }
bool DeviceContext::Reset(const DEVMODEW*) { return Refuse(0) != 0; }
bool DeviceContext::TextOut(int, int, UINT, const RECT*, const WCHAR*, int, const INT*) { return Refuse(0) != 0; }
bool DeviceContext::PatBlt(int, int, int, int, DWORD) { return Refuse(0) != 0; }
int DeviceContext::StretchDIBits(int, int, int, int, int, int, int, int, const void*, const void*, UINT, DWORD) {
    return Refuse(0);
}
int DeviceContext::GetDeviceCaps(int) { return 0; }
bool DeviceContext::Delete() { return true; }
HGDIOBJ DeviceContext::SelectBitmap(HGDIOBJ, const std::shared_ptr<Bitmap>&) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}
COLORREF DeviceContext::SetTextColor(COLORREF color) {
    COLORREF old = textColor;
    textColor = color;
    return old;
}
COLORREF DeviceContext::SetBkColor(COLORREF color) {
    COLORREF old = backColor;
    backColor = color;
    return old;
}
int DeviceContext::SetBkMode(int mode) {
    // 0 can report failure because neither mode has that value; a refused mode leaves the old one
    // in force.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int old = backMode;
    backMode = mode;
    return old;
}
bool DeviceContext::FillRect(const RECT&, const Brush&) { return Refuse(0) != 0; }
bool DeviceContext::Line(POINT, POINT) { return Refuse(0) != 0; }
bool DeviceContext::Rectangle(const RECT&) { return Refuse(0) != 0; }
bool DeviceContext::StretchBlt(int, int, int, int, DeviceContext*, int, int, int, int, DWORD) {
    return Refuse(0) != 0;
}
bool DeviceContext::AlphaBlend(int, int, int, int, DeviceContext&, int, int, int, int, BLENDFUNCTION) {
    return Refuse(0) != 0;
}
bool DeviceContext::TransparentBlt(int, int, int, int, DeviceContext&, int, int, int, int, COLORREF) {
    return Refuse(0) != 0;
}
std::shared_ptr<Surface> DeviceContext::RasterSurface(POINT*) { return nullptr; }

}  // namespace w32::gdi

using namespace w32::gdi;

namespace {

// The DC of an exported call, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<DeviceContext> DC(HDC hdc) {
    // The shared pointer keeps the DC alive for the whole call, even if another thread releases
    // the handle meanwhile.
    auto dc = LookupDC(hdc);
    if (!dc) ::SetLastError(ERROR_INVALID_HANDLE);
    return dc;
}

}  // namespace

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ handle) {
    auto dc = DC(hdc);
    if (!dc) return nullptr;
    auto object = LookupObject(handle);
    if (!object) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Handle and object must change as one step for whoever else takes this lock. The mutex is
    // recursive, so SelectBitmap may lock it again.
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    HGDIOBJ old = nullptr;
    // The casts below are unchecked, so an object's Type() has to agree with its class.
    switch (object->Type()) {
    case OBJ_BRUSH:
        old = dc->brush;
        dc->brush = handle;
        dc->brushObject = std::static_pointer_cast<Brush>(object);
        return old;
    case OBJ_PEN:
        old = dc->pen;
        dc->pen = handle;
        dc->penObject = std::static_pointer_cast<Pen>(object);
        return old;
    case OBJ_FONT:
        old = dc->font;
        dc->font = handle;
        dc->fontObject = std::static_pointer_cast<Font>(object);
        return old;
    case OBJ_BITMAP:
        return dc->SelectBitmap(handle, std::static_pointer_cast<Bitmap>(object));
    default:
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    auto dc = DC(hdc);
    if (!dc) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    switch (type) {
    case OBJ_BRUSH: return dc->brush;
    case OBJ_PEN: return dc->pen;
    case OBJ_FONT: return dc->font;
    case OBJ_BITMAP: return dc->bitmap;
    default: ::SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

BOOL WINAPI DeleteDC(HDC hdc) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    if (!dc->Delete()) return FALSE;
    // The handle goes only after the DC has agreed; the object itself lives on while dc or another
    // shared pointer holds it.
    w32::ReleaseHandle(reinterpret_cast<HANDLE>(hdc));
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    auto dc = DC(hdc);
    return dc ? dc->GetDeviceCaps(index) : 0;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    auto dc = DC(hdc);
    // CLR_INVALID is 0xFFFFFFFF, and RGB() leaves the top byte zero, so a failure cannot be
    // mistaken for a colour made with it.
    return dc ? dc->SetTextColor(color) : CLR_INVALID;
}

COLORREF WINAPI GetTextColor(HDC hdc) {
    auto dc = DC(hdc);
    return dc ? dc->textColor : CLR_INVALID;
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
    auto dc = DC(hdc);
    return dc ? dc->SetBkColor(color) : CLR_INVALID;
}

COLORREF WINAPI GetBkColor(HDC hdc) {
    auto dc = DC(hdc);
    return dc ? dc->backColor : CLR_INVALID;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    auto dc = DC(hdc);
    return dc ? dc->SetBkMode(mode) : 0;
}

int WINAPI GetBkMode(HDC hdc) {
    auto dc = DC(hdc);
    return dc ? dc->backMode : 0;
}

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                        const INT* dx) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    // Null text is accepted with a count of 0, as a call may want only the rectangle. The upper
    // bound keeps the cast to int from going negative, as 0x80000000 would.
    if ((!text && count > 0) || count > 0x7FFFFFFFu) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return dc->TextOut(x, y, options, rect, text, int(count), dx) ? TRUE : FALSE;
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    // Tested before the cast, which would turn -1 into 0xFFFFFFFF, and before the HDC is looked
    // up, so this error wins over a bad handle.
    if (count < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, UINT(count), nullptr);
}

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    auto dc = DC(hdc);
    // The && binds tighter than the ?:, so a missing DC and a failed blit both end as FALSE.
    return dc && dc->PatBlt(x, y, width, height, rop) ? TRUE : FALSE;
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, const VOID* bits, const BITMAPINFO* info, UINT usage,
                         DWORD rop) {
    auto dc = DC(hdc);
    if (!dc) return 0;
    if (!bits || !info) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return dc->StretchDIBits(xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info, usage,
                             rop);
}
