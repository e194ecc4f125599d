// Painting: update regions of the windows of this process, and the device contexts that paint
// into each window's surface.
#include <algorithm>

#include "shm.h"
#include "win_local.h"

namespace w32::win {

bool FindPaintable(DWORD tid, HWND* out) {
    for (HWND h : LocalWindowsOfThread(tid)) {
        auto w = Local(h);
        if (w && w->invalid && !w->destroyed && IsWindowVisible(h)) {
            *out = h;
            return true;
        }
    }
    return false;
}

void ForgetSurface(HWND) {}

}  // namespace w32::win

using namespace w32::win;

extern "C" {

HDC WINAPI GetDC(HWND) { return nullptr; }
HDC WINAPI GetWindowDC(HWND) { return nullptr; }
int WINAPI ReleaseDC(HWND, HDC) { return 1; }

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    auto w = Local(hWnd);
    if (!w || !lpPaint) return nullptr;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->rcPaint = w->update;
    lpPaint->fErase = w->erase;
    w->invalid = false;
    w->erase = false;
    w->update = RECT{};
    return nullptr;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    auto w = Local(hWnd);
    if (!w) return IsWindow(hWnd);
    RECT client{};
    GetClientRect(hWnd, &client);
    RECT r = lpRect ? *lpRect : client;
    IntersectRect(&r, &r, &client);
    if (w->invalid) UnionRect(&w->update, &w->update, &r);
    else w->update = r;
    w->invalid = true;
    w->erase = w->erase || bErase;
    if (auto q = QueueOf(w->tid)) q->Wake();
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    w->invalid = false;
    w->update = RECT{};
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    if (w->invalid && IsWindowVisible(hWnd)) CallProc(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN, UINT flags) {
    if (flags & RDW_INVALIDATE) InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(hWnd, lprcUpdate);
    if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    auto w = Local(hWnd);
    if (!w) return FALSE;
    if (lpRect) *lpRect = w->invalid ? w->update : RECT{};
    return w->invalid ? TRUE : FALSE;
}

BOOL W32SaveWindowPNG(HWND, LPCWSTR) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // extern "C"
