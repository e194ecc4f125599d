// The system controls: static, button, edit, list box and drop-down combo box. Each keeps its
// state in the window's local record; notifications go to the parent as WM_COMMAND.
#include <algorithm>
#include <climits>
#include <cwctype>

#include "win_draw.h"
#include "wingdi.h"
#include "win_local.h"

namespace w32::win {

namespace {

// Implements the window procedures of the system controls over state objects kept in each window's
// local record. A procedure fetches its state with StateOf and falls back to the default handling
// when there is none. List boxes and combo boxes share ListState and ListMessage; a combo box
// first translates its message numbers, and its drop-down window works on the combo box's own
// state. Edits change their text through EditReplace, which stores it, then rescrolls and
// notifies. Notifications are sent synchronously, so a parent can call back into a control before
// the sending code goes on; the order of state changes and notifications therefore matters.
DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// Packs the control's id into the low word and the code into the high word, with the control's
// handle as LPARAM. A control without a parent notifies nobody.
void Notify(HWND h, UINT code) {
    HWND parent = GetParent(h);
    if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// Creates the state on the first call for a window. The result is null when there is no local
// record or when the record holds a state of another type. The record keeps ownership, so the
// pointer must not outlive it.
template <class T>
T* StateOf(HWND h) {
    auto w = Local(h);
    if (!w) return nullptr;
    if (!w->control) w->control = std::make_unique<T>();
    return dynamic_cast<T*>(w->control.get());
}

// Folds ASCII letters only; other characters pass unchanged, so accented letters that differ in
// case stay different.
char16_t Fold(char16_t c) { return c < 0x80 ? static_cast<char16_t>(std::towlower(c)) : c; }

// Orders by folded code units and returns -1, 0 or 1. "Abc" equals "aBC".
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text begins with the other, the shorter comes first: "ab" sorts before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The length test keeps substr within the text and rejects a text shorter than the prefix. An
// empty prefix matches any text.
bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// --- static --------------------------------------------------------------------------------

struct StaticState : ControlState {
    // Belongs to the program: the control hands back the old handle when a new one is set and
    // frees neither.
    HANDLE image = nullptr;
    HICON icon = nullptr;
};

// --- button --------------------------------------------------------------------------------

struct ButtonState : ControlState {
    // One of BST_UNCHECKED (0), BST_CHECKED (1) and BST_INDETERMINATE (2); the three-state cycle
    // in Click counts on these values.
    UINT check = BST_UNCHECKED;
    // Set while the mouse button or the space key is held down, and cleared on release or when the
    // focus goes.
    bool pushed = false;
    bool focus = false;
    HANDLE image = nullptr;
};

DWORD ButtonType(HWND h) { return Style(h) & BS_TYPEMASK; }

// The common end of a mouse click, the space key and BM_CLICK. The check state changes before
// BN_CLICKED is sent, so a parent that asks for it in its handler gets the new value. A disabled
// button ignores the click.
void Click(HWND h) {
    if (!IsWindowEnabled(h)) return;
    auto* s = StateOf<ButtonState>(h);
    if (!s) return;
    switch (ButtonType(h)) {
        case BS_AUTOCHECKBOX:
            // An indeterminate box becomes checked, since only the checked state leads to
            // unchecked.
            SendMessageW(h, BM_SETCHECK, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            break;
        case BS_AUTO3STATE:
            // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
            SendMessageW(h, BM_SETCHECK, (s->check + 1) % 3, 0);
            break;
        case BS_AUTORADIOBUTTON: {
            // Checks this one and clears the other automatic radio buttons of its group.
            HWND parent = GetParent(h);
            HWND first = h;
            // Walks back to the control that starts the group, or to the first sibling when none
            // has WS_GROUP. For siblings A (WS_GROUP), B, C and D (WS_GROUP), a click on C finds
            // A.
            while (!(Style(first) & WS_GROUP)) {
                HWND prev = GetWindow(first, GW_HWNDPREV);
                if (!prev) break;
                first = prev;
            }
            for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
                // The next WS_GROUP control begins another group. The first one is exempt because
                // it normally carries that style itself; in the example the loop clears A and B
                // and stops at D.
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
    // Sent for the types without automatic checking too; their parent decides what the click
    // changes.
    Notify(h, BN_CLICKED);
}

// --- edit ----------------------------------------------------------------------------------

struct EditState : ControlState {
    // The most characters EditReplace lets the text reach; EM_LIMITTEXT changes it. Text set by
    // WM_SETTEXT is not cut to it.
    size_t limit = 30000;
    // Selection ends as character indexes into the text. Equal values are a caret with nothing
    // selected. EM_SETSEL can leave the start after the end, so code that edits must order them.
    size_t selStart = 0;
    size_t selEnd = 0;
    char16_t passwordChar = 0;
    bool modified = false;
    int firstLine = 0;  // multi-line edits: the top line shown
};

// Returns a copy, so changes to it reach the window only through StoreText. A window without a
// local record gives an empty text.
std::u16string TextOfWindow(HWND h) {
    auto w = Local(h);
    return w ? w->text : std::u16string();
}

// A multi-line edit's lines as its text wraps in the control's width, how many of them show and
// how tall one is; the painting wraps the same way (PaintEdit).
struct EditLines {
    // The fields start at 1 because height is a divisor and visible a page size; they hold usable
    // values even when no device context can be had.
    int count = 1;
    int visible = 1;
    int height = 1;
};

// Lets DrawTextW lay the text out without drawing it and derives the line count from the height it
// reports. The flags include word wrapping, so the count is of lines as shown and not of line
// breaks.
EditLines MeasureEditLines(HWND h, const std::u16string& text) {
    EditLines m;
    RECT client{};
    GetClientRect(h, &client);
    HDC dc = GetDC(h);
    if (!dc) return m;
    TEXTMETRICW tm{};
    // A height of zero is not accepted, as the divisions below would fail on it.
    if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) m.height = tm.tmHeight;
    if (!text.empty()) {
        const RECT inside = EditTextRect(client);
        // The wrapping width is kept at 1 or more, even when the control is narrower than its
        // margins.
        RECT calc{0, 0, std::max(1, static_cast<int>(inside.right - inside.left)), 0};
        const int height = DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc,
                                     DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
        // Rounds up, so a part of a line counts as a line: height 50 with lines of 16 gives 65 /
        // 16 = 4.
        m.count = std::max(1, (height + m.height - 1) / m.height);
    }
    ReleaseDC(h, dc);
    // Counts whole lines only: a client height of 100 with lines of 16 shows 6. A very low control
    // still counts one, so paging moves.
    m.visible = std::max(1, static_cast<int>(client.bottom - client.top) / m.height);
    return m;
}

// Scrolls a multi-line edit to show `line` at its top (kept within its text) and keeps its
// vertical scroll bar, when it has one, at the range, page and position of its lines.
// Returns the lines scrolled.
int ScrollEdit(HWND h, EditState& s, int line) {
    // Single-line edits do not scroll vertically; callers may call this without testing the style.
    if (!(Style(h) & ES_MULTILINE)) return 0;
    const EditLines m = MeasureEditLines(h, TextOfWindow(h));
    // With 20 lines and 6 visible the top ranges from 0 to 14, so a request for 18 gives 14. A
    // text that fits stays at 0.
    const int top = std::clamp(line, 0, std::max(0, m.count - m.visible));
    const int moved = top - s.firstLine;
    s.firstLine = top;
    if (Style(h) & WS_VSCROLL) {
        // The last line's index is the range's end. With a page of 6 and an end of 19, the highest
        // thumb position is 19 - 6 + 1 = 14, the same limit as the clamp above.
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m.count - 1, static_cast<UINT>(m.visible), top, 0};
        SetScrollInfo(h, SB_VERT, &si, TRUE);
    }
    if (moved) RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    return moved;
}

// Replaces the selection with `insert`; typing, deleting and EM_REPLACESEL all come through here.
// An empty `insert` deletes the selection. Text beyond the limit is cut off rather than refused as
// a whole.
void EditReplace(HWND h, EditState& s, std::u16string_view insert, bool notify) {
    std::u16string text = TextOfWindow(h);
    // Puts the two ends in order and keeps them within the stored text, so the replacement below
    // cannot run past its end.
    const size_t a = std::min({s.selStart, s.selEnd, text.size()});
    const size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    std::u16string_view add = insert;
    // The selected text is about to go, so it does not count against the limit. With limit 10, 9
    // characters and 2 selected, 7 remain and room is 3. The comparison avoids an unsigned
    // underflow when the text is already over the limit.
    const size_t room = s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0;
    if (add.size() > room) {
        // With room 3, inserting "abcde" keeps "abc" and reports EN_MAXTEXT.
        add = add.substr(0, room);
        if (notify) Notify(h, EN_MAXTEXT);
    }
    text.replace(a, b - a, add);
    // Leaves the caret just after the inserted text, with nothing selected.
    s.selStart = s.selEnd = a + add.size();
    // Must come before ScrollEdit, which measures the text stored in the window.
    if (auto w = Local(h)) StoreText(*w, text);
    s.modified = true;
    InvalidateRect(h, nullptr, TRUE);
    // Asks for the same top line again: a shorter text may no longer reach it, and the scroll bar
    // needs the new line count.
    ScrollEdit(h, s, s.firstLine);
    if (notify) {
        // The parent hears of the change after the text, caret and scroll position are all up to
        // date.
        Notify(h, EN_UPDATE);
        Notify(h, EN_CHANGE);
    }
}

// --- list box and the list of a combo box ---------------------------------------------------

struct Item {
    std::u16string text;
    // The program's value for the item; without strings it is the item itself, taken from the
    // LPARAM that added it.
    ULONG_PTR data = 0;
    // Used only by lists with variable heights; 0 means not known, and HeightOf then takes the
    // list's height.
    int height = 0;
    // The list box's selection mark. LB_SETCURSEL keeps it on one item, while LB_SETSEL sets it
    // per item.
    bool selected = false;
};

// The state behind both list boxes and combo boxes. `current` is -1 or a valid index into `items`,
// so code that adds or removes items has to shift or clear it; `top` is the first item drawn.
struct ListState : ControlState {
    std::vector<Item> items;
    int current = -1;
    int top = 0;
    int itemHeight = 0;   // of every item, unless owner-drawn with variable heights
    int fieldHeight = 0;  // combo boxes: the selection field
    bool dropped = false;
    // The window height the combo box was created with, field and list together.
    int droppedHeight = 0;
    // Set once the default heights have been worked out, so that heights set later by the program
    // are not overwritten.
    bool measured = false;
    HWND dropList = nullptr;  // combo boxes: the list shown while dropped
    int hot = -1;             // its highlighted item
    bool scrollable = false;  // list boxes made with WS_VSCROLL: the bar shows when needed
};

// Items carry text unless the list is owner-drawn without the has-strings style. The answer
// decides whether an added LPARAM is a string pointer or plain data.
bool HasStrings(DWORD style, bool combo) {
    const DWORD ownerDraw = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
    const DWORD hasStrings = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
    return !(style & ownerDraw) || (style & hasStrings);
}

bool Variable(DWORD style, bool combo) { return (style & (combo ? CBS_OWNERDRAWVARIABLE : LBS_OWNERDRAWVARIABLE)) != 0; }
bool OwnerDrawn(DWORD style, bool combo) {
    return (style & (combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) != 0;
}

// The vertical unit of the default font; the horizontal one is not needed.
int DefaultItemHeight() {
    int x = 0, y = 0;
    DefaultFontUnits(&x, &y);
    return y;
}

// Asks the parent for an item's height (owner-drawn lists); 0 when it does not answer.
int Measure(HWND h, bool combo, int index, ULONG_PTR data) {
    HWND parent = GetParent(h);
    if (!parent || !Local(parent)) return 0;  // the structure cannot reach another process
    // The height is filled in beforehand with the default, so a parent that leaves the structure
    // untouched gets rows of the default height.
    MEASUREITEMSTRUCT mis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX), static_cast<UINT>(GetDlgCtrlID(h)),
                          static_cast<UINT>(index), 0, static_cast<UINT>(DefaultItemHeight()), data};
    SendMessageW(parent, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
    return static_cast<int>(mis.itemHeight);
}

// Takes the item's own height in variable lists, then the list's height, then the font's default.
// An index outside the list skips the first step, so asking for item 0 of an empty list is
// allowed.
int HeightOf(const ListState& s, DWORD style, bool combo, int index) {
    if (Variable(style, combo) && index >= 0 && index < static_cast<int>(s.items.size()) && s.items[index].height > 0)
        return s.items[static_cast<size_t>(index)].height;
    return s.itemHeight > 0 ? s.itemHeight : DefaultItemHeight();
}

void EnsureMeasured(HWND h, ListState& s, bool combo) {
    if (s.measured) return;
    // Set before the parent is asked, so a message it sends back from its WM_MEASUREITEM handler
    // does not start measuring again.
    s.measured = true;
    const DWORD style = Style(h);
    s.itemHeight = DefaultItemHeight();
    s.fieldHeight = DefaultItemHeight() + 2;
    if (OwnerDrawn(style, combo)) {
        if (combo) {
            // Index -1 stands for the selection field. An answer of 0 keeps the default.
            if (int fh = Measure(h, true, -1, 0)) s.fieldHeight = fh;
        }
        // Fixed-height lists ask once for all rows; in variable ones Insert asks for each item as
        // it arrives.
        if (!Variable(style, combo))
            if (int ih = Measure(h, combo, 0, 0)) s.itemHeight = ih;
    }
}

// Asks the parent where an item without a text goes in a sorted list: its WM_COMPAREITEM answer
// for the new item (index -1) against item `index`: below 0 when the new one comes first. A parent
// of another process cannot take the structure: the items then keep their order of arrival.
int CompareWithItem(HWND h, bool combo, ULONG_PTR data, int index, ULONG_PTR other) {
    HWND parent = GetParent(h);
    // The answer 1 says that the new item comes later, so the search in Insert runs on to the end
    // of the list.
    if (!parent || !Local(parent)) return 1;
    // The new item has no place yet, hence its index of -1; its data and that of the item at
    // `index` go along for the owner to compare.
    COMPAREITEMSTRUCT cis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX), static_cast<UINT>(GetDlgCtrlID(h)), h,
                          static_cast<UINT>(-1), data, static_cast<UINT>(index), other, 0};
    return static_cast<int>(SendMessageW(parent, WM_COMPAREITEM, cis.CtlID, reinterpret_cast<LPARAM>(&cis)));
}

// Sorted lists without texts: the owner orders their items.
bool OwnerSorted(DWORD style, bool combo) {
    return (style & (combo ? CBS_SORT : LBS_SORT)) && !HasStrings(style, combo);
}

// Adds one item and returns its index or the control's error value. `sortable` is true for
// LB_ADDSTRING, where a sorting style picks the place, and false for LB_INSERTSTRING, where
// `index` rules even in a sorted list.
int Insert(HWND h, ListState& s, bool combo, int index, LPARAM lp, bool sortable) {
    const DWORD style = Style(h);
    EnsureMeasured(h, s, combo);
    Item item;
    if (HasStrings(style, combo)) {
        // Lists with strings read the LPARAM as a text, so null is refused before anything
        // changes.
        if (!lp) return combo ? CB_ERR : LB_ERR;
        item.text = reinterpret_cast<LPCWSTR>(lp);
    } else {
        item.data = static_cast<ULONG_PTR>(lp);
    }
    const bool sorted = sortable && (style & (combo ? CBS_SORT : LBS_SORT)) && HasStrings(style, combo);
    // The end of the list is the place unless a sort order or an index says otherwise; index -1
    // therefore appends.
    size_t at = s.items.size();
    if (sorted) {
        // Passes over smaller and equal texts, so equal ones keep their order of arrival: adding
        // "Pear" to "apple", "pear" gives index 2.
        at = 0;
        while (at < s.items.size() && CompareNoCase(s.items[at].text, item.text) <= 0) ++at;
    } else if (sortable && OwnerSorted(style, combo)) {
        at = 0;
        // Goes on while the owner puts the new item after or level with the existing one, and
        // stops at the first item it should precede.
        while (at < s.items.size() && CompareWithItem(h, combo, item.data, static_cast<int>(at), s.items[at].data) >= 0)
            ++at;
    } else if (index >= 0) {
        // An index equal to the count is valid and appends; a larger one is an error.
        if (static_cast<size_t>(index) > s.items.size()) return combo ? CB_ERR : LB_ERR;
        at = static_cast<size_t>(index);
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    // Keeps the same item current: with current 2, an insertion at 1 or 2 makes it 3. With no
    // current item, -1 is below every place and stays.
    if (s.current >= static_cast<int>(at)) ++s.current;
    // Asked after the insertion, so the index given to the parent is already the item's real one.
    if (Variable(style, combo)) s.items[at].height = Measure(h, combo, static_cast<int>(at), s.items[at].data);
    InvalidateRect(h, nullptr, TRUE);
    return static_cast<int>(at);
}

// Looks through the items once, beginning after `start` and wrapping round, and returns the index
// found or -1. With 5 items and start 3 the order is 4, 0, 1, 2, 3, so the starting item itself is
// tried last.
int Find(HWND h, const ListState& s, DWORD style, bool combo, int start, LPARAM lp, bool exact) {
    const int n = static_cast<int>(s.items.size());
    if (n == 0) return -1;
    const bool strings = HasStrings(style, combo);
    HWND parent = GetParent(h);
    // In an owner-sorted list the parent also decides equality, by answering 0 to WM_COMPAREITEM.
    // Other lists without strings compare the data values directly.
    const bool owner = OwnerSorted(style, combo) && parent && Local(parent);
    // A null text is searched for as an empty one, which in a search by prefix matches the first
    // item tried.
    const std::u16string_view wanted = strings && lp ? std::u16string_view(reinterpret_cast<LPCWSTR>(lp)) : u"";
    // A start of -1 or one outside the list begins at item 0. A start at the last item makes this
    // equal to n, which the remainder below turns into 0.
    const int first = start < -1 || start >= n ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        const Item& it = s.items[static_cast<size_t>(i)];
        const bool hit = owner      ? CompareWithItem(h, combo, static_cast<ULONG_PTR>(lp), i, it.data) == 0
                         : !strings ? it.data == static_cast<ULONG_PTR>(lp)
                         : exact  ? CompareNoCase(it.text, wanted) == 0
                                  : StartsNoCase(it.text, wanted);
        if (hit) return (first + k) % n;
    }
    return -1;
}

// Returns the length without the terminator, or -1 for a bad index. No buffer size is passed, so
// the caller must provide space for the text and its terminator; a null buffer just asks for the
// length.
int CopyItemText(const ListState& s, DWORD style, bool combo, WPARAM index, LPARAM buffer) {
    if (index >= s.items.size()) return -1;
    const Item& it = s.items[index];
    if (!HasStrings(style, combo)) {
        // Items without strings give their data value in place of a text, with its size in bytes
        // as the length.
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

// Places the item relative to `top`, so items scrolled off above get negative positions. With rows
// of 16 and top 2, item 4 spans 32 to 48 and item 1 spans -16 to 0.
RECT ItemRect(HWND h, const ListState& s, bool combo, int index) {
    const DWORD style = Style(h);
    RECT client{};
    GetClientRect(h, &client);
    int y = 0;
    if (index >= s.top)
        for (int i = s.top; i < index; ++i) y += HeightOf(s, style, combo, i);
    else
        for (int i = index; i < s.top; ++i) y -= HeightOf(s, style, combo, i);
    return RECT{0, y, client.right, y + HeightOf(s, style, combo, index)};
}

// The first item that can be the top one with the last item still showing whole.
int LastTop(HWND h, const ListState& s) {
    RECT client{};
    GetClientRect(h, &client);
    const DWORD style = Style(h);
    // Fills the client height from the last item upwards. Ten rows of 16 in a height of 100 leave
    // 4 after six rows, and a seventh does not fit, so the result is 4.
    int top = static_cast<int>(s.items.size());
    for (int room = client.bottom; top > 0;) {
        room -= HeightOf(s, style, false, top - 1);
        if (room < 0) break;
        --top;
    }
    // A last item taller than the list would leave top at the count, so it is held to the last
    // index; an empty list gives 0.
    return std::min(top, std::max(0, static_cast<int>(s.items.size()) - 1));
}

// Shows a list box's vertical scroll bar only while its items do not fit (always with
// LBS_DISABLENOSCROLL). The bar takes width only, so showing it changes nothing of the fit.
void UpdateScrollBar(HWND h, const ListState& s) {
    const DWORD style = Style(h);
    // Without WS_VSCROLL at creation there is no bar to manage, and LBS_DISABLENOSCROLL asks for
    // it to stay.
    if (!s.scrollable || (style & LBS_DISABLENOSCROLL)) return;
    RECT client{};
    GetClientRect(h, &client);
    int total = 0;
    // Stops adding as soon as the items are known not to fit, which spares long lists a full pass.
    for (int i = 0; i < static_cast<int>(s.items.size()) && total <= client.bottom; ++i) total += HeightOf(s, style, false, i);
    const bool needed = total > client.bottom;
    // Compares the need with the current style and leaves a bar that is already right alone.
    if (needed != ((style & WS_VSCROLL) != 0)) ShowScrollBar(h, SB_VERT, needed ? TRUE : FALSE);
}

// Scrolls a list box so that its top item is `top` (kept in range).
void ScrollTo(HWND h, ListState& s, int top) {
    // Callers may pass values out of range, such as top - 1 at the start or the item count for the
    // end; both are brought within 0 and LastTop.
    top = std::max(0, std::min(top, LastTop(h, s)));
    if (top == s.top) return;
    s.top = top;
    InvalidateRect(h, nullptr, TRUE);
}

// Scrolls a list box the least that shows item `index` whole (or at the top when it is taller
// than the list).
void ScrollIntoView(HWND h, ListState& s, int index) {
    // Covers a current item of -1, for which there is nothing to show.
    if (index < 0 || index >= static_cast<int>(s.items.size())) return;
    if (index < s.top) {
        ScrollTo(h, s, index);
        return;
    }
    RECT client{};
    GetClientRect(h, &client);
    const DWORD style = Style(h);
    // Sums the rows from the present top through the item, then drops rows from the top until the
    // sum fits. With rows of 16, a client height of 96, top 0 and index 7, 128 becomes 96 and the
    // new top is 2. An item already in view changes nothing.
    int top = s.top, bottom = 0;
    for (int i = top; i <= index; ++i) bottom += HeightOf(s, style, false, i);
    while (top < index && bottom > client.bottom) bottom -= HeightOf(s, style, false, top++);
    ScrollTo(h, s, top);
}

// Returns the item under the point, or -1 below the last item. The horizontal position is not
// tested.
int ItemAt(HWND h, const ListState& s, bool combo, POINT p) {
    for (int i = s.top; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(h, s, combo, i);
        // Rows run downwards, so once one starts below the point no later one can hold it.
        if (r.top > p.y) break;
        if (p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

// Messages that list boxes and combo boxes both understand, in their list box form.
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
            // Copied before the erase, because the owner is told its data after the item has left
            // the list.
            const Item gone = s.items[wp];
            s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(wp));
            // The current item is cleared when it is the one deleted, and moves down by one when
            // it stood after it.
            if (s.current == static_cast<int>(wp)) s.current = -1;
            else if (s.current > static_cast<int>(wp)) --s.current;
            HWND parent = GetParent(h);
            // Owner-drawn lists tell their parent, which may have something of its own behind the
            // data value. The item is already gone from the list when the message arrives.
            if (OwnerDrawn(style, combo) && parent && Local(parent)) {
                DELETEITEMSTRUCT dis{static_cast<UINT>(combo ? ODT_COMBOBOX : ODT_LISTBOX),
                                     static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(wp), h, gone.data};
                SendMessageW(parent, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            }
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(s.items.size());
        }
        // Deletes one by one through LB_DELETESTRING, so an owner gets WM_DELETEITEM for each
        // item. Going from the last to the first spares shifting the remaining items.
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
            // An index past the end clears the selection just as -1 does. The cast lets -1 be
            // recognised in the unsigned WPARAM.
            if (static_cast<int>(wp) == -1 || wp >= static_cast<WPARAM>(n)) {
                s.current = -1;
                for (Item& it : s.items) it.selected = false;
                InvalidateRect(h, nullptr, TRUE);
                return static_cast<int>(wp) == -1 && !combo ? 0 : err;
            }
            s.current = static_cast<int>(wp);
            // Marks the chosen item and unmarks the others, so the marks and `current` agree.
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
            // Searches by prefix, then selects through LB_SETCURSEL, so both ways of selecting
            // leave the same state. A failed search keeps the old selection.
            const int found = Find(h, s, style, combo, static_cast<int>(wp), lp, false);
            if (found < 0) return err;
            return ListMessage(h, s, combo, LB_SETCURSEL, static_cast<WPARAM>(found), 0, handled);
        }
        case LB_GETITEMDATA:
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

// Gives the list box form of a combo box message so that ListMessage can serve both. A result of 0
// means there is none, and ComboBoxProc handles the message itself.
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

// Used for choices made with the mouse or the keys; a selection set by message goes to ListMessage
// directly and sends no notification. An index outside the list, or the one already current, does
// nothing, so callers can pass -1 for a miss.
void SelectAndNotify(HWND h, ListState& s, bool combo, int index) {
    if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.current) return;
    bool handled = false;
    ListMessage(h, s, combo, LB_SETCURSEL, static_cast<WPARAM>(index), 0, &handled);
    if (combo) {
        // The text is stored before CBN_SELCHANGE, so a parent that reads it in the handler gets
        // the new choice.
        if (HasStrings(Style(h), true))
            if (auto w = Local(h)) StoreText(*w, s.items[static_cast<size_t>(index)].text);
        Notify(h, CBN_SELCHANGE);
    } else if (Style(h) & LBS_NOTIFY) {
        Notify(h, LBN_SELCHANGE);
    }
}

// --- the list a combo box drops ----------------------------------------------------------

const char16_t kDropListClass[] = u"ComboLBox";

// The pointer returned points at the list state but shares ownership of the whole window record.
// It keeps the state alive while ComboListProc runs, even if a notified parent destroys the combo
// box. It is null when the record has no list state.
std::shared_ptr<ListState> ListOfCombo(HWND combo) {
    auto w = Local(combo);
    if (!w || !w->control) return nullptr;
    return std::shared_ptr<ListState>(w, dynamic_cast<ListState*>(w->control.get()));
}

// Zero until OpenDropList stores the handle after creating the window, so messages sent during
// creation get the default handling.
HWND ComboOfDropList(HWND list) { return reinterpret_cast<HWND>(GetWindowLongPtrW(list, GWLP_USERDATA)); }

// The rectangle of item `index` in the dropped list's client area (the list starts at `top`).
RECT DropItemRect(HWND list, HWND combo, const ListState& s, int index) {
    RECT client{};
    GetClientRect(list, &client);
    // The style comes from the combo box, as the CBS_ flags that decide the row heights are there
    // and not on the pop-up.
    const DWORD style = Style(combo);
    int y = 0;
    for (int i = s.top; i < index; ++i) y += HeightOf(s, style, true, i);
    return RECT{0, y, client.right, y + HeightOf(s, style, true, index)};
}

int DropItemAt(HWND list, HWND combo, const ListState& s, POINT p) {
    RECT client{};
    GetClientRect(list, &client);
    // A point beside the list counts as no item, so releasing the button there chooses nothing.
    if (p.x < 0 || p.x >= client.right) return -1;
    for (int i = s.top; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = DropItemRect(list, combo, s, i);
        if (r.top >= client.bottom) break;
        if (p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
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
    // What the created height leaves under the field, but at least one row: 200 with a field of 22
    // gives 178.
    const int room = std::max(s.droppedHeight - static_cast<int>(field.bottom - field.top), HeightOf(s, style, true, 0));
    // Shrinks to the items when they need less than the room. Twenty rows of 16 need 320 and get
    // 178; no items still give one row.
    const int inside = std::max(std::min(itemsHeight, room), HeightOf(s, style, true, 0));
    s.top = 0;
    if (s.current >= 0) {
        // Finds the top that shows the selection with the least scrolling. With rows of 16, inside
        // 178 and current 15, 256 falls to 176 after five rows, so top becomes 5.
        int below = 0;
        for (int i = 0; i <= s.current; ++i) below += HeightOf(s, style, true, i);
        while (s.top < s.current && below > inside) below -= HeightOf(s, style, true, s.top++);
    }
    // The highlight starts on the selection, or nowhere when it is -1.
    s.hot = s.current;
    const bool scrolls = itemsHeight > inside && (style & WS_VSCROLL);
    const DWORD listStyle = WS_POPUP | WS_BORDER | (scrolls ? WS_VSCROLL : 0);
    // The client area has to be `inside` tall, so the frame's top and bottom are added to the
    // window's height.
    const RECT in = FrameInsets(listStyle, 0);
    s.dropList = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kDropListClass, u"", listStyle, field.left, field.bottom,
                                 field.right - field.left, inside + in.top + in.bottom, h, nullptr, nullptr, nullptr);
    if (!s.dropList) return;
    // Has to precede showing the window: ComboListProc cannot paint the items without the way back
    // to the combo box.
    SetWindowLongPtrW(s.dropList, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(h));
    ShowWindow(s.dropList, SW_SHOWNA);
}

void CloseDropList(ListState& s) {
    HWND list = s.dropList;
    // Cleared first, so code reached while the window is being destroyed no longer sees a list,
    // and a second call does nothing.
    s.dropList = nullptr;
    s.hot = -1;
    if (list) DestroyWindow(list);
}

}  // namespace

// Runs the pop-up on the combo box's state, held by a shared pointer for the length of the call.
// Without a combo box behind it the window just gets the default handling.
LRESULT CALLBACK ComboListProc(HWND l, UINT msg, WPARAM wp, LPARAM lp) {
    HWND combo = ComboOfDropList(l);
    auto s = combo ? ListOfCombo(combo) : nullptr;
    if (!s) return DefWindowProcW(l, msg, wp, lp);
    switch (msg) {
        case WM_MOUSEMOVE: {
            const int i = DropItemAt(l, combo, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // Leaving the items keeps the last highlight, and moving within one item causes no
            // repainting.
            if (i >= 0 && i != s->hot) {
                s->hot = i;
                InvalidateRect(l, nullptr, FALSE);
            }
            return 0;
        }
        // The press is taken without effect; the choice is made on release, so the pointer can
        // still move to another item.
        case WM_LBUTTONDOWN:
            return 0;
        case WM_LBUTTONUP: {
            // A click on an item chooses it; anywhere else the list closes with no choice.
            const int i = DropItemAt(l, combo, *s, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // The selection is made before CBN_SELENDOK, and the list closes last, which sends
            // CBN_CLOSEUP. Choosing the item that is already current sends no CBN_SELCHANGE but
            // still closes the list.
            if (i >= 0) SelectAndNotify(combo, *s, true, i);
            Notify(combo, i >= 0 ? CBN_SELENDOK : CBN_SELENDCANCEL);
            SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
            return 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;  // the focus stays in the combo box
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(l, &ps);
            if (dc) {
                RECT client{};
                GetClientRect(l, &client);
                PaintBackground(combo, dc, client, WM_CTLCOLORLISTBOX);
                const DWORD style = Style(combo);
                for (int i = s->top; i < static_cast<int>(s->items.size()); ++i) {
                    const RECT r = DropItemRect(l, combo, *s, i);
                    // Rows after this one lie below the visible area; one that is partly visible
                    // is still drawn.
                    if (r.top >= client.bottom) break;
                    const Item& it = s->items[static_cast<size_t>(i)];
                    UINT state = i == s->hot ? (ODS_SELECTED | ODS_FOCUS) : 0;
                    if (!IsWindowEnabled(combo)) state |= ODS_DISABLED;
                    // The combo box is passed as the control, so the parent that receives
                    // WM_DRAWITEM is the combo box's parent.
                    if (OwnerDrawn(style, true)) DrawItem(combo, dc, ODT_COMBOBOX, i, state, r, it.data);
                    else PaintListItem(combo, dc, r, it.text, state);
                }
            }
            EndPaint(l, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(l, msg, wp, lp);
    }
}

// Shows text or an image and takes no input unless it has SS_NOTIFY.
LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<StaticState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case STM_SETIMAGE: {
            // The former image goes back to the caller, who can then release it.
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
            // Without SS_NOTIFY the control is transparent to the mouse, so clicks go to what lies
            // under it.
            return (Style(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONUP:
            if (Style(h) & SS_NOTIFY) Notify(h, STN_CLICKED);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) PaintStatic(h, dc, s->image);
            EndPaint(h, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Serves the button types from one state: `type`, read afresh for each message, decides whether
// there is a check, how the dialog sees the button and who paints it.
LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ButtonState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    const DWORD type = ButtonType(h);
    switch (msg) {
        case BM_GETCHECK:
            return s->check;
        case BM_SETCHECK:
            // Push buttons and group boxes have no check mark, so the message leaves them as they
            // are.
            if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX) return 0;
            // Values above BST_INDETERMINATE (2) count as checked, which keeps `check` within 0 to
            // 2.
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
            // Replaces the low 16 bits, where the button styles are, and keeps the general window
            // styles above them.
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
            // With the capture the release reaches the button even when the pointer has left it;
            // otherwise it would stay pushed.
            SetCapture(h);
            if (type != BS_GROUPBOX) SetFocus(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_LBUTTONUP: {
            // Remembered before it is cleared, because a release without a press on this button
            // must not click.
            const bool was = s->pushed;
            s->pushed = false;
            if (GetCapture() == h) ReleaseCapture();
            RECT r{};
            GetClientRect(h, &r);
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            InvalidateRect(h, nullptr, TRUE);
            // A release outside the button cancels the click. Click comes last, so the state is
            // not touched after the parent has handled the notification.
            if (was && PtInRect(&r, p)) Click(h);
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_SPACE) s->pushed = true;
            return 0;
        case WM_KEYUP:
            // The click comes on release of the space key, and only if the press was made here and
            // not cancelled by a loss of focus.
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
            // Cancels a press in progress, so a later release does not click.
            s->pushed = false;
            InvalidateRect(h, nullptr, TRUE);
            if (Style(h) & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
            return 0;
        case WM_GETDLGCODE:
            // Tells the dialog how to treat the button: which one is the default, which one could
            // become it, and which are radio buttons. A group box answers like a static control.
            switch (type) {
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc && type == BS_OWNERDRAW) {
                // The parent draws it, told whether it is pressed, focused or disabled.
                RECT client{};
                GetClientRect(h, &client);
                UINT state = (s->pushed ? ODS_SELECTED : 0) | (s->focus ? ODS_FOCUS : 0) |
                             (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
                DrawItem(h, dc, ODT_BUTTON, 0, state, client, 0);
            } else if (dc) {
                PaintButton(h, dc, s->check, s->pushed, s->focus);
            }
            EndPaint(h, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Keeps the caret, limit and scroll position in EditState, while the text itself stays in the
// window record. Whatever changes the text, size or font ends in ScrollEdit, as each can alter the
// number of lines.
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<EditState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case WM_CREATE:
            if (Style(h) & ES_PASSWORD) s->passwordChar = u'*';
            ScrollEdit(h, *s, 0);
            return 0;
        case WM_SIZE:
            ScrollEdit(h, *s, s->firstLine);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_SETFONT: {
            // The default handling goes first, so the lines are measured with the new font.
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            ScrollEdit(h, *s, s->firstLine);
            return r;
        }
        case WM_SETTEXT: {
            // The default handling stores the text first; the lines are then measured from it.
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            // Indexes into the old text mean nothing in the new one, so the caret goes back to the
            // start.
            s->selStart = s->selEnd = 0;
            s->modified = false;
            s->firstLine = 0;
            ScrollEdit(h, *s, 0);
            Notify(h, EN_UPDATE);
            Notify(h, EN_CHANGE);
            return r;
        }
        case WM_CHAR: {
            if (Style(h) & ES_READONLY) return 0;
            char16_t c = static_cast<char16_t>(wp);
            if (c == VK_BACK) {
                // With nothing selected, Backspace selects the character before the caret: a caret
                // at 5 becomes 4 to 5, and the replacement by nothing deletes it.
                if (s->selStart == s->selEnd && s->selStart > 0) --s->selStart;
                EditReplace(h, *s, u"", true);
                return 0;
            }
            // Drops control characters, except Enter in a multi-line edit.
            if (c < 0x20 && !(c == '\r' && (Style(h) & ES_MULTILINE))) return 0;
            if ((Style(h) & ES_NUMBER) && (c < '0' || c > '9')) return 0;
            if (Style(h) & ES_UPPERCASE) c = static_cast<char16_t>(std::towupper(c));
            if (Style(h) & ES_LOWERCASE) c = static_cast<char16_t>(std::towlower(c));
            EditReplace(h, *s, std::u16string_view(&c, 1), true);
            return 0;
        }
        case WM_KEYDOWN: {
            const size_t len = TextOfWindow(h).size();
            switch (wp) {
                // Arrow keys move on from the end of the selection and collapse it to a caret;
                // there is no extending of the selection here.
                case VK_LEFT: s->selStart = s->selEnd = s->selEnd > 0 ? s->selEnd - 1 : 0; break;
                case VK_RIGHT: s->selStart = s->selEnd = std::min(len, s->selEnd + 1); break;
                case VK_HOME: s->selStart = s->selEnd = 0; break;
                case VK_END: s->selStart = s->selEnd = len; break;
                case VK_DELETE:
                    if (!(Style(h) & ES_READONLY)) {
                        // With nothing selected, Delete takes the character after the caret; at
                        // the end of the text the range stays empty.
                        if (s->selStart == s->selEnd) s->selEnd = std::min(len, s->selEnd + 1);
                        EditReplace(h, *s, u"", true);
                    }
                    break;
                default: break;
            }
            return 0;
        }
        case EM_GETSEL:
            // Either pointer may be null when the caller wants only the other value or the packed
            // result.
            if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(s->selStart);
            if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(s->selEnd);
            // The packed result has 16 bits for each end, so larger positions are reported as
            // 65535; the pointers above give them in full.
            return MAKELONG(std::min<size_t>(s->selStart, 0xFFFF), std::min<size_t>(s->selEnd, 0xFFFF));
        case EM_SETSEL: {
            const size_t len = TextOfWindow(h).size();
            const long a = static_cast<long>(static_cast<int>(wp)), b = static_cast<long>(static_cast<int>(lp));
            // A start of -1 removes the selection and leaves the caret at its end.
            if (a == -1) {
                s->selStart = s->selEnd;
            } else {
                s->selStart = std::min(len, static_cast<size_t>(std::max(0L, a)));
                // A negative end means the end of the text, so 0 and -1 select everything. Both
                // ends are held to the text's length.
                s->selEnd = b < 0 ? len : std::min(len, static_cast<size_t>(b));
            }
            return 0;
        }
        case EM_REPLACESEL:
            EditReplace(h, *s, lp ? std::u16string_view(reinterpret_cast<LPCWSTR>(lp)) : u"", true);
            return 0;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit rather than for none at all.
            s->limit = wp ? static_cast<size_t>(wp) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(s->limit);
        case EM_SETPASSWORDCHAR:
            s->passwordChar = static_cast<char16_t>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case EM_GETPASSWORDCHAR:
            return s->passwordChar;
        case EM_SETREADONLY: {
            const DWORD st = Style(h);
            // Changes this one style bit and keeps the others; WM_CHAR and VK_DELETE read it on
            // each key.
            SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(wp ? (st | ES_READONLY) : (st & ~static_cast<DWORD>(ES_READONLY))));
            return TRUE;
        }
        case EM_GETMODIFY:
            return s->modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            s->modified = wp != 0;
            return 0;
        case EM_GETLINECOUNT: {
            const std::u16string text = TextOfWindow(h);
            // A multi-line edit counts lines as wrapped. Otherwise line breaks are counted, and
            // "a\nb" gives 2.
            if (Style(h) & ES_MULTILINE) return MeasureEditLines(h, text).count;
            return 1 + std::count(text.begin(), text.end(), u'\n');
        }
        case EM_GETFIRSTVISIBLELINE:
            return (Style(h) & ES_MULTILINE) ? s->firstLine : 0;
        case EM_LINESCROLL:
            if (!(Style(h) & ES_MULTILINE)) return FALSE;
            // LPARAM is the number of lines to move, negative for up; ScrollEdit keeps the result
            // within the text.
            ScrollEdit(h, *s, s->firstLine + static_cast<int>(lp));
            return TRUE;
        case EM_SCROLL:
        case WM_VSCROLL: {
            if (!(Style(h) & ES_MULTILINE)) return msg == EM_SCROLL ? FALSE : 0;
            const int page = MeasureEditLines(h, TextOfWindow(h)).visible;
            // EM_SCROLL has the code as the whole WPARAM; WM_VSCROLL shares it with the thumb
            // position in the high word.
            const UINT code = msg == EM_SCROLL ? static_cast<UINT>(wp) : LOWORD(wp);
            int to = s->firstLine;
            switch (code) {
                case SB_LINEUP: --to; break;
                case SB_LINEDOWN: ++to; break;
                case SB_PAGEUP: to -= page; break;
                case SB_PAGEDOWN: to += page; break;
                case SB_THUMBTRACK:
                // The position exists only in WM_VSCROLL, so EM_SCROLL with this code stays where
                // it is.
                case SB_THUMBPOSITION: if (msg == WM_VSCROLL) to = static_cast<short>(HIWORD(wp)); break;
                case SB_TOP: if (msg == WM_VSCROLL) to = 0; break;
                // A number beyond any real line, which ScrollEdit brings back to the last possible
                // top.
                case SB_BOTTOM: if (msg == WM_VSCROLL) to = INT_MAX / 2; break;
                default: break;
            }
            const int moved = ScrollEdit(h, *s, to);
            // Returns the lines really moved in the low word, as a signed 16-bit value, with TRUE
            // in the high word. Moving up 3 gives 0xFFFD there.
            if (msg == EM_SCROLL) return MAKELRESULT(static_cast<WORD>(static_cast<short>(moved)), TRUE);
            // Nothing is sent when the text was already at that end.
            if (moved) Notify(h, EN_VSCROLL);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // One notch forward is a delta of 120 and moves 3 lines up; the multiplication comes
            // first, so smaller deltas are not lost too early.
            if (Style(h) & ES_MULTILINE) ScrollEdit(h, *s, s->firstLine - 3 * GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA);
            return 0;
        case WM_GETDLGCODE:
            // Enter is claimed from the dialog only when the edit is multi-line and has
            // ES_WANTRETURN as well.
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                   ((Style(h) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN) ? DLGC_WANTALLKEYS : 0);
        case WM_LBUTTONDOWN:
            SetFocus(h);
            return 0;
        case WM_SETFOCUS:
            Notify(h, EN_SETFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            Notify(h, EN_KILLFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) {
                std::u16string shown = TextOfWindow(h);
                // Masks the copy with as many characters as the text has; the stored text is
                // unchanged.
                if (s->passwordChar) shown.assign(shown.size(), s->passwordChar);
                PaintEdit(h, dc, shown, s->firstLine * MeasureEditLines(h, shown).height);
            }
            EndPaint(h, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Offers each message to ListMessage first and then adds what only a list box needs: scrolling and
// its scroll bar. What ListMessage does not know goes on to the switch below.
LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ListState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    bool handled = false;
    const LRESULT r = ListMessage(h, *s, false, msg, wp, lp, &handled);
    // A selection set is brought into view; so is a string selected by its start.
    if (handled && (msg == LB_SETCURSEL || msg == LB_SELECTSTRING) && r >= 0) ScrollIntoView(h, *s, s->current);
    // With fewer items the old top may leave empty space at the end, so it is brought back into
    // range.
    if (handled && (msg == LB_DELETESTRING || msg == LB_RESETCONTENT)) ScrollTo(h, *s, s->top);
    if (handled && (msg == LB_ADDSTRING || msg == LB_INSERTSTRING || msg == LB_DELETESTRING || msg == LB_RESETCONTENT))
        UpdateScrollBar(h, *s);
    if (handled) return r;
    const DWORD style = Style(h);
    switch (msg) {
        case WM_CREATE:
            EnsureMeasured(h, *s, false);
            // Remembered here because UpdateScrollBar shows and hides the bar, after which the
            // style no longer tells how the list was made.
            s->scrollable = (style & WS_VSCROLL) != 0;
            UpdateScrollBar(h, *s);
            return 0;
        case WM_SIZE:
            UpdateScrollBar(h, *s);
            // A taller list can show more items, which lowers the highest allowed top.
            ScrollTo(h, *s, s->top);
            return 0;
        case LB_GETITEMHEIGHT:
            EnsureMeasured(h, *s, false);
            return HeightOf(*s, style, false, static_cast<int>(wp));
        case LB_SETITEMHEIGHT:
            // Heights from 1 to 255 are accepted. In a list with variable heights the value goes
            // to item `wp` alone, otherwise to all rows.
            if (lp <= 0 || lp > 255) return LB_ERR;
            if (Variable(style, false)) {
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
            *reinterpret_cast<RECT*>(lp) = ItemRect(h, *s, false, static_cast<int>(wp));
            return LB_OKAY;
        case LB_GETTOPINDEX:
            return s->top;
        case LB_SETTOPINDEX:
            // An empty list accepts the index, and ScrollTo then makes it 0.
            if (wp >= s->items.size() && !s->items.empty()) return LB_ERR;
            ScrollTo(h, *s, static_cast<int>(wp));
            return LB_OKAY;
        case WM_VSCROLL: {
            RECT client{};
            GetClientRect(h, &client);
            // A page is the number of rows of the top item's height that fit: 100 / 16 = 6. The
            // inner limit avoids a division by zero, the outer one makes a page move at least one
            // item.
            const int page = std::max(1, client.bottom / std::max(1, HeightOf(*s, style, false, s->top)));
            switch (LOWORD(wp)) {
                case SB_LINEUP: ScrollTo(h, *s, s->top - 1); break;
                case SB_LINEDOWN: ScrollTo(h, *s, s->top + 1); break;
                case SB_PAGEUP: ScrollTo(h, *s, s->top - page); break;
                case SB_PAGEDOWN: ScrollTo(h, *s, s->top + page); break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: ScrollTo(h, *s, static_cast<short>(HIWORD(wp))); break;
                case SB_TOP: ScrollTo(h, *s, 0); break;
                // One past the last item; ScrollTo reduces it to the last top that still fills the
                // list.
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
            // An LPARAM of -1 applies the mark to the whole list, anything else to one item.
            // `current` does not change.
            if (static_cast<int>(lp) == -1) {
                for (Item& it : s->items) it.selected = wp != 0;
            } else {
                if (static_cast<size_t>(lp) >= s->items.size()) return LB_ERR;
                s->items[static_cast<size_t>(lp)].selected = wp != 0;
            }
            InvalidateRect(h, nullptr, TRUE);
            return LB_OKAY;
        case LB_GETSELCOUNT:
            if (!(style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return LB_ERR;
            return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.selected; });
        case LB_GETCARETINDEX:
            return s->current < 0 ? 0 : s->current;
        case LB_SETCARETINDEX:
            return LB_OKAY;
        case LB_ITEMFROMPOINT: {
            const int i = ItemAt(h, *s, false, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // A high word of 1 tells the caller that the point is on no item.
            return i < 0 ? MAKELONG(s->items.size(), 1) : i;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            const int i = ItemAt(h, *s, false, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // A click below the items gives -1, which SelectAndNotify ignores, so the selection
            // stays.
            SelectAndNotify(h, *s, false, i);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            if (style & LBS_NOTIFY) Notify(h, LBN_DBLCLK);
            return 0;
        case WM_KEYDOWN: {
            const int n = static_cast<int>(s->items.size());
            // Other keys leave this at the current item, which SelectAndNotify ignores. In an
            // empty list Down gives -1 and Up gives 0, and both are out of range there.
            int to = s->current;
            if (wp == VK_DOWN) to = std::min(n - 1, s->current + 1);
            else if (wp == VK_UP) to = std::max(0, s->current - 1);
            else if (wp == VK_HOME) to = 0;
            else if (wp == VK_END) to = n - 1;
            SelectAndNotify(h, *s, false, to);
            // Runs even when the selection did not change, so a key brings an item that was
            // scrolled away back into view.
            ScrollIntoView(h, *s, s->current);
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_SETFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            if (style & LBS_NOTIFY) Notify(h, LBN_KILLFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            // The scroll bar, painted with the frame, shows the items in view among all.
            RECT view{};
            GetClientRect(h, &view);
            int page = 0;
            // Counts the items that show whole from the top: with rows of 16 in a height of 100
            // the page is 6.
            for (int i = s->top, y = 0; i < static_cast<int>(s->items.size()); ++i) {
                y += HeightOf(*s, style, false, i);
                if (y > view.bottom) break;
                ++page;
            }
            SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(s->items.size()) - 1,
                          static_cast<UINT>(page), s->top, 0};
            SetScrollInfo(h, SB_VERT, &si, FALSE);
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) {
                RECT client{};
                GetClientRect(h, &client);
                PaintBackground(h, dc, client, WM_CTLCOLORLISTBOX);
                const bool focused = GetFocus() == h;
                for (int i = s->top; i < static_cast<int>(s->items.size()); ++i) {
                    const RECT r = ItemRect(h, *s, false, i);
                    if (r.top >= client.bottom) break;
                    const Item& it = s->items[static_cast<size_t>(i)];
                    UINT state = it.selected ? ODS_SELECTED : 0;
                    // Selection and focus are separate: several items may be marked, but the focus
                    // is drawn on the current one alone, and only while the list has it.
                    if (focused && i == s->current) state |= ODS_FOCUS;
                    if (!IsWindowEnabled(h)) state |= ODS_DISABLED;
                    if (OwnerDrawn(style, false)) DrawItem(h, dc, ODT_LISTBOX, i, state, r, it.data);
                    else PaintListItem(h, dc, r, it.text, state);
                }
            }
            EndPaint(h, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Handles the translated list messages first, then the field, the keys and the drop-down. The
// pop-up reports back through CB_SHOWDROPDOWN, so mouse, keys and program close the list the same
// way.
LRESULT CALLBACK ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<ListState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    const DWORD style = Style(h);
    if (UINT lb = ToListMessage(msg)) {
        bool handled = false;
        const LRESULT r = ListMessage(h, *s, true, lb, wp, lp, &handled);
        // A selection set by message updates the window text here, since ListMessage leaves the
        // text alone.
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
            // Taken before the window is cut down to the field below, as the full height limits
            // the list later.
            s->droppedHeight = cs ? cs->cy : 0;
            EnsureMeasured(h, *s, true);
            // The low two style bits hold the combo box type; a simple one keeps the size it was
            // created with.
            if ((style & 3) != CBS_SIMPLE) {
                RECT r{};
                GetWindowRect(h, &r);
                SetWindowPos(h, nullptr, 0, 0, r.right - r.left, s->fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        case CB_GETITEMHEIGHT:
            EnsureMeasured(h, *s, true);
            if (static_cast<int>(wp) == -1) return s->fieldHeight;
            return HeightOf(*s, style, true, static_cast<int>(wp));
        case CB_SETITEMHEIGHT:
            if (lp <= 0 || lp > 255) return CB_ERR;
            // Without this, a first measurement made later would replace the height being set.
            EnsureMeasured(h, *s, true);
            if (static_cast<int>(wp) == -1) {
                s->fieldHeight = static_cast<int>(lp);
                RECT r{};
                GetWindowRect(h, &r);
                SetWindowPos(h, nullptr, 0, 0, r.right - r.left, s->fieldHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else if (Variable(style, true)) {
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
            // Reports the field and list as one rectangle, and never less than the window's
            // present height.
            r.bottom = r.top + std::max<LONG>(s->droppedHeight, r.bottom - r.top);
            *reinterpret_cast<RECT*>(lp) = r;
            return CB_OKAY;
        }
        case CB_SHOWDROPDOWN:
            // Acts on a change only, so repeated requests do not create a second list or repeat
            // the notifications.
            if ((wp != 0) != s->dropped) {
                s->dropped = wp != 0;
                if (s->dropped) {
                    Notify(h, CBN_DROPDOWN);
                    // Tested again because the parent can close the list from its CBN_DROPDOWN
                    // handler. That same moment is its chance to fill the list, which is measured
                    // only now.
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
            if (wp == VK_F4 || (s->dropped && (wp == VK_RETURN || wp == VK_ESCAPE))) {
                // The parent learns whether the choice stands before the list closes: Escape
                // reports a cancel, F4 and Enter an acceptance. The selection itself is not put
                // back.
                if (s->dropped) Notify(h, wp == VK_ESCAPE ? CBN_SELENDCANCEL : CBN_SELENDOK);
                SendMessageW(h, CB_SHOWDROPDOWN, s->dropped ? FALSE : TRUE, 0);
                return 0;
            }
            const int n = static_cast<int>(s->items.size());
            int to = s->current;
            if (wp == VK_DOWN) to = std::min(n - 1, s->current + 1);
            else if (wp == VK_UP) to = std::max(0, s->current - 1);
            else if (wp == VK_HOME) to = 0;
            else if (wp == VK_END) to = n - 1;
            SelectAndNotify(h, *s, true, to);
            // The open list highlights `hot`, so it has to follow a selection made with the keys.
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
            // The pop-up is a window of its own and uses this state, so it goes first. No
            // CBN_CLOSEUP is sent on this path.
            CloseDropList(*s);
            s->dropped = false;
            return 0;
        case WM_SETFOCUS:
            Notify(h, CBN_SETFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            // An open list closes before the parent hears of the lost focus.
            if (s->dropped) SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
            Notify(h, CBN_KILLFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (dc) {
                RECT client{};
                GetClientRect(h, &client);
                UINT state = ODS_COMBOBOXEDIT;
                if (GetFocus() == h) state |= ODS_FOCUS | ODS_SELECTED;
                if (!IsWindowEnabled(h)) state |= ODS_DISABLED;
                const RECT field{client.left, client.top, client.right - 17, client.bottom};
                if (OwnerDrawn(style, true)) {
                    PaintBackground(h, dc, client, WM_CTLCOLOREDIT);
                    // Without a selection there is no item to read, so the owner gets -1 both as
                    // index and as data.
                    const ULONG_PTR data = s->current >= 0 ? s->items[static_cast<size_t>(s->current)].data
                                                          : static_cast<ULONG_PTR>(-1);
                    DrawItem(h, dc, ODT_COMBOBOX, s->current, state, field, data);
                    PaintComboArrow(h, dc, client);
                } else {
                    PaintCombo(h, dc, s->current >= 0 ? s->items[static_cast<size_t>(s->current)].text : u"", state);
                }
            }
            EndPaint(h, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Sends WM_DRAWITEM for one item to the control's parent (of this process only: the structure
// cannot reach another one).
void DrawItem(HWND h, HDC dc, UINT type, int index, UINT state, const RECT& r, ULONG_PTR data) {
    HWND parent = GetParent(h);
    if (!parent || !Local(parent)) return;
    // The structure lives on this stack frame, which is enough because SendMessageW returns only
    // after the parent has handled it.
    DRAWITEMSTRUCT dis{type, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(index), ODA_DRAWENTIRE, state, h, dc,
                       r, data};
    SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

}  // namespace w32::win
