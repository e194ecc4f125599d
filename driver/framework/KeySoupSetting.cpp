/*
 * Moves string tables and a matrix of texts between driver keys and a settings blob. The soup key
 * writes the caller's soup into a field of fixed width and loads it back. The matrix key numbers
 * its cells by its own soup: GetData interns the texts in the blob's soup, and SetData translates
 * them back once that soup has strings. Since the matrix can add texts while writing, its GetData
 * must run before the blob's soup is serialized. Entry names connect single cells with the text
 * form, SetText and the feature blocks.
 */
#include "KeySoupSetting.h"

#include "driver/framework/DrvState.h"
#include "FeaturePS.h"
#include "driver/support/FormatString.h"
#include "driver/framework/PPDKeyTable.h"
#include "SettingsBlob.h"
#include "driver/support/StrConvert.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using PPDParser::MixedMediaRecord;
using PPDParser::SoupRecord;

constexpr WCHAR kRangeNum[] = u"RangeNum";
constexpr WCHAR kRangeProp[] = u"RangeProp";
constexpr size_t kRangeNumLength = 8;
constexpr size_t kRangePropLength = 9;

// Room the text form gives an entry name: column 0 and the property columns.
constexpr DWORD kRangeNumField = 27;
// GetText uses this width for its one name buffer, so it must stay the larger of the two.
constexpr DWORD kRangePropField = 31;
// Room the set-up code gives an entry name.
constexpr DWORD kSetupNameField = 48;

size_t Length(const WCHAR* text) {
    // Null counts as empty, which lets GetText handle a filled cell whose text cannot be found.
    return text ? std::char_traits<WCHAR>::length(text) : 0;
}

// A NUL in text ends the comparison as a mismatch, so text is never read past its end.
bool StartsWith(const WCHAR* text, const WCHAR* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != prefix[i])
            return false;
    }
    return true;
}

// A decimal number with an optional sign at text; no digits read as 0. end receives the first
// character after it. Numbers beyond 32 bits saturate, which puts them outside every matrix.
long long ReadDecimal(const WCHAR* text, const WCHAR** end) {
    bool negative = false;
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    long long value = 0;
    while (*text >= u'0' && *text <= u'9') {
        // Growth stops once the value reaches 2^40, so it stays below about 1.1e13, far from the
        // 64-bit limit and still above any 32-bit row count. Further digits are consumed, so that
        // end lies behind the whole number.
        if (value < (1LL << 40))
            value = value * 10 + (*text - u'0');
        ++text;
    }
    *end = text;
    return negative ? -value : value;
}

}  // namespace

// ---- CKeySoupSetting ----------------------------------------------------------------------

CKeySoupSetting::CKeySoupSetting(const CKeySoupSetting& other)
    : CKeyImpl(other), m_size(other.m_size) {
    m_soup.CopyFrom(other.m_soup);
}

CKeySoupSetting::~CKeySoupSetting() = default;

CKeySoupSetting* CKeySoupSetting::Create(CBaseSoup*, const BYTE* record) {
    if (!record || SoupRecord::Kind::Get(record) != PPDParser::kEntryStringSoup)
        return nullptr;
    // A failed allocation gives null, just as a wrong record kind does, so the caller cannot tell
    // them apart.
    return new (std::nothrow) CKeySoupSetting(SoupRecord::Name::Get(record), SoupRecord::FieldUnits::Get(record));
}

bool CKeySoupSetting::IsEqual(const CKeySetting* other) const {
    return dynamic_cast<const CKeySoupSetting*>(other) && CKeySetting::IsEqual(other);
}

bool CKeySoupSetting::operator==(const CKeySoupSetting& other) const {
    return IsEqual(&other);
}

bool CKeySoupSetting::operator!=(const CKeySoupSetting& other) const {
    return !(*this == other);
}

