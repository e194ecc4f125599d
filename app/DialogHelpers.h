// Window and font helpers of QMXPrint's Win32 dialogs.
#pragma once

#include "win32.h"
#include "wingdi.h"
#include "winuser.h"

#include <optional>

// The longest window text GetWindowTextAlloc reads, in characters without the terminator: the
// read grows in steps of 128 up to this.
inline constexpr int kMaxWindowTextAlloc = 895;

// The window's text as a new UTF-16 text (free with delete[]); null for an empty text, a text of
// more than kMaxWindowTextAlloc characters, or no window.
WCHAR* GetWindowTextAlloc(HWND window);

// Sets the text only when it differs from what the window shows (or that cannot be read), so that
// an idle refresh repaints nothing that did not change. Nothing without a window.
void SetWindowTextIfChanged(const WCHAR* text, HWND window);

// The line height (tmHeight + tmExternalLeading) of the font in the window's device context; 0
// without a font, a window or a device context.
int GetFontLineHeight(HFONT font, HWND window);

// Centres the window over its parent (the desktop when it has none); the size stays.
void CentreOnParent(HWND window);

// Resizes the window's parent, without moving or activating it, so that its client area has the
// size of the window.
void FitParentToChild(HWND window);

// A new font like font: a height or weight other than 0 replaces the font's, an underline byte
// given replaces the font's. Null when the font cannot be read or made.
HFONT MakeFontVariant(HFONT font, int height = 0, int weight = 0, std::optional<BYTE> underline = std::nullopt);

#include <string>

// UTF-8 and the dialogs' UTF-16 texts; a text that cannot be converted gives an empty one.
std::u16string Utf8ToDialogText(const std::string& text);
std::string DialogTextToUtf8(const WCHAR* text);
