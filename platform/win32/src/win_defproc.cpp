// The default window procedure: text, font and icons kept in the local record, closing,
// painting and erasing with the class's brush, hit testing and the cursor.
#include <algorithm>

#include "win_window_internal.h"
#include "wingdi.h"

using namespace w32::win;

extern "C" {

// Calls the given procedure directly on the calling thread, which is how a subclass passes a
// message on to the procedure it replaced. A null procedure answers 0.
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto w = Local(hWnd);
    switch (Msg) {
        case WM_NCCREATE:
            // CreateWindowExW destroys the new window and fails when this message is answered with
            // 0.
            return TRUE;
        case WM_SETTEXT:
            if (!w) return FALSE;
            try {
                // A null lParam sets an empty text.
                StoreText(*w, lParam ? std::u16string_view(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string_view());
            } catch (...) {
                return FALSE;
            }
            InvalidateRect(hWnd, nullptr, TRUE);
            return TRUE;
        case WM_GETTEXT: {
            if (!w || !lParam || wParam == 0) return 0;
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            // wParam counts the terminator too: with room for 5 and a text of 8, 4 characters are
            // copied and out[4] is the NUL. A wParam of 0 has to be turned away above, because 0 -
            // 1 would wrap to a huge count.
            const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::copy(w->text.begin(), w->text.begin() + static_cast<std::ptrdiff_t>(n), out);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        case WM_SETFONT:
            if (w) w->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_GETFONT:
            return w ? reinterpret_cast<LRESULT>(w->font) : 0;
        case WM_SETICON: {
            // wParam is used as an index into the icons below, so other values must stop here.
            if (!w || (wParam != ICON_SMALL && wParam != ICON_BIG)) return 0;
            HICON old = w->icons[wParam];
            w->icons[wParam] = reinterpret_cast<HICON>(lParam);
            if (wParam == ICON_SMALL) RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_GETICON:
            if (!w) return 0;
            // ICON_SMALL2 is no slot of its own: it gives the small icon, or the big one when no
            // small one is set.
            if (wParam == ICON_SMALL2) return reinterpret_cast<LRESULT>(w->icons[ICON_SMALL] ? w->icons[ICON_SMALL] : w->icons[ICON_BIG]);
            return wParam <= ICON_BIG ? reinterpret_cast<LRESULT>(w->icons[wParam]) : 0;
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_PAINT: {
            // Even with nothing to draw, the pair has to run: BeginPaint validates the update
            // region, and without it WM_PAINT would come again and again.
            PAINTSTRUCT ps;
            BeginPaint(hWnd, &ps);
            EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            // The class's brush, or a system colour given as its index plus one.
            HBRUSH brush = w && w->cls ? w->cls->background : nullptr;
            // Answering 0 tells the sender that the background has not been erased.
            if (!brush || !wParam) return 0;
            const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
            // COLOR_WINDOW is 5, so a class that gives COLOR_WINDOW + 1 has the value 6 here and
            // gets the brush of colour 5.
            if (value <= 31) brush = GetSysColorBrush(static_cast<int>(value) - 1);
            RECT client{};
            GetClientRect(hWnd, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            return 1;
        }
        case WM_NCHITTEST: {
            // These macros keep the sign, which LOWORD and HIWORD would lose for points left of or
            // above the origin.
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT r{};
            GetWindowRect(hWnd, &r);
            if (!PtInRect(&r, p)) return HTNOWHERE;
            ScreenToClient(hWnd, &p);
            GetClientRect(hWnd, &r);
            // r now holds the client area and p is in client coordinates. What lies in the window
            // but outside the client area counts as caption, borders included.
            return PtInRect(&r, p) ? HTCLIENT : HTCAPTION;
        }
        case WM_SETCURSOR: {
            // The parent (of this process: a foreign one is not waited for) may choose first;
            // otherwise the client area of the window under the pointer shows its class's cursor.
            HWND parent = (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr;
            if (parent && Local(parent) && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
            auto w = Local(hWnd);
            // When a child asks its parent first, wParam still names the child. The parent
            // therefore fails this test and answers FALSE, unless its own procedure chose a
            // cursor, and the child goes on to show its own.
            if (reinterpret_cast<HWND>(wParam) == hWnd && LOWORD(lParam) == HTCLIENT && w && w->cls && w->cls->cursor) {
                SetCursor(w->cls->cursor);
                return TRUE;
            }
            return FALSE;
        }
        case WM_MOUSEACTIVATE:
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
            return 0;
        default:
            return 0;
    }
}

}  // extern "C"
