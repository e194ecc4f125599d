// Keys whose texts do not fit a fixed blob field: the soup key, whose field holds the image of a
// settings blob's string soup, and the mixed-media key, a matrix of page ranges and their
// properties whose cell texts travel through that soup.
#pragma once

#include "driver/framework/KeyImpl.h"
#include "driver/framework/KeySetting.h"
#include "driver/framework/Soup.h"

#include <vector>

// The key of a "*StringSoup" entry, made from a record of kind 4:
//   offset 0   kind (4)
//   offset 4   slot of the keyword
//   offset 10  size of its blob field in wide characters (unsigned 16-bit)
// Its blob field is 2 x size bytes wide and carries the image of the soup passed to
// GetData/SetData (the blob's soup, not the key's own one). The key has no text and writes no
// PostScript.
class CKeySoupSetting : public CKeyImpl<CKeySoupSetting, CKeyBaseSetting> {
public:
    CKeySoupSetting() = default;
    CKeySoupSetting(SoupSlotID key, DWORD size) : CKeyImpl(key, SoupSlotID()), m_size(size) {}
    CKeySoupSetting(const CKeySoupSetting& other);
    CKeySoupSetting& operator=(const CKeySoupSetting&) = delete;
    ~CKeySoupSetting() override;

    // The soup key of a kind-4 record with an empty soup of its own; null for a null record or
    // another kind.
    static CKeySoupSetting* Create(CBaseSoup* soup, const BYTE* record);

    // Clone: same key and size and a copy of the own soup.
    // Same class, key and option slot; the soups are not compared.
    bool IsEqual(const CKeySetting* other) const override;
    // Needs 2 x size bytes. With a buffer of at least that, writes the soup's image at the start
    // of the field and zeros after it. An image larger than the field is refused: the field then
    // holds the image of an empty soup (or zeros, when even that does not fit) and a trace
    // reports it. Nothing is written past the field. Answers 2 x size in every case.
    DWORD GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const override;
    // With a buffer of at least 2 x size bytes and a soup, loads the soup from the image in the
    // field (an image that does not fit the field is refused and leaves the soup as it was).
    // Answers 2 x size in every case.
    DWORD SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) override;
    DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const override;
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    const WCHAR* GetInvocation(CDrvState* ctx) const override;
    template <class T>
    DWORD SetupCode(CDrvState*, T*, DWORD) const {
        return 0;
    }

    using CKeySetting::operator==;
    using CKeySetting::operator!=;
    // Forward to IsEqual, for soup keys among themselves.
    virtual bool operator==(const CKeySoupSetting& other) const;
    virtual bool operator!=(const CKeySoupSetting& other) const;

    // Writes the soup's image into a field of fieldSize bytes, zero-filling the rest. False when
    // the image does not fit: the field then holds an empty soup's image, or zeros when the field
    // is too small even for that. A null soup leaves the field zero-filled and answers true.
    static bool WriteImage(CBaseSoup* soup, BYTE* field, DWORD fieldSize);

    // Width of the blob field in wide characters.
    DWORD GetSize() const { return m_size; }
    CBaseSoup& GetOwnSoup() { return m_soup; }

private:
    DWORD m_size = 0;
    mutable CStrSoupTmplt<LessSensitive> m_soup;
};

