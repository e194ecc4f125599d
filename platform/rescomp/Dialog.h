// Dialog templates as the window system reads them (DLGTEMPLATE and DLGTEMPLATEEX), and the
// names of window, dialog and control styles that scripts use without including a header.
//
// Layout of a DIALOG resource (little-endian, UTF-16 texts ending in a zero unit):
//   DWORD style, DWORD exStyle, WORD itemCount, short x, y, cx, cy,
//   menu, class (each: 0x0000 for none, 0xFFFF and a WORD ordinal, or a text), title text,
//   with DS_SETFONT: WORD point size, face text;
//   then each item on a 4-byte boundary: DWORD style, DWORD exStyle, short x, y, cx, cy, WORD id,
//   class (0xFFFF and an atom 0x80..0x85, or a text), text (0xFFFF and an ordinal, or a text),
//   WORD size of creation data (0 here).
// Layout of a DIALOGEX resource:
//   WORD 1, WORD 0xFFFF, DWORD helpId, DWORD exStyle, DWORD style, WORD itemCount,
//   short x, y, cx, cy, menu, class, title,
//   with DS_SETFONT: WORD point size, WORD weight, BYTE italic, BYTE charset, face text;
//   then each item on a 4-byte boundary: DWORD helpId, DWORD exStyle, DWORD style,
//   short x, y, cx, cy, DWORD id, class, text, WORD size of creation data (0 here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace w32rc {

// Atoms of the predefined control classes in an item's class field.
enum ControlAtom : uint16_t {
    kAtomButton = 0x80,
    kAtomEdit = 0x81,
    kAtomStatic = 0x82,
    kAtomListBox = 0x83,
    kAtomScrollBar = 0x84,
    kAtomComboBox = 0x85,
};

// A text or a 16-bit ordinal (menu, class, item text); none when neither is given.
struct NameOrOrdinal {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::u16string text;
};

struct DialogItem {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;  // 16 bits in a DIALOG
    NameOrOrdinal cls;
    NameOrOrdinal text;
};

struct DialogTemplate {
    bool extended = false;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint32_t helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal cls;
    std::u16string title;
    bool hasFont = false;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    uint8_t italic = 0;
    uint8_t charset = 1;  // DEFAULT_CHARSET
    std::u16string face;
    std::vector<DialogItem> items;
};

// The resource bytes of a template, in the layout above.
std::string WriteDialog(const DialogTemplate& dialog);

// The value of a style or id name that scripts use without defining it (WS_CHILD, DS_SETFONT,
// BS_AUTOCHECKBOX, IDOK, IDC_STATIC, ...); none for other names.
std::optional<int64_t> KnownName(const std::string& name);

}  // namespace w32rc
