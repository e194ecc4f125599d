// Windows: classes, creation and destruction, the shared fields and the owner-only ones,
// relations, rectangles, text, focus and capture.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "gdi_objects.h"
#include "shm.h"
#include "wingdi.h"
#include "win_local.h"

namespace w32::win {

namespace {

// Guards the map below, not the windows in it. Lookups copy the shared_ptr out under the lock, so
// a window stays in memory for its user even when RemoveLocal drops it from the map meanwhile.
std::mutex g_windowsLock;
std::unordered_map<uint32_t, std::shared_ptr<LocalWindow>>& Windows() {
    // Allocated once and not deleted, so no destructor takes the map away at exit while another
    // thread may still look up a window.
    static auto* windows = new std::unordered_map<uint32_t, std::shared_ptr<LocalWindow>>;
    return *windows;
}

std::mutex g_classesLock;
// Guarded by g_classesLock. The entries are shared pointers because each window holds its class
// too: a class that UnregisterClassW takes out of this list lives on until its last window lets go
// of it.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
    static auto* classes = new std::vector<std::shared_ptr<WindowClass>>;
    return *classes;
}
// Numbers for classes that programs register; they start above the fixed atoms that
// RegisterSystemClasses gives out, the highest of which is 0x8086.
std::atomic<ATOM> g_nextAtom{0xC100};

// Makes the key under which SetPropW, GetPropW and RemovePropW file a property. A name given as a
// number becomes a string of that one character; any other name is case-folded, so "Icon" and
// "ICON" reach the same entry.
std::u16string ClassKey(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)));
    return FoldCase(name);
}

DWORD Tid() { return static_cast<DWORD>(kern::CurrentTid()); }

// Calls a window's WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE after a change of its rectangle.
void NotifyMoved(HWND hwnd, const SharedWindow& before, const SharedWindow& after) {
    // The rectangle is that of the whole window, relative to the parent. This first message goes
    // out on every call, while the two below depend on what differs between `before` and `after`.
    WINDOWPOS wp{hwnd, nullptr, after.x, after.y, after.cx, after.cy, 0};
    CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    if (before.x != after.x || before.y != after.y)
        CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(after.x + after.insetLeft, after.y + after.insetTop));
    // WM_SIZE carries the client size, not the window's: a width of 200 with insets of 3 on both
    // sides gives 194. A window smaller than its frame would come out negative, so the result
    // stops at 0.
    const int cw = std::max(0, after.cx - after.insetLeft - after.insetRight);
    const int ch = std::max(0, after.cy - after.insetTop - after.insetBottom);
    if (before.cx != after.cx || before.cy != after.cy) CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
}

// Ends one window of this thread and its descendants: WM_DESTROY to the window before its
// children, WM_NCDESTROY after; children of other threads or processes are asked to end.
void DestroyTree(HWND hwnd) {
    // This reference keeps the window's data in memory to the end of the function, past
    // RemoveLocal and whatever the handlers do.
    auto w = Local(hwnd);
    if (!w || w->destroyed) return;
    // Set before any message goes out. A handler that calls DestroyWindow on the same window again
    // then gets TRUE at once instead of starting a second destruction.
    w->destroyed = true;
    {
        // The slot is marked and hidden here but not yet freed, so the handlers of WM_DESTROY and
        // WM_NCDESTROY can still read the window's fields.
        TableLock t;
        if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(hwnd))) {
            s->flags |= kDestroying;
            s->style &= ~static_cast<uint32_t>(WS_VISIBLE);
        }
    }
    auto q = CurrentQueue();
    // IsChild follows the parent links in the table, so this has to run while the slots of the
    // window and its descendants still exist. The fields are cleared directly, without
    // WM_KILLFOCUS, WM_CAPTURECHANGED or WM_ACTIVATE.
    if (q->focus == hwnd || (q->focus && IsChild(hwnd, q->focus))) q->focus = nullptr;
    if (q->capture == hwnd) q->capture = nullptr;
    if (q->active == hwnd) q->active = nullptr;
    CallProc(hwnd, WM_DESTROY, 0, 0);
    // Gathered after WM_DESTROY, whose handler may have created or ended windows. The handles are
    // copied out because the loops below run window procedures and take the table's lock again,
    // which must not happen while it is held here.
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
        // The child may have gone while the owned windows were destroyed, as their handlers can
        // end other windows.
        if (!ReadWindow(ToHwnd(c), &s)) continue;
        auto cl = Local(ToHwnd(c));
        if (cl && cl->tid == Tid()) {
            DestroyTree(ToHwnd(c));
        } else {
            // A window procedure runs on the thread that made the window, so a child of another
            // thread is not destroyed here. Its owner gets a posted change, which ApplyChange
            // turns into a DestroyWindow call there.
            Posted p;
            p.hwnd = ToHwnd(c);
            p.apply = Apply::Destroy;
            if (IsLocal(s)) PostLocal(s.tid, p);
            else PostRemote(s, p);
        }
    }
    // Timers of the window stop with it.
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    // The last message to the window, sent while both its slot and its local entry still exist.
    // Only afterwards is the slot freed for reuse and the local entry dropped.
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    {
        TableLock t;
        if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(hwnd))) FreeSlot(s);
    }
    ForgetSurface(hwnd);
    RemoveLocal(hwnd);
}

}  // namespace

// Finds a class by atom or, without regard to case, by name. The system classes are registered
// first, so that a program can create a "Button" without any call before it. Call it without
// g_classesLock held: both this function and RegisterSystemClasses take that lock, and a
// std::mutex must not be locked twice by one thread.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
    RegisterSystemClasses();
    if (!name) return nullptr;
    std::lock_guard<std::mutex> guard(g_classesLock);
    if (IS_INTRESOURCE(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto& c : Classes())
            if (c->atom == atom) return c;
        return nullptr;
    }
    const std::u16string key = FoldCase(name);
    for (auto& c : Classes())
        if (FoldCase(c->name) == key) return c;
    return nullptr;
}

// Gives the owner-side data of a window, or null for handle 0, a window of another process and one
// that is gone. A window of another thread of this process is found as well, so code that must run
// on the window's own thread has to compare `tid` itself.
std::shared_ptr<LocalWindow> Local(HWND hwnd) {
    const uint32_t h = HandleValue(hwnd);
    if (!h) return nullptr;
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto it = Windows().find(h);
    return it == Windows().end() ? nullptr : it->second;
}

// The window's handle must be set before this call, as it is the key. Reading it in the same
// statement as std::move is fine: the move is a mere cast until the assignment runs.
void AddLocal(std::shared_ptr<LocalWindow> w) {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    Windows()[HandleValue(w->hwnd)] = std::move(w);
}

