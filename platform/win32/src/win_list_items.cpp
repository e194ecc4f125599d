// The items of a list box and of a combo box: adding them (sorted by text, by the owner, or
// where asked), finding them by text or data, their heights and rectangles, selecting them,
// the messages both controls share, and painting them.
#include <algorithm>
#include <cwctype>

#include "win_draw.h"
#include "win_list_items.h"

namespace w32::win {

namespace {

// Applies list messages to a ListState, whose items vector holds the items in display order and
// whose current index has to follow each insertion and removal. ListMessage is the entry point and
// hands the longer work to Insert, Find and CopyItemText; SelectAndNotify builds on it for choices
// made by the user. Heights flow from EnsureMeasured and Insert through HeightOf to ItemRect,
// which places the items for PaintItems. Lists whose items have no texts keep only a data value
// per item, so the parent orders them, and it is asked only when it is a window of this process.
char16_t Fold(char16_t c) { return c < 0x80 ? static_cast<char16_t>(std::towlower(c)) : c; }

// Compares code unit by code unit, and when one text begins the other the shorter comes first:
// "ab" sorts before "ABC". Only ASCII letters lose their case, so "É" and "é" count as different.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

int DefaultItemHeight() {
    int x = 0, y = 0;
    DefaultFontUnits(&x, &y);
    return y;
}

// Asks the parent for an item's height (owner-drawn lists); 0 when it does not answer.
int Measure(HWND h, bool combo, int index, ULONG_PTR data) {
    HWND parent = GetParent(h);
    if (!parent || !Local(parent)) return 0;  // the structure cannot reach another process
    // The height goes in as the default item height, so a parent that leaves the field alone gives
    // that default back.
    MEASUREITEMSTRUCT mis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX), static_cast<UINT>(GetDlgCtrlID(h)),
                          static_cast<UINT>(index), 0, static_cast<UINT>(DefaultItemHeight()), data};
    SendMessageW(parent, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
    return static_cast<int>(mis.itemHeight);
}

// Asks the parent where an item without a text goes in a sorted list: its WM_COMPAREITEM answer
// for the new item (index -1) against item `index`: below 0 when the new one comes first. A parent
// of another process cannot take the structure: the items then keep their order of arrival.
int CompareWithItem(HWND h, bool combo, ULONG_PTR data, int index, ULONG_PTR other) {
    HWND parent = GetParent(h);
    if (!parent || !Local(parent)) return 1;
    COMPAREITEMSTRUCT cis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX), static_cast<UINT>(GetDlgCtrlID(h)), h,
                          static_cast<UINT>(-1), data, static_cast<UINT>(index), other, 0};
    return static_cast<int>(SendMessageW(parent, WM_COMPAREITEM, cis.CtlID, reinterpret_cast<LPARAM>(&cis)));
}

// Sorted lists without texts: the owner orders their items.
bool OwnerSorted(DWORD style, bool combo) {
    return (style & (combo ? CBS_SORT : LBS_SORT)) && !HasStrings(style, combo);
}

