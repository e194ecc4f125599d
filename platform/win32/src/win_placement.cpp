// Where windows are: moving and sizing them (SetWindowPos and the messages it sends), their
// window and client rectangles, mapping points between them and finding the window at a point.
#include <algorithm>

#include "win_window_internal.h"

namespace w32::win {

// Calls a window's WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE after a change of its rectangle.
void NotifyMoved(HWND hwnd, const SharedWindow& before, const SharedWindow& after) {
    WINDOWPOS wp{hwnd, nullptr, after.x, after.y, after.cx, after.cy, 0};
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    if (before.x != after.x || before.y != after.y)
        CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(after.x + after.insetLeft, after.y + after.insetTop));
    const int cw = std::max(0, after.cx - after.insetLeft - after.insetRight);
    const int ch = std::max(0, after.cy - after.insetTop - after.insetBottom);
    if (before.cx != after.cx || before.cy != after.cy) CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
}

namespace {

// The window's rectangle, or with `client` its client area's, in screen coordinates; false when
// the handle names no window.
bool ScreenRect(HWND h, bool client, RECT* out) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(h));
    if (!s) return false;
    *out = client ? ScreenClientRect(t.operator->(), *s) : ScreenWindowRect(t.operator->(), *s);
    return true;
}

// Moves a point by where the window's client area is on the screen: `sign` 1 from client to
// screen coordinates, -1 back.
BOOL ShiftByClient(HWND h, LPPOINT p, int sign) {
    RECT r{};
    if (!ScreenRect(h, true, &r) || !p) return FALSE;
    p->x += sign * r.left;
    p->y += sign * r.top;
    return TRUE;
}

}  // namespace

}  // namespace w32::win

using namespace w32::win;

extern "C" {

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return FALSE;
    if (s.handle == kDesktopHandle) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto w = Local(hWnd);
    const bool ownThread = w && w->tid == CallerTid();
    SharedWindow before = s, after{};
    {
        TableLock t;
        SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd));
        if (!ws) return FALSE;
        if (!(uFlags & SWP_NOMOVE)) {
            ws->x = X;
            ws->y = Y;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            ws->cx = std::max(0, cx);
            ws->cy = std::max(0, cy);
        }
        if (uFlags & SWP_FRAMECHANGED) {
            const RECT in = FrameInsetsOf(ws->className, ws->style, ws->exStyle);
            ws->insetLeft = in.left;
            ws->insetTop = in.top;
            ws->insetRight = in.right;
            ws->insetBottom = in.bottom;
        }
        if (!(uFlags & SWP_NOZORDER)) {
            if (hWndInsertAfter == HWND_TOPMOST) ws->exStyle |= WS_EX_TOPMOST;
            else if (hWndInsertAfter == HWND_NOTOPMOST) ws->exStyle &= ~static_cast<uint32_t>(WS_EX_TOPMOST);
            if (hWndInsertAfter == HWND_BOTTOM) ws->order = ++t->nextOrder;
            else if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST) ws->order = --t->topOrder;
            else if (SharedWindow* after2 = FindSlot(t.operator->(), HandleValue(hWndInsertAfter)))
                ws->order = after2->order + 1;  // just below; ties keep creation order
        }
        after = *ws;
    }
    if (!ownThread) {
        // Another thread's or process's window: the table holds the new place at once, so that
        // the caller reads back what it set; the owner is told by a posted change and sends the
        // window its own messages then.
        return PostChange(s, PositionChange(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags));
    }
    // The owner compares with what the window was last told, which a change made elsewhere may
    // have overtaken in the table.
    before.x = w->placed[0];
    before.y = w->placed[1];
    before.cx = w->placed[2];
    before.cy = w->placed[3];
    RememberPlace(*w, after);
    if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOWNA);
    if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
    if (before.x != after.x || before.y != after.y || before.cx != after.cx || before.cy != after.cy ||
        (uFlags & SWP_FRAMECHANGED)) {
        NotifyMoved(hWnd, before, after);
        if (!(uFlags & SWP_NOREDRAW)) {
            InvalidateRect(hWnd, nullptr, TRUE);
            if (before.parent) {
                RECT r{before.x, before.y, before.x + before.cx, before.y + before.cy};
                InvalidateRect(ToHwnd(before.parent), &r, TRUE);
            }
        }
    }
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    RECT r{};
    if (!ScreenRect(hWnd, false, &r) || !lpRect) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = r;
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    RECT r{};
    if (!ScreenRect(hWnd, true, &r) || !lpRect) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) { return ShiftByClient(hWnd, lpPoint, 1); }

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) { return ShiftByClient(hWnd, lpPoint, -1); }

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom && !ClientToScreen(hWndFrom, &from)) return 0;
    if (hWndTo && !ClientToScreen(hWndTo, &to)) return 0;
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    return MAKELONG(dx, dy);
}

BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
    if (!lpRect) return FALSE;
    const RECT in = FrameInsets(dwStyle, dwExStyle);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    TableLock t;
    SharedWindow* p = FindSlot(t.operator->(), HandleValue(hWndParent));
    if (!p) return nullptr;
    for (uint32_t c : ChildrenOf(t.operator->(), p->handle)) {
        SharedWindow* s = FindSlot(t.operator->(), c);
        if (s && (s->style & WS_VISIBLE) && Point.x >= s->x && Point.x < s->x + s->cx && Point.y >= s->y &&
            Point.y < s->y + s->cy)
            return ToHwnd(c);
    }
    RECT r = ScreenClientRect(t.operator->(), *p);
    return Point.x >= 0 && Point.y >= 0 && Point.x < r.right - r.left && Point.y < r.bottom - r.top ? hWndParent
                                                                                                      : nullptr;
}

HWND WINAPI WindowFromPoint(POINT Point) {
    TableLock t;
    if (!t) return nullptr;
    uint32_t found = 0;
    std::vector<uint32_t> level = ChildrenOf(t.operator->(), 0);
    for (;;) {
        uint32_t hit = 0;
        for (uint32_t c : level) {
            SharedWindow* s = FindSlot(t.operator->(), c);
            if (!s || !(s->style & WS_VISIBLE)) continue;
            const RECT r = ScreenWindowRect(t.operator->(), *s);
            if (Point.x >= r.left && Point.x < r.right && Point.y >= r.top && Point.y < r.bottom) {
                hit = c;
                break;
            }
        }
        if (!hit) break;
        found = hit;
        level = ChildrenOf(t.operator->(), hit);
    }
    return found ? ToHwnd(found) : nullptr;
}

}  // extern "C"