void RemoveLocal(HWND hwnd) {
    std::shared_ptr<LocalWindow> gone;  // freed outside the lock: control state may free GDI objects
    // Declared after `gone`, so that it is destroyed first: the lock is released before the last
    // reference to the window can go.
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto it = Windows().find(HandleValue(hwnd));
    if (it != Windows().end()) {
        gone = it->second;
        Windows().erase(it);
    }
}

// The handles are a snapshot in no particular order. A window may end before the caller reaches
// its handle.
std::vector<HWND> LocalWindowsOfThread(DWORD tid) {
    std::vector<HWND> out;
    std::lock_guard<std::mutex> guard(g_windowsLock);
    for (auto& [h, w] : Windows())
        if (w->tid == tid) out.push_back(w->hwnd);
    return out;
}

// The owner keeps the text in full, while the table gets a copy bounded by kTextChars for other
// processes. The local text is set first; if that throws, the table keeps the old caption.
void StoreText(LocalWindow& w, std::u16string_view text) {
    w.text.assign(text);
    TableLock t;
    if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(w.hwnd))) CopyText(s->text, kTextChars, text);
}

// Carries out, on the owner's side, a change that another thread or process posted. It calls the
// same public function that the sender used, which now finds the window to be local and takes its
// direct path. A change for a window that has ended in the meantime is dropped.
void ApplyChange(const Posted& p) {
    auto w = Local(p.hwnd);
    if (!w) return;
    switch (p.apply) {
        case Apply::Text:
            SetWindowTextW(p.hwnd, p.text.c_str());
            break;
        case Apply::Position:
            // SetWindowPos packed its arguments this way: wParam holds the window to insert after,
            // pos[0] to pos[3] the rectangle and pos[4] the flags.
            SetWindowPos(p.hwnd, reinterpret_cast<HWND>(p.wParam), p.pos[0], p.pos[1], p.pos[2], p.pos[3],
                         static_cast<UINT>(p.pos[4]));
            break;
        case Apply::Style:
            // The index, GWL_STYLE for example, is negative and travelled in the unsigned wParam;
            // the cast to int brings the negative value back.
            SetWindowLongPtrW(p.hwnd, static_cast<int>(p.wParam), p.lParam);
            break;
        case Apply::Destroy:
            DestroyWindow(p.hwnd);
            break;
        case Apply::EndDialog:
            EndDialog(p.hwnd, p.lParam);
            break;
        case Apply::None:
            break;
    }
}

}  // namespace w32::win

using namespace w32::win;
using w32::FoldCase;

namespace {

// Checks a class description, gives it a new atom and appends it to the class list; both
// registration functions end here. It may throw when memory runs out, so the callers catch that
// and set the last error.
ATOM Register(const WNDCLASSEXW& wc) {
    if (!wc.lpszClassName || !wc.lpfnWndProc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IS_INTRESOURCE(wc.lpszClassName)) {
        const size_t n = w32::WLen(wc.lpszClassName);
        // A window's class name is stored in a field of kClassChars, which is 64, characters. Up
        // to 63 are accepted here, which leaves room for the terminating zero, so a registered
        // name is not cut in the table.
        if (n == 0 || n >= kClassChars) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // FindClass takes g_classesLock itself, so this lookup has to be over before the guard further
    // down is taken.
    if (auto existing = FindClass(wc.lpszClassName); existing && !existing->system) {
        ::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = IS_INTRESOURCE(wc.lpszClassName) ? std::u16string() : std::u16string(wc.lpszClassName);
    c->atom = g_nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    // A negative size counts as 0. CreateWindowExW casts this value to size_t, where a negative
    // one would turn into a huge allocation.
    c->windowExtra = std::max(0, wc.cbWndExtra);
    c->instance = wc.hInstance;
    c->cursor = wc.hCursor;
    c->icon = wc.hIcon;
    c->background = wc.hbrBackground;
    std::lock_guard<std::mutex> guard(g_classesLock);
    Classes().push_back(c);
    return c->atom;
}

}  // namespace

namespace w32::win {

// The system classes of every process.
void RegisterSystemClasses() {
    // The first lookup of a class in the process does the work; threads that arrive during it wait
    // in call_once until the list is complete. Nothing in the lambda may call FindClass, which
    // would enter the same call_once again.
    static std::once_flag once;
    std::call_once(once, [] {
        struct {
            const char16_t* name;
            WNDPROC proc;
            ATOM atom;
            int extra;
        } const kSystem[] = {
            {u"Button", ButtonProc, 0x8080, 0},
            {u"Edit", EditProc, 0x8081, 0},
            {u"Static", StaticProc, 0x8082, 0},
            {u"ListBox", ListBoxProc, 0x8083, 0},
            {u"ComboBox", ComboBoxProc, 0x8085, 0},
            {u"ComboLBox", ComboListProc, 0x8086, 0},
            {u"#32770", DialogClassProc, 0x8002, DLGWINDOWEXTRA},
        };
        std::lock_guard<std::mutex> guard(g_classesLock);
        for (const auto& s : kSystem) {
            auto c = std::make_shared<WindowClass>();
            c->name = s.name;
            c->atom = s.atom;
            c->proc = s.proc;
            c->windowExtra = s.extra;
            c->cursor = LoadCursorW(nullptr, s.atom == 0x8081 ? IDC_IBEAM : IDC_ARROW);
            // UnregisterClassW refuses classes with this mark.
            c->system = true;
            Classes().push_back(c);
        }
    });
}

}  // namespace w32::win

extern "C" {

// The size field must match exactly, which turns away a structure of another layout before its
// fields are read. The catch keeps exceptions from crossing the C interface and reports them as
// lack of memory.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass) {
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXW)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        return Register(*lpWndClass);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass) {
    if (!lpWndClass) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The initializers follow the field order of WNDCLASSEXW, so they must stay in this sequence.
    // The last one is the small icon, which the older structure does not have.
    WNDCLASSEXW wc{sizeof(WNDCLASSEXW), lpWndClass->style, lpWndClass->lpfnWndProc, lpWndClass->cbClsExtra,
                   lpWndClass->cbWndExtra, lpWndClass->hInstance, lpWndClass->hIcon, lpWndClass->hCursor,
                   lpWndClass->hbrBackground, lpWndClass->lpszMenuName, lpWndClass->lpszClassName, nullptr};
    try {
        return Register(wc);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Removes the class from the list by identity, not by name. Windows that exist keep working, since
// each holds its own reference; only new lookups fail.
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    auto c = FindClass(lpClassName);
    if (!c || c->system) {
        ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_classesLock);
    auto& all = Classes();
    all.erase(std::remove(all.begin(), all.end(), c), all.end());
    return TRUE;
}

// Answers from the stored class. The name handed back is the caller's own pointer, and the class
// extra bytes and the menu are reported as 0 and null, because Register does not keep them.
BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
    auto c = FindClass(lpszClass);
    if (!c || !lpwcx) {
        ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpwcx = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style, c->proc, 0, c->windowExtra, c->instance, c->icon,
                         c->cursor, c->background, nullptr, lpszClass, nullptr};
    return c->atom;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) return 0;
    const std::u16string name = TextOf(s.className, kClassChars);
    // One place of the buffer is kept for the terminating zero: "Button" read into 4 characters
    // gives "But" and the result 3.
    const size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), lpClassName);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

