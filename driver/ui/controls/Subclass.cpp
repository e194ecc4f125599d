// Window subclassing, message reflection and the control-class table.
#include "driver/ui/controls/Subclass.h"

#include "OwnerDrawCombo.h"

#include <cstring>
#include <new>

namespace {

// Chains procedures on a window as heap records, with GWLP_USERDATA holding the newest record and
// each record remembering the slot value it displaced. A message enters the newest procedure,
// which looks up its record by address and hands the message on through CallPreviousProc. For a
// dialog, ReflectProc offers commands to handler tables and to the replaced procedure first, and
// sends them to the originating control only if both answer 0. Controls must be subclassed before
// owner-draw messages are reflected, and before combo boxes are filled, because filling checks
// which procedure a box has.
SubclassRecord* ReflectRecord(HWND dialog) {
    return FindSubclass(dialog, AsSubclassProc(&ReflectProc));
}

}  // namespace

SubclassRecord* SubclassChainHead(HWND window) {
    return window ? reinterpret_cast<SubclassRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA)) : nullptr;
}

SubclassRecord* FindSubclass(HWND window, SubclassProc proc) {
    for (SubclassRecord* r = SubclassChainHead(window); r; r = r->next)
        if (r->installed == proc)
            return r;
    return nullptr;
}

// When `proc` is already on the window, the `data` and `cleanup` passed here are ignored, so the
// caller still owns that data. The same holds when null is returned.
SubclassRecord* SubclassWindow(HWND window, SubclassProc proc, int index, void* data, SubclassCleanup cleanup) {
    if (!window)
        return nullptr;
    if (SubclassRecord* existing = FindSubclass(window, proc))
        return existing;
    SubclassRecord* record = new (std::nothrow) SubclassRecord{};
    if (!record)
        return nullptr;
    record->window = window;
    record->index = index;
    record->installed = proc;
    record->installedData = data;
    record->cleanup = cleanup;
    // The call returns the slot's former value, which is both the next procedure to call and the
    // value to restore on removal.
    record->replaced = SetWindowLongPtrW(window, index, proc);
    // The former GWLP_USERDATA value becomes `next`, so nothing else may store its own value there
    // on a subclassed window: it would be followed as a record pointer.
    record->next = reinterpret_cast<SubclassRecord*>(
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record)));
    return record;
}

void RemoveSubclass(SubclassRecord* record) {
    if (!record)
        return;
    SubclassRecord* head = SubclassChainHead(record->window);
    if (!head)
        return;
    // The clean-up runs while the record is still linked, so code it calls can still find the
    // record through the chain. Data without a clean-up function is left to its owner.
    if (record->installedData && record->cleanup) {
        record->cleanup(record->installedData);
        record->installedData = nullptr;
    }
    // Only the head's procedure sits in the slot, so only its removal writes the slot. With C
    // heading B heading A, removing C restores B's procedure and makes B the head, while removing
    // B just links C to A.
    if (head == record) {
        SetWindowLongPtrW(record->window, record->index, record->replaced);
        SetWindowLongPtrW(record->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record->next));
    } else {
        for (SubclassRecord* r = head; r; r = r->next)
            if (r->next == record) {
                r->next = record->next;
                break;
            }
    }
    delete record;
}

void RemoveAllSubclasses(HWND window) {
    // The head is read afresh on each pass because a detach function may remove several records at
    // once, which would leave a saved `next` pointer dangling.
    while (SubclassRecord* head = SubclassChainHead(window)) {
        if (head->detach)
            head->detach(head);
        // A detach function that left its record heading the chain: remove it plainly.
        if (SubclassChainHead(window) == head)
            RemoveSubclass(head);
    }
}

