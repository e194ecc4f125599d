// The items of a list box and of a combo box (win_listbox.cpp, win_combobox.cpp,
// win_combo_list.cpp): their state, their heights (owner-drawn lists ask the parent), the
// messages both controls understand in their list box form, and the one painter of the items
// that serves the list box and the list a combo box drops.
#pragma once

#include "win_control.h"

#include <functional>
#include <string>
#include <vector>

namespace w32::win {

struct ListItem {
    std::u16string text;
    ULONG_PTR data = 0;
    int height = 0;
    bool selected = false;
};

struct ListState : ControlState {
    std::vector<ListItem> items;
    int current = -1;
    int top = 0;
    int itemHeight = 0;   // of every item, unless owner-drawn with variable heights
    int fieldHeight = 0;  // combo boxes: the selection field
    bool dropped = false;
    int droppedHeight = 0;
    bool measured = false;
    HWND dropList = nullptr;  // combo boxes: the list shown while dropped
    int hot = -1;             // its highlighted item
    bool scrollable = false;  // list boxes made with WS_VSCROLL: the bar shows when needed
};

// `combo` tells a combo box's styles (CBS_*) from a list box's (LBS_*).
bool HasStrings(DWORD style, bool combo);
bool VariableHeight(DWORD style, bool combo);
bool OwnerDrawn(DWORD style, bool combo);

int HeightOf(const ListState& s, DWORD style, bool combo, int index);
// Takes the item (and combo box field) heights once: the default font's, or the parent's
// answer to WM_MEASUREITEM for an owner-drawn list.
void EnsureMeasured(HWND h, ListState& s, bool combo);

// The rectangle of item `index` in the client area of `area` (the list box, or the list its combo
// box drops), where item `s.top` is at the top; `style` is the control's.
RECT ItemRect(HWND area, const ListState& s, DWORD style, bool combo, int index);

// Messages that list boxes and combo boxes both understand, in their list box form.
LRESULT ListMessage(HWND h, ListState& s, bool combo, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
// Selects an item as the user chose it, and tells the parent when the selection changed.
void SelectAndNotify(HWND h, ListState& s, bool combo, int index);
// The item that an arrow, Home or End key moves the selection to.
int ItemForKey(const ListState& s, WPARAM key);

// Paints the items of `control` from its top one down to the bottom of `area`'s client area,
// over the parent's list background: owner-drawn lists through the parent (WM_DRAWITEM), others
// with PaintListItem. `stateOf` gives an item's ODS_SELECTED and ODS_FOCUS; a disabled control
// adds ODS_DISABLED.
void PaintItems(HWND control, HWND area, HDC dc, const ListState& s, bool combo,
                const std::function<UINT(int index, const ListItem& item)>& stateOf);

}  // namespace w32::win