// Creates a window in a fixed order: find the class and check the parent, build the owner-side
// data, enter the window in the table and the local map under one lock, then send WM_NCCREATE and
// WM_CREATE, report the first size, and show it last. Messages go out after the lock is released,
// as handlers call functions that take it.
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    try {
        auto cls = FindClass(lpClassName);
        if (!cls) {
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // HWND_MESSAGE is treated as having no parent: the window becomes a top-level one, and
        // together with WS_CHILD the call fails below.
        if (hWndParent == HWND_MESSAGE) hWndParent = nullptr;
        SharedWindow parent{};
        if (hWndParent && !ReadWindow(hWndParent, &parent)) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        const bool child = (dwStyle & WS_CHILD) != 0;
        if (child && !hWndParent) {
            ::SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // The default in X decides for Y as well, whatever Y holds: a top-level window goes to
        // (40, 40), a child to (0, 0). Likewise a default width sets the height too.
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
        local->tid = static_cast<DWORD>(w32::kern::CurrentTid());
        local->proc = cls->proc;
        local->instance = hInstance;
        local->cls = cls;
        local->extra.assign(static_cast<size_t>(cls->windowExtra), 0);
        local->text = lpWindowName && !IS_INTRESOURCE(lpWindowName) ? std::u16string(lpWindowName) : u"";
        // The owner is the top-level window above the one passed in, so that passing a button
        // makes its dialog the owner. GetAncestor takes the table's lock itself, hence the call
        // before the lock below.
        const HWND ownerRoot = !child && hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
        {
            TableLock t;
            if (!t) {
                ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            SharedWindow* s = NewSlot(t.operator->());
            if (!s) {
                ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            s->parent = child ? HandleValue(hWndParent) : 0;
            s->owner = HandleValue(ownerRoot);
            // For a child window the menu argument carries its control id, which GetDlgItem later
            // searches for; a top-level window gets id 0.
            s->id = child ? static_cast<int32_t>(reinterpret_cast<intptr_t>(hMenu)) : 0;
            // Stored without WS_VISIBLE even if the caller asked for it. ShowWindow at the end
            // sets the bit; were it set already, ShowWindow would see no change and return without
            // sending WM_SHOWWINDOW.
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
            // The handle exists from here on, and AddLocal below needs it as its key.
            local->hwnd = ToHwnd(s->handle);
            local->placed[0] = X;
            local->placed[1] = Y;
            local->placed[2] = std::max(0, nWidth);
            local->placed[3] = std::max(0, nHeight);
            // Known here before any other process can find it in the table: a message it is
            // sent at once is queued for its thread, not dropped as one for no window.
            AddLocal(local);
        }
        HWND hwnd = local->hwnd;
        CREATESTRUCTW cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                         lpWindowName, lpClassName, dwExStyle};
        if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
            CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            // A refused creation is undone by the normal path, so the procedure still gets
            // WM_DESTROY and WM_NCDESTROY and can free what it set up. The last error is set
            // afterwards, because the calls made during destruction may change it.
            DestroyWindow(hwnd);
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Looked up afresh, since the handler of WM_CREATE may have destroyed the window.
        if (auto w = Local(hwnd)) w->created = true;
        SharedWindow now{};
        if (ReadWindow(hwnd, &now)) {
            SharedWindow before = now;
            // Sizes are kept at 0 or more, so -1 differs from any of them and NotifyMoved always
            // sends the first WM_SIZE. The position is left equal, so no WM_MOVE goes with it.
            before.cx = before.cy = -1;
            if (auto w = Local(hwnd)) {
                // `placed` is what the window has been told about its rectangle. It is taken from
                // the table again, because the rectangle may have changed while the creation
                // messages ran.
                w->placed[0] = now.x;
                w->placed[1] = now.y;
                w->placed[2] = now.cx;
                w->placed[3] = now.cy;
            }
            NotifyMoved(hwnd, before, now);
        }
        if (dwStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
        // The handlers of the size and show messages can end the window too; the caller then gets
        // null rather than a dead handle.
        return IsWindow(hwnd) ? hwnd : nullptr;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Works only on the thread that created the window; for another thread or process it fails with
// ERROR_ACCESS_DENIED. Those go through a posted Apply::Destroy, which leads back to this call on
// the right thread.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s) || s.handle == kDesktopHandle) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto w = Local(hWnd);
    if (!w || w->tid != static_cast<DWORD>(w32::kern::CurrentTid())) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (w->destroyed) return TRUE;
    try {
        // Hiding comes first, so a visible window gets WM_SHOWWINDOW before WM_DESTROY, and the
        // place it covered in its parent is marked for repainting while its slot still holds the
        // rectangle.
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

// A window counts as visible only if it and every ancestor have WS_VISIBLE. A child with the bit
// set inside a hidden dialog gives FALSE, and so does a chain that breaks because a parent is
// gone.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    while (s) {
        if (!(s->style & WS_VISIBLE)) return FALSE;
        if (s->parent == 0) return TRUE;
        s = FindSlot(t.operator->(), s->parent);
    }
    return FALSE;
}

// Tests the window's own WS_DISABLED bit alone; a disabled parent does not change the answer.
BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) return FALSE;
    return (s.style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    const uint32_t parent = HandleValue(hWndParent);
    if (!parent) return FALSE;
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    // Climbs one parent at a time and compares at each step, so grandchildren count as well. The
    // WS_CHILD test stops the climb at a top-level window.
    while (s && s->parent != 0 && (s->style & WS_CHILD)) {
        if (s->parent == parent) return TRUE;
        s = FindSlot(t.operator->(), s->parent);
    }
    return FALSE;
}

HWND WINAPI GetParent(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Children answer with the parent and popups with the owner. WS_CHILD is tested first, so it
    // decides if a style has both bits.
    if (s.style & WS_CHILD) return ToHwnd(s.parent);
    if (s.style & WS_POPUP) return ToHwnd(s.owner);
    return nullptr;
}

// Moves a window of this process under another parent and returns the previous one. The style and
// the position numbers stay as they are, so the window keeps its offset but now counts it from the
// new parent's client area.
HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    SharedWindow s{};
    if (!ReadWindow(hWndChild, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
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
    w->parent = HandleValue(hWndNewParent) == kDesktopHandle ? 0 : HandleValue(hWndNewParent);
    // A new highest order number puts the window below its new siblings, as smaller numbers are
    // nearer the top. HWND_BOTTOM in SetWindowPos draws on the same counter.
    w->order = ++t->nextOrder;
    return old ? ToHwnd(old) : GetDesktopWindow();
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hwnd));
    if (!s) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (s->handle == kDesktopHandle) return nullptr;
    switch (gaFlags) {
        case GA_PARENT:
            return s->parent ? ToHwnd(s->parent) : ToHwnd(kDesktopHandle);
        case GA_ROOT:
        case GA_ROOTOWNER: {
            // `s` moves up only when a live parent is found, so it always points at a live slot,
            // and a broken link ends the climb there. The owner loop below follows the same rule.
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
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    if (!s) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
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
            // For a top-level window the parent is 0, and the list is then that of all top-level
            // windows. The list is made anew on each call, so a caller stepping with GW_HWNDNEXT
            // may miss or repeat windows if the order changes between calls.
            auto siblings = ChildrenOf(t.operator->(), s->parent);
            auto it = std::find(siblings.begin(), siblings.end(), s->handle);
            if (siblings.empty()) return nullptr;
            if (uCmd == GW_HWNDFIRST) return ToHwnd(siblings.front());
            if (uCmd == GW_HWNDLAST) return ToHwnd(siblings.back());
            if (it == siblings.end()) return nullptr;
            // The iterator steps first and is then compared with the end, so the last sibling has
            // no next one. The line below tests for the beginning before it steps back.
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

// Searches direct children only, from the top of the Z order, and returns the first with that id.
// A control nested in another control is not found, and of two with the same id the upper one
// wins.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hDlg));
    if (!s) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (uint32_t c : ChildrenOf(t.operator->(), s->handle)) {
        SharedWindow* w = FindSlot(t.operator->(), c);
        if (w && w->id == nIDDlgItem) return ToHwnd(c);
    }
    ::SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return (s.style & WS_CHILD) ? s.id : 0;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) return FALSE;
    std::vector<uint32_t> all;
    {
        TableLock t;
        if (!t) return FALSE;
        // Depth first, each window before its children.
        std::vector<uint32_t> stack = ChildrenOf(t.operator->(), hWndParent ? HandleValue(hWndParent) : 0);
        // Reversed so that taking from the back yields the topmost window first. Children are
        // pushed reversed for the same reason, and land on top of the remaining siblings, so a
        // whole subtree is listed before the next sibling.
        std::reverse(stack.begin(), stack.end());
        while (!stack.empty()) {
            const uint32_t h = stack.back();
            stack.pop_back();
            all.push_back(h);
            // Without a parent the list is the top-level windows alone; their children are not
            // followed.
            if (!hWndParent) continue;
            auto kids = ChildrenOf(t.operator->(), h);
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
    }
    // Runs on the copied handles without the table's lock, since the callback is free to call
    // window functions. A window that ended after the copy was made is passed over.
    for (uint32_t h : all)
        if (IsWindow(ToHwnd(h)) && !lpEnumFunc(ToHwnd(h), lParam)) break;
    return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
    if (!lpfn) return FALSE;
    // Handles are copied under the lock and the callbacks run after it is released. An empty list
    // gives FALSE, which is how a caller learns that the thread has no top-level window.
    std::vector<uint32_t> found;
    {
        TableLock t;
        if (!t) return FALSE;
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
    // Walks the top-level windows from the top down and returns the first that passes both tests.
    // Captions are compared in the form the table holds, which works for windows of every process.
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
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(s.pid);
    return s.tid;
}

// Returns whether the window was visible before, not whether the call succeeded. Three paths
// follow: a window of another process goes through SetWindowPos, one of another thread gets a
// posted change, and one of this thread is changed here with its messages.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL was = (s.style & WS_VISIBLE) ? TRUE : FALSE;
    const bool show = nCmdShow != SW_HIDE;
    if (!IsLocal(s)) {
        return SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                                (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW)) && was;
    }
    // Nothing changes, so no message is sent and nothing is repainted. DestroyWindow counts on
    // this when it hides a window that is hidden already.
    if (show == (was != FALSE)) return was;
    auto w = Local(hWnd);
    if (w && w->tid != static_cast<DWORD>(w32::kern::CurrentTid())) {
        // Posts a position change that touches neither place, size nor order, only the show or
        // hide flag. The owner's SetWindowPos then calls ShowWindow again on the right thread.
        Posted p;
        p.hwnd = hWnd;
        p.apply = Apply::Position;
        p.pos[4] = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
        PostLocal(w->tid, p);
        return was;
    }
    // Sent before the bit changes, so the handler still finds the old state in IsWindowVisible.
    CallProc(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    {
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (show) {
                ws->style |= WS_VISIBLE;
                ws->flags |= kVisible;
            } else {
                ws->style &= ~static_cast<uint32_t>(WS_VISIBLE);
                ws->flags &= ~kVisible;
            }
        }
    }
    if (show) {
        InvalidateRect(hWnd, nullptr, TRUE);
        if (nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && !(s.style & WS_CHILD)) SetActiveWindow(hWnd);
    } else if (s.parent) {
        // A hidden child leaves a gap in its parent. Its rectangle is already in the parent's
        // client coordinates, so it can be passed on directly: x 10 and width 50 invalidate from
        // 10 to 60.
        RECT r{s.x, s.y, s.x + s.cx, s.y + s.cy};
        InvalidateRect(ToHwnd(s.parent), &r, TRUE);
    }
    return was;
}

// Returns whether the window was disabled before the call. The bit lives in the shared style, so
// every process can read it, while WM_ENABLE is left to the thread that owns the window.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasDisabled = (s.style & WS_DISABLED) ? TRUE : FALSE;
    // Both sides ask "enabled?", of the request and of the present state. Enabling an enabled
    // window compares true with true and returns; enabling a disabled one compares true with false
    // and goes on.
    if ((bEnable != FALSE) == (wasDisabled == FALSE)) return wasDisabled;
    if (!IsLocal(s)) {
        Posted p;
        p.hwnd = hWnd;
        p.apply = Apply::Style;
        p.wParam = static_cast<WPARAM>(GWL_STYLE);
        p.lParam = static_cast<LPARAM>(bEnable ? (s.style & ~static_cast<uint32_t>(WS_DISABLED)) : (s.style | WS_DISABLED));
        PostRemote(s, p);
        return wasDisabled;
    }
    {
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (bEnable) ws->style &= ~static_cast<uint32_t>(WS_DISABLED);
            else ws->style |= WS_DISABLED;
        }
    }
    auto w = Local(hWnd);
    if (w && w->tid == static_cast<DWORD>(w32::kern::CurrentTid())) {
        if (!bEnable) {
            auto q = CurrentQueue();
            // A disabled window must not keep the keyboard focus, and SetFocus refuses one for the
            // same reason. Dropping it here sends WM_KILLFOCUS before WM_ENABLE.
            if (q->focus == hWnd) SetFocus(nullptr);
        }
        CallProc(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    } else if (w) {
        // Another thread of this process owns the window, so the message is queued for it instead
        // of calling its procedure from here.
        PostMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    InvalidateRect(hWnd, nullptr, TRUE);
    return wasDisabled;
}

// Works in two steps: the table is changed under the lock for any window, then the window is told.
// Telling it happens here only on its own thread; otherwise the change is posted and the owner
// runs this function again.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s) || s.handle == kDesktopHandle) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto w = Local(hWnd);
    const bool ownThread = w && w->tid == static_cast<DWORD>(w32::kern::CurrentTid());
    SharedWindow before = s, after{};
    {
        TableLock t;
        SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd));
        if (!ws) return FALSE;
        if (!(uFlags & SWP_NOMOVE)) {
            ws->x = X;
            ws->y = Y;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            ws->cx = std::max(0, cx);
            ws->cy = std::max(0, cy);
        }
        // The insets stay as they were when the style changes, because SetWindowLongPtrW writes
        // the style alone. A caller that changes border, caption or scroll bar styles needs
        // SWP_FRAMECHANGED for the client area to follow.
        if (uFlags & SWP_FRAMECHANGED) {
            const RECT in = FrameInsetsOf(ws->className, ws->style, ws->exStyle);
            ws->insetLeft = in.left;
            ws->insetTop = in.top;
            ws->insetRight = in.right;
            ws->insetBottom = in.bottom;
        }
        if (!(uFlags & SWP_NOZORDER)) {
            if (hWndInsertAfter == HWND_TOPMOST) ws->exStyle |= WS_EX_TOPMOST;
            else if (hWndInsertAfter == HWND_NOTOPMOST) ws->exStyle &= ~static_cast<uint32_t>(WS_EX_TOPMOST);
            // Smaller numbers are nearer the top: the bottom takes the next number up from one
            // counter, the top the next number down from the other. To go below a window with
            // order 5, the number becomes 6.
            if (hWndInsertAfter == HWND_BOTTOM) ws->order = ++t->nextOrder;
            else if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST) ws->order = --t->topOrder;
            else if (SharedWindow* after2 = FindSlot(t.operator->(), HandleValue(hWndInsertAfter)))
                ws->order = after2->order + 1;  // just below; ties keep creation order
        }
        // A copy taken under the lock, so the messages below describe one consistent state and can
        // be sent with the lock released.
        after = *ws;
    }
    if (!ownThread) {
        // Another thread's or process's window: the table holds the new place at once, so that
        // the caller reads back what it set; the owner is told by a posted change and sends the
        // window its own messages then.
        Posted p;
        p.hwnd = hWnd;
        p.apply = Apply::Position;
        p.wParam = reinterpret_cast<WPARAM>(hWndInsertAfter);
        p.pos[0] = X;
        p.pos[1] = Y;
        p.pos[2] = cx;
        p.pos[3] = cy;
        p.pos[4] = static_cast<int32_t>(uFlags);
        return IsLocal(s) ? PostLocal(s.tid, p) : PostRemote(s, p);
    }
    // The owner compares with what the window was last told, which a change made elsewhere may
    // have overtaken in the table.
    before.x = w->placed[0];
    // Suppose the window was last told x 10 and another process wrote 50 into the table. When the
    // posted change runs here, the table already says 50 and would show no move; `placed` still
    // says 10, so WM_MOVE is sent.
    before.y = w->placed[1];
    before.cx = w->placed[2];
    before.cy = w->placed[3];
    // Updated before any message goes out. A handler that calls SetWindowPos itself is then
    // compared with the new place and does not hear of the same move twice.
    w->placed[0] = after.x;
    w->placed[1] = after.y;
    w->placed[2] = after.cx;
    w->placed[3] = after.cy;
    // SW_SHOWNA shows the window without making it active, unlike SW_SHOW.
    if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOWNA);
    if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
    if (before.x != after.x || before.y != after.y || before.cx != after.cx || before.cy != after.cy ||
        (uFlags & SWP_FRAMECHANGED)) {
        NotifyMoved(hWnd, before, after);
        if (!(uFlags & SWP_NOREDRAW)) {
            InvalidateRect(hWnd, nullptr, TRUE);
            if (before.parent) {
                // `before` now holds the old place, so this repaints the part of the parent that
                // the window has left. The call above repaints the window itself at the new place.
                RECT r{before.x, before.y, before.x + before.cx, before.y + before.cy};
                InvalidateRect(ToHwnd(before.parent), &r, TRUE);
            }
        }
    }
    return TRUE;
}

