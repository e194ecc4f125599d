// The button control: push buttons, check boxes, three-state boxes, radio buttons (automatic
// ones clear the others of their group), group boxes and owner-drawn buttons.
#include "win_control.h"
#include "win_draw.h"

namespace w32::win {

namespace {

struct ButtonState : ControlState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focus = false;
    HANDLE image = nullptr;
};

DWORD ButtonType(HWND h) { return Style(h) & BS_TYPEMASK; }

void Click(HWND h) {
    if (!IsWindowEnabled(h)) return;
    auto* s = StateOf<ButtonState>(h);
    if (!s) return;
    switch (ButtonType(h)) {
        case BS_AUTOCHECKBOX:
            SendMessageW(h, BM_SETCHECK, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            break;
        case BS_AUTO3STATE:
            SendMessageW(h, BM_SETCHECK, (s->check + 1) % 3, 0);
            break;
        case BS_AUTORADIOBUTTON: {
            // Checks this one and clears the other automatic radio buttons of its group.
            HWND parent = GetParent(h);
            HWND first = h;
            while (!(Style(first) & WS_GROUP)) {
                HWND prev = GetWindow(first, GW_HWNDPREV);
                if (!prev) break;
                first = prev;
            }
            for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
                if (c != first && (Style(c) & WS_GROUP)) break;
                if (c != h && (Style(c) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
            }
            (void)parent;
            SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
            break;
        }
        default:
            break;
    }
    Notify(h, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ButtonState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    const DWORD type = ButtonType(h);
    switch (msg) {
        case BM_GETCHECK:
            return s->check;
        case BM_SETCHECK:
            if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX) return 0;
            s->check = static_cast<UINT>(wp) > BST_INDETERMINATE ? BST_CHECKED : static_cast<UINT>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_GETSTATE:
            return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focus ? BST_FOCUS : 0);
        case BM_SETSTATE:
            s->pushed = wp != 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE:
            SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>((Style(h) & ~0xFFFFul) | (wp & 0xFFFF)));
            if (lp) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_CLICK:
            Click(h);
            return 0;
        case BM_SETIMAGE: {
            HANDLE old = s->image;
            s->image = reinterpret_cast<HANDLE>(lp);
            return reinterpret_cast<LRESULT>(old);
        }
        case BM_GETIMAGE:
            return reinterpret_cast<LRESULT>(s->image);
        case WM_LBUTTONDOWN:
            s->pushed = true;
            SetCapture(h);
            if (type != BS_GROUPBOX) SetFocus(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_LBUTTONUP: {
            const bool was = s->pushed;
            s->pushed = false;
            if (GetCapture() == h) ReleaseCapture();
            RECT r{};
            GetClientRect(h, &r);
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            InvalidateRect(h, nullptr, TRUE);
            if (was && PtInRect(&r, p)) Click(h);
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_SPACE) s->pushed = true;
            return 0;
        case WM_KEYUP:
            if (wp == VK_SPACE && s->pushed) {
                s->pushed = false;
                Click(h);
            }
            return 0;
        case WM_SETFOCUS:
            s->focus = true;
            InvalidateRect(h, nullptr, TRUE);
            if (Style(h) & BS_NOTIFY) Notify(h, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focus = false;
            s->pushed = false;
            InvalidateRect(h, nullptr, TRUE);
            if (Style(h) & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
            return 0;
        case WM_GETDLGCODE:
            switch (type) {
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        case WM_ENABLE:
            return NotifyAndRepaint(h, 0);
        case WM_PAINT:
            return PaintControl(h, [&](HDC dc) {
                if (type != BS_OWNERDRAW) {
                    PaintButton(h, dc, s->check, s->pushed, s->focus);
                    return;
                }
                // The parent draws it, told whether it is pressed, focused or disabled.
                RECT client{};
                GetClientRect(h, &client);
                UINT state = (s->pushed ? ODS_SELECTED : 0) | (s->focus ? ODS_FOCUS : 0) |
                             (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
                DrawItem(h, dc, ODT_BUTTON, 0, state, client, 0);
            });
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace w32::win
