// The list a combo box drops: a pop-up window of the ComboLBox class over the combo box's own
// items, highlighting the item under the pointer; a click chooses it and closes the list.
#include "win_list_items.h"

namespace w32::win {

namespace {

std::shared_ptr<ListState> ListOfCombo(HWND combo) {
    auto w = Local(combo);
    if (!w || !w->control) return nullptr;
    return std::shared_ptr<ListState>(w, dynamic_cast<ListState*>(w->control.get()));
}

HWND ComboOfDropList(HWND list) { return reinterpret_cast<HWND>(GetWindowLongPtrW(list, GWLP_USERDATA)); }

int DropItemAt(HWND list, HWND combo, const ListState& s, POINT p) {
    RECT client{};
    GetClientRect(list, &client);
    if (p.x < 0 || p.x >= client.right) return -1;
    const DWORD style = Style(combo);
    for (int i = s.top; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(list, s, style, true, i);
        if (r.top >= client.bottom) break;
        if (p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

}  // namespace

LRESULT CALLBACK ComboListProc(HWND l, UINT msg, WPARAM wp, LPARAM lp) {
    HWND combo = ComboOfDropList(l);
    auto s = combo ? ListOfCombo(combo) : nullptr;
    if (!s) return DefWindowProcW(l, msg, wp, lp);
    switch (msg) {
        case WM_MOUSEMOVE: {
            const int i = DropItemAt(l, combo, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            if (i >= 0 && i != s->hot) {
                s->hot = i;
                InvalidateRect(l, nullptr, FALSE);
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
            return 0;
        case WM_LBUTTONUP: {
            // A click on an item chooses it; anywhere else the list closes with no choice.
            const int i = DropItemAt(l, combo, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            if (i >= 0) SelectAndNotify(combo, *s, true, i);
            Notify(combo, i >= 0 ? CBN_SELENDOK : CBN_SELENDCANCEL);
            SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
            return 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;  // the focus stays in the combo box
        case WM_PAINT:
            return PaintControl(l, [&](HDC dc) {
                PaintItems(combo, l, dc, *s, true, [&](int i, const ListItem&) {
                    return i == s->hot ? static_cast<UINT>(ODS_SELECTED | ODS_FOCUS) : 0u;
                });
            });
        default:
            return DefWindowProcW(l, msg, wp, lp);
    }
}

}  // namespace w32::win
