// The list box control: a column of items that scrolls (with a vertical scroll bar that shows
// when the items do not fit), selected by click or arrow keys, owner-drawn or painted with
// their texts.
#include <algorithm>

#include "win_list_items.h"

namespace w32::win {

namespace {

// The first item that can be the top one with the last item still showing whole.
int LastTop(HWND h, const ListState& s) {
    RECT client{};
    GetClientRect(h, &client);
    const DWORD style = Style(h);
    int top = static_cast<int>(s.items.size());
    for (int room = client.bottom; top > 0;) {
        room -= HeightOf(s, style, false, top - 1);
        if (room < 0) break;
        --top;
    }
    return std::min(top, std::max(0, static_cast<int>(s.items.size()) - 1));
}

// Shows a list box's vertical scroll bar only while its items do not fit (always with
// LBS_DISABLENOSCROLL). The bar takes width only, so showing it changes nothing of the fit.
void UpdateScrollBar(HWND h, const ListState& s) {
    const DWORD style = Style(h);
    if (!s.scrollable || (style & LBS_DISABLENOSCROLL)) return;
    RECT client{};
    GetClientRect(h, &client);
    int total = 0;
    for (int i = 0; i < static_cast<int>(s.items.size()) && total <= client.bottom; ++i) total += HeightOf(s, style, false, i);
    const bool needed = total > client.bottom;
    if (needed != ((style & WS_VSCROLL) != 0)) ShowScrollBar(h, SB_VERT, needed ? TRUE : FALSE);
}

// Scrolls a list box so that its top item is `top` (kept in range).
void ScrollTo(HWND h, ListState& s, int top) {
    top = std::max(0, std::min(top, LastTop(h, s)));
    if (top == s.top) return;
    s.top = top;
    InvalidateRect(h, nullptr, TRUE);
}

// Scrolls a list box the least that shows item `index` whole (or at the top when it is taller
// than the list).
void ScrollIntoView(HWND h, ListState& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.items.size())) return;
    if (index < s.top) {
        ScrollTo(h, s, index);
        return;
    }
    RECT client{};
    GetClientRect(h, &client);
    const DWORD style = Style(h);
    int top = s.top, bottom = 0;
    for (int i = top; i <= index; ++i) bottom += HeightOf(s, style, false, i);
    while (top < index && bottom > client.bottom) bottom -= HeightOf(s, style, false, top++);
    ScrollTo(h, s, top);
}

