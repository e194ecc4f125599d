// Owner-drawn combo boxes. The raw item data of the control is the item's record; it is read
// through the replaced procedure, since this procedure answers CB_GETITEMDATA with the user value.
#include "OwnerDrawCombo.h"

#include "driver/ui/controls/Subclass.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Keeps a ComboItemRecord behind each combo box item and draws the items from those records.
// OwnerDrawComboProc creates one ComboData per window and stores it in the subclass record
// together with the function that frees it. Text, data, style and key messages are answered from
// the records, drawing and measuring arrive as reflected messages, and messages it does not list
// go to the replaced procedure. The helpers reach the control through Raw, since the same messages
// sent to the window would come back to this procedure. Records are freed on WM_DESTROY, by
// FreeComboItems or with the ComboData.
struct ComboData {
    HWND window;
    INT_PTR reserved;
    int topMargin;     // extra space above item 0
    int gap;
    // Number of items marked since the last FreeItems, each counted once.
    int separators;
    int itemHeight;    // list item height before separators, taken at the first separator
    int textHeight;    // measured once
};

size_t TextLength(const WCHAR* text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

WCHAR* CopyText(const WCHAR* text, size_t n) {
    WCHAR* copy = new (std::nothrow) WCHAR[n + 1];
    if (copy) {
        // With n 0 the text may be null, and memcpy must not be given a null pointer.
        if (n)
            std::memcpy(copy, text, n * sizeof(WCHAR));
        copy[n] = 0;
    }
    return copy;
}

SubclassRecord* ComboRecord(HWND window) {
    return FindSubclass(window, AsSubclassProc(&OwnerDrawComboProc));
}

// For an item made from Low\5, CB_GETITEMDATA gives the record pointer through Raw, but 5 when
// sent to the subclassed window. Without a subclass record the direct send reaches the control's
// raw data as well.
LRESULT Raw(SubclassRecord* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return record ? CallPreviousProc(record, window, message, wParam, lParam)
                  : SendMessageW(window, message, wParam, lParam);
}

int Count(SubclassRecord* record, HWND window) {
    const LRESULT n = Raw(record, window, CB_GETCOUNT, 0, 0);
    // CB_ERR is negative and counts as no items.
    return n < 0 ? 0 : static_cast<int>(n);
}

// Every item's record, or null when there are no items or one has none. Freed with delete[].
ComboItemRecord** ComboRecords(SubclassRecord* record, HWND window) {
    const int n = Count(record, window);
    if (!n)
        return nullptr;
    ComboItemRecord** records = new (std::nothrow) ComboItemRecord*[n];
    if (!records)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        const LRESULT raw = Raw(record, window, CB_GETITEMDATA, i, 0);
        // One item without a record withdraws the whole array, so item messages for its neighbours
        // find nothing either.
        if (raw == 0 || raw == CB_ERR) {
            delete[] records;
            return nullptr;
        }
        records[i] = reinterpret_cast<ComboItemRecord*>(raw);
    }
    return records;
}

// An index of -1 becomes a huge WPARAM and gives null, like an index past the end.
ComboItemRecord* ComboItemAt(ComboItemRecord** records, int count, WPARAM index) {
    return records && index < static_cast<WPARAM>(count) ? records[index] : nullptr;
}

// With repeated keys the first item wins; without a match the selection stays as it is.
void SelectComboByKey(SubclassRecord* record, ComboItemRecord** records, int count, HWND window, int key) {
    for (int i = 0; records && i < count; ++i)
        if (records[i]->key == key) {
            Raw(record, window, CB_SETCURSEL, i, 0);
            return;
        }
}

