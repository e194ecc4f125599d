// The combo box control: a selection field and a list that drops below it (win_combo_list.cpp)
// while the user chooses; its CB_* messages are those of a list box under other numbers.
#include <algorithm>

#include "win_draw.h"
#include "win_list_items.h"

namespace w32::win {

namespace {

// Runs a combo box over a ListState, turning its list messages into list box ones and handling the
// rest itself. ComboBoxProc tries this translation first; 0 means the message has no list box form
// and goes on to its own switch. Opening and closing go through CB_SHOWDROPDOWN, which flips the
// dropped flag, notifies the parent and creates or destroys the pop-up. The pop-up finds its way
// back to the combo box through its GWLP_USERDATA. The window text is kept equal to the selected
// item's text when the items have strings.
UINT ToListMessage(UINT cb) {
    switch (cb) {
        case CB_ADDSTRING: return LB_ADDSTRING;
        case CB_INSERTSTRING: return LB_INSERTSTRING;
        case CB_DELETESTRING: return LB_DELETESTRING;
        case CB_RESETCONTENT: return LB_RESETCONTENT;
        case CB_GETCOUNT: return LB_GETCOUNT;
        case CB_GETCURSEL: return LB_GETCURSEL;
        case CB_SETCURSEL: return LB_SETCURSEL;
        case CB_GETLBTEXT: return LB_GETTEXT;
        case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
        case CB_FINDSTRING: return LB_FINDSTRING;
        case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
        case CB_SELECTSTRING: return LB_SELECTSTRING;
        case CB_GETITEMDATA: return LB_GETITEMDATA;
        case CB_SETITEMDATA: return LB_SETITEMDATA;
        default: return 0;
    }
}

const char16_t kDropListClass[] = u"ComboLBox";

// Makes the window as tall as the selection field and its border.
void FitField(HWND h, const ListState& s) {
    RECT r{};
    GetWindowRect(h, &r);
    // A fieldHeight of 18 gives a window 24 tall. The zero position is ignored because of
    // SWP_NOMOVE.
    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, s.fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the list below the selection field, as tall as its items up to the height the combo
// box was created with, scrolled so that the selection is in view.
void OpenDropList(HWND h, ListState& s) {
    RECT field{};
    GetWindowRect(h, &field);
    const DWORD style = Style(h);
    const int n = static_cast<int>(s.items.size());
    int itemsHeight = 0;
    for (int i = 0; i < n; ++i) itemsHeight += HeightOf(s, style, true, i);
    // The created height includes the field: 120 less a field of 24 leaves 96 for items, and never
    // less than one row.
    const int room = std::max(s.droppedHeight - static_cast<int>(field.bottom - field.top), HeightOf(s, style, true, 0));
    // Ten rows of 16 need 160 and get 96; an empty list still shows one row's height.
    const int inside = std::max(std::min(itemsHeight, room), HeightOf(s, style, true, 0));
    s.top = 0;
    if (s.current >= 0) {
        // Adds the heights down to the selection, then drops rows from the top until it fits. With
        // rows of 16, inside 96 and current 7, 128 shrinks to 96 and top becomes 2.
        int below = 0;
        for (int i = 0; i <= s.current; ++i) below += HeightOf(s, style, true, i);
        while (s.top < s.current && below > inside) below -= HeightOf(s, style, true, s.top++);
    }
    s.hot = s.current;
    const bool scrolls = itemsHeight > inside && (style & WS_VSCROLL);
    const DWORD listStyle = WS_POPUP | WS_BORDER | (scrolls ? WS_VSCROLL : 0);
    // The frame is added to the window height so that the client area comes out `inside` tall.
    const RECT in = FrameInsets(listStyle, 0);
    s.dropList = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kDropListClass, u"", listStyle, field.left, field.bottom,
                                 field.right - field.left, inside + in.top + in.bottom, h, nullptr, nullptr, nullptr);
    if (!s.dropList) return;
    // Links the list to its combo box before it is shown; until then ComboListProc leaves messages
    // to the default handling.
    SetWindowLongPtrW(s.dropList, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(h));
    // Shown without activation, so the focus stays in the combo box.
    ShowWindow(s.dropList, SW_SHOWNA);
}

void CloseDropList(ListState& s) {
    HWND list = s.dropList;
    // Forgets the handle before destroying the window, so messages sent meanwhile find no list.
    // Without a list this does nothing more.
    s.dropList = nullptr;
    s.hot = -1;
    if (list) DestroyWindow(list);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ListState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    const DWORD style = Style(h);
    if (UINT lb = ToListMessage(msg)) {
        bool handled = false;
        const LRESULT r = ListMessage(h, *s, true, lb, wp, lp, &handled);
        // The window text follows the selection, and becomes empty when the selection was cleared.
        if ((msg == CB_SETCURSEL || msg == CB_SELECTSTRING) && HasStrings(style, true))
            if (auto w = Local(h)) StoreText(*w, s->current >= 0 ? s->items[static_cast<size_t>(s->current)].text : u"");
        if (msg == CB_RESETCONTENT)
            if (auto w = Local(h)) StoreText(*w, u"");
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            // The window is the selection field; the list drops below it to the height created.
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
            // Must be read before FitField shrinks the window, as this is the full height with the
            // list.
            s->droppedHeight = cs ? cs->cy : 0;
            EnsureMeasured(h, *s, true);
            if ((style & 3) != CBS_SIMPLE) FitField(h, *s);
            return 0;
        }
        case CB_GETITEMHEIGHT:
            EnsureMeasured(h, *s, true);
            if (static_cast<int>(wp) == -1) return s->fieldHeight;
            return HeightOf(*s, style, true, static_cast<int>(wp));
        case CB_SETITEMHEIGHT:
            if (lp <= 0 || lp > 255) return CB_ERR;
            // Measuring has to come first, or a later first measurement would overwrite the height
            // set here.
            EnsureMeasured(h, *s, true);
            if (static_cast<int>(wp) == -1) {
                s->fieldHeight = static_cast<int>(lp);
                FitField(h, *s);
            } else if (VariableHeight(style, true)) {
                if (wp >= s->items.size()) return CB_ERR;
                s->items[wp].height = static_cast<int>(lp);
            } else {
                s->itemHeight = static_cast<int>(lp);
            }
            return CB_OKAY;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lp) return CB_ERR;
            RECT r{};
            GetWindowRect(h, &r);
            r.bottom = r.top + std::max<LONG>(s->droppedHeight, r.bottom - r.top);
            *reinterpret_cast<RECT*>(lp) = r;
            return CB_OKAY;
        }
        case CB_SHOWDROPDOWN:
            // A request for the state already in force does nothing and sends no notification.
            if ((wp != 0) != s->dropped) {
                s->dropped = wp != 0;
                if (s->dropped) {
                    Notify(h, CBN_DROPDOWN);
                    // The parent may have closed the list while handling CBN_DROPDOWN, so the flag
                    // is tested again.
                    if (s->dropped) OpenDropList(h, *s);
                } else {
                    CloseDropList(*s);
                    Notify(h, CBN_CLOSEUP);
                }
                InvalidateRect(h, nullptr, TRUE);
            }
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return s->dropped ? TRUE : FALSE;
        case CB_LIMITTEXT:
        case CB_SETEDITSEL:
            return TRUE;
        case CB_GETEDITSEL:
            return 0;
        case WM_KEYDOWN: {
            // F4 opens or closes the list; Enter and Escape count here only while it is dropped.
            if (wp == VK_F4 || (s->dropped && (wp == VK_RETURN || wp == VK_ESCAPE))) {
                if (s->dropped) Notify(h, wp == VK_ESCAPE ? CBN_SELENDCANCEL : CBN_SELENDOK);
                SendMessageW(h, CB_SHOWDROPDOWN, s->dropped ? FALSE : TRUE, 0);
                return 0;
            }
            SelectAndNotify(h, *s, true, ItemForKey(*s, wp));
            // Keeps the highlight of an open list on the item the keys have selected.
            if (s->dropList && s->hot != s->current) {
                s->hot = s->current;
                InvalidateRect(s->dropList, nullptr, FALSE);
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetFocus(h);
            SendMessageW(h, CB_SHOWDROPDOWN, s->dropped ? FALSE : TRUE, 0);
            return 0;
        case WM_GETDLGCODE:
            // While dropped, Enter and Escape close the list rather than the dialog.
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
        case WM_DESTROY:
            CloseDropList(*s);
            s->dropped = false;
            return 0;
        case WM_SETFOCUS:
            return NotifyAndRepaint(h, CBN_SETFOCUS);
        case WM_KILLFOCUS:
            // Closes the list first, so CBN_CLOSEUP reaches the parent before CBN_KILLFOCUS.
            if (s->dropped) SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
            return NotifyAndRepaint(h, CBN_KILLFOCUS);
        case WM_ENABLE:
            return NotifyAndRepaint(h, 0);
        case WM_PAINT:
            return PaintControl(h, [&](HDC dc) {
                RECT client{};
                GetClientRect(h, &client);
                UINT state = ODS_COMBOBOXEDIT;
                if (GetFocus() == h) state |= ODS_FOCUS | ODS_SELECTED;
                if (!IsWindowEnabled(h)) state |= ODS_DISABLED;
                // The owner draws in the field without its right 17 pixels; PaintComboArrow is
                // called afterwards.
                const RECT field{client.left, client.top, client.right - 17, client.bottom};
                if (OwnerDrawn(style, true)) {
                    PaintBackground(h, dc, client, WM_CTLCOLOREDIT);
                    // With nothing selected the owner gets index -1 and data -1.
                    const ULONG_PTR data = s->current >= 0 ? s->items[static_cast<size_t>(s->current)].data
                                                          : static_cast<ULONG_PTR>(-1);
                    DrawItem(h, dc, ODT_COMBOBOX, s->current, state, field, data);
                    PaintComboArrow(h, dc, client);
                } else {
                    PaintCombo(h, dc, s->current >= 0 ? s->items[static_cast<size_t>(s->current)].text : u"", state);
                }
            });
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace w32::win
