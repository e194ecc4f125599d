#pragma once

#include "win32.h"
#include "wingdi.h"

#include <cstddef>

// The largest width and height, in pixels, of a PNG picture that the dialogs load: far beyond
// their banner and icons, small enough that a damaged header cannot ask for gigabytes.
inline constexpr unsigned kMaxPNGSide = 4096;

// The PNG resource (type "PNG", neutral language) number resourceId of module instance as a
// 32-bit top-down DIB section, pixels in blue, green, red, alpha order; its BITMAPINFO header
// goes to info (which may be null). Null when there is no such resource or it is no PNG picture;
// when the picture is damaged after its header, the DIB section with the rows decoded so far.
HBITMAP LoadPNGResource(HINSTANCE instance, UINT resourceId, BITMAPINFO* info);

// The same for PNG bytes in memory; reading past their end is a decoding error.
HBITMAP DecodePNGImage(const BYTE* bytes, size_t size, BITMAPINFO* info);

// Multiplies the colour bytes of each pixel of a 32-bit DIB section by its alpha (v * a / 255,
// rounded down), as AlphaBlend with per-pixel alpha wants them. Other bitmaps are left alone.
void PremultiplyAlpha(HBITMAP bitmap);
