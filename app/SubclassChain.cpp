#include "SubclassChain.h"

#include "LinkWnd.h"

#include <cstdlib>

namespace {

SubclassEntry* ChainHead(HWND window)
{
    return reinterpret_cast<SubclassEntry*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The link is deleted through its virtual destructor by the entry that installed its procedure.
void DeleteLink(void* object)
{
    delete static_cast<CLinkWnd*>(object);
}

}  // namespace

SubclassEntry* FindSubclassEntry(HWND window, WNDPROC procedure)
{
    if (!window || !procedure) {
        return nullptr;
    }
    for (SubclassEntry* entry = ChainHead(window); entry; entry = entry->next) {
        if (entry->newProc == procedure) {
            return entry;
        }
    }
    return nullptr;
}

SubclassEntry* SubclassWindow(WNDPROC procedure, HWND window)
{
    // GWLP_WNDPROC and GWLP_USERDATA are kept by the window's owner process only.
    if (!window || !procedure || !IsWindow(window) || GetWindowLongPtrW(window, GWLP_WNDPROC) == 0) {
        return nullptr;
    }
    if (FindSubclassEntry(window, procedure)) {
        return nullptr;
    }
    auto* entry = static_cast<SubclassEntry*>(std::calloc(1, sizeof(SubclassEntry)));
    if (!entry) {
        return nullptr;
    }
    entry->window = window;
    entry->index = GWLP_WNDPROC;
    entry->newProc = procedure;
    // The pointer-wide setter: the 32-bit one would cut a 64-bit procedure or entry address.
    entry->previousProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, entry->index, reinterpret_cast<LONG_PTR>(procedure)));
    // Over the link, the new entry names the link too, so that it is still found from the head.
    if (entry->previousProc == &CLinkWnd::WindowProc) {
        entry->previousObject = FindLinkObject(window);
    }
    entry->next = reinterpret_cast<SubclassEntry*>(
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(entry)));
    return entry;
}

void UnsubclassEntry(SubclassEntry* entry)
{
    if (!entry || !entry->window) {
        return;
    }
    HWND window = entry->window;
    SubclassEntry* head = ChainHead(window);
    if (!head) {
        return;
    }
    // The entry above this one (the newer subclassing), null when this one is the head.
    SubclassEntry* above = nullptr;
    SubclassEntry* walk = head;
    while (walk && walk != entry) {
        above = walk;
        walk = walk->next;
    }
    if (!walk) {
        return;
    }
    if (entry->newObject && entry->release) {
        entry->release(entry->newObject);
        entry->newObject = nullptr;
    }
    if (!above) {
        SetWindowLongPtrW(window, entry->index, reinterpret_cast<LONG_PTR>(entry->previousProc));
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(entry->next));
    } else {
        // The newer procedure called this one; from now on it calls the one this entry called.
        above->next = entry->next;
        above->previousProc = entry->previousProc;
        above->previousObject = entry->previousObject;
    }
    std::free(entry);
}

void UnsubclassWindow(WNDPROC procedure, HWND window)
{
    UnsubclassEntry(FindSubclassEntry(window, procedure));
}

LRESULT CallPreviousProc(const SubclassEntry* entry, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!entry || !entry->previousProc) {
        return 0;
    }
    return CallWindowProcW(entry->previousProc, window, message, wParam, lParam);
}

CLinkWnd* FindLinkObject(HWND window)
{
    if (!window) {
        return nullptr;
    }
    for (SubclassEntry* entry = ChainHead(window); entry; entry = entry->next) {
        if (entry->previousProc == &CLinkWnd::WindowProc) {
            return static_cast<CLinkWnd*>(entry->previousObject);
        }
        if (entry->newProc == &CLinkWnd::WindowProc) {
            return static_cast<CLinkWnd*>(entry->newObject);
        }
    }
    return nullptr;
}

void AttachLinkObject(HWND window, CLinkWnd* link)
{
    if (!window) {
        return;
    }
    for (SubclassEntry* entry = ChainHead(window); entry; entry = entry->next) {
        if (entry->previousProc == &CLinkWnd::WindowProc) {
            entry->previousObject = link;
        }
        if (entry->newProc == &CLinkWnd::WindowProc) {
            entry->newObject = link;
            entry->release = link ? &DeleteLink : nullptr;
        }
    }
}