LRESULT MarkSeparator(ComboData* data, SubclassRecord* record, ComboItemRecord** records, int n, HWND window,
                      WPARAM index) {
    if (!n || !records)
        return 0;
    // Marking an item again changes neither the count nor its height; only the top margin is
    // worked out anew.
    if (index < static_cast<WPARAM>(n) && !records[index]->separator) {
        records[index]->separator = 1;
        ++data->separators;
        // Read before the first height change, so later marks add the gap to the plain height and
        // not to an enlarged one.
        if (!data->itemHeight)
            data->itemHeight = static_cast<int>(Raw(record, window, CB_GETITEMHEIGHT, index, 0));
        Raw(record, window, CB_SETITEMHEIGHT, index, data->itemHeight + data->gap);
    }
    RECT box{}, dropped{};
    if (GetWindowRect(window, &box) && Raw(record, window, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)) &&
        data->itemHeight) {
        const int available = (dropped.bottom - dropped.top) - (box.bottom - box.top) - 2;
        // The height added by separators, averaged over the items and rounded up: one gap of 3
        // among 4 items gives (3 + 3) / 4 = 1. It is dropped when items of that height would fill
        // the list's room.
        int extra = (data->separators * data->gap + n - 1) / n;
        if ((data->itemHeight + extra) * n >= available)
            extra = 0;
        data->topMargin = extra;
        // Built from the plain height each time, so repeated marks do not pile up margins on item
        // 0.
        Raw(record, window, CB_SETITEMHEIGHT, 0, data->itemHeight + extra + (records[0]->separator ? data->gap : 0));
    }
    return 1;
}

// Gives 0 without a DC or font. Callers take 0 as not yet measured and ask again next time.
int ComboTextHeight(HWND window) {
    HDC dc = GetDC(window);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    int height = 0;
    if (dc && font) {
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW tm{};
        if (GetTextMetricsW(dc, &tm))
            height = tm.tmHeight + tm.tmExternalLeading;
        SelectObject(dc, old);
    }
    if (dc)
        ReleaseDC(window, dc);
    return height;
}

void MeasureComboItem(ComboData* data, SubclassRecord* record, HWND window, MEASUREITEMSTRUCT* item) {
    if (!item)
        return;
    if (!data->textHeight)
        data->textHeight = ComboTextHeight(window);
    item->itemHeight = static_cast<UINT>(data->textHeight);
    // Index -1 addresses the selection field instead of a list item. The 2 extra pixels agree with
    // the rectangle DrawComboItem fills there.
    Raw(record, window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), data->textHeight + 2);
}

// Palette: window, highlight, window text, grey text, highlight text, red.
const COLORREF* Palette() {
    // Read at the first call and kept from then on, shared by the combo boxes.
    static const COLORREF palette[6] = {GetSysColor(COLOR_WINDOW),    GetSysColor(COLOR_HIGHLIGHT),
                                        GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_GRAYTEXT),
                                        GetSysColor(COLOR_HIGHLIGHTTEXT), RGB(255, 0, 0)};
    return palette;
}

// {background, text} palette indexes by style and state (normal, selected, disabled).
const int kColours[3][3][2] = {
    {{0, 2}, {1, 4}, {0, 3}},
    {{0, 3}, {1, 3}, {0, 3}},
    {{0, 5}, {1, 5}, {0, 3}},
};

// Returns a new copy that the caller frees with delete[], or null. Item data of -1 means that no
// item stands behind the field, so the window's own text is taken.
WCHAR* ComboItemText(HWND window, const DRAWITEMSTRUCT* item, const ComboItemRecord* rec) {
    if (item->itemData == static_cast<ULONG_PTR>(-1)) {
        const int n = GetWindowTextLengthW(window);
        WCHAR* text = new (std::nothrow) WCHAR[n + 1]{};
        if (text)
            GetWindowTextW(window, text, n + 1);
        return text;
    }
    return rec && rec->text ? CopyText(rec->text, TextLength(rec->text)) : nullptr;
}

