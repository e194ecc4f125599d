// Fonts of dialogs and their dialog base units.
#include "win_font.h"

namespace w32::win {

namespace {

// The default dialog font, 8 points "MS Shell Dlg" at 96 dpi: its average character width and
// height in pixels, the base of dialog units.
constexpr int kDefaultUnitX = 6;
constexpr int kDefaultUnitY = 13;

}  // namespace

HFONT MakeDialogFont(const std::u16string&, WORD, WORD, BYTE, BYTE, int* unitX, int* unitY) {
    *unitX = kDefaultUnitX;
    *unitY = kDefaultUnitY;
    return nullptr;
}

void DeleteDialogFont(HFONT) {}

HFONT DefaultFont() { return nullptr; }

void DefaultFontUnits(int* x, int* y) {
    *x = kDefaultUnitX;
    *y = kDefaultUnitY;
}

}  // namespace w32::win
