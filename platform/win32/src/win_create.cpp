// Creating and destroying windows: the window's slot in the shared table and its local record,
// WM_NCCREATE and WM_CREATE, and the end of a window with its children and owned windows.
#include <algorithm>

#include "win_window_internal.h"

namespace w32::win {

namespace {

// Ends one window of this thread and its descendants: WM_DESTROY to the window before its
// children, WM_NCDESTROY after; children of other threads or processes are asked to end.
void DestroyTree(HWND hwnd) {
    auto w = Local(hwnd);
    if (!w || w->destroyed) return;
    w->destroyed = true;
    {
        TableLock t;
        if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(hwnd))) {
            s->flags |= kDestroying;
            s->style &= ~static_cast<uint32_t>(WS_VISIBLE);
        }
    }
    auto q = CurrentQueue();
    if (q->focus == hwnd || (q->focus && IsChild(hwnd, q->focus))) q->focus = nullptr;
    if (q->capture == hwnd) q->capture = nullptr;
    if (q->active == hwnd) q->active = nullptr;
    CallProc(hwnd, WM_DESTROY, 0, 0);
    std::vector<uint32_t> children;
    std::vector<uint32_t> owned;
    {
        TableLock t;
        if (t) {
            children = ChildrenOf(t.operator->(), HandleValue(hwnd));
            for (uint32_t i = 1; i < kSlotCount; ++i)
                if (t->slots[i].handle && t->slots[i].owner == HandleValue(hwnd)) owned.push_back(t->slots[i].handle);
        }
    }
    for (uint32_t c : owned) DestroyWindow(ToHwnd(c));
    for (uint32_t c : children) {
        SharedWindow s{};
        if (!ReadWindow(ToHwnd(c), &s)) continue;
        auto cl = Local(ToHwnd(c));
        if (cl && cl->tid == CallerTid()) {
            DestroyTree(ToHwnd(c));
        } else {
            Posted p;
            p.hwnd = ToHwnd(c);
            p.apply = Apply::Destroy;
            PostChange(s, p);
        }
    }
    // Timers of the window stop with it.
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    {
        TableLock t;
        if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(hwnd))) FreeSlot(s);
    }
    ForgetSurface(hwnd);
    RemoveLocal(hwnd);
}

}  // namespace

}  // namespace w32::win

using namespace w32::win;

extern "C" {

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    try {
        auto cls = FindClass(lpClassName);
        if (!cls) {
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (hWndParent == HWND_MESSAGE) hWndParent = nullptr;
        SharedWindow parent{};
        if (hWndParent && !ReadValid(hWndParent, &parent)) return nullptr;
        const bool child = (dwStyle & WS_CHILD) != 0;
        if (child && !hWndParent) {
            ::SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (X == CW_USEDEFAULT) X = Y = child ? 0 : 40;
        if (nWidth == CW_USEDEFAULT) {
            nWidth = child ? 0 : 640;
            nHeight = child ? 0 : 480;
        }
        const RECT insets = FrameInsetsOf(cls->name.c_str(), dwStyle, dwExStyle);
        CurrentQueue();  // the window's messages are served from its thread's queue from now on
        // Listen before the window enters the shared table: another process may find it there
        // and write to this process at once.
        StartListener();
        auto local = std::make_shared<LocalWindow>();
        local->tid = CallerTid();
        local->proc = cls->proc;
        local->instance = hInstance;
        local->cls = cls;
        local->extra.assign(static_cast<size_t>(cls->windowExtra), 0);
        local->text = lpWindowName && !IS_INTRESOURCE(lpWindowName) ? std::u16string(lpWindowName) : u"";
        const HWND ownerRoot = !child && hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
        {
            TableLock t;
            if (!t) return nullptr;  // the lock's error
            SharedWindow* s = NewSlot(t.operator->());
            if (!s) {
                ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            s->parent = child ? HandleValue(hWndParent) : 0;
            s->owner = HandleValue(ownerRoot);
            s->id = child ? static_cast<int32_t>(reinterpret_cast<intptr_t>(hMenu)) : 0;
            s->style = dwStyle & ~static_cast<uint32_t>(WS_VISIBLE);
            s->exStyle = dwExStyle;
            s->x = X;
            s->y = Y;
            s->cx = std::max(0, nWidth);
            s->cy = std::max(0, nHeight);
            s->insetLeft = insets.left;
            s->insetTop = insets.top;
            s->insetRight = insets.right;
            s->insetBottom = insets.bottom;
            CopyText(s->className, kClassChars, cls->name.empty() ? u"#atom" : std::u16string_view(cls->name));
            CopyText(s->text, kTextChars, local->text);
            local->hwnd = ToHwnd(s->handle);
            RememberPlace(*local, *s);
            // Known here before any other process can find it in the table: a message it is
            // sent at once is queued for its thread, not dropped as one for no window.
            AddLocal(local);
        }
        HWND hwnd = local->hwnd;
        CREATESTRUCTW cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                         lpWindowName, lpClassName, dwExStyle};
        if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
            CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            DestroyWindow(hwnd);
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (auto w = Local(hwnd)) w->created = true;
        SharedWindow now{};
        if (ReadWindow(hwnd, &now)) {
            SharedWindow before = now;
            before.cx = before.cy = -1;
            if (auto w = Local(hwnd)) RememberPlace(*w, now);
            NotifyMoved(hwnd, before, now);
        }
        if (dwStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
        return IsWindow(hwnd) ? hwnd : nullptr;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return FALSE;
    if (s.handle == kDesktopHandle) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto w = Local(hWnd);
    if (!w || w->tid != CallerTid()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (w->destroyed) return TRUE;
    try {
        ShowWindow(hWnd, SW_HIDE);
        DestroyTree(hWnd);
    } catch (...) {
    }
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    SharedWindow s{};
    return ReadWindow(hWnd, &s) ? TRUE : FALSE;
}

}  // extern "C"
