// Showing, hiding, enabling and disabling windows: the flags in the shared table, the
// messages that tell the window, and the repainting they cause.
#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

// Reads and flips the visible and disabled bits of a window's style. ShowWindow and EnableWindow
// work from a snapshot, pass a change to another process's window on to its owner, and for a local
// window edit the slot under TableLock but send messages outside it. IsWindowVisible climbs the
// parents under one lock, so a hidden or vanished ancestor gives FALSE.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    while (s) {
        if (!(s->style & WS_VISIBLE)) return FALSE;
        if (s->parent == 0) return TRUE;
        s = FindSlot(t.operator->(), s->parent);
    }
    return FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) return FALSE;
    // Only the window's own bit counts; a disabled parent is not looked at.
    return (s.style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return FALSE;
    const BOOL was = (s.style & WS_VISIBLE) ? TRUE : FALSE;
    const bool show = nCmdShow != SW_HIDE;
    const UINT showFlags =
        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    // This precedes the no-change test, so the request is posted even when the table already shows
    // the wanted state.
    if (!IsLocal(s)) return SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, showFlags) && was;
    if (show == (was != FALSE)) return was;
    auto w = Local(hWnd);
    if (w && w->tid != CallerTid()) {
        // The table is left as it is here; the change waits for the owning thread.
        PostLocal(w->tid, PositionChange(hWnd, nullptr, 0, 0, 0, 0, showFlags));
        return was;
    }
    // Sent before the bit changes, so the handler still sees the old visibility. It runs without
    // the lock and may destroy the window, hence the fresh slot lookup below.
    CallProc(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    {
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (show) {
                ws->style |= WS_VISIBLE;
                ws->flags |= kVisible;
            } else {
                ws->style &= ~static_cast<uint32_t>(WS_VISIBLE);
                ws->flags &= ~kVisible;
            }
        }
    }
    if (show) {
        InvalidateRect(hWnd, nullptr, TRUE);
        if (nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && !(s.style & WS_CHILD)) SetActiveWindow(hWnd);
    } else if (s.parent) {
        // A child's x and y are already relative to its parent's client area, as InvalidateRect
        // expects.
        RECT r{s.x, s.y, s.x + s.cx, s.y + s.cy};
        InvalidateRect(ToHwnd(s.parent), &r, TRUE);
    }
    return was;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return FALSE;
    const BOOL wasDisabled = (s.style & WS_DISABLED) ? TRUE : FALSE;
    // Both sides mean "enabled": enabling a window that is not disabled compares true with true
    // and returns FALSE without any message.
    if ((bEnable != FALSE) == (wasDisabled == FALSE)) return wasDisabled;
    if (!IsLocal(s)) {
        const uint32_t style = bEnable ? (s.style & ~static_cast<uint32_t>(WS_DISABLED)) : (s.style | WS_DISABLED);
        PostRemote(s, StyleChange(hWnd, GWL_STYLE, static_cast<LPARAM>(style)));
        return wasDisabled;
    }
    {
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (bEnable) ws->style &= ~static_cast<uint32_t>(WS_DISABLED);
            else ws->style |= WS_DISABLED;
        }
    }
    auto w = Local(hWnd);
    if (w && w->tid == CallerTid()) {
        if (!bEnable) {
            auto q = CurrentQueue();
            // The disabled bit is already set, so handlers run by the focus change see it.
            if (q->focus == hWnd) SetFocus(nullptr);
        }
        CallProc(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    } else if (w) {
        PostMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    InvalidateRect(hWnd, nullptr, TRUE);
    return wasDisabled;
}

}  // extern "C"
