// The relations between windows, read from the shared table: parent, owner, ancestors,
// siblings in Z order, enumeration of children and of a thread's windows, and lookup by class
// and caption.
#include <algorithm>

#include "win_window_internal.h"

using namespace w32::win;
using w32::FoldCase;

extern "C" {

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    const uint32_t parent = HandleValue(hWndParent);
    if (!parent) return FALSE;
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    // The walk starts at the window's parent, so a window is not its own child. It ends at the
    // first window without WS_CHILD, which means that an owner is not taken for a parent.
    while (s && s->parent != 0 && (s->style & WS_CHILD)) {
        if (s->parent == parent) return TRUE;
        s = FindSlot(t.operator->(), s->parent);
    }
    return FALSE;
}

// The style picks the link: a child window gives its parent, a popup its owner (a null handle when
// it has none). Any other top-level window gives null, even if its owner field is set.
HWND WINAPI GetParent(HWND hWnd) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return nullptr;
    if (s.style & WS_CHILD) return ToHwnd(s.parent);
    if (s.style & WS_POPUP) return ToHwnd(s.owner);
    return nullptr;
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    SharedWindow s{};
    if (!ReadValid(hWndChild, &s)) return nullptr;
    if (hWndNewParent && !IsWindow(hWndNewParent)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!IsLocal(s)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    TableLock t;
    SharedWindow* w = FindSlot(t.operator->(), HandleValue(hWndChild));
    if (!w) return nullptr;
    const uint32_t old = w->parent;
    // Top-level windows carry parent 0 in the table, so the desktop's handle is turned into 0.
    // Stored as it is, the window would be missing from lists made with ChildrenOf(0).
    w->parent = HandleValue(hWndNewParent) == kDesktopHandle ? 0 : HandleValue(hWndNewParent);
    w->order = ++t->nextOrder;
    return old ? ToHwnd(old) : GetDesktopWindow();
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    TableLock t;
    SharedWindow* s = SlotOrFail(t, hwnd);
    if (!s) return nullptr;
    if (s->handle == kDesktopHandle) return nullptr;
    switch (gaFlags) {
        case GA_PARENT:
            return s->parent ? ToHwnd(s->parent) : ToHwnd(kDesktopHandle);
        case GA_ROOT:
        case GA_ROOTOWNER: {
            // Climbs while a live parent is found; a parent that is gone ends the climb at the
            // last live window. For a button in a dialog that a main window owns, GA_ROOT gives
            // the dialog and GA_ROOTOWNER goes on to the main window.
            while (s->parent) {
                SharedWindow* p = FindSlot(t.operator->(), s->parent);
                if (!p) break;
                s = p;
            }
            if (gaFlags == GA_ROOTOWNER)
                while (s->owner) {
                    SharedWindow* o = FindSlot(t.operator->(), s->owner);
                    if (!o) break;
                    s = o;
                }
            return ToHwnd(s->handle);
        }
        default:
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    TableLock t;
    SharedWindow* s = SlotOrFail(t, hWnd);
    if (!s) return nullptr;
    switch (uCmd) {
        case GW_CHILD: {
            auto children = ChildrenOf(t.operator->(), s->handle);
            return children.empty() ? nullptr : ToHwnd(children.front());
        }
        case GW_OWNER:
            return s->owner ? ToHwnd(s->owner) : nullptr;
        case GW_HWNDFIRST:
        case GW_HWNDLAST:
        case GW_HWNDNEXT:
        case GW_HWNDPREV: {
            // The list runs from the top down, so GW_HWNDNEXT means the sibling below and
            // GW_HWNDPREV the one above. With siblings 7, 8, 9 and window 8 these give 9 and 7;
            // past either end the answer is null.
            auto siblings = ChildrenOf(t.operator->(), s->parent);
            auto it = std::find(siblings.begin(), siblings.end(), s->handle);
            if (siblings.empty()) return nullptr;
            if (uCmd == GW_HWNDFIRST) return ToHwnd(siblings.front());
            if (uCmd == GW_HWNDLAST) return ToHwnd(siblings.back());
            if (it == siblings.end()) return nullptr;
            if (uCmd == GW_HWNDNEXT) return ++it == siblings.end() ? nullptr : ToHwnd(*it);
            return it == siblings.begin() ? nullptr : ToHwnd(*--it);
        }
        case GW_ENABLEDPOPUP:
            return nullptr;
        default:
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HWND WINAPI GetTopWindow(HWND hWnd) { return GetWindow(hWnd ? hWnd : GetDesktopWindow(), GW_CHILD); }

HWND WINAPI GetDesktopWindow(void) {
    Table();
    return ToHwnd(kDesktopHandle);
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) return FALSE;
    std::vector<uint32_t> all;
    {
        TableLock t;
        if (!t) return FALSE;
        // Depth first, each window before its children.
        std::vector<uint32_t> stack = ChildrenOf(t.operator->(), hWndParent ? HandleValue(hWndParent) : 0);
        // The stack is popped from its back, so each list goes in reversed to come out top first.
        // With windows A (children A1, A2) and B, the order is A, A1, A2, B.
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            const uint32_t h = stack.back();
            stack.pop_back();
            all.push_back(h);
            if (!hWndParent) continue;
            auto kids = ChildrenOf(t.operator->(), h);
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
    }
    // The lock is free by now, because the callback may call functions here that take it. Handles
    // were collected earlier, so IsWindow skips those that an earlier callback destroyed.
    for (uint32_t h : all)
        if (IsWindow(ToHwnd(h)) && !lpEnumFunc(ToHwnd(h), lParam)) break;
    return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
    if (!lpfn) return FALSE;
    std::vector<uint32_t> found;
    {
        TableLock t;
        if (!t) return FALSE;
        // Only top-level windows are looked at, and their handles are gathered first so that the
        // callbacks run without the table's lock.
        for (uint32_t h : ChildrenOf(t.operator->(), 0))
            if (SharedWindow* s = FindSlot(t.operator->(), h); s && s->tid == dwThreadId) found.push_back(h);
    }
    for (uint32_t h : found)
        if (!lpfn(ToHwnd(h), lParam)) break;
    return found.empty() ? FALSE : TRUE;
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    TableLock t;
    if (!t) return nullptr;
    // The search runs from the top of the Z order, so the topmost match wins. A class name is
    // compared without regard to case, a caption exactly, and a null argument matches every
    // window.
    for (uint32_t h : ChildrenOf(t.operator->(), 0)) {
        SharedWindow* s = FindSlot(t.operator->(), h);
        if (!s) continue;
        if (lpClassName && !IS_INTRESOURCE(lpClassName) &&
            FoldCase(TextOf(s->className, kClassChars)) != FoldCase(lpClassName))
            continue;
        if (lpWindowName && TextOf(s->text, kTextChars) != std::u16string_view(lpWindowName)) continue;
        return ToHwnd(h);
    }
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(s.pid);
    return s.tid;
}

}  // extern "C"