LRESULT CallPreviousProc(SubclassRecord* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!record || !record->replaced)
        return 0;
    // A dialog procedure is called directly. A window procedure must go through CallWindowProcW,
    // since the value read from the slot may be a handle for ANSI/Unicode conversion and not a
    // callable address.
    const LRESULT result =
        record->index == DWLP_DLGPROC
            ? reinterpret_cast<DLGPROC>(record->replaced)(window, message, wParam, lParam)
            : CallWindowProcW(reinterpret_cast<WNDPROC>(record->replaced), window, message, wParam, lParam);
    // The window's last message has been through the whole chain once the head passed it on: the
    // records go with the window, whether or not a page detached them before (a control destroyed
    // on its own, or one outside a page, has no page to do it).
    if (message == WM_NCDESTROY && SubclassChainHead(window) == record)
        RemoveAllSubclasses(window);
    return result;
}

// The newest record with non-null data for `proc` wins, and inside one record the installed side
// beats the replaced side. Null data counts as no answer, so the search goes on to older records.
void* GetSubclassData(HWND window, SubclassProc proc) {
    for (SubclassRecord* r = SubclassChainHead(window); r; r = r->next) {
        void* answer = nullptr;
        if (r->replaced == proc && r->replacedData)
            answer = r->replacedData;
        if (r->installed == proc && r->installedData)
            answer = r->installedData;
        if (answer)
            return answer;
    }
    return nullptr;
}

// Visits the whole chain, because `proc` can be the installed procedure of one record and the
// replaced one of the next newer record. Data already stored is overwritten without running its
// clean-up, and TRUE comes back even if nothing matched.
BOOL SetSubclassData(HWND window, SubclassProc proc, void* data, SubclassCleanup cleanup) {
    for (SubclassRecord* r = SubclassChainHead(window); r; r = r->next) {
        if (r->replaced == proc)
            r->replacedData = data;
        // The clean-up belongs to the installed procedure's data: the record runs it on that data
        // only, so data of a replaced procedure never gets another procedure's clean-up.
        if (r->installed == proc) {
            r->installedData = data;
            r->cleanup = cleanup;
        }
    }
    return TRUE;
}

// Pass only a ReflectProc record: whatever `installedData` holds is cast to ReflectData unchecked.
// Null means no record or no memory.
ReflectData* GetReflectData(SubclassRecord* record) {
    if (!record)
        return nullptr;
    if (!record->installedData) {
        ReflectData* data = new (std::nothrow) ReflectData{};
        if (!data)
            return nullptr;
        record->installedData = data;
        record->cleanup = &FreeReflectData;
    }
    return static_cast<ReflectData*>(record->installedData);
}

void FreeReflectData(void* data) {
    ReflectData* reflect = static_cast<ReflectData*>(data);
    if (!reflect)
        return;
    // `next` is read before the node is deleted. The `data` pointers inside the bindings are not
    // freed here, so they stay with whoever supplied them.
    for (CommandTableNode* node = reflect->tables; node;) {
        CommandTableNode* next = node->next;
        delete[] node->entries;
        delete node;
        node = next;
    }
    delete[] reflect->bindings;
    delete reflect;
}

// Runs the bindings in array order and returns how many ran. A null window gives 0 without
// creating any reflection data.
int RunBindings(SubclassRecord* record, HWND window, int direction) {
    ReflectData* data = window ? GetReflectData(record) : nullptr;
    if (!data)
        return 0;
    for (int i = 0; i < data->bindingCount; ++i)
        data->bindings[i].exchange(window, direction, data->bindings[i].data, data->bindings[i].key);
    return data->bindingCount;
}

LRESULT DispatchCommand(SubclassRecord* record, WPARAM wParam, LPARAM lParam) {
    // Only records of `ReflectProc` carry handler tables; the others in the chain are passed over.
    for (; record; record = record->next) {
        if (record->installed != AsSubclassProc(&ReflectProc) || !record->installedData)
            continue;
        const ReflectData* data = static_cast<const ReflectData*>(record->installedData);
        for (const CommandTableNode* node = data->tables; node; node = node->next) {
            // The division drops a trailing partial entry. With 16-byte entries, 48 bytes give 3
            // entries, and 40 give 2.
            const size_t count = node->bytes / sizeof(CommandEntry);
            for (size_t i = 0; i < count; ++i) {
                // The notification code is part of the match: control 5 with code 1 needs key
                // 0x10005, and a key of plain 5 matches code 0 only.
                if (node->entries[i].key != static_cast<int>(wParam))
                    continue;
                // A handler returning 0 has declined, so later entries, nodes and records with the
                // same key still get their turn.
                if (LRESULT result = node->entries[i].handler(record->window, wParam, lParam))
                    return result;
            }
        }
    }
    return 0;
}

