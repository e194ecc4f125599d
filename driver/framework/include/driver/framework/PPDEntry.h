// PPD entries: the statements of one settable keyword (a UI feature, a range, a job note, a
// string soup, a mixed-media setting) or of one structure keyword, grouped for writing into the
// key tables and the structure table.
#pragma once

#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDStatement.h"
#include "w32types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PPDParser {

// Entry kinds are the record kinds of the key tables (kEntryOption ... kEntryStructure of
// PPDKeyTable.h).

// Turns a text into its 16-bit slot in the model's string soup, adding it when absent; -1 for
// an empty text. hash is the text's HashText (driver/framework/TextHash.h), which the soup's
// index may take instead of hashing the text again.
typedef SHORT (*InternFunction)(void* context, std::u16string_view text, uint32_t hash);

// Asks an intern function once per distinct text while tables are written: the texts are those
// of the statements, which outlive the writing, and a text keeps its slot.
class SlotCache {
public:
    SlotCache(InternFunction intern, void* context);
    SHORT operator()(std::u16string_view text) { return text.empty() ? SHORT(-1) : Slot(text, Hash(text)); }
    // The text's hash, its cell asked into the cache for a Slot call soon after: a writer that
    // prepares the texts of a row first waits for their cells once, not once per text.
    uint32_t Prepare(std::u16string_view text);
    // operator() of a text that is not empty, with its hash.
    SHORT Slot(std::u16string_view text, uint32_t hash);
    // Makes room for texts distinct texts in all, so that the table is not rebuilt on the way.
    void Expect(size_t texts);

private:
    // One text of the open-addressed table (text null: a free cell), with the low bits of its
    // hash, which settle nearly every comparison and place it again when the table grows.
    struct Cell {
        const WCHAR* text;
        uint32_t size;
        uint32_t hash;
        SHORT slot;
    };
    static uint32_t Hash(std::u16string_view text);
    // Places the texts again in a table of size cells.
    void Grow(size_t size);

    InternFunction m_intern;
    void* m_context;
    std::vector<Cell> m_cells;  // a power of two of them, at most half in use
    size_t m_mask;              // their count less one
    size_t m_used = 0;
};

// One entry. It refers to statements owned by the statement list of its CPPDSettings.
class CPPDEntry {
public:
    // The name is kept as a view: its text belongs to the entry's CPPDSettings.
    CPPDEntry(int kind, std::u16string_view name);
    virtual ~CPPDEntry();

    CPPDEntry(const CPPDEntry&) = delete;
    CPPDEntry& operator=(const CPPDEntry&) = delete;

    // Files one statement: default, query and parameter statements by prefix class; option
    // statements of this keyword into the options; any other statement with an option gives the
    // entry its translation, and any other statement with a value joins the other statements.
    void AddStatement(CPPDStatement* statement);

    // Writes this entry's key record into buffer (room bytes) and answers its size. Without a
    // buffer, or with less room than the record needs, nothing is written and the size needed is
    // the answer. 0: the entry gives no record (structure entries, values that do not parse).
    DWORD WriteRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
    // The same for the structure record of a structure entry (0 for any other entry).
    DWORD WriteStructureRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;

    int m_kind;
    std::u16string_view m_name;         // the keyword, "*" included
    std::u16string_view m_translation;  // option translation of the last statement naming this entry
    std::vector<CPPDStatement*> m_options;     // statements of this keyword with an option
    std::vector<CPPDStatement*> m_others;      // other statements with a value
    std::vector<CPPDStatement*> m_parameters;  // "*Param" statements
    CPPDStatement* m_noneOption = nullptr;     // last option "None", "Off" or "False"
    // The last "*Default" statement that names this entry exactly, else the last that names it
    // with its keyword in another case.
    CPPDStatement* m_default = nullptr;
    CPPDStatement* m_query = nullptr;          // last "*?" statement

private:
    // Rows of the structure record (values of two words or more) among the first
    // m_countedOthers others; counted when the record is sized.
    mutable size_t m_countedOthers = SIZE_MAX;
    mutable size_t m_countedRows = 0;

    DWORD WriteOptionRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
    DWORD WriteRangeRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
    DWORD WriteNoteRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
    DWORD WriteSoupRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
    DWORD WriteMixedMediaRecord(SlotCache& slots, BYTE* buffer, DWORD room) const;
};

}  // namespace PPDParser
