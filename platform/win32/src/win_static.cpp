// The static control: a text, an icon or an image the parent gives it; it takes no input, and
// with SS_NOTIFY tells its parent of clicks.
#include "win_control.h"
#include "win_draw.h"

namespace w32::win {

namespace {

struct StaticState : ControlState {
    HANDLE image = nullptr;
    HICON icon = nullptr;
};

}  // namespace

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<StaticState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case STM_SETIMAGE: {
            HANDLE old = s->image;
            s->image = reinterpret_cast<HANDLE>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE:
            return reinterpret_cast<LRESULT>(s->image);
        case STM_SETICON: {
            HICON old = s->icon;
            s->icon = reinterpret_cast<HICON>(wp);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETICON:
            return reinterpret_cast<LRESULT>(s->icon);
        case WM_NCHITTEST:
            return (Style(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONUP:
            if (Style(h) & SS_NOTIFY) Notify(h, STN_CLICKED);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_PAINT:
            return PaintControl(h, [&](HDC dc) { PaintStatic(h, dc, s->image); });
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace w32::win