INT_PTR CALLBACK ReflectProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = ReflectRecord(dialog);
    ReflectData* data = GetReflectData(record);
    if (!data)
        return 0;
    switch (message) {
    case WM_DESTROY:
        // WM_DESTROY reaches the dialog while its children still exist, so their chains can still
        // be walked and taken down here.
        DetachControls(dialog);
        return CallPreviousProc(record, dialog, message, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM: {
        // The replaced procedure goes first, and a non-zero answer from it keeps the message from
        // the control.
        const LRESULT result = CallPreviousProc(record, dialog, message, wParam, lParam);
        if (result || !data->reflect)
            return result;
        return SendMessageW(GetDlgItem(dialog, static_cast<int>(wParam)), message + kReflectOffset, wParam, lParam);
    }
    case WM_COMMAND: {
        // A zero `lParam` means a menu or accelerator command with no control behind it, so the
        // handler tables are skipped and nothing is reflected.
        LRESULT result = lParam ? DispatchCommand(SubclassChainHead(dialog), wParam, lParam) : 0;
        if (!result)
            result = CallPreviousProc(record, dialog, message, wParam, lParam);
        if (result || !lParam)
            return result;
        return SendMessageW(reinterpret_cast<HWND>(lParam), kReflectedCommand, wParam, lParam);
    }
    default:
        return CallPreviousProc(record, dialog, message, wParam, lParam);
    }
}

namespace {

// {class, value V, exclusion X, mask M}: the class matches (case ignored) and, with M, style & M
// is V, or, without M, style & V is non-zero when V is; with X, style & X is 0.
struct ControlClassRow {
    const char16_t* cls;
    DWORD value, exclude, mask;
    ControlKind kind;
};

// The first matching row wins, so order matters. A button style ending in 9 equals 9 under mask
// 0xF and is a radio button, but it also shares bits with 0xB, so the image button row has to come
// after the two masked ones.
const ControlClassRow kControlClasses[] = {
    {u"COMBOBOX", 0x20, 0x200, 0, ControlKind::OwnerDrawCombo},
    {u"EDIT", 0, 0, 0, ControlKind::EditCommit},
    {u"BUTTON", 9, 0, 0xF, ControlKind::RadioButton},
    {u"BUTTON", 3, 0, 0xF, ControlKind::CheckBox},
    {u"BUTTON", 0xB, 0, 0, ControlKind::ImageButton},
    {u"STATIC", 0xE, 0, 0, ControlKind::ImageStatic},
};

// Only `a` is folded to upper case, and only for ASCII letters, so `b` must already be upper case:
// "Button" matches u"BUTTON".
bool SameClass(const WCHAR* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = static_cast<char16_t>(*a), y = *b;
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - u'a' + u'A');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

}  // namespace

ControlKind ControlKindFor(HWND window) {
    // Zeroed so that a failed GetClassNameW leaves an empty name, which matches no row.
    WCHAR cls[129] = {};
    GetClassNameW(window, cls, 129);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    // A style or extended style that reads as 0 (a window that could not be read) gets nothing.
    if (!style || !exStyle)
        return ControlKind::None;
    for (const ControlClassRow& row : kControlClasses) {
        if (!SameClass(cls, row.cls))
            continue;
        if (row.mask ? (style & row.mask) != row.value : (row.value && !(style & row.value)))
            continue;
        if (row.exclude && (style & row.exclude))
            continue;
        return row.kind;
    }
    return ControlKind::None;
}