int ItemAt(HWND h, const ListState& s, POINT p) {
    const DWORD style = Style(h);
    for (int i = s.top; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(h, s, style, false, i);
        if (r.top > p.y) break;
        if (p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ListState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    bool handled = false;
    const LRESULT r = ListMessage(h, *s, false, msg, wp, lp, &handled);
    // A selection set is brought into view; so is a string selected by its start.
    if (handled && (msg == LB_SETCURSEL || msg == LB_SELECTSTRING) && r >= 0) ScrollIntoView(h, *s, s->current);
    if (handled && (msg == LB_DELETESTRING || msg == LB_RESETCONTENT)) ScrollTo(h, *s, s->top);
    if (handled && (msg == LB_ADDSTRING || msg == LB_INSERTSTRING || msg == LB_DELETESTRING || msg == LB_RESETCONTENT))
        UpdateScrollBar(h, *s);
    if (handled) return r;
    const DWORD style = Style(h);
    switch (msg) {
        case WM_CREATE:
            EnsureMeasured(h, *s, false);
            s->scrollable = (style & WS_VSCROLL) != 0;
            UpdateScrollBar(h, *s);
            return 0;
        case WM_SIZE:
            UpdateScrollBar(h, *s);
            ScrollTo(h, *s, s->top);
            return 0;
        case LB_GETITEMHEIGHT:
            EnsureMeasured(h, *s, false);
            return HeightOf(*s, style, false, static_cast<int>(wp));
        case LB_SETITEMHEIGHT:
            if (lp <= 0 || lp > 255) return LB_ERR;
            if (VariableHeight(style, false)) {
                if (wp >= s->items.size()) return LB_ERR;
                s->items[wp].height = static_cast<int>(lp);
            } else {
                s->itemHeight = static_cast<int>(lp);
            }
            InvalidateRect(h, nullptr, TRUE);
            UpdateScrollBar(h, *s);
            return LB_OKAY;
        case LB_GETITEMRECT:
            if (wp >= s->items.size() || !lp) return LB_ERR;
            *reinterpret_cast<RECT*>(lp) = ItemRect(h, *s, style, false, static_cast<int>(wp));
            return LB_OKAY;
        case LB_GETTOPINDEX:
            return s->top;
        case LB_SETTOPINDEX:
            if (wp >= s->items.size() && !s->items.empty()) return LB_ERR;
            ScrollTo(h, *s, static_cast<int>(wp));
            return LB_OKAY;
        case WM_VSCROLL: {
            RECT client{};
            GetClientRect(h, &client);
            const int page = std::max(1, client.bottom / std::max(1, HeightOf(*s, style, false, s->top)));
            switch (LOWORD(wp)) {
                case SB_LINEUP: ScrollTo(h, *s, s->top - 1); break;
                case SB_LINEDOWN: ScrollTo(h, *s, s->top + 1); break;
                case SB_PAGEUP: ScrollTo(h, *s, s->top - page); break;
                case SB_PAGEDOWN: ScrollTo(h, *s, s->top + page); break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: ScrollTo(h, *s, static_cast<short>(HIWORD(wp))); break;
                case SB_TOP: ScrollTo(h, *s, 0); break;
                case SB_BOTTOM: ScrollTo(h, *s, static_cast<int>(s->items.size())); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Three lines a notch, as the system's default.
            ScrollTo(h, *s, s->top - GET_WHEEL_DELTA_WPARAM(wp) * 3 / WHEEL_DELTA);
            return 0;
        case LB_GETSEL:
            return wp < s->items.size() ? (s->items[wp].selected ? 1 : 0) : LB_ERR;
        case LB_SETSEL:
            if (static_cast<int>(lp) == -1) {
                for (ListItem& it : s->items) it.selected = wp != 0;
            } else {
                if (static_cast<size_t>(lp) >= s->items.size()) return LB_ERR;
                s->items[static_cast<size_t>(lp)].selected = wp != 0;
            }
            InvalidateRect(h, nullptr, TRUE);
            return LB_OKAY;
        case LB_GETSELCOUNT:
            if (!(style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return LB_ERR;
            return std::count_if(s->items.begin(), s->items.end(), [](const ListItem& it) { return it.selected; });
        case LB_GETCARETINDEX:
            return s->current < 0 ? 0 : s->current;
        case LB_SETCARETINDEX:
            return LB_OKAY;
        case LB_ITEMFROMPOINT: {
            const int i = ItemAt(h, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            return i < 0 ? MAKELONG(s->items.size(), 1) : i;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            const int i = ItemAt(h, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            SelectAndNotify(h, *s, false, i);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            if (style & LBS_NOTIFY) Notify(h, LBN_DBLCLK);
            return 0;
        case WM_KEYDOWN:
            SelectAndNotify(h, *s, false, ItemForKey(*s, wp));
            ScrollIntoView(h, *s, s->current);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            return NotifyAndRepaint(h, (style & LBS_NOTIFY) ? LBN_SETFOCUS : 0);
        case WM_KILLFOCUS:
            return NotifyAndRepaint(h, (style & LBS_NOTIFY) ? LBN_KILLFOCUS : 0);
        case WM_PAINT: {
            // The scroll bar, painted with the frame, shows the items in view among all.
            RECT view{};
            GetClientRect(h, &view);
            int page = 0;
            for (int i = s->top, y = 0; i < static_cast<int>(s->items.size()); ++i) {
                y += HeightOf(*s, style, false, i);
                if (y > view.bottom) break;
                ++page;
            }
            SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(s->items.size()) - 1,
                          static_cast<UINT>(page), s->top, 0};
            SetScrollInfo(h, SB_VERT, &si, FALSE);
            return PaintControl(h, [&](HDC dc) {
                const bool focused = GetFocus() == h;
                PaintItems(h, h, dc, *s, false, [&](int i, const ListItem& it) {
                    return (it.selected ? ODS_SELECTED : 0u) | (focused && i == s->current ? ODS_FOCUS : 0u);
                });
            });
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace w32::win