bool CKeySoupSetting::WriteImage(CBaseSoup* soup, BYTE* field, DWORD fieldSize) {
    if (!field)
        return false;
    std::memset(field, 0, fieldSize);
    if (!soup)
        return true;
    const DWORD need = soup->Serialize(nullptr, 0);
    // The size is asked first, so the field is handed to Serialize only when the image fits. A
    // size of 0, or a second answer that differs from the first, counts as failure.
    if (need != 0 && need <= fieldSize && soup->Serialize(field, fieldSize) == need)
        return true;

    // Too large for its field: an empty soup stands in, so that reading the field back gives
    // no texts rather than a partial set.
    std::memset(field, 0, fieldSize);
    CStrSoupTmplt<LessSensitive> empty;
    if (empty.Serialize(nullptr, 0) <= fieldSize)
        empty.Serialize(field, fieldSize);
    return false;
}

DWORD CKeySoupSetting::GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const {
    const DWORD need = SettingsBlob::SoupFieldSize(m_size);
    if (buffer && size >= need) {
        // The field ends at its size: the fields after it belong to other keys.
        if (!WriteImage(soup, buffer, need))
            OutputDebugStringW(u"CKeySoupSetting: the string soup does not fit its blob field; wrote an empty one\n");
    }
    return need;
}

DWORD CKeySoupSetting::SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) {
    const DWORD need = SettingsBlob::SoupFieldSize(m_size);
    // Deserialize gets the field's width, not the buffer's, so it cannot take bytes of the
    // following fields for part of the image. The return value does not tell whether anything was
    // loaded.
    if (buffer && soup && size >= need)
        soup->Deserialize(buffer, need);
    return need;
}

DWORD CKeySoupSetting::GetText(CBaseSoup*, WCHAR*, DWORD) const {
    return 0;
}

int CKeySoupSetting::SetText(CBaseSoup*, KeyDefinitions*, const WCHAR*, const WCHAR*) {
    return 0;
}

const WCHAR* CKeySoupSetting::GetInvocation(CDrvState*) const {
    return nullptr;
}

// ---- CKeyMMediaSetting --------------------------------------------------------------------

CKeyMMediaSetting::CKeyMMediaSetting(SoupSlotID key, DWORD rows, DWORD columns)
    : CKeyImpl(key, SoupSlotID()), m_rows(rows), m_columns(columns) {
    // A record's 16-bit counts allow 65535 x 65535 cells, over 17 billion bytes, a size that
    // 32-bit arithmetic would wrap; 64 bits keep it exact for the check. A refused matrix keeps
    // its row and column counts, so code must test m_cells for emptiness before it indexes by
    // them.
    const uint64_t count = uint64_t(rows) * columns;
    if (count * sizeof(DWORD) > 0xFFFFFFFFull)
        return;
    try {
        m_cells.assign(size_t(count), 0);
    } catch (const std::bad_alloc&) {
        m_cells.clear();
    }
}

CKeyMMediaSetting::CKeyMMediaSetting(const CKeyMMediaSetting& other)
    : CKeyImpl(other), m_rows(other.m_rows), m_columns(other.m_columns), m_cells(other.m_cells),
      m_pending(other.m_pending) {
    // The copied cells keep their numbers, so the clone relies on CopyFrom giving each text the
    // same slot as in the source.
    m_soup.CopyFrom(other.m_soup);
}

CKeyMMediaSetting::~CKeyMMediaSetting() = default;

CKeyMMediaSetting* CKeyMMediaSetting::Create(CBaseSoup*, const BYTE* record) {
    if (!record || MixedMediaRecord::Kind::Get(record) != PPDParser::kEntryMixedMedia)
        return nullptr;
    return new (std::nothrow) CKeyMMediaSetting(MixedMediaRecord::Name::Get(record),
                                                MixedMediaRecord::RowCount::Get(record),
                                                MixedMediaRecord::ColumnCount::Get(record));
}

bool CKeyMMediaSetting::IsEqual(const CKeySetting* other) const {
    return dynamic_cast<const CKeyMMediaSetting*>(other) && CKeySetting::IsEqual(other);
}

