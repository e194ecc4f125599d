// Fonts of dialogs and their dialog base units: the average width of the letters and the height
// of the font, measured on the screen.
#include "win_font.h"

#include <algorithm>
#include <mutex>

#include "wingdi.h"

namespace w32::win {

namespace {

// Measures a font: the dialog base units, as dialogs count them.
bool Units(HFONT font, int* x, int* y) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return false;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    SIZE size{};
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const bool ok = GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kLetters, 52, &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    if (!ok || tm.tmHeight <= 0 || size.cx <= 0) return false;
    *x = static_cast<int>((size.cx / 26 + 1) / 2);
    *y = static_cast<int>(tm.tmHeight);
    return *x > 0;
}

// Without a font to measure, the units of 8-point "MS Shell Dlg" on a 96-dpi screen.
constexpr int kFallbackUnitX = 6;
constexpr int kFallbackUnitY = 13;

struct Default {
    HFONT font = nullptr;
    int x = kFallbackUnitX;
    int y = kFallbackUnitY;
};

const Default& TheDefault() {
    static Default d;
    static std::once_flag once;
    std::call_once(once, [] {
        int x = 0, y = 0;
        d.font = MakeDialogFont(u"MS Shell Dlg", 8, FW_NORMAL, 0, DEFAULT_CHARSET, &x, &y);
        if (d.font) {
            d.x = x;
            d.y = y;
        }
    });
    return d;
}

}  // namespace

HFONT MakeDialogFont(const std::u16string& face, WORD pointSize, WORD weight, BYTE italic, BYTE charset, int* unitX,
                     int* unitY) {
    const int em = std::max(static_cast<int>((pointSize * 96 + 36) / 72), 1);
    HFONT font = CreateFontW(-em, 0, 0, 0, weight ? weight : FW_NORMAL, italic, 0, 0, charset, 0, 0, 0, 0,
                             face.empty() ? u"MS Shell Dlg" : face.c_str());
    if (font && !Units(font, unitX, unitY)) {
        DeleteObject(font);
        return nullptr;
    }
    return font;
}

void DeleteDialogFont(HFONT font) {
    if (font && font != TheDefault().font) DeleteObject(font);
}

HFONT DefaultFont() { return TheDefault().font; }

void DefaultFontUnits(int* x, int* y) {
    *x = TheDefault().x;
    *y = TheDefault().y;
}

}  // namespace w32::win
