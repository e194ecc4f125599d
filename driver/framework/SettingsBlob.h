// The fields of a settings blob. A blob holds the settings of one key table in the table's
// record order, back to back, each field exactly as wide as its key's GetData says
// (CfgSettings::WriteSettingsBlob and ReadSettingsBlob). Texts travel as slots of the blob's own
// string soup when the table has a string-soup key, which carries that soup in its field.
// Little-endian, packed.
#pragma once

#include "driver/framework/ByteLayout.h"

struct SettingsBlob {
    // An option key (and any key class without a field of its own): the selected option's
    // slot, -1 for none.
    using OptionSlot = PPDParser::LEField<int32_t, 0>;
    // A range key: its value in points.
    using RangeValue = PPDParser::LEField<double, 0>;
    // A job note in a blob with a soup: its text's slot in that soup, -1 for none.
    using NoteSlot = PPDParser::LEField<int32_t, 0>;
    // A job note in a blob without a soup: its text in as many UTF-16 units as its maximum
    // length, zero after the text.
    using NoteUnits = PPDParser::LEArray<WCHAR, 0>;
    // A mixed-media key: its rows times columns cells row by row, each 0 for an empty cell or
    // the blob soup's slot of its text plus one.
    using MixedMediaCells = PPDParser::LEArray<DWORD, 0>;
    // A string-soup key: the blob's soup as a soup image (SoupImageLayout), zero-filled to the
    // field's size, which the key's record gives in 16-bit units.
    static constexpr DWORD SoupFieldSize(DWORD units) { return 2 * units; }
};
