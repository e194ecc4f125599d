// Button groups.
#include "ButtonGroup.h"

#include "driver/ui/controls/Subclass.h"

#include <new>

namespace {

// One button of a group. The list follows the order of the sibling windows, and an item's place in
// it is the index that the group messages take.
struct GroupItem {
    HWND window;
    INT_PTR data;
    int key;
    GroupItem* next;
};

// Each subclassed button has a record like this with its own list of the group, but the messages
// read and change the one on the group's first window. A selection of -1 means that none was made.
struct GroupData {
    int selection;
    GroupItem* items;
    int transparent;
    COLORREF key;
};

void FreeGroupData(void* p) {
    GroupData* data = static_cast<GroupData*>(p);
    for (GroupItem* item = data->items; item;) {
        // The link is read before its item is deleted. Only the list is freed, not the windows it
        // names.
        GroupItem* next = item->next;
        delete item;
        item = next;
    }
    delete data;
}

bool SameClassName(HWND a, HWND b) {
    // The buffers are zeroed, so a failed GetClassNameW leaves an empty name and the comparison
    // below still finds its end. Case is ignored for the letters a to z only.
    WCHAR ca[129] = {}, cb[129] = {};
    GetClassNameW(a, ca, 129);
    GetClassNameW(b, cb, 129);
    for (int i = 0;; ++i) {
        WCHAR x = ca[i], y = cb[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<WCHAR>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z')
            y = static_cast<WCHAR>(y - u'a' + u'A');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

LONG Style(HWND w) {
    return GetWindowLongW(w, GWL_STYLE);
}

bool IsLike(HWND a, HWND b) {
    // WS_GROUP and WS_TABSTOP normally differ between the buttons of one group, so they are masked
    // out. Any other style bit that differs sets two windows apart.
    const LONG mask = ~static_cast<LONG>(WS_GROUP | WS_TABSTOP);
    return (Style(a) & mask) == (Style(b) & mask) && SameClassName(a, b);
}

// A button's key starts as its position, 0 for the first, until kGroupSetKey changes it. If memory
// runs out the list simply ends early.
GroupItem* BuildGroupList(HWND button) {
    GroupItem* head = nullptr;
    GroupItem** tail = &head;
    int position = 0;
    for (HWND w = GroupFirst(button); w; w = GroupNext(w)) {
        GroupItem* item = new (std::nothrow) GroupItem{w, 0, position++, nullptr};
        if (!item)
            break;
        *tail = item;
        tail = &item->next;
    }
    return head;
}

GroupData* DataOf(SubclassRecord* record, HWND window) {
    // The data is made when the first message arrives and then kept, so buttons created later do
    // not join the list. The cleanup is set along with the data, so the subclass record can free
    // it.
    if (!record->installedData) {
        GroupData* data = new (std::nothrow) GroupData{-1, nullptr, 0, 0};
        if (!data)
            return nullptr;
        data->items = BuildGroupList(window);
        record->installedData = data;
        record->cleanup = &FreeGroupData;
    }
    return static_cast<GroupData*>(record->installedData);
}

// The data on the group's first window, made when missing.
GroupData* GroupLeaderData(GroupData* own) {
    if (!own->items)
        return own;
    // If A, B and C form a group that starts at A, a message to C ends up at A's data. The first
    // window must therefore carry CustomControlProc as well; without it the result is null and the
    // message is answered with 0.
    HWND first = own->items->window;
    SubclassRecord* record = FindSubclass(first, AsSubclassProc(&CustomControlProc));
    return record ? DataOf(record, first) : nullptr;
}

GroupItem* ItemAt(GroupData* data, WPARAM index) {
    GroupItem* item = data->items;
    // An index past the end runs off the list and gives null, which the callers test for.
    for (WPARAM i = 0; item && i < index; ++i)
        item = item->next;
    return item;
}

int Count(const GroupData* data) {
    int n = 0;
    for (const GroupItem* item = data->items; item; item = item->next)
        ++n;
    return n;
}

// Paints the control over what lies under it: the background is captured, the control paints
// itself, the background goes back and the control is copied over it leaving out the pixels of
// the colour key. False when the button is not transparent or anything cannot be made (the
// caller then lets the control paint as usual).
bool TransparentPaint(SubclassRecord* record, HWND window, const GroupData* own) {
    HDC screen = GetDC(window);
    if (!screen || !own->transparent) {
        if (screen)
            ReleaseDC(window, screen);
        return false;
    }
    RECT r{};
    GetWindowRect(window, &r);
    // The rectangle goes from screen to client coordinates. A window at (100,50)-(180,70) whose
    // client area starts at (100,50) becomes (0,0)-(80,20); with a border, left and top would be
    // negative.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HBITMAP bitmaps[2] = {CreateCompatibleBitmap(screen, w, h), CreateCompatibleBitmap(screen, w, h)};
    HDC dcs[2] = {CreateCompatibleDC(screen), CreateCompatibleDC(screen)};
    HGDIOBJ saved[2] = {};
    const bool made = bitmaps[0] && bitmaps[1] && dcs[0] && dcs[1];
    if (made) {
        for (int i = 0; i < 2; ++i)
            saved[i] = SelectObject(dcs[i], bitmaps[i]);
        // The background has to be captured before the control paints, since it is what goes back
        // under the control afterwards.
        BitBlt(dcs[0], 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    }
    ReleaseDC(window, screen);
    screen = nullptr;
    if (made) {
        CallPreviousProc(record, window, WM_PAINT, 0, 0);
        screen = GetDC(window);
        if (screen) {
            // The order matters: the painted control is saved first, then the background covers
            // it, and then the control is drawn again without the pixels of the colour key.
            BitBlt(dcs[1], 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
            BitBlt(screen, r.left, r.top, w, h, dcs[0], 0, 0, SRCCOPY);
            TransparentBlt(screen, r.left, r.top, w, h, dcs[1], 0, 0, w, h, own->key);
        }
    }
    // Each handle is tested because some may have failed. The old bitmap is selected back first,
    // as a bitmap can't be deleted while it is selected into a DC.
    for (int i = 0; i < 2; ++i) {
        if (dcs[i]) {
            if (saved[i])
                SelectObject(dcs[i], saved[i]);
            DeleteDC(dcs[i]);
        }
        if (bitmaps[i])
            DeleteObject(bitmaps[i]);
    }
    if (screen)
        ReleaseDC(window, screen);
    // Once everything was made, the control has already painted itself, so this is true even if
    // the second GetDC failed. The caller must not paint again.
    return made;
}

}  // namespace

HWND GroupFirst(HWND button) {
    HWND first = button;
    if (Style(button) & WS_GROUP)
        return first;
    // Walks back over the siblings, passing over those of another kind, until a like button with
    // WS_GROUP. If there is none, the earliest like sibling is the first.
    for (HWND w = GetWindow(button, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV)) {
        if (!IsLike(w, button))
            continue;
        first = w;
        if (Style(w) & WS_GROUP)
            break;
    }
    return first;
}

HWND GroupNext(HWND button) {
    for (HWND w = GetWindow(button, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // A window with WS_GROUP starts the next group, whatever its kind. For radio A, a label,
        // radio B and a box with WS_GROUP, A leads to B and B to null.
        if (Style(w) & WS_GROUP)
            return nullptr;
        if (IsLike(w, button))
            return w;
    }
    return nullptr;
}

LRESULT CALLBACK CustomControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&CustomControlProc));
    if (!record || !record->replaced)
        return 0;
    GroupData* own = DataOf(record, window);
    GroupData* data = own ? GroupLeaderData(own) : nullptr;
    if (!data)
        return 0;
    // The selection is sent as a message to the window and not stored directly, so that an outer
    // procedure such as RadioButtonProc sees it first and can move the check marks.
    auto selectAt = [&](GroupItem* target) {
        int position = 0;
        for (GroupItem* item = data->items; item; item = item->next, ++position)
            if (item == target) {
                SendMessageW(window, kGroupSetSelection, position, 0);
                return;
            }
    };
    // Looked up for every message, but only the messages that take an index in wParam use it. An
    // index outside the group gives null, and they then answer 0 or change nothing.
    GroupItem* item = ItemAt(data, wParam);
    switch (message) {
    case WM_PAINT:
        if (TransparentPaint(record, window, own))
            return 0;
        return CallPreviousProc(record, window, message, wParam, lParam);
    case kGroupGetData:
        return item ? item->data : 0;
    case kGroupSetData:
        if (item)
            item->data = lParam;
        return 0;
    case kGroupSetKey:
        if (item)
            item->key = static_cast<int>(lParam);
        return 0;
    case kGroupGetKey:
        return item ? item->key : 0;
    case kGroupSelectKey:
        // The key comes in lParam, whereas kGroupSelectId takes its control id in wParam. The
        // first match wins, and without one the selection stays as it is.
        for (GroupItem* i = data->items; i; i = i->next)
            if (i->key == static_cast<int>(lParam)) {
                selectAt(i);
                break;
            }
        return 0;
    case kGroupSelectId:
        for (GroupItem* i = data->items; i; i = i->next)
            if (GetDlgCtrlID(i->window) == static_cast<int>(wParam)) {
                selectAt(i);
                break;
            }
        return 0;
    case kGroupSelectSelf:
        for (GroupItem* i = data->items; i; i = i->next)
            if (i->window == window) {
                selectAt(i);
                break;
            }
        return 0;
    case kGroupCount:
        return Count(data);
    case kGroupGetSelection:
        return data->selection >= 0 && data->selection < Count(data) ? data->selection : -1;
    case kGroupSetSelection:
        // The comparison is unsigned, so -1 turns into a huge index and is refused: a selection
        // can be moved but not cleared this way.
        if (wParam < static_cast<WPARAM>(Count(data)))
            data->selection = static_cast<int>(wParam);
        return 0;
    case kGroupGetId:
        return item ? GetDlgCtrlID(item->window) : 0;
    case kGroupGetWindow:
        return item ? reinterpret_cast<LRESULT>(item->window) : 0;
    case kGroupSetTransparent:
        data->transparent = 1;
        data->key = static_cast<COLORREF>(lParam);
        return 1;
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

// Sits on top of CustomControlProc and keeps the buttons in step with the group's data: their
// check marks with the selection, and their enabled state with the item data. Other messages go
// down to the procedure below.
LRESULT CALLBACK RadioButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&RadioButtonProc));
    if (!record)
        return 0;
    switch (message) {
    case kGroupSetData: {
        // Unchanged data leaves the button's enabled state alone. As item data starts at 0,
        // setting 0 on a new group does nothing.
        if (SendMessageW(window, kGroupGetData, wParam, 0) == lParam)
            return 0;
        CallPreviousProc(record, window, kGroupSetData, wParam, lParam);
        if (HWND item = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, wParam, 0)))
            EnableWindow(item, lParam == 0);
        return 0;
    }
    case kGroupSetSelection: {
        const LRESULT n = SendMessageW(window, kGroupCount, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            HWND item = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, i, 0));
            // Only buttons whose mark is wrong get a message. Moving from 0 to 2 in a group of
            // three unchecks button 0, checks button 2 and leaves button 1 alone.
            const bool checked = SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
            if (static_cast<WPARAM>(i) == wParam && !checked)
                SendMessageW(item, BM_SETCHECK, BST_CHECKED, 0);
            else if (static_cast<WPARAM>(i) != wParam && checked)
                SendMessageW(item, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        HWND target = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, wParam, 0));
        if (target)
            CallWindowProcW(&CustomControlProc, target, kGroupSetSelection, wParam, 0);
        return 0;
    }
    case kReflectedCommand:
        // The high word of wParam is the notification code. A click makes the button select itself
        // by its place in the group.
        if (HIWORD(wParam) == BN_CLICKED)
            SendMessageW(window, kGroupSelectSelf, 0, 0);
        return 0;
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

