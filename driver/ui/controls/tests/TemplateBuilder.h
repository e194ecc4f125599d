// Builds dialog templates byte by byte, in either form, for the tests.
#pragma once

#include "win32.h"

#include <cstring>
#include <string>
#include <vector>

namespace ControlsTest {

// A sz_Or_Ord field: an ordinal when `text` is empty.
struct Field {
    std::u16string text;
    // Text wins when both are set. With empty text and ordinal 0 the field is written as a single
    // zero WORD, the form of an absent menu, class or title.
    WORD ordinal = 0;
};
inline Field Ord(WORD value) { return {u"", value}; }
inline Field Str(std::u16string text) { return {std::move(text), 0}; }

struct ItemShape {
    DWORD style;
    WORD id;
    Field cls;
    Field title;
    std::vector<BYTE> extra;
};

struct TemplateShape {
    DWORD style;
    Field menu;
    Field cls;
    Field title;
    // Controls both the DS_SETFONT bit and the font block, so the two agree as long as `style`
    // does not carry DS_SETFONT itself.
    bool font;
    std::u16string typeface;
    std::vector<ItemShape> items;
};

class TemplateBuilder {
public:
    std::vector<BYTE> bytes;

    // T fixes the width of the field, so callers name it explicitly. The copy goes through memcpy
    // because the offset need not be aligned for T.
    template <class T>
    void Put(T value) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    void PutField(const Field& f) {
        // Ord(5) becomes the WORDs 0xFFFF, 5; Str(u"OK") becomes 'O', 'K', 0.
        if (f.text.empty() && f.ordinal) {
            Put<WORD>(0xFFFF);
            Put<WORD>(f.ordinal);
            return;
        }
        for (char16_t c : f.text)
            Put<WORD>(c);
        Put<WORD>(0);
    }
    // Pads relative to the start of `bytes`, so 26 bytes grow to 28 and 24 stay as they are.
    void Align4() {
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
};

inline std::vector<BYTE> BuildPlain(const TemplateShape& shape) {
    TemplateBuilder b;
    b.Put<DWORD>(shape.style | (shape.font ? DS_SETFONT : 0));
    b.Put<DWORD>(0);
    b.Put<WORD>(static_cast<WORD>(shape.items.size()));
    for (short v : {short(0), short(0), short(200), short(120)})
        b.Put<short>(v);
    b.PutField(shape.menu);
    b.PutField(shape.cls);
    b.PutField(shape.title);
    if (shape.font) {
        b.Put<WORD>(8);
        b.PutField(Str(shape.typeface));
    }
    short y = 4;
    for (const ItemShape& item : shape.items) {
        // Items start on a DWORD boundary, but the variable-length fields and extra bytes before
        // them can end anywhere. Nothing is padded after the last item.
        b.Align4();
        b.Put<DWORD>(item.style);
        b.Put<DWORD>(0);
        for (short v : {short(4), y, short(100), short(12)})
            b.Put<short>(v);
        b.Put<WORD>(item.id);
        b.PutField(item.cls);
        b.PutField(item.title);
        b.Put<WORD>(static_cast<WORD>(item.extra.size()));
        b.bytes.insert(b.bytes.end(), item.extra.begin(), item.extra.end());
        // Items are 12 units high with a gap of 2: y runs 4, 18, 32.
        y += 14;
    }
    return b.bytes;
}

inline std::vector<BYTE> BuildExtended(const TemplateShape& shape) {
    TemplateBuilder b;
    b.Put<WORD>(1);
    // 0xFFFF in the second WORD marks the extended form; in a plain template those bytes are the
    // high half of the style.
    b.Put<WORD>(0xFFFF);
    b.Put<DWORD>(77);  // help id
    b.Put<DWORD>(0);
    b.Put<DWORD>(shape.style | (shape.font ? DS_SETFONT : 0));
    b.Put<WORD>(static_cast<WORD>(shape.items.size()));
    for (short v : {short(0), short(0), short(200), short(120)})
        b.Put<short>(v);
    b.PutField(shape.menu);
    b.PutField(shape.cls);
    b.PutField(shape.title);
    if (shape.font) {
        b.Put<WORD>(9);
        // The extended font block adds weight, italic and character set between point size and
        // typeface.
        b.Put<WORD>(700);
        b.Put<BYTE>(1);
        b.Put<BYTE>(0);
        b.PutField(Str(shape.typeface));
    }
    short y = 4;
    for (const ItemShape& item : shape.items) {
        b.Align4();
        b.Put<DWORD>(5);  // help id
        // The extended style precedes the style here, the reverse of the plain form.
        b.Put<DWORD>(0);
        b.Put<DWORD>(item.style);
        for (short v : {short(4), y, short(100), short(12)})
            b.Put<short>(v);
        // The id takes a DWORD here, against a WORD in the plain form.
        b.Put<DWORD>(item.id);
        b.PutField(item.cls);
        b.PutField(item.title);
        b.Put<WORD>(static_cast<WORD>(item.extra.size()));
        b.bytes.insert(b.bytes.end(), item.extra.begin(), item.extra.end());
        y += 14;
    }
    return b.bytes;
}

}  // namespace ControlsTest
