// The key tables and the structure table written from PPD entries, and their views. Images come
// from the model's cache file, so each one is checked against its buffer before anything in it
// is used: a view attaches only to an image whose header, counts, offsets and records all lie
// inside the buffer and agree with each other.
//
// Every image (these tables and the tree images of TreeImage.h) starts with the same header
// and a directory of 32-bit offsets counted from the image's start. All fields are
// little-endian and packed; slots are 16-bit soup slots, -1 for none.
#pragma once

#include "driver/framework/ByteLayout.h"
#include "w32types.h"

namespace PPDParser {

// Record kinds of a key table, which are also the kinds of the entries they are written from.
enum : int {
    kEntryOption = 0,
    kEntryRange = 1,       // "*Range", "*UnitRange"
    kEntryFloatRange = 2,  // "*FloatRange"
    kEntryJobNote = 3,     // "*JobNote"
    kEntryStringSoup = 4,  // "*StringSoup"
    kEntryMixedMedia = 5,  // "*MixedMedia"
    kEntryStructure = 6,   // "*UIConstraints", "*NonUIConstraints", "*UIActions", "*UIProxy"
};
constexpr int kEntryKindCount = 7;

// The header every image starts with.
struct ImageHeader {
    using Tag = LEField<WORD, 0>;               // a key table's category; 0 in other images
    using DirectoryOffset = LEField<DWORD, 2>;  // always kSize
    using TotalSize = LEField<DWORD, 6>;        // the image's bytes
    using EntryCount = LEField<DWORD, 10>;      // directory entries
    using KindCounts = LEArray<DWORD, 14, kEntryKindCount>;  // a key table's records per kind
    static constexpr DWORD kSize = 42;
    // The directory follows the header: one record offset per entry.
    using Directory = LEArray<DWORD, kSize>;
    static_assert(Tiles<Tag, DirectoryOffset, TotalSize, EntryCount, KindCounts>(0, kSize));
};

// The eight bytes every key record starts with.
struct KeyRecord {
    using Kind = LEField<SHORT, 0>;
    using Size = LEField<WORD, 2>;          // the record's bytes
    using Name = LEField<SHORT, 4>;         // the keyword, "*" included
    using Translation = LEField<SHORT, 6>;  // the keyword's translation
    static constexpr DWORD kCommonSize = 8;
    static_assert(Tiles<Kind, Size, Name, Translation>(0, kCommonSize));
    // Every kind has a word right after them, read as the flag text of the key's definition.
    using FlagText = LEField<SHORT, kCommonSize>;
};

// An option key: a row per option (and a last row for a default that names no option), then
// the slots of the keyword's other statements.
struct OptionRecord : KeyRecord {
    // FlagText: always -1.
    using Default = LEField<SHORT, 10>;
    using RowCount = LEField<WORD, 12>;
    using ListedCount = LEField<WORD, 14>;
    static constexpr DWORD kFixedSize = 16;
    static_assert(Tiles<FlagText, Default, RowCount, ListedCount>(kCommonSize, kFixedSize));

    struct Row {
        using Option = LEField<SHORT, 0>;
        using Translation = LEField<SHORT, 2>;
        using Invocation = LEField<SHORT, 4>;
        using FlagText = LEField<SHORT, 6>;  // written as the invocation
        static constexpr DWORD kSize = 8;
        static_assert(Tiles<Option, Translation, Invocation, FlagText>(0, kSize));
    };
    using Rows = RecordArray<Row, kFixedSize>;
    // The listed slots, from the end of the rows on.
    using ListedSlots = LEArray<SHORT, 0>;
    static const BYTE* Listed(const BYTE* record, uint64_t rows) { return Rows::At(record, rows); }
    static BYTE* Listed(BYTE* record, uint64_t rows) { return Rows::At(record, rows); }

