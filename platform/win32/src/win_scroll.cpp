// Scroll bars of a window: the range, page and position of each bar, kept in the local record,
// and showing or hiding a bar, which changes the window's frame.
#include <algorithm>

#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

// Keeps scroll values per window for bar index 0 or 1 and refuses other indexes. Changes of range,
// page or position go through SetScrollInfo, which clamps the position, and reads go through
// GetScrollInfo; the shorter setters and getter only fill a SCROLLINFO for them. The redraw
// argument is ignored, so nothing is painted from here. ShowScrollBar leaves these values alone
// and changes only the style and the frame.
int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL) {
    auto w = Local(hwnd);
    if (!w || !lpsi || nBar < 0 || nBar > 1) return 0;
    SCROLLINFO& s = w->scroll[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        s.nMin = lpsi->nMin;
        s.nMax = lpsi->nMax;
    }
    if (lpsi->fMask & SIF_PAGE) s.nPage = lpsi->nPage;
    if (lpsi->fMask & SIF_POS) s.nPos = lpsi->nPos;
    // The highest position keeps the last page in view: range 0 to 99 with page 10 gives 99 - 9 =
    // 90, while page 0 or 1 gives nMax. This runs whatever the mask, so a larger page alone can
    // pull the position back.
    const int top = std::max(s.nMin, s.nMax - std::max(0, static_cast<int>(s.nPage) - 1));
    s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, top));
    return s.nPos;
}

BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
    auto w = Local(hwnd);
    if (!w || !lpsi || nBar < 0 || nBar > 1) return FALSE;
    const SCROLLINFO& s = w->scroll[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        lpsi->nMin = s.nMin;
        lpsi->nMax = s.nMax;
    }
    if (lpsi->fMask & SIF_PAGE) lpsi->nPage = s.nPage;
    if (lpsi->fMask & SIF_POS) lpsi->nPos = s.nPos;
    // No separate drag position is kept, so the stored one is reported.
    if (lpsi->fMask & SIF_TRACKPOS) lpsi->nTrackPos = s.nPos;
    return TRUE;
}

int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
    const int old = GetScrollPos(hWnd, nBar);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, nPos, 0};
    SetScrollInfo(hWnd, nBar, &si, bRedraw);
    return old;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hWnd, nBar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, nMinPos, nMaxPos, 0, 0, 0};
    return SetScrollInfo(hWnd, nBar, &si, bRedraw) >= 0;
}

BOOL WINAPI ShowScrollBar(HWND hWnd, int wBar, BOOL bShow) {
    if (!Local(hWnd)) {
        ::SetLastError(IsWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD bars = wBar == SB_VERT ? WS_VSCROLL : wBar == SB_HORZ ? WS_HSCROLL : wBar == SB_BOTH ? (WS_VSCROLL | WS_HSCROLL) : 0;
    if (!bars) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hWnd, GWL_STYLE));
    const DWORD wanted = bShow ? (style | bars) : (style & ~bars);
    if (wanted == style) return TRUE;
    SetWindowLongPtrW(hWnd, GWL_STYLE, static_cast<LONG_PTR>(wanted));
    // The style must be written first, because SWP_FRAMECHANGED makes SetWindowPos work out the
    // insets from it.
    return SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // extern "C"
