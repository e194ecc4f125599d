// Window classes: the ones a program registers and the system classes every process has (the
// controls and the dialog class), found by name or atom. Classes belong to the process.
#include <algorithm>
#include <atomic>

#include "win_window_internal.h"

namespace w32::win {

namespace {

// Keeps the process's list of window classes and serves registration, removal and lookup from it.
// A lookup first makes sure the system classes are in the list, then scans it by atom or by folded
// name. Registration checks its input, asks FindClass about duplicates and appends a new entry
// with a fresh atom. The list is guarded by g_classesLock, which is not recursive, so FindClass
// must be called without holding it. Entries are shared pointers, so a class already found
// outlives its removal from the list.
std::mutex g_classesLock;
// Made on first use and not deleted, so it stays usable during process exit. Callers hold
// g_classesLock while they use the reference.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
    static auto* classes = new std::vector<std::shared_ptr<WindowClass>>;
    return *classes;
}
// Atomic because Register draws a number before it takes the lock. The start, 0xC100, lies above
// the system atoms, which end at 0x8086.
std::atomic<ATOM> g_nextAtom{0xC100};

}  // namespace

std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
    // Must run before the lock is taken: its first call locks the same mutex and would deadlock.
    RegisterSystemClasses();
    if (!name) return nullptr;
    std::lock_guard<std::mutex> guard(g_classesLock);
    // Such a pointer carries an atom in its value, for example 0x8081 for Edit, and must not be
    // read as a string.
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

}  // namespace w32::win

using namespace w32::win;
using w32::FoldCase;

namespace {

// Returns the new atom, or 0 with the last error set. Allocation failures leave as exceptions,
// which the exported callers catch.
ATOM Register(const WNDCLASSEXW& wc) {
    if (!wc.lpszClassName || !wc.lpfnWndProc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IS_INTRESOURCE(wc.lpszClassName)) {
        const size_t n = w32::WLen(wc.lpszClassName);
        if (n == 0 || n >= kClassChars) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // A match with a system class does not stop the registration.
    if (auto existing = FindClass(wc.lpszClassName); existing && !existing->system) {
        ::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = IS_INTRESOURCE(wc.lpszClassName) ? std::u16string() : std::u16string(wc.lpszClassName);
    c->atom = g_nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    // A negative size counts as no extra bytes.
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
    // Concurrent first callers wait here until the list is filled.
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
            // 0x8081 is the Edit row, which gets the text cursor.
            c->cursor = LoadCursorW(nullptr, s.atom == 0x8081 ? IDC_IBEAM : IDC_ARROW);
            // UnregisterClassW refuses classes with this mark.
            c->system = true;
            Classes().push_back(c);
        }
    });
}

}  // namespace w32::win

extern "C" {

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass) {
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXW)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Exceptions must not cross the C interface, so they become an error code.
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
    // The values follow the member order of WNDCLASSEXW; the small icon, which WNDCLASSW lacks, is
    // null.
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

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    auto c = FindClass(lpClassName);
    if (!c || c->system) {
        ::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_classesLock);
    auto& all = Classes();
    // Compares pointers, so the very entry found above is removed.
    all.erase(std::remove(all.begin(), all.end(), c), all.end());
    return TRUE;
}

// Class extra bytes, menu name and small icon are not stored, so they come back as 0 and null.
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
    if (!ReadValid(hWnd, &s)) return 0;
    if (!lpClassName || nMaxCount <= 0) return 0;
    const std::u16string name = TextOf(s.className, kClassChars);
    // Leaves room for the terminator: "Button" with nMaxCount 4 gives "But" and returns 3.
    const size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), lpClassName);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

}  // extern "C"