// The null handle for the Z order has no effect, because SWP_NOZORDER is always passed.
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    if (!s || !lpRect) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = ScreenWindowRect(t.operator->(), *s);
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    if (!s || !lpRect) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The client rectangle always starts at (0, 0), and only its size is taken from the screen
    // coordinates: left 103 and right 297 give a right edge of 194.
    const RECT r = ScreenClientRect(t.operator->(), *s);
    *lpRect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return TRUE;
}

// Adds the screen position of the client area's corner to the point; ScreenToClient subtracts the
// same, so one undoes the other as long as the window does not move in between.
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    if (!s || !lpPoint) return FALSE;
    const RECT r = ScreenClientRect(t.operator->(), *s);
    lpPoint->x += r.left;
    lpPoint->y += r.top;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    TableLock t;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(hWnd));
    if (!s || !lpPoint) return FALSE;
    const RECT r = ScreenClientRect(t.operator->(), *s);
    lpPoint->x -= r.left;
    lpPoint->y -= r.top;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom && !ClientToScreen(hWndFrom, &from)) return 0;
    if (hWndTo && !ClientToScreen(hWndTo, &to)) return 0;
    // A null window stands for the screen, with its origin at (0, 0). If the two client areas
    // start at (100, 50) and (30, 20), the shift is (70, 30) and the point (5, 5) becomes (75,
    // 35).
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    // Packs the shift into two 16-bit halves. A result of 0 is ambiguous: it means a failure, but
    // also two windows with the same origin.
    return MAKELONG(dx, dy);
}