void DetachGroupMember(SubclassRecord* outer) {
    // The window is read first, because it is still needed after the outer record has been
    // removed. The layers come off in the reverse order of their installation.
    HWND window = outer->window;
    RemoveSubclass(outer);
    RemoveSubclass(FindSubclass(window, AsSubclassProc(&CustomControlProc)));
}

BOOL InstallGroupMember(HWND window, WNDPROC outerProc) {
    // CustomControlProc goes on first, so the outer procedure gets the messages before it and can
    // pass the group messages down to it.
    if (!SubclassWindow(window, AsSubclassProc(&CustomControlProc), GWLP_WNDPROC, nullptr, nullptr))
        return FALSE;
    SubclassRecord* outer = SubclassWindow(window, AsSubclassProc(outerProc), GWLP_WNDPROC, nullptr, nullptr);
    if (!outer)
        return FALSE;
    // Detaching the outer layer then takes the inner one off with it.
    outer->detach = &DetachGroupMember;
    return TRUE;
}

BOOL InstallRadioButton(HWND window) {
    return InstallGroupMember(window, &RadioButtonProc);
}

namespace {

struct CheckBoxData {
    // The BM_GETSTATE value for which the page was last asked to repaint. It starts at 0, so a box
    // that is already checked at its first paint counts as changed.
    LRESULT lastState;
};

void FreeCheckBoxData(void* p) {
    delete static_cast<CheckBoxData*>(p);
}

// A transparent check box whose state changed has the page repaint what lies under it first, so
// that the background it captures holds no trace of the old check mark. 0: the page repaints
// and the box paints afterwards; 1: paint now.
int CheckBoxPaint(CheckBoxData* data, HWND window) {
    // The transparency is kept in the group data of the inner layer, not in the check box's own. A
    // box without it paints at once.
    const auto* group = static_cast<const GroupData*>(GetSubclassData(window, AsSubclassProc(&CustomControlProc)));
    if (!group || !group->transparent)
        return 1;
    // The state includes the pressed and focus bits besides the check mark, so pressing the box or
    // moving the focus also causes a repaint of the page.
    const LRESULT state = SendMessageW(window, BM_GETSTATE, 0, 0);
    if (state == data->lastState)
        return 1;
    RECT r{};
    GetWindowRect(window, &r);
    HWND parent = GetParent(window);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    InvalidateRect(parent, &r, TRUE);
    // The state is stored before the box has painted. The next WM_PAINT finds it equal and paints;
    // otherwise each one would invalidate the page again and the box would never be drawn.
    data->lastState = state;
    return 0;
}

}  // namespace

LRESULT CALLBACK CheckBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&CheckBoxProc));
    if (!record)
        return 0;
    if (!record->installedData) {
        CheckBoxData* data = new (std::nothrow) CheckBoxData{0};
        if (!data)
            return 0;
        record->installedData = data;
        record->cleanup = &FreeCheckBoxData;
    }
    if (message == WM_PAINT && !CheckBoxPaint(static_cast<CheckBoxData*>(record->installedData), window))
        return 0;
    return CallPreviousProc(record, window, message, wParam, lParam);
}

BOOL InstallCheckBox(HWND window) {
    return InstallGroupMember(window, &CheckBoxProc);
}
