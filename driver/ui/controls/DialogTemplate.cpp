// Dialog templates in memory. Both forms are walked by one reader that checks every field against
// the resource's end; the conversion runs twice through the same code, once without output to
// size the copy exactly (the 4-byte alignment of items differs between the forms), once writing.
#include "driver/ui/controls/DialogTemplate.h"

#include <cstring>
#include <new>

namespace {

constexpr WORD kExtendedSignature = 0xFFFF;
constexpr size_t kPlainHeader = 18;     // DLGTEMPLATE
constexpr size_t kExtendedHeader = 26;  // DLGTEMPLATEEX up to its menu field
constexpr size_t kPlainItem = 18;       // DLGITEMTEMPLATE
constexpr size_t kExtendedItem = 24;    // DLGITEMTEMPLATEEX up to its class field
constexpr WORD kDefaultWeight = 400;    // FW_NORMAL

size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

template <class T>
bool ReadAt(const BYTE* base, size_t offset, size_t size, T* value) {
    if (offset > size || size - offset < sizeof(T))
        return false;
    std::memcpy(value, base + offset, sizeof(T));
    return true;
}

// Appends to `out` when it is set; only counts otherwise.
struct Writer {
    BYTE* out = nullptr;
    size_t pos = 0;

    void Bytes(const void* data, size_t n) {
        if (out && n)
            std::memcpy(out + pos, data, n);
        pos += n;
    }
    template <class T>
    void Put(T value) {
        Bytes(&value, sizeof value);
    }
    void Align4() {
        const size_t n = AlignUp(pos, 4) - pos;
        if (out && n)
            std::memset(out + pos, 0, n);
        pos += n;
    }
};

bool IsExtended(const BYTE* base, size_t size) {
    WORD signature = 0;
    return ReadAt(base, 2, size, &signature) && signature == kExtendedSignature;
}

// Offset past a NUL-terminated UTF-16 string at `offset`, 0 when it runs past `size`.
size_t SkipString(const BYTE* base, size_t offset, size_t size) {
    for (WORD c = 0;; offset += 2) {
        if (!ReadAt(base, offset, size, &c))
            return 0;
        if (c == 0)
            return offset + 2;
    }
}

// Copies the field [offset, SkipSzOrOrd) to the writer; the offset past it, 0 when malformed.
size_t CopySzOrOrd(const BYTE* base, size_t offset, size_t size, Writer& w) {
    const size_t end = SkipSzOrOrd(base, offset, size);
    if (end)
        w.Bytes(base + offset, end - offset);
    return end;
}

// One plain item from its 4-byte boundary `offset`; the offset past its creation data, or 0.
size_t ConvertDialogItem(const BYTE* base, size_t offset, size_t size, Writer& w) {
    DLGITEMTEMPLATE item;
    if (!ReadAt(base, offset, size, &item))
        return 0;
    w.Align4();
    w.Put<DWORD>(0);  // help id
    w.Put<DWORD>(item.dwExtendedStyle);
    w.Put<DWORD>(item.style);
    w.Put<short>(item.x);
    w.Put<short>(item.y);
    w.Put<short>(item.cx);
    w.Put<short>(item.cy);
    w.Put<DWORD>(item.id);
    offset += kPlainItem;
    for (int field = 0; field < 2; ++field)  // class, title
        if (!(offset = CopySzOrOrd(base, offset, size, w)))
            return 0;
    WORD extra = 0;
    if (!ReadAt(base, offset, size, &extra) || size - offset - 2 < extra)
        return 0;
    w.Put<WORD>(extra);
    w.Bytes(base + offset + 2, extra);
    return offset + 2 + extra;
}

bool ConvertTemplate(const BYTE* base, size_t size, Writer& w) {
    DLGTEMPLATE header;
    if (!ReadAt(base, 0, size, &header))
        return false;
    w.Put<WORD>(1);
    w.Put<WORD>(kExtendedSignature);
    w.Put<DWORD>(0);  // help id
    w.Put<DWORD>(header.dwExtendedStyle);
    w.Put<DWORD>(header.style);
    w.Put<WORD>(header.cdit);
    w.Put<short>(header.x);
    w.Put<short>(header.y);
    w.Put<short>(header.cx);
    w.Put<short>(header.cy);
    size_t offset = kPlainHeader;
    for (int field = 0; field < 3; ++field)  // menu, class, title
        if (!(offset = CopySzOrOrd(base, offset, size, w)))
            return false;
    if (header.style & DS_SETFONT) {
        WORD pointSize = 0;
        if (!ReadAt(base, offset, size, &pointSize))
            return false;
        w.Put<WORD>(pointSize);
        w.Put<WORD>(kDefaultWeight);
        w.Put<BYTE>(0);  // italic
        w.Put<BYTE>(0);  // character set
        const size_t end = SkipString(base, offset + 2, size);
        if (!end)
            return false;
        w.Bytes(base + offset + 2, end - offset - 2);
        offset = end;
    }
    for (WORD i = 0; i < header.cdit; ++i)
        if (!(offset = ConvertDialogItem(base, AlignUp(offset, 4), size, w)))
            return false;
    return true;
}

}  // namespace