// Grows a wanted client rectangle to the window rectangle around it. The menu argument is not
// used.
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
    if (!lpRect) return FALSE;
    const RECT in = FrameInsets(dwStyle, dwExStyle);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

// The point is in the parent's client coordinates, the same in which the children's rectangles are
// stored, so no conversion is needed. Hidden children are skipped, and the topmost hit wins. A
// point on no child gives the parent itself if it lies in the client area, otherwise null.
HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    TableLock t;
    SharedWindow* p = FindSlot(t.operator->(), HandleValue(hWndParent));
    if (!p) return nullptr;
    for (uint32_t c : ChildrenOf(t.operator->(), p->handle)) {
        SharedWindow* s = FindSlot(t.operator->(), c);
        if (s && (s->style & WS_VISIBLE) && Point.x >= s->x && Point.x < s->x + s->cx && Point.y >= s->y &&
            Point.y < s->y + s->cy)
            return ToHwnd(c);
    }
    RECT r = ScreenClientRect(t.operator->(), *p);
    return Point.x >= 0 && Point.y >= 0 && Point.x < r.right - r.left && Point.y < r.bottom - r.top ? hWndParent
                                                                                                      : nullptr;
}

HWND WINAPI WindowFromPoint(POINT Point) {
    TableLock t;
    if (!t) return nullptr;
    uint32_t found = 0;
    // Goes down one level at a time: the topmost visible window under the point is taken, then its
    // children are searched. The loop ends when no child is hit, and `found` holds the deepest
    // window. Siblings below a hit are not tried again.
    std::vector<uint32_t> level = ChildrenOf(t.operator->(), 0);
    for (;;) {
        uint32_t hit = 0;
        for (uint32_t c : level) {
            SharedWindow* s = FindSlot(t.operator->(), c);
            if (!s || !(s->style & WS_VISIBLE)) continue;
            const RECT r = ScreenWindowRect(t.operator->(), *s);
            if (Point.x >= r.left && Point.x < r.right && Point.y >= r.top && Point.y < r.bottom) {
                hit = c;
                break;
            }
        }
        if (!hit) break;
        found = hit;
        level = ChildrenOf(t.operator->(), hit);
    }
    return found ? ToHwnd(found) : nullptr;
}