void DrawComboItem(ComboData* data, HWND window, const DRAWITEMSTRUCT* item) {
    if (!item)
        return;
    const COLORREF* palette = Palette();
    RECT r = item->rcItem;
    const bool field = (item->itemState & ODS_COMBOBOXEDIT) != 0;
    // An itemID of -1 means no item. The selection field may still be drawn then, a list entry
    // not.
    const bool isItem = field || item->itemID != static_cast<UINT>(-1);
    const bool isListItem = isItem && !field;
    const UINT action = item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT);
    // The values 0 and -1 are not record pointers and must not be followed.
    const ComboItemRecord* rec =
        item->itemData && item->itemData != static_cast<ULONG_PTR>(-1) ? reinterpret_cast<const ComboItemRecord*>(item->itemData) : nullptr;
    const bool separator = isListItem && rec && rec->separator;
    WCHAR* text = ComboItemText(window, item, rec);
    if (!text || !isItem) {
        delete[] text;
        return;
    }
    // Selection or focus takes precedence over the disabled state.
    const int state = (item->itemState & (ODS_SELECTED | ODS_FOCUS)) ? 1 : (item->itemState & ODS_DISABLED) ? 2 : 0;
    // Other style values become 0, which keeps the kColours index in range. The selection field
    // uses the normal style whatever the record says.
    const int style = isListItem && rec && (rec->style == 1 || rec->style == 2) ? rec->style : 0;
    if (item->itemID == 0)
        r.top += data->topMargin;
    if (separator)
        r.bottom -= data->gap;
    if (!isListItem) {
        if (!data->textHeight)
            data->textHeight = ComboTextHeight(window);
        const int width = r.right - r.left;
        r = RECT{3, 3, 3 + width, 3 + data->textHeight + 2};
    }
    HDC dc = item->hDC;
    // A request about focus alone skips fill and text and goes straight to the focus rectangle.
    if (action) {
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        // Style 1 in the selected state gives the pair {1, 3}: grey text on the highlight colour.
        const COLORREF oldColour = SetTextColor(dc, palette[kColours[style][state][1]]);
        HBRUSH brush = CreateSolidBrush(palette[kColours[style][state][0]]);
        FillRect(dc, &r, brush);
        RECT textRect{r.left + 2, r.top, r.right, r.bottom};
        DrawTextW(dc, text, -1, &textRect, DT_SINGLELINE);
        DeleteObject(brush);
        SetBkMode(dc, oldMode);
        SetTextColor(dc, oldColour);
        if (separator) {
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            // The bottom was raised by the gap: for an item ending at 22 it is 19, so the line at
            // 20 runs through the middle of the three free rows 19 to 21.
            MoveToEx(dc, r.left, r.bottom + 1, nullptr);
            LineTo(dc, r.right, r.bottom + 1);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        }
    }
    if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(dc, &r);
    delete[] text;
}

// Reads the items one by one instead of using ComboRecords, so an item without a record does not
// stop the others from being freed. Zeroing the raw data prevents a second delete when
// FreeComboData runs after WM_DESTROY.
void FreeItems(SubclassRecord* record, HWND window, ComboData* data) {
    const int n = Count(record, window);
    for (int i = 0; i < n; ++i) {
        const LRESULT raw = Raw(record, window, CB_GETITEMDATA, i, 0);
        if (raw != 0 && raw != CB_ERR)
            FreeComboItem(reinterpret_cast<ComboItemRecord*>(raw));
        Raw(record, window, CB_SETITEMDATA, i, 0);
    }
    if (data) {
        // The next separator then measures the plain item height afresh.
        data->separators = 0;
        data->itemHeight = 0;
    }
}

// Gets nothing but this pointer, which is why ComboData stores its window. The items go first,
// while data is still valid.
void FreeComboData(void* p) {
    ComboData* data = static_cast<ComboData*>(p);
    FreeItems(ComboRecord(data->window), data->window, data);
    delete data;
}

}  // namespace

// Only the last backslash splits: Mode\A\-12 gives the text Mode\A and the user value -12. Blanks
// before the number are skipped and reading ends at the first character that is not a digit. Null
// text gives an empty label.
ComboItemRecord* ItemFromText(const WCHAR* text) {
    ComboItemRecord* item = new (std::nothrow) ComboItemRecord{};
    if (!item)
        return nullptr;
    size_t n = TextLength(text);
    size_t cut = n;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == u'\\')
            cut = i;
    if (cut < n) {
        // The decimal number after the last backslash; no digits give 0.
        long value = 0;
        bool negative = false;
        size_t i = cut + 1;
        while (i < n && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        if (i < n && (text[i] == u'-' || text[i] == u'+'))
            negative = text[i++] == u'-';
        for (; i < n && text[i] >= u'0' && text[i] <= u'9' && value < 0x7FFFFFFF; ++i)
            value = value * 10 + (text[i] - u'0');
        item->userData = negative ? -value : value;
    }
    item->text = CopyText(text, cut);
    if (!item->text) {
        delete item;
        return nullptr;
    }
    return item;
}

void FreeComboItem(ComboItemRecord* item) {
    if (!item)
        return;
    delete[] item->text;
    delete item;
}

// Call it before CB_RESETCONTENT, which OwnerDrawComboProc passes on without freeing records. It
// also works before ComboData exists, as FreeItems accepts null for it.
void FreeComboItems(HWND window) {
    SubclassRecord* record = ComboRecord(window);
    FreeItems(record, window, record ? static_cast<ComboData*>(record->installedData) : nullptr);
}

