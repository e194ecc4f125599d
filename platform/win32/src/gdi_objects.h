// Drawing objects behind HBRUSH, HPEN, HFONT and HBITMAP, for the substitute's own drawing code
// (raster DCs, printer DCs, the window system): a brush's style, colour and hatch, a pen's style,
// width and colour, a font's LOGFONTW, a bitmap's surface. Objects are handles of the handle
// table; stock objects are made once per process and never released.
#pragma once

#include "gdi_surface.h"
#include "internal.h"
#include "windef.h"
#include "wingdi.h"

#include <memory>
#include <string>

namespace w32::gdi {

class GdiObject : public Object {
public:
    // OBJ_BRUSH, OBJ_PEN, OBJ_FONT or OBJ_BITMAP.
    virtual DWORD Type() const = 0;
    // Stock objects survive DeleteObject.
    bool stock = false;
};

class Brush : public GdiObject {
public:
    DWORD Type() const override { return OBJ_BRUSH; }
    UINT style = BS_SOLID;  // BS_SOLID, BS_NULL, BS_HATCHED or BS_PATTERN
    COLORREF color = 0;
    ULONG_PTR hatch = 0;                 // HS_* of a hatched brush
    std::shared_ptr<Surface> pattern;    // the pixels of a pattern brush (a copy)
    // The brush's pixel at device position x, y (patterns and hatches are aligned to the
    // device's origin); false where a hatch or null brush leaves the background.
    bool PixelAt(int x, int y, Pixel& out) const;
};

class Pen : public GdiObject {
public:
    DWORD Type() const override { return OBJ_PEN; }
    int style = PS_SOLID;
    int width = 1;  // 0 draws 1 pixel wide
    COLORREF color = 0;
};

class Font : public GdiObject {
public:
    DWORD Type() const override { return OBJ_FONT; }
    LOGFONTW logFont{};
    std::string Face() const { return ToUtf8(logFont.lfFaceName); }
    bool Bold() const { return logFont.lfWeight >= FW_SEMIBOLD; }
    bool Italic() const { return logFont.lfItalic != 0; }
};

class Bitmap : public GdiObject {
public:
    DWORD Type() const override { return OBJ_BITMAP; }
    std::shared_ptr<Surface> surface;
    // A DIB section gives its bits to its maker (and to GetObjectW).
    bool dibSection = false;
    // The memory DC this bitmap is selected into, if any: a bitmap is in one DC at a time.
    const void* selectedIn = nullptr;
};

// Handle and lookup. Lookup gives null for a handle that is no object of that kind.
HGDIOBJ NewObject(std::shared_ptr<GdiObject> object);
// Any handle type (HBRUSH, HFONT, ...) is taken as it is.
std::shared_ptr<GdiObject> LookupObject(const void* handle);
template <class T>
std::shared_ptr<T> LookupObjectAs(const void* handle) {
    return std::dynamic_pointer_cast<T>(LookupObject(handle));
}
inline std::shared_ptr<Brush> LookupBrush(const void* h) { return LookupObjectAs<Brush>(h); }
inline std::shared_ptr<Pen> LookupPen(const void* h) { return LookupObjectAs<Pen>(h); }
inline std::shared_ptr<Font> LookupFont(const void* h) { return LookupObjectAs<Font>(h); }
inline std::shared_ptr<Bitmap> LookupBitmap(const void* h) { return LookupObjectAs<Bitmap>(h); }

// A bitmap object over a surface, and its handle (the window system's and the tests' way to a
// surface as an HBITMAP).
HBITMAP NewBitmap(std::shared_ptr<Surface> surface, bool dibSection);

// Icons of a module's icon groups (gdi_image.cpp): the picture nearest cx x cy, scaled to that
// size when either is given (0: the system's icon size, the picture as it is).
HICON LoadModuleIcon(HINSTANCE instance, LPCWSTR name, int cx, int cy);
// False for a handle that is no icon of a module (the system's icons are never destroyed).
bool DestroyModuleIcon(HICON icon);

// Stock objects by GetStockObject index (null out of range), and the 1x1 bitmap that a new
// memory DC holds.
HGDIOBJ StockHandle(int index);
HBITMAP StockBitmap();

// The default font of device contexts (SYSTEM_FONT) and of dialogs without a font of their own.
LOGFONTW DefaultLogFont();

}  // namespace w32::gdi