    static constexpr uint64_t SizeFor(uint64_t rows, uint64_t listed) {
        return Rows::End(rows) + ListedSlots::End(listed);
    }
};

// A range key, of kind kEntryRange or kEntryFloatRange: "(n1;n2;n3;n4;n5): invocation".
struct RangeRecord : KeyRecord {
    // FlagText: always 0.
    using Invocation = LEField<SHORT, 10>;
    using NumberCount = LEField<WORD, 12>;  // always 3
    using Minimum = LEField<double, 14>;    // n1
    using Maximum = LEField<double, 22>;    // n2
    using Third = LEField<double, 30>;      // n3, which no key reads
    using Default = LEField<double, 38>;    // the default statement's number, else n4
    using Fifth = LEField<int32_t, 46>;     // n5 truncated towards zero into 32 bits
    static constexpr DWORD kSize = 50;
    static_assert(
        Tiles<FlagText, Invocation, NumberCount, Minimum, Maximum, Third, Default, Fifth>(kCommonSize, kSize));
};

// A job note: "length: text".
struct NoteRecord : KeyRecord {
    using Text = FlagText;
    using Invocation = LEField<SHORT, 10>;       // the last of the second and third other statements
    using CommentTemplate = LEField<SHORT, 12>;  // the second other statement when there is a third
    using Default = LEField<SHORT, 14>;
    using MaxLength = LEField<WORD, 16>;  // in UTF-16 units
    static constexpr DWORD kSize = 18;
    static_assert(Tiles<Text, Invocation, CommentTemplate, Default, MaxLength>(kCommonSize, kSize));
};

// A string soup: "size: text".
struct SoupRecord : KeyRecord {
    using Text = FlagText;
    using FieldUnits = LEField<WORD, 10>;  // its settings blob field, in 16-bit units
    static constexpr DWORD kSize = 12;
    static_assert(Tiles<Text, FieldUnits>(kCommonSize, kSize));
};

// A mixed-media key: "(rows;columns): text".
struct MixedMediaRecord : KeyRecord {
    using Text = FlagText;
    using RowCount = LEField<WORD, 10>;
    using ColumnCount = LEField<WORD, 12>;
    static constexpr DWORD kSize = 14;
    static_assert(Tiles<Text, RowCount, ColumnCount>(kCommonSize, kSize));
};

// The structure table: the image header (tag 0, no kind counts) with a four-entry directory,
// one entry per structure keyword in CStructureTableView's index order (0: no record), then the
// records.
struct StructureTable {
    static constexpr DWORD kRecordCount = 4;
    using Directory = LEArray<DWORD, ImageHeader::kSize, kRecordCount>;
    static constexpr DWORD kHeaderSize = 58;
    static_assert(Directory::kEnd == kHeaderSize);
};

// The record of one structure keyword: rows of the first four words of each of its statements,
// and eight bytes after them that carry nothing.
struct StructureRecord {
    using Id = LEField<WORD, 0>;  // the keyword's id
    using RowCount = LEField<DWORD, 2>;
    static constexpr DWORD kFixedSize = 6;
    static_assert(Tiles<Id, RowCount>(0, kFixedSize));

    struct Row {
        static constexpr DWORD kWords = 4;
        using Words = LEArray<SHORT, 0, kWords>;
        static constexpr DWORD kSize = 8;
        static_assert(Tiles<Words>(0, kSize));
    };
    using Rows = RecordArray<Row, kFixedSize>;
    static constexpr DWORD kTrailerSize = 8;

    static constexpr uint64_t SizeFor(uint64_t rows) { return Rows::End(rows) + kTrailerSize; }
};

constexpr DWORD kImageHeaderSize = ImageHeader::kSize;
constexpr DWORD kStructureHeaderSize = StructureTable::kHeaderSize;
constexpr DWORD kOptionRecordHeaderSize = OptionRecord::kFixedSize;
constexpr DWORD kRangeRecordSize = RangeRecord::kSize;
constexpr DWORD kNoteRecordSize = NoteRecord::kSize;
constexpr DWORD kSoupRecordSize = SoupRecord::kSize;
constexpr DWORD kMixedMediaRecordSize = MixedMediaRecord::kSize;

// A key table of one category, checked.
class CKeyTableView {
public:
    // True when image (size bytes) is a sound key table; the view then refers to it.
    bool Attach(const BYTE* image, DWORD size);

    int Category() const { return m_category; }
    DWORD RecordCount() const { return m_count; }
    DWORD CountOfKind(int kind) const;
    // Record index (in table order) and its size; null for an index out of range.
    const BYTE* Record(DWORD index, DWORD* recordSize = nullptr) const;

private:
    const BYTE* m_image = nullptr;
    DWORD m_count = 0;
    int m_category = -1;
};

// The structure table, checked: the constraint, action and proxy rows.
class CStructureTableView {
public:
    // Index of each structure keyword's record.
    enum : int { kUIConstraints = 0, kNonUIConstraints = 1, kUIActions = 2, kUIProxy = 3 };

    bool Attach(const BYTE* image, DWORD size);

    // Rows of a keyword's record (0 when the table has none).
    DWORD RowCount(int index) const;
    // The four slots of one row; false for an index or row out of range.
    bool Row(int index, DWORD row, SHORT slots[4]) const;

private:
    const BYTE* m_image = nullptr;
    const BYTE* m_records[4] = {};
};

}  // namespace PPDParser
