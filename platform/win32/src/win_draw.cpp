// How the system controls and dialogs look.
#include "win_draw.h"

#include "win_local.h"

namespace w32::win {

void PaintBackground(HWND, HDC, const RECT&, UINT) {}
void PaintStatic(HWND, HDC, HANDLE) {}
void PaintButton(HWND, HDC, UINT, bool, bool) {}
void PaintEdit(HWND, HDC, const std::u16string&) {}
void PaintListItem(HWND, HDC, const RECT&, const std::u16string&, UINT) {}
void PaintCombo(HWND, HDC, const std::u16string&, UINT) {}
void PaintComboArrow(HWND, HDC, const RECT&) {}
void PaintDialog(HWND, HDC) {}

}  // namespace w32::win