// Returns the index where the item landed, or the control's error value. `sortable` is true for
// LB_ADDSTRING only; LB_INSERTSTRING keeps the asked place even in a sorted list.
int Insert(HWND h, ListState& s, bool combo, int index, LPARAM lp, bool sortable) {
    const DWORD style = Style(h);
    EnsureMeasured(h, s, combo);
    ListItem item;
    // With texts, `lp` points to the string and the item's data stays 0 until LB_SETITEMDATA;
    // without texts, `lp` itself is the data.
    if (HasStrings(style, combo)) {
        if (!lp) return combo ? CB_ERR : LB_ERR;
        item.text = reinterpret_cast<LPCWSTR>(lp);
    } else {
        item.data = static_cast<ULONG_PTR>(lp);
    }
    const bool sorted = sortable && (style & (combo ? CBS_SORT : LBS_SORT)) && HasStrings(style, combo);
    size_t at = s.items.size();
    // Walks past equal texts too, so duplicates keep their order of arrival: adding "b" to "a",
    // "B", "c" gives index 2.
    if (sorted) {
        at = 0;
        while (at < s.items.size() && CompareNoCase(s.items[at].text, item.text) <= 0) ++at;
    } else if (sortable && OwnerSorted(style, combo)) {
        at = 0;
        while (at < s.items.size() && CompareWithItem(h, combo, item.data, static_cast<int>(at), s.items[at].data) >= 0)
            ++at;
    } else if (index >= 0) {
        // An index equal to the count is allowed and appends; a negative one skips this branch and
        // appends as well.
        if (static_cast<size_t>(index) > s.items.size()) return combo ? CB_ERR : LB_ERR;
        at = static_cast<size_t>(index);
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    // Keeps the same item current: with current 3, inserting at 1 makes it 4. With no selection,
    // -1 is below every index and stays.
    if (s.current >= static_cast<int>(at)) ++s.current;
    // Measured after the insertion, under the item's final index. A height of 0 makes HeightOf
    // fall back to the common height.
    if (VariableHeight(style, combo)) s.items[at].height = Measure(h, combo, static_cast<int>(at), s.items[at].data);
    InvalidateRect(h, nullptr, TRUE);
    return static_cast<int>(at);
}

// Searches circularly from the item after `start` and tries `start` itself last: with 5 items and
// start 3 the order is 4, 0, 1, 2, 3. Returns -1 when nothing matches, which is also the value of
// LB_ERR and CB_ERR.
int Find(HWND h, const ListState& s, DWORD style, bool combo, int start, LPARAM lp, bool exact) {
    const int n = static_cast<int>(s.items.size());
    if (n == 0) return -1;
    const bool strings = HasStrings(style, combo);
    HWND parent = GetParent(h);
    // Without a parent in this process CompareWithItem gives 1 for every item and nothing would
    // match, so the search then compares the data values instead.
    const bool owner = OwnerSorted(style, combo) && parent && Local(parent);
    const std::u16string_view wanted = strings && lp ? std::u16string_view(reinterpret_cast<LPCWSTR>(lp)) : u"";
    // A start of -1 or one out of range begins at item 0; the last index gives n here, which the
    // modulo below wraps to 0.
    const int first = start < -1 || start >= n ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        const ListItem& it = s.items[static_cast<size_t>(i)];
        const bool hit = owner      ? CompareWithItem(h, combo, static_cast<ULONG_PTR>(lp), i, it.data) == 0
                         : !strings ? it.data == static_cast<ULONG_PTR>(lp)
                         : exact  ? CompareNoCase(it.text, wanted) == 0
                                  : StartsNoCase(it.text, wanted);
        if (hit) return (first + k) % n;
    }
    return -1;
}

// Returns the length without the terminator, or -1 for a bad index. No buffer size is passed, so
// the caller must provide room for the length plus one; a null buffer only asks for the length.
int CopyItemText(const ListState& s, DWORD style, bool combo, WPARAM index, LPARAM buffer) {
    if (index >= s.items.size()) return -1;
    const ListItem& it = s.items[index];
    if (!HasStrings(style, combo)) {
        // An item without a text yields its data value, so the buffer must hold a ULONG_PTR, and
        // its size is the length reported.
        if (buffer) *reinterpret_cast<ULONG_PTR*>(buffer) = it.data;
        return static_cast<int>(sizeof(ULONG_PTR));
    }
    if (buffer) {
        auto* out = reinterpret_cast<LPWSTR>(buffer);
        std::copy(it.text.begin(), it.text.end(), out);
        out[it.text.size()] = 0;
    }
    return static_cast<int>(it.text.size());
}

}  // namespace

// Lists that are not owner-drawn have texts whatever the flag says; owner-drawn ones only with the
// HASSTRINGS style.
bool HasStrings(DWORD style, bool combo) {
    const DWORD ownerDraw = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
    const DWORD hasStrings = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
    return !(style & ownerDraw) || (style & hasStrings);
}

