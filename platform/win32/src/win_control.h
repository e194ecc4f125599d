// What the system controls (win_static.cpp, win_button.cpp, win_edit.cpp, win_listbox.cpp,
// win_combobox.cpp, win_combo_list.cpp) share: their style, the notifications they send their
// parent, and their state, kept in the window's local record.
#pragma once

#include "win_local.h"

#include <functional>
#include <memory>

namespace w32::win {

inline DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// Sends the parent a WM_COMMAND notification with the control's id.
void Notify(HWND h, UINT code);
// Tells the parent `code` (0: nothing) and repaints the control, as a change of its focus or of
// its enabled state asks.
LRESULT NotifyAndRepaint(HWND h, UINT code);
// Answers WM_PAINT: `draw` paints into the device context BeginPaint gives, when it gives one.
LRESULT PaintControl(HWND h, const std::function<void(HDC dc)>& draw);

// The control's state of type T, made on first use; null when the window is not of this process.
template <class T>
T* StateOf(HWND h) {
    auto w = Local(h);
    if (!w) return nullptr;
    if (!w->control) w->control = std::make_unique<T>();
    return dynamic_cast<T*>(w->control.get());
}

}  // namespace w32::win
