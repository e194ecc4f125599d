// Pictures from a module's BITMAP resources (or a BMP file): LoadImageW and LoadBitmapW; icons
// from its icon groups (LoadIconW, LoadImageW) and what is done with them.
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

#include <png.h>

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

// --- icons ---------------------------------------------------------------------------------

// An icon: its picture, 32 bits with straight alpha, top-down.
class Icon : public Object {
public:
    std::shared_ptr<Surface> image;
};

std::shared_ptr<Surface> IconImageOf(HICON icon) {
    auto i = LookupHandleAs<Icon>(icon);
    return i ? i->image : nullptr;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A picture of an icon stored as PNG, read with libpng's own checks on the data.
std::shared_ptr<Surface> DecodePngPicture(const uint8_t* data, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return nullptr;
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_BGRA;
    auto s = Surface::Make(int(image.width), int(image.height), 32, true);
    if (!s || !png_image_finish_read(&image, nullptr, s->Bits(), png_int_32(s->Stride()), nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return s;
}

// A picture of an icon stored as a DIB: the information header with twice the picture's height,
// the colour table, the colour rows, then the 1-bit mask rows (1: transparent). A 32-bit picture
// whose alpha is not all zero takes its alpha instead of the mask, which it may then lack.
std::shared_ptr<Surface> DecodeDibPicture(const uint8_t* data, size_t size) {
    if (size < sizeof(BITMAPINFOHEADER) || U32(data) != sizeof(BITMAPINFOHEADER)) return nullptr;
    const int32_t doubled = int32_t(U32(data + 8));
    if (doubled <= 0 || doubled % 2) return nullptr;
    std::vector<uint8_t> copy(data, data + size);
    const int32_t height = doubled / 2;
    std::memcpy(copy.data() + 8, &height, 4);
    std::shared_ptr<Surface> colors = DecodeDib(copy.data(), copy.size());
    if (!colors) return nullptr;
    const int width = colors->Width(), bits = colors->BitsPerPixel();
    const uint32_t used = U32(data + 32);
    const size_t table = bits <= 8 ? (used ? used : (size_t(1) << bits)) * 4 : 0;
    const size_t maskAt = sizeof(BITMAPINFOHEADER) + table + colors->Stride() * size_t(height);
    const size_t maskStride = Surface::StrideFor(width, 1);
    const bool hasMask = maskAt <= size && size - maskAt >= maskStride * size_t(height);
    bool alpha = false;
    if (bits == 32)
        for (int y = 0; y < height && !alpha; ++y)
            for (int x = 0; x < width && !alpha; ++x) alpha = (colors->Get(x, y) >> 24) != 0;
    if (!alpha && !hasMask) return nullptr;
    auto out = Surface::Make(width, height, 32, true);
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* maskRow = hasMask ? data + maskAt + maskStride * size_t(height - 1 - y) : nullptr;
        for (int x = 0; x < width; ++x) {
            const Pixel p = colors->Get(x, y);
            if (alpha) {
                out->Set(x, y, p);
                continue;
            }
            const bool clear = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            out->Set(x, y, clear ? 0 : ((p & 0xFFFFFFu) | 0xFF000000u));
        }
    }
    return out;
}

// The picture of an icon group nearest the size asked for (the deepest of equally near ones),
// as an icon of that size; null with the last error set when there is none.
HICON LoadGroupIcon(HINSTANCE instance, LPCWSTR name, int cx, int cy, bool scale) {
    HRSRC found = FindResourceW(instance, name, RT_GROUP_ICON);
    if (!found) return nullptr;
    const auto* group = static_cast<const uint8_t*>(LockResource(LoadResource(instance, found)));
    const size_t size = SizeofResource(instance, found);
    // A header (0, type 1, count), then 14-byte entries: width, height (0 for 256), colour
    // count, reserved, planes, bits per pixel, bytes, picture number.
    if (!group || size < 6 || U16(group) != 0 || U16(group + 2) != 1 || size - 6 < size_t(U16(group + 4)) * 14) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    int best = -1;
    int64_t bestDistance = 0;
    unsigned bestBits = 0;
    for (int i = 0; i < U16(group + 4); ++i) {
        const uint8_t* e = group + 6 + 14 * i;
        const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const int64_t distance = std::abs(int64_t(w) - cx) + std::abs(int64_t(h) - cy);
        const unsigned bits = U16(e + 6);
        if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
            best = i;
            bestDistance = distance;
            bestBits = bits;
        }
    }
    if (best < 0) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const WORD number = U16(group + 6 + 14 * best + 12);
    HRSRC picture = FindResourceW(instance, MAKEINTRESOURCEW(number), RT_ICON);
    if (!picture) return nullptr;
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, picture)));
    const size_t length = SizeofResource(instance, picture);
    std::shared_ptr<Surface> image;
    if (data && length >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0)
        image = DecodePngPicture(data, length);
    else if (data)
        image = DecodeDibPicture(data, length);
    if (!image) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (scale && (image->Width() != cx || image->Height() != cy)) image = Converted(*image, cx, cy, true);
    if (!image) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto icon = std::make_shared<Icon>();
    icon->image = std::move(image);
    return static_cast<HICON>(NewHandle(std::move(icon)));
}

}  // namespace

