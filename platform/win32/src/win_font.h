// The fonts of dialogs: the font a template names, and the default one, with the average
// character size that dialog units are measured in.
#pragma once

#include "winuser.h"

#include <string>

namespace w32::win {

// The font a template names (a point size at 96 dpi), with its dialog base units; null when it
// cannot be made (the dialog then takes the default font). Its letters are on average no wider
// than those of the dialog faces at that size, so it may be smaller than the size asked for.
HFONT MakeDialogFont(const std::u16string& face, WORD pointSize, WORD weight, BYTE italic, BYTE charset, int* unitX,
                     int* unitY);
void DeleteDialogFont(HFONT font);
HFONT DefaultFont();
void DefaultFontUnits(int* x, int* y);

}  // namespace w32::win
