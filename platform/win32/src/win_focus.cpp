// A thread's keyboard focus, active window and mouse capture, with the messages that tell the
// windows that gain and lose them. No keyboard is attached: every key reads as up.
#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

// The new focus is stored before any message goes out, so handlers that call GetFocus already see
// it. Null is returned on refusal, but also when no window had the focus before.
HWND WINAPI SetFocus(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->focus;
    if (hWnd) {
        auto w = Local(hWnd);
        // The window must belong to the calling thread, not just to this process.
        if (!w || w->tid != q->tid) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (!IsWindowEnabled(hWnd)) return nullptr;
    }
    if (old == hWnd) return old;
    q->focus = hWnd;
    if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // The WM_KILLFOCUS handler may itself have moved the focus; the check then drops this outdated
    // WM_SETFOCUS.
    if (hWnd && q->focus == hWnd) CallProc(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus(void) { return CurrentQueue()->focus; }

HWND WINAPI SetActiveWindow(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->active;
    if (old == hWnd) return old;
    q->active = hWnd;
    if (old && IsWindow(old)) CallProc(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hWnd));
    if (hWnd) CallProc(hWnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

HWND WINAPI GetActiveWindow(void) { return CurrentQueue()->active; }

// For an existing window that Local doesn't find, this reports success and changes nothing.
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) return FALSE;
    if (Local(hWnd)) SetActiveWindow(hWnd);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void) { return CurrentQueue()->active; }

HWND WINAPI SetCapture(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->capture;
    // A refused window leaves the capture as it was and returns its current holder.
    if (hWnd && !Local(hWnd)) return old;
    q->capture = hWnd;
    if (old && old != hWnd && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

HWND WINAPI GetCapture(void) { return CurrentQueue()->capture; }

BOOL WINAPI ReleaseCapture(void) {
    auto q = CurrentQueue();
    HWND old = q->capture;
    // Cleared before the message, so a handler that calls ReleaseCapture again finds no holder and
    // the calls don't recurse.
    q->capture = nullptr;
    if (old && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

SHORT WINAPI GetKeyState(int) { return 0; }
SHORT WINAPI GetAsyncKeyState(int) { return 0; }

}  // extern "C"