bool VariableHeight(DWORD style, bool combo) { return (style & (combo ? CBS_OWNERDRAWVARIABLE : LBS_OWNERDRAWVARIABLE)) != 0; }
bool OwnerDrawn(DWORD style, bool combo) {
    return (style & (combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) != 0;
}

// An item's own height counts only in a variable-height list and when above 0. Any other index,
// even one out of range, gets the common height, or the font's before measuring.
int HeightOf(const ListState& s, DWORD style, bool combo, int index) {
    if (VariableHeight(style, combo) && index >= 0 && index < static_cast<int>(s.items.size()) && s.items[index].height > 0)
        return s.items[static_cast<size_t>(index)].height;
    return s.itemHeight > 0 ? s.itemHeight : DefaultItemHeight();
}

void EnsureMeasured(HWND h, ListState& s, bool combo) {
    if (s.measured) return;
    // Set before the parent is asked, so that a message it sends back while answering
    // WM_MEASUREITEM does not start the measuring again.
    s.measured = true;
    const DWORD style = Style(h);
    s.itemHeight = DefaultItemHeight();
    s.fieldHeight = DefaultItemHeight() + 2;
    if (OwnerDrawn(style, combo)) {
        if (combo) {
            // Index -1 asks for the selection field rather than an item; an answer of 0 keeps the
            // default set above.
            if (int fh = Measure(h, true, -1, 0)) s.fieldHeight = fh;
        }
        if (!VariableHeight(style, combo))
            if (int ih = Measure(h, combo, 0, 0)) s.itemHeight = ih;
    }
}

// Adds up heights from the top item, so items scrolled out above get negative coordinates. With
// top 2 and heights of 16, item 4 spans 32 to 48 and item 0 spans -32 to -16.
RECT ItemRect(HWND area, const ListState& s, DWORD style, bool combo, int index) {
    RECT client{};
    GetClientRect(area, &client);
    int y = 0;
    if (index >= s.top)
        for (int i = s.top; i < index; ++i) y += HeightOf(s, style, combo, i);
    else
        for (int i = index; i < s.top; ++i) y -= HeightOf(s, style, combo, i);
    return RECT{0, y, client.right, y + HeightOf(s, style, combo, index)};
}

LRESULT ListMessage(HWND h, ListState& s, bool combo, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
    *handled = true;
    const DWORD style = Style(h);
    const LRESULT err = combo ? CB_ERR : LB_ERR;
    const int n = static_cast<int>(s.items.size());
    switch (msg) {
        case LB_ADDSTRING:
            return Insert(h, s, combo, -1, lp, true);
        case LB_INSERTSTRING:
            return Insert(h, s, combo, static_cast<int>(wp), lp, false);
        case LB_DELETESTRING: {
            if (wp >= static_cast<WPARAM>(n)) return err;
            // Copied before the erase because WM_DELETEITEM, sent once the item is gone, still
            // carries its data.
            const ListItem gone = s.items[wp];
            s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(wp));
            // The current item's removal clears the selection; removing one before it shifts the
            // index down. `top` is not adjusted here: ListBoxProc calls ScrollTo afterwards to
            // bring it back in range.
            if (s.current == static_cast<int>(wp)) s.current = -1;
            else if (s.current > static_cast<int>(wp)) --s.current;
            HWND parent = GetParent(h);
            if (OwnerDrawn(style, combo) && parent && Local(parent)) {
                DELETEITEMSTRUCT dis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX),
                                     static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(wp), h, gone.data};
                SendMessageW(parent, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            }
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(s.items.size());
        }
        // Deletes one by one through LB_DELETESTRING so that an owner-drawn list's parent hears of
        // each item; going from the last, no remaining item has to move.
        case LB_RESETCONTENT:
            while (!s.items.empty()) ListMessage(h, s, combo, LB_DELETESTRING, s.items.size() - 1, 0, handled);
            s.current = -1;
            s.top = 0;
            return combo ? CB_OKAY : LB_OKAY;
        case LB_GETCOUNT:
            return n;
        case LB_GETCURSEL:
            return s.current;
        case LB_SETCURSEL:
            // The cast to int lets a -1 count whether it comes sign-extended or as 0xFFFFFFFF. An
            // index out of range clears the selection too.
            if (static_cast<int>(wp) == -1 || wp >= static_cast<WPARAM>(n)) {
                s.current = -1;
                for (ListItem& it : s.items) it.selected = false;
                InvalidateRect(h, nullptr, TRUE);
                return static_cast<int>(wp) == -1 && !combo ? 0 : err;
            }
            s.current = static_cast<int>(wp);
            // Leaves exactly one item flagged, in step with `current`, whatever was selected
            // before.
            for (size_t i = 0; i < s.items.size(); ++i) s.items[i].selected = i == wp;
            InvalidateRect(h, nullptr, TRUE);
            return s.current;
        case LB_GETTEXT:
            return CopyItemText(s, style, combo, wp, lp) < 0 ? err : CopyItemText(s, style, combo, wp, lp);
        case LB_GETTEXTLEN:
            if (wp >= static_cast<WPARAM>(n)) return err;
            return HasStrings(style, combo) ? static_cast<LRESULT>(s.items[wp].text.size()) : static_cast<LRESULT>(sizeof(ULONG_PTR));
        case LB_FINDSTRING:
            return Find(h, s, style, combo, static_cast<int>(wp), lp, false);
        case LB_FINDSTRINGEXACT:
            return Find(h, s, style, combo, static_cast<int>(wp), lp, true);
        case LB_SELECTSTRING: {
            // Matches the start of the text, then selects through LB_SETCURSEL, so the parent gets
            // no selection notification.
            const int found = Find(h, s, style, combo, static_cast<int>(wp), lp, false);
            if (found < 0) return err;
            return ListMessage(h, s, combo, LB_SETCURSEL, static_cast<WPARAM>(found), 0, handled);
        }
        case LB_GETITEMDATA:
            // Data equal to -1 cannot be told from the error value.
            return wp < static_cast<WPARAM>(n) ? static_cast<LRESULT>(s.items[wp].data) : err;
        case LB_SETITEMDATA:
            if (wp >= static_cast<WPARAM>(n)) return err;
            s.items[wp].data = static_cast<ULONG_PTR>(lp);
            return combo ? CB_OKAY : LB_OKAY;
        default:
            *handled = false;
            return 0;
    }
}