// Looks in three places in turn. Style, extended style, id and parent come from the table and can
// be read for any process; the procedure, user data and instance need the window to be local; then
// come the dialog's values and the extra bytes.
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
        // The cast through LONG keeps the sign, as a 32-bit style is signed for callers: a style
        // with the top bit set, such as WS_POPUP, comes back negative.
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(s.style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(s.exStyle));
        case GWLP_ID: return s.id;
        case GWLP_HWNDPARENT: return static_cast<LONG_PTR>((s.style & WS_CHILD) ? s.parent : s.owner);
        default: break;
    }
    auto w = Local(hWnd);
    if (!w) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    switch (nIndex) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_USERDATA: return w->userData;
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        default: break;
    }
    // Has to come before the extra bytes: the DWLP_ indexes are offsets of 0 and up, and would
    // otherwise be read from there.
    if (w->dialog) {
        switch (nIndex) {
            case DWLP_MSGRESULT: return w->dialog->msgResult;
            case DWLP_DLGPROC: return reinterpret_cast<LONG_PTR>(w->dialog->proc);
            case DWLP_USER: return w->dialog->user;
            default: break;
        }
    }
    // The sign test comes first for a reason: with 8-byte values, an index of -8 cast to size_t
    // plus 8 wraps round to 0 and would pass the size test. With 30 extra bytes the last valid
    // index is 22.
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v = 0;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    ::SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // These three live in the table. For another process the new value is posted and the old one
    // returned without waiting; for this process it is written directly, whichever thread calls.
    // No message is sent and the frame is not recomputed.
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE || nIndex == GWLP_ID) {
        const LONG_PTR old = nIndex == GWL_STYLE ? static_cast<LONG>(s.style)
                             : nIndex == GWL_EXSTYLE ? static_cast<LONG>(s.exStyle)
                                                     : s.id;
        if (!IsLocal(s)) {
            Posted p;
            p.hwnd = hWnd;
            p.apply = Apply::Style;
            p.wParam = static_cast<WPARAM>(nIndex);
            p.lParam = dwNewLong;
            PostRemote(s, p);
            return old;
        }
        TableLock t;
        if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
            if (nIndex == GWL_STYLE) ws->style = static_cast<uint32_t>(dwNewLong);
            else if (nIndex == GWL_EXSTYLE) ws->exStyle = static_cast<uint32_t>(dwNewLong);
            else ws->id = static_cast<int32_t>(dwNewLong);
        }
        return old;
    }
    auto w = Local(hWnd);
    if (!w) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
        // The old procedure is returned so that a subclassing caller can pass messages on to it
        // through CallWindowProcW.
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = dwNewLong;
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
            return old;
        // Changes the owner of a top-level window. A child's parent is not touched by this index;
        // SetParent does that.
        case GWLP_HWNDPARENT: {
            TableLock t;
            if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) {
                old = ws->owner;
                if (!(ws->style & WS_CHILD)) ws->owner = HandleValue(reinterpret_cast<HWND>(dwNewLong));
            }
            return old;
        }
        default:
            break;
    }
    if (w->dialog) {
        switch (nIndex) {
            case DWLP_MSGRESULT:
                old = w->dialog->msgResult;
                w->dialog->msgResult = dwNewLong;
                return old;
            case DWLP_DLGPROC:
                old = reinterpret_cast<LONG_PTR>(w->dialog->proc);
                w->dialog->proc = reinterpret_cast<DLGPROC>(dwNewLong);
                return old;
            case DWLP_USER:
                old = w->dialog->user;
                w->dialog->user = dwNewLong;
                return old;
            default:
                break;
        }
    }
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        // The old value is read before it is overwritten. memcpy is used on both sides because a
        // caller may choose an index that is not aligned for LONG_PTR.
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return old;
    }
    ::SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Cuts the value to 32 bits. That is enough for styles and ids, but where pointers are wider, a
// procedure or instance has to be read with GetWindowLongPtrW.
LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex)); }

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Emptied first, so the caller finds a valid string even when the handle turns out to be bad.
    lpString[0] = 0;
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A window of this process is asked by message, so its own procedure can answer. One of
    // another process is read from the table, so a hung process cannot hold up the caller.
    auto w = Local(hWnd);
    if (w) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                                reinterpret_cast<LPARAM>(lpString)));
    const std::u16string text = TextOf(s.text, kTextChars);
    const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), lpString);
    lpString[n] = 0;
    return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Chooses the source by the same rule as GetWindowTextW, so that the length and the text
    // agree.
    if (Local(hWnd)) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
    return static_cast<int>(TextOf(s.text, kTextChars).size());
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    SharedWindow s{};
    if (!ReadWindow(hWnd, &s)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsLocal(s)) {
        try {
            Posted p;
            p.hwnd = hWnd;
            p.apply = Apply::Text;
            p.text = lpString ? std::u16string(lpString) : std::u16string();
            // The caption in the table changes at once, so that it reads back; the owner sets
            // its own text when the change arrives.
            {
                TableLock t;
                if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) CopyText(ws->text, kTextChars, p.text);
            }
            return PostRemote(s, p);
        } catch (...) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    // DefWindowProcW answers this message by calling StoreText, which updates the full text and
    // the table's caption together.
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // A missing control leaves an empty string in the buffer, not what was there before.
        if (lpString && cchMax > 0) lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

