// Off-screen drawing for the plug-in's controls: a memory DC with its own DIB section, and PNG
// pictures from a module's resources turned into 32-bit top-down DIB sections (B, G, R, A).
#pragma once

#include "win32.h"

#include <cstddef>

// A memory DC with a DIB section of the chosen depth (24 or 32 bits, bottom-up) selected into it.
// When any part cannot be made the object has no DC (`dc()` is null) and its users do nothing.
class CMemoryDC {
public:
    CMemoryDC(HDC reference, int bitsPerPixel, SIZE size);
    virtual ~CMemoryDC();
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;

    // Puts back the bitmap and font that were selected before, deletes what this object made.
    void Release();
    // Gives every pixel the alpha value, and pixels of the key colour all zero bytes (32-bit DIB).
    BOOL SetAlpha(BYTE alpha, COLORREF key);
    // Selects a variant of `font` (weight, underline: given values when non-null, the font's
    // handed back in them); the variant before is deleted once the new one is selected.
    void SelectFontVariant(HFONT font, LONG* weight, BYTE* underline);

    HDC dc() const { return dc_; }
    SIZE size() const { return size_; }
    HBITMAP bitmap() const { return dib_; }

private:
    HDC dc_ = nullptr;
    SIZE size_{0, 0};
    HGDIOBJ savedBitmap_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ savedFont_ = nullptr;
    HFONT fontVariant_ = nullptr;
};

BOOL SetBitmapAlpha(HBITMAP bitmap, BYTE alpha, COLORREF key);
HFONT CreateFontVariant(HFONT font, LONG* weight, BYTE* underline);

// Largest width and height of a PNG picture accepted (a control's picture, not a photograph).
constexpr unsigned kMaxPNGSide = 4096;

// A 32-bit top-down DIB section of width x height described in `info`; null when the size is not
// positive, too large for a 32-bit DIB, or the DIB cannot be made.
HBITMAP CreateTopDownDIB(HDC dc, int width, int height, BITMAPINFO* info, void** bits);
BOOL IsPNGData(const BYTE* data, size_t size);
// Decodes PNG bytes into a 32-bit top-down DIB (B, G, R, A). Null when the data is not PNG, is
// larger than kMaxPNGSide either way, or fails before the DIB exists; a failure later gives the
// DIB with the rows decoded so far.
HBITMAP ReadPNGImage(HDC screen, const BYTE* data, size_t size, BITMAPINFO* info);
// The module's resource of `type` (neutral language) decoded as PNG.
HBITMAP LoadPNGResource(HMODULE module, LPCWSTR name, LPCWSTR type, BITMAPINFO* info);
// A "PNG" resource, else a bitmap resource of the same name; premultiplied for AlphaBlend on
// request. Belongs to the caller.
HBITMAP LoadImageResource(HMODULE module, LPCWSTR name, BOOL premultiply);
// Each colour byte becomes byte x alpha / 255, in place (32-bit DIB sections only).
BOOL PremultiplyAlpha(HBITMAP bitmap);