size_t SkipSzOrOrd(const BYTE* base, size_t offset, size_t size) {
    WORD first = 0;
    if (!ReadAt(base, offset, size, &first))
        return 0;
    if (first == 0xFFFF)
        return offset + 4 <= size ? offset + 4 : 0;
    return SkipString(base, offset, size);
}

size_t DialogTemplateExSize(const void* tmpl, size_t size) {
    const BYTE* base = static_cast<const BYTE*>(tmpl);
    DWORD style = 0;
    WORD count = 0;
    if (!base || !ReadAt(base, 12, size, &style) || !ReadAt(base, 16, size, &count) || size < kExtendedHeader)
        return 0;
    size_t offset = kExtendedHeader;
    for (int field = 0; field < 3; ++field)
        if (!(offset = SkipSzOrOrd(base, offset, size)))
            return 0;
    if (style & DS_SETFONT) {
        // point size, weight, italic, character set, then the typeface
        if (!(offset = SkipString(base, offset + 6, size)))
            return 0;
    }
    for (WORD i = 0; i < count; ++i) {
        offset = AlignUp(offset, 4) + kExtendedItem;
        if (offset > size)
            return 0;
        for (int field = 0; field < 2; ++field)
            if (!(offset = SkipSzOrOrd(base, offset, size)))
                return 0;
        WORD extra = 0;
        if (!ReadAt(base, offset, size, &extra) || size - offset - 2 < extra)
            return 0;
        offset += 2 + extra;
    }
    return offset;
}

size_t ConvertedTemplateSize(const void* tmpl, size_t size) {
    Writer dry;
    if (!tmpl || !ConvertTemplate(static_cast<const BYTE*>(tmpl), size, dry))
        return 0;
    return dry.pos;
}

DialogTemplateCopy ToDialogTemplateEx(const void* tmpl, size_t size) {
    DialogTemplateCopy copy;
    if (!tmpl)
        return copy;
    const BYTE* base = static_cast<const BYTE*>(tmpl);
    const bool extended = IsExtended(base, size);
    const size_t needed = extended ? DialogTemplateExSize(tmpl, size) : ConvertedTemplateSize(tmpl, size);
    if (!needed)
        return copy;
    copy.data.reset(new (std::nothrow) BYTE[needed]);
    if (!copy.data)
        return copy;
    if (extended) {
        std::memcpy(copy.data.get(), base, needed);
    } else {
        Writer w;
        w.out = copy.data.get();
        ConvertTemplate(base, size, w);
    }
    copy.size = needed;
    return copy;
}

const WCHAR* DialogTemplateTitle(const void* tmpl, size_t size) {
    const BYTE* base = static_cast<const BYTE*>(tmpl);
    if (!base)
        return nullptr;
    size_t offset = IsExtended(base, size) ? kExtendedHeader : kPlainHeader;
    for (int field = 0; field < 2; ++field)  // menu, class
        if (!(offset = SkipSzOrOrd(base, offset, size)))
            return nullptr;
    if (!SkipSzOrOrd(base, offset, size))
        return nullptr;
    return reinterpret_cast<const WCHAR*>(base + offset);
}