// `lpTranslated` is what tells a real 0 from a failure; it is cleared at the start and set only
// once the whole text has been read as a number.
UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    WCHAR buf[64];
    if (lpTranslated) *lpTranslated = FALSE;
    if (!GetDlgItemTextW(hDlg, nIDDlgItem, buf, 64)) return 0;
    const std::string text = w32::ToUtf8(buf);
    char* end = nullptr;
    const long long v = bSigned ? std::strtoll(text.c_str(), &end, 10) : static_cast<long long>(std::strtoull(text.c_str(), &end, 10));
    // The text must be a number to its end: "12a" stops at the "a" and gives 0 with the flag still
    // FALSE. With bSigned, "-5" comes back as 4294967291, the same bits as -5.
    if (end == text.c_str() || *end) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    return static_cast<UINT>(v);
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // The same 32 bits are written either way: 4294967295 becomes "-1" when signed.
    const std::string text = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
    return SetDlgItemTextW(hDlg, nIDDlgItem, w32::FromUtf8(text).c_str());
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item) return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    // Both ends of the range are included, and ids without a control are skipped. If the id to
    // check lies outside the range, every button in it ends up cleared.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = GetDlgItem(hDlg, id)) SendMessageW(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// Properties are kept with the owner-side data, so only windows of this process can have them set
// or read here. The handle is stored as a plain value: replacing or removing it, or ending the
// window, does not close it.
BOOL WINAPI SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
    auto w = Local(hWnd);
    if (!w || !lpString) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    try {
        w->props[ClassKey(lpString)] = hData;
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI GetPropW(HWND hWnd, LPCWSTR lpString) {
    auto w = Local(hWnd);
    if (!w || !lpString) return nullptr;
    auto it = w->props.find(ClassKey(lpString));
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE WINAPI RemovePropW(HWND hWnd, LPCWSTR lpString) {
    auto w = Local(hWnd);
    if (!w || !lpString) return nullptr;
    auto it = w->props.find(ClassKey(lpString));
    if (it == w->props.end()) return nullptr;
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}

// Calls the given procedure directly on the current thread, which is how a subclass reaches the
// procedure that it replaced.
LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// The fallback for messages a window's procedure does not handle; it stores the text, font and
// icons and supplies the default actions. `w` is null if the window is not of this process or is
// gone, so each case that uses it tests it first.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto w = Local(hWnd);
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_SETTEXT:
            if (!w) return FALSE;
            try {
                StoreText(*w, lParam ? std::u16string_view(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string_view());
            } catch (...) {
                return FALSE;
            }
            InvalidateRect(hWnd, nullptr, TRUE);
            return TRUE;
        case WM_GETTEXT: {
            // wParam is the buffer size with the terminating zero included. Size 0 must be caught
            // here, since 0 - 1 below would wrap to a huge count. "Hello!" with size 5 gives
            // "Hell" and the result 4.
            if (!w || !lParam || wParam == 0) return 0;
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::copy(w->text.begin(), w->text.begin() + static_cast<std::ptrdiff_t>(n), out);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        case WM_SETFONT:
            if (w) w->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_GETFONT:
            return w ? reinterpret_cast<LRESULT>(w->font) : 0;
        case WM_SETICON: {
            // The check also bounds the index into `icons` on the lines below.
            if (!w || (wParam != ICON_SMALL && wParam != ICON_BIG)) return 0;
            HICON old = w->icons[wParam];
            w->icons[wParam] = reinterpret_cast<HICON>(lParam);
            if (wParam == ICON_SMALL) RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_GETICON:
            if (!w) return 0;
            // ICON_SMALL2 asks for the best small icon and falls back to the big one; the two
            // other values give just what was set.
            if (wParam == ICON_SMALL2) return reinterpret_cast<LRESULT>(w->icons[ICON_SMALL] ? w->icons[ICON_SMALL] : w->icons[ICON_BIG]);
            return wParam <= ICON_BIG ? reinterpret_cast<LRESULT>(w->icons[wParam]) : 0;
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hWnd, &ps);
            EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            // The class's brush, or a system colour given as its index plus one.
            HBRUSH brush = w && w->cls ? w->cls->background : nullptr;
            if (!brush || !wParam) return 0;
            // A small value is a colour index, not a handle: 6 means system colour 5. The offset
            // of one keeps colour 0 apart from a null brush.
            const uintptr_t value = reinterpret_cast<uintptr_t>(brush);
            if (value <= 31) brush = GetSysColorBrush(static_cast<int>(value) - 1);
            RECT client{};
            GetClientRect(hWnd, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            return 1;
        }
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT r{};
            GetWindowRect(hWnd, &r);
            // The point arrives in screen coordinates and is tested against the window first, then
            // converted in place for the client test. Whatever lies in the window but outside the
            // client area is reported as caption, borders included.
            if (!PtInRect(&r, p)) return HTNOWHERE;
            ScreenToClient(hWnd, &p);
            GetClientRect(hWnd, &r);
            return PtInRect(&r, p) ? HTCLIENT : HTCAPTION;
        }
        case WM_SETCURSOR: {
            // The parent (of this process: a foreign one is not waited for) may choose first;
            // otherwise the client area of the window under the pointer shows its class's cursor.
            HWND parent = (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr;
            if (parent && Local(parent) && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
            // Looked up again, because the parent's handler has just run and may have ended this
            // window.
            auto w = Local(hWnd);
            if (reinterpret_cast<HWND>(wParam) == hWnd && LOWORD(lParam) == HTCLIENT && w && w->cls && w->cls->cursor) {
                SetCursor(w->cls->cursor);
                return TRUE;
            }
            return FALSE;
        }
        case WM_MOUSEACTIVATE:
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
            return 0;
        default:
            return 0;
    }
}

// The focus belongs to the calling thread's queue, so only an enabled window of that thread can
// take it; null clears it. The result is the earlier focus window, which is also what a call that
// changes nothing returns.
HWND WINAPI SetFocus(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->focus;
    if (hWnd) {
        auto w = Local(hWnd);
        if (!w || w->tid != q->tid) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (!IsWindowEnabled(hWnd)) return nullptr;
    }
    if (old == hWnd) return old;
    // Set before the messages, so GetFocus already gives the new window inside the handlers. The
    // handler of WM_KILLFOCUS may move the focus elsewhere, so WM_SETFOCUS is sent only if it is
    // still here.
    q->focus = hWnd;
    if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd && q->focus == hWnd) CallProc(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus(void) { return CurrentQueue()->focus; }

HWND WINAPI SetActiveWindow(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->active;
    if (old == hWnd) return old;
    // The new window is recorded before either message, so a handler that activates the same
    // window again returns at once and does not loop.
    q->active = hWnd;
    if (old && IsWindow(old)) CallProc(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hWnd));
    if (hWnd) CallProc(hWnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    return old;
}

HWND WINAPI GetActiveWindow(void) { return CurrentQueue()->active; }

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) return FALSE;
    if (Local(hWnd)) SetActiveWindow(hWnd);
    return TRUE;
}

// Answers for the calling thread only: it is the same value that GetActiveWindow gives.
HWND WINAPI GetForegroundWindow(void) { return CurrentQueue()->active; }

HWND WINAPI SetCapture(HWND hWnd) {
    auto q = CurrentQueue();
    HWND old = q->capture;
    // A window of another process, or one that is gone, leaves the capture as it was.
    if (hWnd && !Local(hWnd)) return old;
    q->capture = hWnd;
    if (old && old != hWnd && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

HWND WINAPI GetCapture(void) { return CurrentQueue()->capture; }

BOOL WINAPI ReleaseCapture(void) {
    auto q = CurrentQueue();
    HWND old = q->capture;
    // Cleared before the message, so a handler of WM_CAPTURECHANGED that calls ReleaseCapture
    // again finds nothing to release and the calls do not repeat.
    q->capture = nullptr;
    if (old && IsWindow(old)) CallProc(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    auto q = CurrentQueue();
    HCURSOR old = q->cursor;
    q->cursor = hCursor;
    return old;
}

HCURSOR WINAPI GetCursor(void) { return CurrentQueue()->cursor; }

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) return FALSE;
    *lpPoint = CurrentQueue()->last.pt;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    CurrentQueue()->last.pt = POINT{X, Y};
    return TRUE;
}

// The system's cursors and icons are handles of their own (nothing is drawn of them); a module's
// own cursor or icon resources are not supported.
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    if (hInstance || !IS_INTRESOURCE(lpCursorName)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The handle is made from the resource number: 0x7F00 gives 0x17F00. Numbers fit into 16 bits,
    // so cursors stay below 0x20000, where the icons of LoadIconW begin, and the two cannot be
    // confused.
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10000u + reinterpret_cast<uintptr_t>(lpCursorName)));
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    if (hInstance) return w32::gdi::LoadModuleIcon(hInstance, lpIconName, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    if (!IS_INTRESOURCE(lpIconName)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x20000u + reinterpret_cast<uintptr_t>(lpIconName)));
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    // The system's icons are no objects and stay.
    w32::gdi::DestroyModuleIcon(hIcon);
    return TRUE;
}

SHORT WINAPI GetKeyState(int) { return 0; }
SHORT WINAPI GetAsyncKeyState(int) { return 0; }
BOOL WINAPI MessageBeep(UINT) { return TRUE; }

int WINAPI GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN: return kScreenWidth;
        case SM_CYSCREEN: return kScreenHeight;
        case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
        case SM_CYCAPTION: return 20;
        case SM_CXBORDER: case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
        case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
        case SM_CXEDGE: case SM_CYEDGE: return 2;
        case SM_CXSMICON: case SM_CYSMICON: return 16;
        // An unknown index gives 0 without setting an error.
        default: return 0;
    }
}