bool CKeyMMediaSetting::operator==(const CKeyMMediaSetting& other) const {
    return IsEqual(&other);
}

bool CKeyMMediaSetting::operator!=(const CKeyMMediaSetting& other) const {
    return !(*this == other);
}

void CKeyMMediaSetting::Clear() {
    std::fill(m_cells.begin(), m_cells.end(), 0);
    m_pending = false;
}

DWORD CKeyMMediaSetting::GetCell(DWORD row, DWORD column) const {
    if (m_cells.empty() || row >= m_rows || column >= m_columns)
        return 0;
    // In a matrix of 4 columns, row 2 and column 1 give index 2 * 4 + 1 = 9.
    return m_cells[size_t(row) * m_columns + column];
}

const WCHAR* CKeyMMediaSetting::GetCellText(DWORD row, DWORD column) const {
    // Untranslated cells name texts of a blob soup that never arrived, not of the own soup.
    const DWORD cell = m_pending ? 0 : GetCell(row, column);
    // Cell words are one above the slot so that 0 can mean empty: word 1 names slot 0.
    return cell ? m_soup.GetString(SoupSlotID(int32_t(cell - 1))) : nullptr;
}

DWORD CKeyMMediaSetting::GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const {
    using Cells = SettingsBlob::MixedMediaCells;
    const DWORD need = DWORD(Cells::End(m_cells.size()));
    const bool write = buffer && size >= need;
    // The loop also runs when nothing is written. A sizing call therefore already puts the texts
    // into the blob soup, and the soup's own size can be measured after it.
    for (size_t i = 0; i < m_cells.size(); ++i) {
        DWORD word = 0;
        // Pending cells go out as 0, because their numbers refer to a soup whose texts this key
        // never received.
        if (m_cells[i] != 0 && soup && !m_pending) {
            const WCHAR* text = m_soup.GetString(SoupSlotID(int32_t(m_cells[i] - 1)));
            const SoupSlotID slot = text ? soup->FindOrAdd(text) : SoupSlotID();
            if (slot.IsValid())
                word = DWORD(slot.Value()) + 1;
        }
        if (write)
            Cells::Put(buffer, i, word);
    }
    return need;
}

DWORD CKeyMMediaSetting::SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) {
    using Cells = SettingsBlob::MixedMediaCells;
    const DWORD need = DWORD(Cells::End(m_cells.size()));
    // Without cells the needed size is 0 and any buffer would pass the size test, so the emptiness
    // test keeps such a key from becoming pending.
    if (!m_cells.empty() && buffer && size >= need) {
        for (size_t i = 0; i < m_cells.size(); ++i)
            m_cells[i] = Cells::Get(buffer, i);
        // From here until translation m_cells holds slots of the blob's soup, which must not be
        // looked up in m_soup.
        m_pending = true;
    }
    // The blob's texts may arrive before or after the cells: whichever call first has both
    // translates the cells, and only once.
    if (m_pending && soup && soup->Count() > 0) {
        // Each word is replaced in place: word 5 names blob slot 4, and if its text gets own slot
        // 0, the cell becomes 1. A second run would take own slots for blob slots, hence the mark
        // is dropped afterwards.
        for (DWORD& cell : m_cells) {
            if (cell == 0)
                continue;
            const WCHAR* text = soup->GetString(SoupSlotID(int32_t(cell - 1)));
            const SoupSlotID slot = text ? m_soup.FindOrAdd(text) : SoupSlotID();
            cell = slot.IsValid() ? DWORD(slot.Value()) + 1 : 0;
        }
        m_pending = false;
    }
    return need;
}

