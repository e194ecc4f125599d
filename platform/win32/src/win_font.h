// The fonts of dialogs: the font a template names, and the default one, with the average
// character size that dialog units are measured in.
#pragma once

#include "winuser.h"

#include <string>

namespace w32::win {

// The font a template names, at its point size on a 96-dpi screen, with its dialog base units;
// null when it cannot be made (the dialog then takes the default font).
HFONT MakeDialogFont(const std::u16string& face, WORD pointSize, WORD weight, BYTE italic, BYTE charset, int* unitX,
                     int* unitY);
void DeleteDialogFont(HFONT font);
HFONT DefaultFont();
void DefaultFontUnits(int* x, int* y);

}  // namespace w32::win
