// Pictures on a page: a bitmap centred (or cropped to its centre) in a rectangle with alpha
// blending, and picture statics that show their image blended over the page.
#pragma once

#include "win32.h"

// Image record passed with kSetControlImage: the image and whether the control owns it (an
// owned image is deleted when replaced or when the control's procedure goes).
struct ControlImage {
    HBITMAP image;
    INT_PTR owned;
};
// wParam: image slot 0-2, lParam: ControlImage*.
constexpr UINT kSetControlImage = 1254;

// Draws `image` centred in `rect`: narrower or lower bitmaps are centred, wider or taller ones
// cropped to their centre. Per-pixel alpha only when asked and the bitmap has 32 bits.
BOOL DrawImageCentered(HBITMAP image, HDC dc, const RECT& rect, BOOL perPixelAlpha);

LRESULT CALLBACK ImageStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InstallImageStatic(HWND window);

// Owner-drawn buttons of a group showing pictures: slot 0 while the button is the group's
// selected and enabled one, slot 1 otherwise (slot 0 when slot 1 is empty). The page reflects
// WM_DRAWITEM to them; the item data of the group (kGroupSetData) disables a button.
LRESULT CALLBACK ImageButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InstallImageButton(HWND window);
BOOL DrawImageButton(HWND window, const DRAWITEMSTRUCT* item);
// The button's three image slots, or null before its procedure made its data.
const ControlImage* ImageButtonSlots(HWND window);
