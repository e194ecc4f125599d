// Button groups.
#include "driver/ui/controls/ButtonGroup.h"

#include "driver/ui/controls/Subclass.h"

#include <new>

namespace {

struct GroupItem {
    HWND window;
    INT_PTR data;
    int key;
    GroupItem* next;
};

struct GroupData {
    int selection;
    GroupItem* items;
    int transparent;
    COLORREF key;
};

void FreeGroupData(void* p) {
    GroupData* data = static_cast<GroupData*>(p);
    for (GroupItem* item = data->items; item;) {
        GroupItem* next = item->next;
        delete item;
        item = next;
    }
    delete data;
}

bool SameClassName(HWND a, HWND b) {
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
    const LONG mask = ~static_cast<LONG>(WS_GROUP | WS_TABSTOP);
    return (Style(a) & mask) == (Style(b) & mask) && SameClassName(a, b);
}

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
    HWND first = own->items->window;
    SubclassRecord* record = FindSubclass(first, AsSubclassProc(&CustomControlProc));
    return record ? DataOf(record, first) : nullptr;
}

GroupItem* ItemAt(GroupData* data, WPARAM index) {
    GroupItem* item = data->items;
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

}  // namespace

HWND GroupFirst(HWND button) {
    HWND first = button;
    if (Style(button) & WS_GROUP)
        return first;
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
    auto selectAt = [&](GroupItem* target) {
        int position = 0;
        for (GroupItem* item = data->items; item; item = item->next, ++position)
            if (item == target) {
                SendMessageW(window, kGroupSetSelection, position, 0);
                return;
            }
    };
    GroupItem* item = ItemAt(data, wParam);
    switch (message) {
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

LRESULT CALLBACK RadioButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&RadioButtonProc));
    if (!record)
        return 0;
    switch (message) {
    case kGroupSetData: {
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
        if (HIWORD(wParam) == BN_CLICKED)
            SendMessageW(window, kGroupSelectSelf, 0, 0);
        return 0;
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

namespace {

void DetachRadioButton(SubclassRecord* outer) {
    HWND window = outer->window;
    RemoveSubclass(outer);
    RemoveSubclass(FindSubclass(window, AsSubclassProc(&CustomControlProc)));
}

}  // namespace

BOOL InstallRadioButton(HWND window) {
    if (!SubclassWindow(window, AsSubclassProc(&CustomControlProc), GWLP_WNDPROC, nullptr, nullptr))
        return FALSE;
    SubclassRecord* outer = SubclassWindow(window, AsSubclassProc(&RadioButtonProc), GWLP_WNDPROC, nullptr, nullptr);
    if (!outer)
        return FALSE;
    outer->detach = &DetachRadioButton;
    return TRUE;
}
