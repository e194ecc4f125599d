// How the system controls and dialogs look: each paints itself into the device context that
// BeginPaint gave it, with the GDI calls and the fixed system colours.
#pragma once

#include "winuser.h"

#include <string>

namespace w32::win {

// Fills a control's rectangle with the brush its parent answers to `ctlColorMessage`
// (WM_CTLCOLOR*), or with the system colour of that kind of control.
void PaintBackground(HWND h, HDC dc, const RECT& r, UINT ctlColorMessage);
void PaintStatic(HWND h, HDC dc, HANDLE image);
void PaintButton(HWND h, HDC dc, UINT check, bool pushed, bool focus);
// An edit's text, moved up by the pixels its lines are scrolled.
void PaintEdit(HWND h, HDC dc, const std::u16string& shown, int scrolled);
// Where an edit's text goes in its client rectangle.
RECT EditTextRect(const RECT& client);
void PaintListItem(HWND h, HDC dc, const RECT& r, const std::u16string& text, UINT state);
void PaintCombo(HWND h, HDC dc, const std::u16string& text, UINT state);
void PaintComboArrow(HWND h, HDC dc, const RECT& client);
void PaintDialog(HWND h, HDC dc);
// The frame of a window with a border, edge, scroll bar or caption, in window coordinates.
void PaintFrame(HWND h, HDC dc, DWORD style, DWORD exStyle, const RECT& window, const RECT& client);
void DrawItem(HWND h, HDC dc, UINT type, int index, UINT state, const RECT& r, ULONG_PTR data);

}  // namespace w32::win