// The key of a "*MixedMedia" entry, made from a record of kind 5:
//   offset 0   kind (5)
//   offset 4   slot of the keyword
//   offset 10  rows (unsigned 16-bit)
//   offset 12  columns (unsigned 16-bit)
// Each row is a page range: column 0 holds the range text, column p + 1 the text of property p.
// A cell holds 0 when empty, else 1 + the slot of its text in the key's own soup. In a settings
// blob a cell holds 1 + the slot of its text in the blob's soup instead; cells read from a blob
// stay pending until a SetData call brings a blob soup that holds strings, whichever call that
// is, and are translated into the own soup then. Pending cells read as empty (they name texts of
// a soup the key does not have), and SetText on a pending key first empties them.
//
// Entry names: column 0 of row r is "RangeNum<r>", column p + 1 is "RangeProp<r>_<p>" (the text
// form puts a "*" before them).
class CKeyMMediaSetting : public CKeyImpl<CKeyMMediaSetting, CKeyBaseSetting> {
public:
    CKeyMMediaSetting() = default;
    // A matrix of rows x columns empty cells; a matrix whose byte size does not fit 32 bits, or
    // that cannot be allocated, holds no cells.
    CKeyMMediaSetting(SoupSlotID key, DWORD rows, DWORD columns);
    CKeyMMediaSetting(const CKeyMMediaSetting& other);
    CKeyMMediaSetting& operator=(const CKeyMMediaSetting&) = delete;
    ~CKeyMMediaSetting() override;

    // The mixed-media key of a kind-5 record, all cells empty; null for a null record or
    // another kind.
    static CKeyMMediaSetting* Create(CBaseSoup* soup, const BYTE* record);

    // Clone: same key, matrix, cells, pending mark and a copy of the own soup.
    // Same class, key and option slot; cells and texts are not compared.
    bool IsEqual(const CKeySetting* other) const override;
    // rows x columns little-endian 32-bit words: 0 for an empty cell, else 1 + the slot of the
    // cell's text interned in the blob soup (0 without a blob soup or text). The texts are
    // interned even without a buffer. Answers the byte count.
    DWORD GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const override;
    // Copies the cells from a buffer that holds them all and marks them pending; then, when the
    // blob soup holds at least one string, translates pending cells into the own soup (a cell
    // whose blob slot has no text becomes empty). Answers the byte count.
    DWORD SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) override;
    // One pair "*RangeNum<r>" or "*RangeProp<r>_<p>", NUL, text, NUL per filled cell in
    // row-major order, then a NUL. Without a buffer an upper bound (each pair's name counted as
    // 27 or 31 characters); with one the pairs that fit and the exact count. 0 with no filled cell.
    DWORD GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const override;
    // Sets one cell from its entry name ("RangeNum<r>" or "RangeProp<r>_<p>") and text, the text
    // interned in the own soup; 1 when set, 0 for a null name or text, an unknown name or a cell
    // outside the matrix.
    int SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName, const WCHAR* text) override;
    const WCHAR* GetInvocation(CDrvState* ctx) const override;
    // One "%%BeginFeature:" block per filled cell with text, named by its entry name, in
    // row-major order; the narrow form in the PPD's code page (UTF-8 for a text that starts with
    // the byte order mark). Without a buffer, or when the blocks do not fit, an upper bound and
    // nothing written; 0 without a PPD soup or cells, or when no cell has text.
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;

    // Empties every cell (and drops pending ones); the own soup keeps its texts.
    virtual void Clear();

    using CKeySetting::operator==;
    using CKeySetting::operator!=;
    // Forward to IsEqual, for mixed-media keys among themselves.
    virtual bool operator==(const CKeyMMediaSetting& other) const;
    virtual bool operator!=(const CKeyMMediaSetting& other) const;

    DWORD GetRows() const { return m_rows; }
    DWORD GetColumns() const { return m_columns; }
    bool HasCells() const { return !m_cells.empty(); }
    // The cell word (0: empty), 0 outside the matrix.
    DWORD GetCell(DWORD row, DWORD column) const;
    // The text of a cell from the own soup; null for an empty cell or one outside the matrix.
    const WCHAR* GetCellText(DWORD row, DWORD column) const;
    bool IsPending() const { return m_pending; }
    CBaseSoup& GetOwnSoup() { return m_soup; }

private:
    DWORD m_rows = 0;
    DWORD m_columns = 0;
    std::vector<DWORD> m_cells;  // rows x columns, row-major; empty when the matrix is impossible
    bool m_pending = false;
    mutable CStrSoupTmplt<LessSensitive> m_soup;
};