LRESULT CALLBACK OwnerDrawComboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = ComboRecord(window);
    if (!record)
        return 0;
    if (!record->installedData) {
        ComboData* made = new (std::nothrow) ComboData{};
        // The message is answered with 0, and the next one tries the allocation again.
        if (!made)
            return 0;
        made->window = window;
        made->gap = kComboSeparatorGap;
        record->installedData = made;
        record->cleanup = &FreeComboData;
    }
    ComboData* data = static_cast<ComboData*>(record->installedData);
    // Cases that break here need the item records, which are fetched below. The others finish in
    // this switch, so the array is not built for them.
    switch (message) {
    case CB_GETLBTEXT:
    case kComboGetText:
    case CB_GETLBTEXTLEN:
    case CB_GETITEMDATA:
    case CB_SETITEMDATA:
    case kComboMarkSeparator:
    case kComboSelectByKey:
    case kComboSelectByKey2:
    case kComboGetStyle:
    case kComboSetStyle:
    case kComboSetKey:
    case kComboGetKey:
        break;
    case kComboCount:
        return Raw(record, window, CB_GETCOUNT, 0, 0);
    case kComboGetSelection:
        return Raw(record, window, CB_GETCURSEL, 0, 0);
    case kComboSetSelection:
        return Raw(record, window, CB_SETCURSEL, wParam, 0);
    case kReflectedDrawItem:
        DrawComboItem(data, window, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return 1;
    case kReflectedMeasureItem:
        MeasureComboItem(data, record, window, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return 1;
    case WM_DESTROY:
        FreeItems(record, window, data);
        return 0;
    default:
        // CB_ADDSTRING passes through here. Without CBS_HASSTRINGS its lParam becomes the raw item
        // data, so it must be a record such as ItemFromText makes, because FreeItems later deletes
        // it as one.
        return CallPreviousProc(record, window, message, wParam, lParam);
    }

    const int n = Count(record, window);
    ComboItemRecord** records = ComboRecords(record, window);
    ComboItemRecord* item = ComboItemAt(records, n, wParam);
    LRESULT result = 0;
    switch (message) {
    case CB_GETLBTEXT:
    case kComboGetText: {
        if (!item) {
            result = CB_ERR;
            break;
        }
        const size_t len = TextLength(item->text);
        WCHAR* out = reinterpret_cast<WCHAR*>(lParam);
        // A null buffer asks for the length alone; any other must have room for len + 1
        // characters.
        if (out) {
            if (len)
                std::memcpy(out, item->text, len * sizeof(WCHAR));
            out[len] = 0;
        }
        result = static_cast<LRESULT>(len);
        break;
    }
    case CB_GETLBTEXTLEN:
        // Includes the terminator: Low gives 4 here, while CB_GETLBTEXT returns 3.
        result = item ? static_cast<LRESULT>(TextLength(item->text) + 1) : CB_ERR;
        break;
    case CB_GETITEMDATA:
        // A stored user value of -1 cannot be told apart from CB_ERR.
        result = item ? item->userData : CB_ERR;
        break;
    case CB_SETITEMDATA:
        // Changes the record only; writing the control's raw data would lose the record pointer.
        if (item)
            item->userData = lParam;
        result = item ? lParam : CB_ERR;
        break;
    case kComboMarkSeparator:
        result = MarkSeparator(data, record, records, n, window, wParam);
        break;
    case kComboSelectByKey:
    case kComboSelectByKey2:
        // The key comes in lParam, and the answer is 0 whether or not an item matched.
        SelectComboByKey(record, records, n, window, static_cast<int>(lParam));
        break;
    case kComboGetStyle:
        result = item ? item->style : 0;
        break;
    case kComboSetStyle:
        // Nothing is invalidated, so the new style shows when the item is next drawn.
        if (item)
            item->style = static_cast<int>(lParam);
        break;
    case kComboSetKey:
        if (item)
            item->key = static_cast<int>(lParam);
        break;
    case kComboGetKey:
        result = item ? item->key : -1;
        break;
    }
    // Frees the array alone; the records stay with their items.
    delete[] records;
    return result;
}

// Only installs the procedure; ComboData follows with the first message that reaches it.
BOOL InstallOwnerDrawCombo(HWND window) {
    return SubclassWindow(window, AsSubclassProc(&OwnerDrawComboProc), GWLP_WNDPROC, nullptr, nullptr) != nullptr;
}