void SubclassControlsWith(SubclassRecord* record, const ControlInstaller (&installers)[kControlKinds]) {
    ReflectData* data = GetReflectData(record);
    if (!data)
        return;
    for (HWND child = GetWindow(record->window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const ControlKind kind = ControlKindFor(child);
        // `None` is -1, so it must be ruled out before `kind` is used as an index. A null
        // installer leaves that kind of control as it is.
        if (kind != ControlKind::None && installers[static_cast<int>(kind)])
            installers[static_cast<int>(kind)](child);
    }
    data->reflect = 1;
}

void DetachControls(HWND dialog) {
    const ReflectData* data = GetReflectData(ReflectRecord(dialog));
    if (!data || !data->reflect)
        return;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        RemoveAllSubclasses(child);
}

void FillFromDlgInitData(HWND dialog, const BYTE* data, size_t size) {
    constexpr WORD kAddString = 0x0403;
    size_t offset = 0;
    // `offset` never exceeds `size`, so the unsigned subtraction cannot wrap. `number` counts
    // skipped entries too, so an item's data is its position among all entries, not among those of
    // its box.
    for (LPARAM number = 0; data && size - offset >= 8; ++number) {
        WORD id, message;
        DWORD length;
        std::memcpy(&id, data + offset, 2);
        std::memcpy(&message, data + offset + 2, 2);
        std::memcpy(&length, data + offset + 4, 4);
        // `length` is compared with what remains after the 8-byte header, which avoids overflow in
        // `offset + length`. With 20 bytes left, a length of 12 fits and 13 ends the walk.
        if (id == 0 || length > size - offset - 8)
            break;
        const BYTE* text = data + offset + 8;
        // Advancing before the checks below lets each `continue` land on the next entry: a length
        // of 4 at offset 0 moves on to 12.
        offset += 8 + length;
        HWND control = GetDlgItem(dialog, id);
        if (!control || message != kAddString)
            continue;
        // The text is NUL-terminated inside its entry; one without a NUL ends at the entry's end.
        int chars = 0;
        while (static_cast<DWORD>(chars) < length && text[chars])
            ++chars;
        WCHAR wide[128] = {};
        // Offering 127 of the 128 places keeps room for the terminator. Empty text skips the call
        // and is added as an empty string.
        const int n = chars ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(text), chars, wide, 127) : 0;
        if (n <= 0 && chars > 0) {
            // Longer than the buffer: convert whole and cut to 127 characters.
            const int all = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(text), chars, nullptr, 0);
            if (all <= 0)
                continue;
            WCHAR* full = new (std::nothrow) WCHAR[all];
            if (!full)
                continue;
            MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(text), chars, full, all);
            std::memcpy(wide, full, 127 * sizeof(WCHAR));
            delete[] full;
        }
        wide[127] = 0;
        if (FindSubclass(control, AsSubclassProc(&OwnerDrawComboProc))) {
            // The owner-drawn box owns the record from here on; one it refuses is freed.
            ComboItemRecord* item = ItemFromText(wide);
            if (item && SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)) < 0)
                FreeComboItem(item);
            continue;
        }
        const LRESULT index = SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
        // The index returned by the box is used because a sorted box may insert elsewhere: entry
        // number 2 may land at index 0, yet its item data stays 2.
        if (index != CB_ERR)
            SendMessageW(control, CB_SETITEMDATA, static_cast<WPARAM>(index), number);
    }
}

void FillFromDlgInit(HMODULE module, HWND dialog, WORD dialogId) {
    const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    HRSRC found = FindResourceExW(module, RT_DLGINIT, MAKEINTRESOURCEW(dialogId), neutral);
    // The numeric resource type is tried first, then the type named by string, both in the neutral
    // language. A dialog without either is left unfilled.
    if (!found)
        found = FindResourceExW(module, u"DLGINIT", MAKEINTRESOURCEW(dialogId), neutral);
    if (!found)
        return;
    HGLOBAL loaded = LoadResource(module, found);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(loaded));
    // If the resource cannot be loaded, `bytes` is null and the size is 0, so the walk ends before
    // reading anything.
    FillFromDlgInitData(dialog, bytes, bytes ? SizeofResource(module, found) : 0);
}
