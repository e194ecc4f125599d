// The printer dialog's banner: a bitmap static control whose picture is painted with its
// per-pixel alpha (AlphaBlend) over the dialog's background.
#pragma once

#include "windef.h"
#include "winuser.h"

// The subclass procedure of the banner control: WM_PAINT blends the control's bitmap at 0,0 in its
// own size; without a bitmap, and for every other message, the previous procedure acts.
LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sets bitmap as the control's image and subclasses it with PictureWindowProc. A previous image
// the control gives back is deleted. The bitmap stays the caller's. False (nothing done) for a
// missing control or a handle that is not a bitmap.
bool InstallBannerPicture(HWND control, HBITMAP bitmap);

// Clears the control's image (not deleting it) and removes the banner's subclassing.
void RemoveBannerPicture(HWND control);