DWORD CKeyMMediaSetting::GetText(CBaseSoup*, WCHAR* buffer, DWORD capacity) const {
    DWORD bound = 0;
    // The first pass only sums an upper limit. A cell in column 0 with the text "1-3" counts 3 +
    // 27 + 2 = 32 characters, though its pair "*RangeNum0" and "1-3" takes 15 with both NULs. This
    // slack also covers the closing NUL.
    for (DWORD row = 0; row < m_rows && !m_cells.empty(); ++row) {
        for (DWORD column = 0; column < m_columns; ++column) {
            if (GetCell(row, column) != 0 && !m_pending)
                bound += DWORD(Length(GetCellText(row, column))) + (column == 0 ? kRangeNumField : kRangePropField) + 2;
        }
    }
    if (bound == 0)
        return 0;
    if (!buffer)
        return bound;
    if (capacity == 0)
        return 0;

    // used never exceeds capacity - 1, since a pair is written only if it fits below that mark. So
    // the subtraction in the test cannot wrap, and the closing NUL has its place. A pair that does
    // not fit is skipped, and a later, shorter one may still be written.
    DWORD used = 0;
    for (DWORD row = 0; row < m_rows; ++row) {
        for (DWORD column = 0; column < m_columns; ++column) {
            if (GetCell(row, column) == 0 || m_pending)
                continue;
            const WCHAR* text = GetCellText(row, column);
            const DWORD field = column == 0 ? kRangeNumField : kRangePropField;
            const DWORD textLength = DWORD(Length(text));
            WCHAR name[kRangePropField];
            const int named = column == 0 ? SafePrintfW(name, field, u"*RangeNum%d", int(row))
                                          : SafePrintfW(name, field, u"*RangeProp%d_%d", int(row), int(column - 1));
            // The pair's name and text with their NULs, leaving one place for the final NUL.
            if (named <= 0 || capacity - 1 - used < DWORD(named) + textLength + 1)
                continue;
            // The layout relies on named including the name's terminator, as no separate NUL is
            // stored between name and text.
            std::memcpy(buffer + used, name, size_t(named) * sizeof(WCHAR));
            used += DWORD(named);
            if (textLength)
                std::memcpy(buffer + used, text, textLength * sizeof(WCHAR));
            used += textLength;
            buffer[used++] = 0;
        }
    }
    // If no pair fitted, the result is this single NUL and a count of 1.
    buffer[used++] = 0;
    return used;
}

int CKeyMMediaSetting::SetText(CBaseSoup*, KeyDefinitions*, const WCHAR* entryName, const WCHAR* text) {
    if (!entryName || !text)
        return 0;
    DWORD row = 0;
    DWORD column = 0;
    const WCHAR* rest = nullptr;
    if (StartsWith(entryName, kRangeNum, kRangeNumLength)) {
        const long long number = ReadDecimal(entryName + kRangeNumLength, &rest);
        // The comparison is done in 64 bits, so a saturated number is still seen as too large
        // instead of being cut down to a valid row.
        if (number < 0 || number >= m_rows || m_columns == 0)
            return 0;
        row = DWORD(number);
    } else if (StartsWith(entryName, kRangeProp, kRangePropLength)) {
        const long long number = ReadDecimal(entryName + kRangePropLength, &rest);
        const WCHAR* underscore = std::char_traits<WCHAR>::find(rest, Length(rest), u'_');
        if (!underscore)
            return 0;
        // Property p lies one column to the right because column 0 holds the range text:
        // "RangeProp2_0" means row 2, column 1. With 4 columns the valid properties are 0 to 2,
        // which is why property + 1 is compared.
        const long long property = ReadDecimal(underscore + 1, &rest);
        if (number < 0 || number >= m_rows || property < 0 || property + 1 >= m_columns)
            return 0;
        row = DWORD(number);
        column = DWORD(property + 1);
    } else {
        return 0;
    }
    // A row and column inside the counts do not prove that cells exist, because a matrix that
    // could not be allocated keeps its counts.
    if (m_cells.empty())
        return 0;
    // Cells still waiting for their blob's texts cannot be mixed with cells named by the own soup.
    if (m_pending)
        Clear();
    // A failed intern leaves the cell as it was, except that a pending matrix has been emptied by
    // then. The text of an overwritten cell stays in the soup.
    const SoupSlotID slot = m_soup.FindOrAdd(text);
    if (slot.IsInvalid())
        return 0;
    m_cells[size_t(row) * m_columns + column] = DWORD(slot.Value()) + 1;
    return 1;
}