HICON LoadModuleIcon(HINSTANCE instance, LPCWSTR name, int cx, int cy) {
    const bool scale = cx > 0 || cy > 0;
    if (cx <= 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy <= 0) cy = GetSystemMetrics(SM_CYICON);
    return LoadGroupIcon(instance, name, cx, cy, scale);
}

bool DestroyModuleIcon(HICON icon) { return IconImageOf(icon) && ReleaseHandle(icon); }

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
            if (!hInst) return LoadIconW(hInst, name);
            return w32::gdi::LoadModuleIcon(hInst, name, cx ? cx : (fuLoad & LR_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : 0,
                                            cy ? cy : (fuLoad & LR_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : 0);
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

extern "C" {

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
    std::shared_ptr<w32::gdi::Surface> image = w32::gdi::IconImageOf(hIcon);
    if (!image || !piconinfo) {
        ::SetLastError(image ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int w = image->Width(), h = image->Height();
    auto color = w32::gdi::Surface::Make(w, h, 32, true);
    auto mask = w32::gdi::Surface::Make(w, h, 1, true);
    if (!color || !mask) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(color->Bits(), image->Bits(), image->Size());
    mask->colors.assign(2, RGBQUAD{0, 0, 0, 0});
    mask->colors[1] = RGBQUAD{255, 255, 255, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((image->Get(x, y) >> 24) == 0) mask->Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    piconinfo->fIcon = TRUE;
    piconinfo->xHotspot = DWORD(w / 2);
    piconinfo->yHotspot = DWORD(h / 2);
    piconinfo->hbmColor = w32::gdi::NewBitmap(std::move(color), false);
    piconinfo->hbmMask = w32::gdi::NewBitmap(std::move(mask), false);
    return TRUE;
}

BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH, UINT diFlags) {
    std::shared_ptr<w32::gdi::Surface> image = w32::gdi::IconImageOf(hIcon);
    if (!image) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(diFlags & DI_NORMAL)) return TRUE;
    const int w = image->Width(), h = image->Height();
    // Blended through a premultiplied copy, as AlphaBlend takes its source.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(hdc);
    HBITMAP copy = mem ? CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!copy) {
        if (mem) DeleteDC(mem);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    auto* out = static_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = image->Get(x, y), a = p >> 24;
            const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
            out[size_t(y) * size_t(w) + size_t(x)] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    HGDIOBJ old = SelectObject(mem, copy);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const BOOL done = AlphaBlend(hdc, xLeft, yTop, cxWidth > 0 ? cxWidth : w, cyWidth > 0 ? cyWidth : h, mem, 0, 0, w, h,
                                 blend);
    SelectObject(mem, old);
    DeleteObject(copy);
    DeleteDC(mem);
    return done;
}

BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL); }

}  // extern "C"
