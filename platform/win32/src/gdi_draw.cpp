// Lines, rectangles and the fixed system colours.
#include <mutex>

#include "gdi_dc.h"
#include "w32types.h"

using namespace w32::gdi;

namespace {

// Null comes back with the error already set, so the calls below just return their own failure
// value.
std::shared_ptr<DeviceContext> DC(HDC hdc) {
    auto dc = LookupDC(hdc);
    if (!dc) ::SetLastError(ERROR_INVALID_HANDLE);
    return dc;
}

// COLOR_MENUBAR is 30, so there are 31 entries. The table is indexed by the COLOR_ value: its
// order is fixed, and the unused index 25 needs its filler row.
constexpr int kSysColors = COLOR_MENUBAR + 1;

// A default Windows 10 theme.
const COLORREF kSysColor[kSysColors] = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
    RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
    RGB(240, 240, 240),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(100, 100, 100),  // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
    RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
    RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
    RGB(171, 171, 171),  // COLOR_APPWORKSPACE
    RGB(0, 120, 215),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(240, 240, 240),  // COLOR_BTNFACE
    RGB(160, 160, 160),  // COLOR_BTNSHADOW
    RGB(109, 109, 109),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),  // COLOR_3DDKSHADOW
    RGB(227, 227, 227),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(0, 0, 0),        // (unused)
    RGB(0, 102, 204),    // COLOR_HOTLIGHT
    RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
    RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 120, 215),    // COLOR_MENUHILIGHT
    RGB(240, 240, 240),  // COLOR_MENUBAR
};

// The brush of a call: a brush handle, or a system colour index plus one.
std::shared_ptr<Brush> BrushOf(HBRUSH handle) {
    // COLOR_WINDOW is 5, so a caller passes 6 and gets the brush of index 5, white. The offset of
    // one keeps colour 0 apart from a null handle. Values from 1 to 31 are taken as colours before
    // any handle lookup.
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value >= 1 && value <= uintptr_t(kSysColors)) return LookupBrush(GetSysColorBrush(int(value - 1)));
    return LookupBrush(handle);
}

}  // namespace

// The 0 for an index out of range is also the value of black.
DWORD WINAPI GetSysColor(int index) { return index >= 0 && index < kSysColors ? kSysColor[index] : 0; }

HBRUSH WINAPI GetSysColorBrush(int index) {
    // Built once, on the first call, and the language makes other threads wait until it is done.
    // Later calls with the same index give the same handle.
    static HBRUSH* brushes = [] {
        auto* table = new HBRUSH[kSysColors];  // stock objects: they live as long as the process
        for (int i = 0; i < kSysColors; ++i) {
            auto b = std::make_shared<Brush>();
            b->color = kSysColor[i];
            b->stock = true;
            table[i] = reinterpret_cast<HBRUSH>(NewObject(b));
        }
        return table;
    }();
    return index >= 0 && index < kSysColors ? brushes[index] : nullptr;
}

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    auto dc = DC(hdc);
    if (!dc) return 0;
    auto brush = BrushOf(handle);
    if (!rect || !brush) {
        ::SetLastError(rect ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return dc->FillRect(*rect, *brush) ? 1 : 0;
}

int WINAPI FrameRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    auto dc = DC(hdc);
    if (!dc) return 0;
    auto brush = BrushOf(handle);
    if (!rect || !brush) {
        ::SetLastError(rect ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    const RECT& r = *rect;
    if (r.left >= r.right || r.top >= r.bottom) return 1;
    // The left and right sides leave out the corner rows, which top and bottom cover. For 0,0,4,3
    // the sides are 0,0,4,1 and 0,2,4,3, then 0,1,1,2 and 3,1,4,2. In a rectangle one pixel high
    // the last two come out empty and are skipped.
    const RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top + 1, r.left + 1, r.bottom - 1},
                          {r.right - 1, r.top + 1, r.right, r.bottom - 1}};
    for (const RECT& side : sides)
        if (side.left < side.right && side.top < side.bottom && !dc->FillRect(side, *brush)) return 0;
    return 1;
}

BOOL WINAPI InvertRect(HDC hdc, const RECT* rect) {
    auto dc = DC(hdc);
    if (!dc || !rect) return FALSE;
    return dc->PatBlt(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT) ? TRUE
                                                                                                             : FALSE;
}

// The dotted frame of the focused item: every other pixel of the border inverted, so that a
// second call takes it away again.
BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* rect) {
    auto dc = DC(hdc);
    if (!dc || !rect) return FALSE;
    const RECT& r = *rect;
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    auto invert = [&](int x, int y) { dc->PatBlt(x, y, 1, 1, DSTINVERT); };
    // A pixel is inverted when its distances from left and top add up to an even number, so the
    // pattern moves with the rectangle. For 0,0,4,3 that is x 0 and 2 in the top and bottom rows,
    // and 3,1 on the right side.
    for (int x = r.left; x < r.right; ++x) {
        if (((x - r.left) & 1) == 0) invert(x, r.top);
        // With a height of one, top and bottom are the same row, and inverting a pixel twice would
        // restore it; the test on the right column below does the same for a width of one.
        if (r.bottom - 1 > r.top && ((x - r.left + r.bottom - 1 - r.top) & 1) == 0) invert(x, r.bottom - 1);
    }
    // The corner rows are left out because the loop above has done them.
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        if (((y - r.top) & 1) == 0) invert(r.left, y);
        if (r.right - 1 > r.left && ((r.right - 1 - r.left + y - r.top) & 1) == 0) invert(r.right - 1, y);
    }
    return TRUE;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    // Held over both steps, so that the position handed back is the very one being replaced.
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    if (previous) *previous = dc->position;
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    auto dc = DC(hdc);
    if (!dc) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(RasterLock());
    // The start is saved before the new position overwrites it. As the end point is not drawn, a
    // line from 0,0 to 5,0 covers x 0 to 4, and the next LineTo begins with the pixel at 5,0.
    POINT from = dc->position;
    dc->position = POINT{x, y};
    return dc->Line(from, POINT{x, y}) ? TRUE : FALSE;
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = DC(hdc);
    return dc && dc->Rectangle(RECT{left, top, right, bottom}) ? TRUE : FALSE;
}