const WCHAR* CKeyMMediaSetting::GetInvocation(CDrvState*) const {
    return nullptr;
}

// Handles each cell twice: WriteFeature without a buffer gives the estimate, and a second call
// writes the block behind the earlier ones. Once a block fails to fit, the loop goes on with
// estimates only, so that the returned bound covers the whole matrix.
template <class T>
DWORD CKeyMMediaSetting::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    if (!ctx || !ctx->GetSoup() || m_cells.empty())
        return 0;
    const UINT codePage = ctx->GetCodePage();
    DWORD count = 0;
    DWORD bound = 0;
    // Without a buffer the method starts in the overflow state and thus only measures.
    bool overflow = !buffer;
    for (DWORD row = 0; row < m_rows; ++row) {
        for (DWORD column = 0; column < m_columns; ++column) {
            const WCHAR* text = GetCellText(row, column);
            // Pending cells arrive here as null and cells with an empty text as "", and neither
            // gets a block, whereas GetText does list a filled cell with an empty text.
            if (!text || !*text)
                continue;
            DWORD estimate = 0;
            if constexpr (sizeof(T) == 1) {
                char name[kSetupNameField];
                if ((column == 0 ? SafePrintfA(name, kSetupNameField, "RangeNum%d", int(row))
                                 : SafePrintfA(name, kSetupNameField, "RangeProp%d_%d", int(row), int(column - 1))) <= 0)
                    continue;
                // A text marked with a byte order mark goes out as UTF-8, the rest in the PPD's code page.
                StrUtil<char, WCHAR> value(text, int(codePage), 0);
                // A text that cannot be converted drops only its own block, and the others are
                // still written.
                if (!value.GetStr())
                    continue;
                estimate = WriteFeature(this, name, value.GetStr(), nullptr, nullptr, 0);
                if (!overflow) {
                    const DWORD written = WriteFeature(this, name, value.GetStr(), nullptr, buffer + count,
                                                       capacity - count);
                    // A written block's count includes its terminator, which the next block
                    // overwrites. Blocks of 50 and 60 characters move count to 49 and then 108,
                    // and the final answer is 109. The test also keeps capacity - count from
                    // wrapping.
                    if (written == 0 || written > capacity - count)
                        overflow = true;
                    else
                        count += written - 1;
                }
            } else {
                WCHAR name[kSetupNameField];
                if ((column == 0 ? SafePrintfW(name, kSetupNameField, u"RangeNum%d", int(row))
                                 : SafePrintfW(name, kSetupNameField, u"RangeProp%d_%d", int(row), int(column - 1))) <= 0)
                    continue;
                estimate = WriteFeature(this, name, text, nullptr, static_cast<WCHAR*>(nullptr), 0);
                if (!overflow) {
                    const DWORD written = WriteFeature(this, name, text, nullptr, buffer + count, capacity - count);
                    if (written == 0 || written > capacity - count)
                        overflow = true;
                    else
                        count += written - 1;
                }
            }
            bound += estimate;
        }
    }
    if (bound == 0)
        return 0;
    if (overflow) {
        // Too small a buffer gets nothing: a caller that allocates the answer receives all blocks.
        if (buffer && capacity)
            buffer[0] = 0;
        return bound + 1;
    }
    return count ? count + 1 : 0;
}

// The template's body is visible only in this source file, so other sources link against these two
// instances. A further character type needs its own line here.
template DWORD CKeyMMediaSetting::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyMMediaSetting::SetupCode(CDrvState*, char*, DWORD) const;
