// Pictures from a module's BITMAP resources (or a BMP file): LoadImageW and LoadBitmapW.
//
// A BITMAP resource is a BMP file without its 14-byte file header: an information header (the
// 12-byte core form or the 40-byte form and its longer versions), the colour table, then the
// rows. Everything is checked against the resource's size before a byte is read, so a damaged
// resource gives null (ERROR_INVALID_DATA), never a read past its end.
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "gdi_objects.h"
#include "internal.h"
#include "winuser.h"

namespace w32::gdi {

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The pixels of a BITMAP resource, as a surface of its own depth and row order.
std::shared_ptr<Surface> DecodeDib(const uint8_t* data, size_t size) {
    if (size < 12) return nullptr;
    const uint32_t headerSize = U32(data);
    int64_t width = 0, height = 0;
    unsigned planes = 0, bits = 0;
    uint32_t compression = BI_RGB, colorsUsed = 0;
    size_t colorBytes = 4;  // RGBQUAD; the core form's table holds 3-byte entries
    if (headerSize == 12) {
        width = U16(data + 4);
        height = U16(data + 6);
        planes = U16(data + 8);
        bits = U16(data + 10);
        colorBytes = 3;
    } else if (headerSize >= sizeof(BITMAPINFOHEADER) && headerSize <= size) {
        width = int32_t(U32(data + 4));
        height = int32_t(U32(data + 8));
        planes = U16(data + 12);
        bits = U16(data + 14);
        compression = U32(data + 16);
        colorsUsed = U32(data + 32);
    } else {
        return nullptr;
    }
    if (planes != 1 || width <= 0 || height == 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
        return nullptr;
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width > Surface::kMaxSide || height > Surface::kMaxSide) return nullptr;

    size_t at = headerSize;
    if (compression == BI_BITFIELDS && bits == 32) {
        // The masks follow a 40-byte header and are part of the longer ones; only the order that
        // a 32-bit surface holds is taken.
        const size_t masksAt = sizeof(BITMAPINFOHEADER);
        if (size < masksAt + 12) return nullptr;
        if (U32(data + masksAt) != 0x00FF0000u || U32(data + masksAt + 4) != 0x0000FF00u ||
            U32(data + masksAt + 8) != 0x000000FFu)
            return nullptr;
        if (headerSize == sizeof(BITMAPINFOHEADER)) at += 12;
    } else if (compression != BI_RGB) {
        return nullptr;
    }
    const size_t paletteSize = bits <= 8 ? (size_t(1) << bits) : 0;
    if (bits <= 8 && colorsUsed > paletteSize) return nullptr;
    // Deeper pictures may carry a table too (a hint for palette screens); it is skipped.
    const size_t colors = colorsUsed ? colorsUsed : paletteSize;
    if (colors > (size - at) / colorBytes) return nullptr;
    const uint8_t* table = data + at;
    at += colors * colorBytes;

    const size_t stride = Surface::StrideFor(int(width), int(bits));
    if (stride != 0 && size_t(height) > (size - at) / stride) return nullptr;
    auto s = Surface::Make(int(width), int(height), int(bits), topDown);
    if (!s) return nullptr;
    if (bits <= 8) {
        for (size_t i = 0; i < colors && i < s->colors.size(); ++i) {
            const uint8_t* c = table + i * colorBytes;
            s->colors[i] = RGBQUAD{c[0], c[1], c[2], 0};
        }
    }
    std::memcpy(s->Bits(), data + at, stride * size_t(height));
    return s;
}

// A copy at another depth or size (nearest pixel); the depth stays for 32-bit pictures (their
// alpha is kept) and becomes 24 otherwise.
std::shared_ptr<Surface> Converted(const Surface& from, int width, int height, bool topDown) {
    const int bits = from.BitsPerPixel() == 32 ? 32 : 24;
    auto to = Surface::Make(width, height, bits, topDown);
    if (!to) return nullptr;
    for (int y = 0; y < height; ++y) {
        const int sy = int(int64_t(y) * from.Height() / height);
        for (int x = 0; x < width; ++x) to->Set(x, y, from.Get(int(int64_t(x) * from.Width() / width), sy));
    }
    return to;
}

const UINT kKnownFlags = LR_DEFAULTCOLOR | LR_LOADFROMFILE | LR_DEFAULTSIZE | LR_VGACOLOR | LR_CREATEDIBSECTION | LR_SHARED;

HBITMAP LoadBitmapImage(HINSTANCE instance, LPCWSTR name, int cx, int cy, UINT flags) {
    std::string file;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (flags & LR_LOADFROMFILE) {
        if (!name || IS_INTRESOURCE(name)) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::ifstream in(ToUtf8(name), std::ios::binary);
        if (!in) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (file.size() < 14 || file[0] != 'B' || file[1] != 'M') {
            ::SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        data = reinterpret_cast<const uint8_t*>(file.data()) + 14;
        size = file.size() - 14;
    } else {
        HRSRC found = FindResourceW(instance, name, RT_BITMAP);
        if (!found) return nullptr;
        data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, found)));
        size = SizeofResource(instance, found);
        if (!data) {
            ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
    }
    std::shared_ptr<Surface> s = DecodeDib(data, size);
    if (!s) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const int width = cx > 0 ? cx : s->Width();
    const int height = cy > 0 ? cy : s->Height();
    const bool dib = (flags & LR_CREATEDIBSECTION) != 0;
    // A DIB section keeps the resource's depth, colour table and row order; a device bitmap has
    // the screen's form (24 bits, or 32 with the alpha of a 32-bit picture).
    if (width != s->Width() || height != s->Height() || (!dib && s->BitsPerPixel() < 24))
        s = Converted(*s, width, height, dib ? s->TopDown() : true);
    if (!s) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return NewBitmap(std::move(s), dib);
}

}  // namespace

}  // namespace w32::gdi

extern "C" {

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    if ((fuLoad & ~w32::gdi::kKnownFlags) || cx < 0 || cy < 0) {
        ::SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    switch (type) {
        case IMAGE_BITMAP:
            return w32::gdi::LoadBitmapImage(hInst, name, cx, cy, fuLoad);
        case IMAGE_ICON:
            if (fuLoad & LR_LOADFROMFILE) break;
            return LoadIconW(hInst, name);
        case IMAGE_CURSOR:
            if (fuLoad & LR_LOADFROMFILE) break;
            return LoadCursorW(hInst, name);
        default:
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
    if (!hInstance) {  // the system's own bitmaps: the headless screen has none
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return w32::gdi::LoadBitmapImage(hInstance, lpBitmapName, 0, 0, 0);
}

}  // extern "C"
