// Reading back the key tables and the structure table written from PPD entries. Images come
// from the model's cache file, so each one is checked against its buffer before anything in it
// is used: a view attaches only to an image whose header, counts, offsets and records all lie
// inside the buffer and agree with each other.
//
// Shared image header (little-endian, packed): 16-bit tag, 32-bit directory offset 42, 32-bit
// total size, 32-bit entry count, seven 32-bit counters, then the 32-bit directory.
#pragma once

#include "w32types.h"

namespace PPDParser {

constexpr DWORD kImageHeaderSize = 42;
constexpr DWORD kStructureHeaderSize = 58;  // header and the four record offsets
constexpr DWORD kRangeRecordSize = 50;
constexpr DWORD kNoteRecordSize = 18;
constexpr DWORD kSoupRecordSize = 12;
constexpr DWORD kMixedMediaRecordSize = 14;
constexpr DWORD kOptionRecordHeaderSize = 16;

// Little-endian field access on byte buffers (no alignment assumed).
inline WORD ReadLE16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD ReadLE32(const BYTE* p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24); }
inline SHORT ReadSlot(const BYTE* p) { return SHORT(ReadLE16(p)); }
inline void WriteLE16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
inline void WriteLE32(BYTE* p, DWORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); p[2] = BYTE(v >> 16); p[3] = BYTE(v >> 24); }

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
