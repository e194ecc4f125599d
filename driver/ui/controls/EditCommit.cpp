// Edit fields that commit their text.
#include "EditCommit.h"

#include "driver/ui/controls/Subclass.h"

#include <cstring>
#include <new>

namespace {

// State of one edit field, kept in its subclass record. `capacity` counts the terminating NUL and
// is 0 while `text` is null; `commitOnKeyUp` starts at 0, so key-ups commit nothing until
// kEditCommitOnKeyUp turns it on.
struct EditData {
    WCHAR* text;
    int capacity;  // characters
    int commitOnKeyUp;
};

void FreeEditData(void* data) {
    EditData* edit = static_cast<EditData*>(data);
    delete[] edit->text;
    delete edit;
}

EditData* MakeEditData() {
    EditData* edit = new (std::nothrow) EditData{};
    if (!edit)
        return nullptr;
    edit->text = new (std::nothrow) WCHAR[1]{};
    edit->capacity = edit->text ? 1 : 0;
    return edit;
}

// A capacity of at least `chars` keeps the buffer; otherwise a new one with the old text.
bool EnsureTextCapacity(EditData* edit, int chars) {
    if (edit->capacity >= chars)
        return true;
    WCHAR* grown = new (std::nothrow) WCHAR[chars]{};
    if (!grown)
        return false;
    if (edit->text)
        std::memcpy(grown, edit->text, sizeof(WCHAR) * edit->capacity);
    delete[] edit->text;
    edit->text = grown;
    edit->capacity = chars;
    return true;
}

// Reads the control's current text into the buffer. The length leaves out the NUL, so "abc" needs
// 4 characters: a capacity of 1 grows to 4, and a later "ab" reuses those 4. When the buffer can't
// grow, the text committed before stays.
void CommitEditText(EditData* edit, HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length < 0 || !EnsureTextCapacity(edit, length + 1))
        return;
    edit->text[0] = 0;
    GetWindowTextW(window, edit->text, length + 1);
}

}  // namespace

LRESULT CALLBACK EditCommitProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&EditCommitProc));
    if (!record)
        return 0;
    // Created on the first message that arrives, which is why `InstallEditCommit` passes neither
    // data nor cleanup.
    if (!record->installedData) {
        record->installedData = MakeEditData();
        record->cleanup = &FreeEditData;
    }
    EditData* edit = static_cast<EditData*>(record->installedData);
    if (!edit)
        return 0;
    switch (message) {
    case WM_KILLFOCUS: {
        // The control handles the focus loss first, so the commit reads the text as it stands
        // afterwards.
        const LRESULT result = CallPreviousProc(record, window, message, wParam, lParam);
        CommitEditText(edit, window);
        return result;
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            CommitEditText(edit, window);
            return 1;
        }
        return CallPreviousProc(record, window, message, wParam, lParam);
    case WM_KEYUP:
        if (!edit->commitOnKeyUp)
            return 0;
        CommitEditText(edit, window);
        return 1;
    case kEditCommitNow:
        CommitEditText(edit, window);
        return 0;
    case kEditCommitOnKeyUp:
        edit->commitOnKeyUp = wParam != 0;
        return 0;
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

BOOL InstallEditCommit(HWND window) {
    return SubclassWindow(window, AsSubclassProc(&EditCommitProc), GWLP_WNDPROC, nullptr, nullptr) != nullptr;
}

// The pointer refers to the live buffer: a longer commit replaces it and the cleanup frees it, so
// copy the text rather than keep the pointer across messages.
const WCHAR* CommittedEditText(HWND window) {
    const EditData* edit = static_cast<const EditData*>(GetSubclassData(window, AsSubclassProc(&EditCommitProc)));
    return edit ? edit->text : nullptr;
}