void SelectAndNotify(HWND h, ListState& s, bool combo, int index) {
    // Callers may pass -1 for a click outside the items or an unchecked index from ItemForKey;
    // choosing the current item again sends nothing.
    if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.current) return;
    bool handled = false;
    ListMessage(h, s, combo, LB_SETCURSEL, static_cast<WPARAM>(index), 0, &handled);
    // The combo box's text is stored before CBN_SELCHANGE goes out, so a handler that reads it
    // finds the new choice.
    if (combo) {
        if (HasStrings(Style(h), true))
            if (auto w = Local(h)) StoreText(*w, s.items[static_cast<size_t>(index)].text);
        Notify(h, CBN_SELCHANGE);
    } else if (Style(h) & LBS_NOTIFY) {
        Notify(h, LBN_SELCHANGE);
    }
}

// From no selection (-1), Down and Up both give 0. Other keys return the current index, which
// SelectAndNotify ignores. In an empty list Home gives 0, so the result needs a range check before
// use.
int ItemForKey(const ListState& s, WPARAM key) {
    const int n = static_cast<int>(s.items.size());
    int to = s.current;
    if (key == VK_DOWN) to = std::min(n - 1, s.current + 1);
    else if (key == VK_UP) to = std::max(0, s.current - 1);
    else if (key == VK_HOME) to = 0;
    else if (key == VK_END) to = n - 1;
    return to;
}

// `control` supplies the style, colours and enabled state, while `area` supplies the client
// rectangle; they differ when a combo box's dropped list is painted.
void PaintItems(HWND control, HWND area, HDC dc, const ListState& s, bool combo,
                const std::function<UINT(int index, const ListItem& item)>& stateOf) {
    RECT client{};
    GetClientRect(area, &client);
    PaintBackground(control, dc, client, WM_CTLCOLORLISTBOX);
    const DWORD style = Style(control);
    for (int i = s.top; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(area, s, style, combo, i);
        // Stops at the first item that starts below the client area; one that is only partly
        // visible is still painted.
        if (r.top >= client.bottom) break;
        const ListItem& it = s.items[static_cast<size_t>(i)];
        UINT state = stateOf(i, it);
        if (!IsWindowEnabled(control)) state |= ODS_DISABLED;
        if (OwnerDrawn(style, combo)) DrawItem(control, dc, combo ? ODT_COMBOBOX : ODT_LISTBOX, i, state, r, it.data);
        else PaintListItem(control, dc, r, it.text, state);
    }
}

}  // namespace w32::win