int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL) {
    auto w = Local(hwnd);
    // Index 0 is the horizontal bar and 1 the vertical one; the test also bounds the array index
    // below.
    if (!w || !lpsi || nBar < 0 || nBar > 1) return 0;
    SCROLLINFO& s = w->scroll[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        s.nMin = lpsi->nMin;
        s.nMax = lpsi->nMax;
    }
    if (lpsi->fMask & SIF_PAGE) s.nPage = lpsi->nPage;
    if (lpsi->fMask & SIF_POS) s.nPos = lpsi->nPos;
    // The highest position is the one at which the last page is in view: with range 0 to 99 and a
    // page of 10 it is 99 - 9 = 90, so 95 becomes 90. A page of 0 or 1 allows the full range.
    const int top = std::max(s.nMin, s.nMax - std::max(0, static_cast<int>(s.nPage) - 1));
    // Runs on every call, so a smaller range or larger page also pulls the position back.
    // std::clamp needs its upper bound at or above the lower one, which the inner max ensures when
    // the range is reversed.
    s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, top));
    return s.nPos;
}

BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
    auto w = Local(hwnd);
    if (!w || !lpsi || nBar < 0 || nBar > 1) return FALSE;
    const SCROLLINFO& s = w->scroll[nBar];
    if (lpsi->fMask & SIF_RANGE) {
        lpsi->nMin = s.nMin;
        lpsi->nMax = s.nMax;
    }
    if (lpsi->fMask & SIF_PAGE) lpsi->nPage = s.nPage;
    if (lpsi->fMask & SIF_POS) lpsi->nPos = s.nPos;
    // No separate drag position is kept, so the current position is reported.
    if (lpsi->fMask & SIF_TRACKPOS) lpsi->nTrackPos = s.nPos;
    return TRUE;
}

int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
    // Read before the change, since SetScrollInfo returns the new position and this function the
    // old one.
    const int old = GetScrollPos(hWnd, nBar);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, nPos, 0};
    SetScrollInfo(hWnd, nBar, &si, bRedraw);
    return old;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hWnd, nBar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, nMinPos, nMaxPos, 0, 0, 0};
    return SetScrollInfo(hWnd, nBar, &si, bRedraw) >= 0;
}

BOOL WINAPI ShowScrollBar(HWND hWnd, int wBar, BOOL bShow) {
    if (!Local(hWnd)) {
        ::SetLastError(IsWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD bars = wBar == SB_VERT ? WS_VSCROLL : wBar == SB_HORZ ? WS_HSCROLL : wBar == SB_BOTH ? (WS_VSCROLL | WS_HSCROLL) : 0;
    if (!bars) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hWnd, GWL_STYLE));
    const DWORD wanted = bShow ? (style | bars) : (style & ~bars);
    // Without a change of style the frame needs no new layout, so the messages and the repaint are
    // spared.
    if (wanted == style) return TRUE;
    // The style has to be written first: the SWP_FRAMECHANGED call after it computes the insets
    // from the style in the table.
    SetWindowLongPtrW(hWnd, GWL_STYLE, static_cast<LONG_PTR>(wanted));
    return SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

BOOL WINAPI SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc) return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (!lprcDst || !lprcSrc) return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

// Moves each side outwards, so the width grows by twice dx: 10 to 20 with dx 2 becomes 8 to 22.
// Negative values shrink the rectangle and may leave it empty.
BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

// Null counts as empty, and so does a rectangle whose sides meet or are reversed.
BOOL WINAPI IsRectEmpty(const RECT* lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border of two adjoining rectangles lies in just one.
BOOL WINAPI PtInRect(const RECT* lprc, POINT pt) {
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL WINAPI IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // Built in a local first, so the target may be one of the sources. Rectangles that only touch
    // do not intersect: 0 to 10 and 10 to 20 give left 10 and right 10, which is empty.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(lprcDst);
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // An empty rectangle is left out, so that its coordinates do not stretch the result. If both
    // are empty, the target gets a copy of `b` and the result is FALSE.
    if (IsRectEmpty(a)) *lprcDst = *b;
    else if (IsRectEmpty(b)) *lprcDst = *a;
    else
        *lprcDst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                        std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(lprcDst);
}

}  // extern "C"
