// What the window calls (win_create.cpp, win_tree.cpp, win_show.cpp, win_placement.cpp,
// win_data.cpp, win_text.cpp, ...) share beyond win_local.h: the calling thread's id, the
// lookups that fail with the invalid-handle error, how a change to a window owned elsewhere is
// posted to its owner, and what a window was last told of its place.
#pragma once

#include "shm.h"
#include "win_local.h"

namespace w32::win {

inline DWORD CallerTid() { return static_cast<DWORD>(kern::CurrentTid()); }

// Lock held: the window's slot, or null with ERROR_INVALID_WINDOW_HANDLE; null with the lock's
// error when the lock could not be had.
inline SharedWindow* SlotOrFail(const TableLock& t, HWND h) {
    if (!t) return nullptr;
    SharedWindow* s = FindSlot(t.operator->(), HandleValue(h));
    if (!s) ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return s;
}

// A copy of a window's shared fields; false with ERROR_INVALID_WINDOW_HANDLE when there is none,
// or with the lock's error.
inline bool ReadValid(HWND h, SharedWindow* out) {
    TableLock t;
    SharedWindow* s = SlotOrFail(t, h);
    if (!s) return false;
    *out = *s;
    return true;
}

// Hands a change to the thread of this process or the process that owns the window.
inline bool PostChange(const SharedWindow& owner, const Posted& p) {
    return IsLocal(owner) ? PostLocal(owner.tid, p) : PostRemote(owner, p);
}

inline Posted PositionChange(HWND h, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Posted p;
    p.hwnd = h;
    p.apply = Apply::Position;
    p.wParam = reinterpret_cast<WPARAM>(insertAfter);
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = cx;
    p.pos[3] = cy;
    p.pos[4] = static_cast<int32_t>(flags);
    return p;
}

// A new value of GWL_STYLE, GWL_EXSTYLE or GWLP_ID.
inline Posted StyleChange(HWND h, int index, LONG_PTR value) {
    Posted p;
    p.hwnd = h;
    p.apply = Apply::Style;
    p.wParam = static_cast<WPARAM>(index);
    p.lParam = value;
    return p;
}

// Keeps the place the window is now told of, against which the next change is compared.
inline void RememberPlace(LocalWindow& w, const SharedWindow& s) {
    w.placed[0] = s.x;
    w.placed[1] = s.y;
    w.placed[2] = s.cx;
    w.placed[3] = s.cy;
}

// Calls a window's WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE after a change of its rectangle.
void NotifyMoved(HWND hwnd, const SharedWindow& before, const SharedWindow& after);

}  // namespace w32::win
