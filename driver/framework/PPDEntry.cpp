// Grouping statements into entries, and writing the entries as key tables and the structure
// table.
#include "driver/framework/PPDEntry.h"

#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "driver/framework/PPDText.h"
#include "TextHash.h"
#include "win32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

namespace {

// Stands for an absent text in the written records. An intern function that answers -1 is read the
// same way by the structure rows, which drop a row with such a word.
constexpr SHORT kNoSlot = -1;
constexpr DWORD kMaxRecordSize = 0xFFFF;  // record sizes are 16-bit
constexpr size_t kMaxWordUnits = 254;

std::u16string_view SkipBlanks(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return text.substr(i);
}

// A double truncated towards zero into 32 bits, held at the limits.
int32_t TruncateToInt32(double value) {
    // Converting NaN or a double outside the 32-bit range to an integer is undefined in C++, so
    // these cases are answered before the cast: 1e10 gives 2147483647, and -3.7 passes through to
    // give -3.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// "(n1;n2;...;n5): invocation"
struct RangeValue {
    double numbers[5] = {};
    std::u16string_view invocation;
};

// Reads the fields between the parentheses; missing ones stay 0 and those past the fifth are read
// over. "(1;99;1;5): x" gives 1, 99, 1, 5 and 0, with the invocation " x", its leading blank kept.
// A colon, a line end or the end of the text before the closing parenthesis fails the parse, and
// out may then be partly filled.
bool ParseRange(std::u16string_view value, RangeValue& out) {
    std::u16string_view p = SkipBlanks(value);
    if (p.empty() || p.front() != u'(')
        return false;
    p.remove_prefix(1);
    int index = 0;
    for (;;) {
        size_t end = 0;
        while (end < p.size() && p[end] != u';' && p[end] != u')' && p[end] != u':' && !IsLineEnd(p[end]))
            ++end;
        if (index < 5)
            out.numbers[index++] = ReadDouble(p.substr(0, end), nullptr);
        if (end == p.size() || (p[end] != u';' && p[end] != u')'))
            return false;
        const bool closed = p[end] == u')';
        p.remove_prefix(end + 1);
        if (closed)
            break;
    }
    p = SkipBlanks(p);
    if (p.empty() || p.front() != u':')
        return false;
    out.invocation = p.substr(1);
    return true;
}

// "number: text", the form of job notes and string soups.
bool ParseSized(std::u16string_view value, LONG& number, std::u16string_view& text) {
    // "32: Name" gives 32 and "Name". When the colon is missing, number has already been set but
    // text has not, so a caller must use neither after a false answer.
    std::u16string_view p = SkipBlanks(value);
    size_t end = 0;
    while (end < p.size() && p[end] != u':' && !IsLineEnd(p[end]))
        ++end;
    number = ReadLong(p.substr(0, end), nullptr);
    p = SkipBlanks(p.substr(end));
    if (p.empty() || p.front() != u':')
        return false;
    text = SkipBlanks(p.substr(1));
    return true;
}

// "(n1;n2): text", the form of mixed-media values; only the first two numbers count.
bool ParseMixedMedia(std::u16string_view value, LONG numbers[2], std::u16string_view& text) {
    // The opening parenthesis may be missing. In "(2;3): A4" the semicolon ends the 2, the closing
    // parenthesis ends the 3, and the colon found right after it ends the list, which leaves "A4"
    // as the text.
    std::u16string_view p = SkipBlanks(value);
    if (!p.empty() && p.front() == u'(')
        p.remove_prefix(1);
    int index = 0;
    for (;;) {
        size_t end = 0;
        while (end < p.size() && p[end] != u';' && p[end] != u')' && p[end] != u':' && !IsLineEnd(p[end]))
            ++end;
        const LONG number = ReadLong(p.substr(0, end), nullptr);
        if (index < 2)
            numbers[index++] = number;
        // The numbers read so far stay in the array on this path; WriteMixedMediaRecord sets them
        // back to 0.
        if (end == p.size() || IsLineEnd(p[end]))
            return false;
        const WCHAR separator = p[end];
        p.remove_prefix(end + 1);
        if (separator == u':')
            break;
        p = SkipBlanks(p);
        // Without this test the empty stretch between the closing parenthesis and the colon would
        // be read as one more number: "(2): x" would then take its second number from nothing.
        if (!p.empty() && p.front() == u':') {
            p.remove_prefix(1);
            break;
        }
    }
    text = SkipBlanks(p);
    return true;
}

#if defined(__SSE2__)
// Two bits for each of the eight units at at that is a blank.
unsigned BlankBits(const WCHAR* at) {
    // Each compare turns a matching unit into two bytes of ones, and the mask takes one bit from
    // each byte. A blank in the third unit sets bits 4 and 5, so the lowest set bit, 4, halved
    // gives the unit's index 2.
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i blanks = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u' ')),
                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\t')));
    return unsigned(_mm_movemask_epi8(blanks));
}
#endif

// The first blank from p on in a text that runs from first to end (end when there is none).
// Eight units are looked at a time; the last eight of a text are loaded as a whole, the units
// before p masked off, so that nothing outside the text is read.
const WCHAR* NextBlank(const WCHAR* p, const WCHAR* first, const WCHAR* end) {
#if defined(__SSE2__)
    for (; end - p >= 8; p += 8) {
        if (const unsigned bits = BlankBits(p))
            return p + __builtin_ctz(bits) / 2;
    }
    if (p == end)
        return end;
    // Fewer than eight units are left here, but the text as a whole has eight. With 11 units and p
    // at index 8, the load starts at index 3 and the shift drops 10 bits for the five units before
    // p. A blank at index 9 sets bit 12, shifted to bit 2, which gives p + 1.
    if (end - first >= 8) {
        const WCHAR* const last = end - 8;
        const unsigned bits = BlankBits(last) >> (2 * (p - last));
        return bits ? p + __builtin_ctz(bits) / 2 : end;
    }
#endif
    // With SSE2 this loop is reached only by texts shorter than eight units, where a whole load
    // would read outside the text.
    while (p < end && !IsBlank(*p))
        ++p;
    return p;
}

// The first words of a structure statement's value, split at blanks.
int SplitWords(std::u16string_view value, std::u16string_view words[4]) {
    // Answers how many of the four places were filled, and leaves the others untouched. The words
    // are views into value, not copies, so they are good only as long as its text is.
    const WCHAR* const first = value.data();
    const WCHAR* p = first;
    const WCHAR* const end = p + value.size();
    int count = 0;
    while (count < 4) {
        while (p < end && IsBlank(*p))
            ++p;
        if (p == end)
            break;
        const WCHAR* start = p;
        p = NextBlank(p, first, end);
        // A long word is cut to 254 units in the view only. p already stands behind the whole
        // word, so the cut-off rest is not taken for the next word.
        words[count++] = std::u16string_view(start, std::min(size_t(p - start), kMaxWordUnits));
    }
    return count;
}

// Whether a value has two words or more: SplitWords(value) >= 2.
bool HasTwoWords(std::u16string_view value) {
    const WCHAR* const first = value.data();
    const WCHAR* p = first;
    const WCHAR* const end = p + value.size();
    while (p < end && IsBlank(*p))
        ++p;
    p = NextBlank(p, first, end);
    while (p < end && IsBlank(*p))
        ++p;
    // Whatever remains after the first word and its blanks starts a second word, so its end need
    // not be looked for.
    return p < end;
}

// The size is narrowed to 16 bits here. WriteOptionRecord checks its size against kMaxRecordSize
// first; the other callers pass a fixed record size.
void PutRecordHeader(BYTE* record, int kind, DWORD size, SHORT name, SHORT translation) {
    KeyRecord::Kind::Put(record, SHORT(kind));
    KeyRecord::Size::Put(record, WORD(size));
    KeyRecord::Name::Put(record, name);
    KeyRecord::Translation::Put(record, translation);
}

// The comparison is exact, so "none" or "OFF" does not count.
bool IsNoneOption(std::u16string_view option) {
    return option == u"None" || option == u"Off" || option == u"False";
}

}  // namespace

// A hash table with linear probing, where a null text pointer marks a free cell. The cell count
// must stay a power of two, as the mask is that count less one and picks the first cell to try;
// 512 cells give the mask 511.
SlotCache::SlotCache(InternFunction intern, void* context)
    : m_intern(intern), m_context(context), m_cells(512, Cell{nullptr, 0, 0, kNoSlot}), m_mask(511) {}

uint32_t SlotCache::Hash(std::u16string_view text) { return uint32_t(HashText(text)); }

// Answers the hash to hand to Slot with the same text, and asks the processor to load the cell
// where that search begins. Preparing several texts before looking any of them up lets those loads
// overlap.
uint32_t SlotCache::Prepare(std::u16string_view text) {
    const uint32_t hash = Hash(text);
    __builtin_prefetch(&m_cells[hash & m_mask]);
    return hash;
}

// Walks from the hash's cell to the text or to a free cell; only in the second case is the intern
// function called. Its answer is stored even when it is -1. The cell keeps the pointer to the
// text, not a copy, so the text must outlive the cache.
SHORT SlotCache::Slot(std::u16string_view text, uint32_t hash) {
    size_t mask = m_mask;
    size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const Cell& cell = m_cells[at];
        if (!cell.text)
            break;
        if (cell.hash == hash && cell.size == text.size() && std::equal(text.begin(), text.end(), cell.text))
            return cell.slot;
    }
    const SHORT slot = m_intern(m_context, text, hash);
    // At most half of the cells are filled, which keeps the walks short and makes sure that each
    // one meets a free cell. With 512 cells the 257th text doubles the table (2 * 257 > 512), and
    // the free cell found before must then be looked up again under the new mask.
    if (2 * (m_used + 1) > m_cells.size()) {
        Grow(2 * m_cells.size());
        mask = m_mask;
        for (at = hash & mask; m_cells[at].text; at = (at + 1) & mask) {
        }
    }
    m_cells[at] = Cell{text.data(), uint32_t(text.size()), hash, slot};
    ++m_used;
    return slot;
}

// Grows the table once ahead of time instead of in several steps. For 1000 texts, 512 cells are
// doubled to 1024 and then 2048, the first size not below 2000. The table is not made smaller.
void SlotCache::Expect(size_t texts) {
    size_t cells = m_cells.size();
    while (cells < 2 * texts)
        cells *= 2;
    if (cells > m_cells.size())
        Grow(cells);
}

// The size must be a power of two above the number of filled cells, or the search for a free cell
// would not end. The stored hashes are used again and the texts are not compared, as they already
// differ from each other.
void SlotCache::Grow(size_t size) {
    std::vector<Cell> cells(size, Cell{nullptr, 0, 0, kNoSlot});
    const size_t mask = cells.size() - 1;
    for (const Cell& cell : m_cells) {
        if (!cell.text)
            continue;
        size_t at = cell.hash & mask;
        while (cells[at].text)
            at = (at + 1) & mask;
        cells[at] = cell;
    }
    m_cells.swap(cells);
    m_mask = mask;
}

CPPDEntry::CPPDEntry(int kind, std::u16string_view name) : m_kind(kind), m_name(name) {}

CPPDEntry::~CPPDEntry() = default;

// Sorts a statement into its role in the entry, which keeps only the pointer, so the statement
// must outlive it. For an entry "*PageSize", "*PageSize A4/A4 paper: ..." is a choice, while
// "*OpenUI *PageSize/Media Size: PickOne" gives the translation "Media Size" and adds "PickOne" to
// the other values.
void CPPDEntry::AddStatement(CPPDStatement* statement) {
    switch (statement->m_prefixClass) {
    case kPrefixDefault:
        // A default that names the entry only with its keyword in another case gives way to one
        // that names it exactly, wherever that stands.
        if (!m_default || SameText(statement->m_baseKeyword, m_name) || !SameText(m_default->m_baseKeyword, m_name))
            m_default = statement;
        return;
    case kPrefixQuery:
        // Of several queries the last one stays.
        m_query = statement;
        return;
    case kPrefixParam:
        m_parameters.push_back(statement);
        return;
    default:
        break;
    }
    // An option under the entry's own keyword is a choice. The last choice named None, Off or
    // False is also remembered as the none option.
    if (statement->HasOption() && SameText(statement->m_mainKeyword, m_name)) {
        m_options.push_back(statement);
        if (IsNoneOption(statement->m_option))
            m_noneOption = statement;
        return;
    }
    // An option under another keyword, as in an opening or range statement, names this entry, so
    // the text that goes with it is the entry's translation. A later one replaces it.
    if (statement->HasOption())
        m_translation = statement->m_optionTranslation;
    // The order matters: the range, note, soup and mixed-media records take their main value from
    // the first of these statements.
    if (statement->m_valuePieces >= 1)
        m_others.push_back(statement);
}

// Without a buffer, or with too little room, the writers answer the size needed, write nothing and
// intern no text. 0 means that there is no record. Structure entries come out as 0 here, since
// WriteStructureRecord writes them to a table of their own.
DWORD CPPDEntry::WriteRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    switch (m_kind) {
    case kEntryOption:
        return WriteOptionRecord(slots, buffer, room);
    case kEntryRange:
    case kEntryFloatRange:
        return WriteRangeRecord(slots, buffer, room);
    case kEntryJobNote:
        return WriteNoteRecord(slots, buffer, room);
    case kEntryStringSoup:
        return WriteSoupRecord(slots, buffer, room);
    case kEntryMixedMedia:
        return WriteMixedMediaRecord(slots, buffer, room);
    default:
        return 0;
    }
}

DWORD CPPDEntry::WriteOptionRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    // Slots of equal texts are equal, so the default's row is found by its text.
    const bool defaultRow =
        m_default && std::none_of(m_options.begin(), m_options.end(), [&](const CPPDStatement* option) {
            return !m_default->m_value.empty() && option->m_option == m_default->m_value;
        });
    // A default that matches no choice gets a row of its own at the end: three choices and the
    // default "Custom" make four rows. An empty default value matches no choice either, so it also
    // adds a row.
    const size_t rows = m_options.size() + (defaultRow ? 1 : 0);
    const uint64_t size = OptionRecord::SizeFor(rows, m_others.size());
    // The size is held in 64 bits so that it can be compared before it is narrowed to the header's
    // 16-bit field.
    if (size > kMaxRecordSize)
        return 0;  // more than a record can describe
    if (!buffer || room < size)
        return DWORD(size);
    PutRecordHeader(buffer, m_kind, DWORD(size), slots(m_name),
                    slots(m_translation));
    OptionRecord::FlagText::Put(buffer, kNoSlot);
    OptionRecord::Default::Put(buffer, m_default ? slots(m_default->m_value) : kNoSlot);
    OptionRecord::RowCount::Put(buffer, WORD(rows));
    OptionRecord::ListedCount::Put(buffer, WORD(m_others.size()));
    using Row = OptionRecord::Row;
    size_t row = 0;
    for (const CPPDStatement* option : m_options) {
        BYTE* at = OptionRecord::Rows::At(buffer, row++);
        // One lookup serves both fields below, as the flag text of a choice is the same text as
        // its invocation.
        const SHORT value = slots(option->m_value);
        Row::Option::Put(at, slots(option->m_option));
        Row::Translation::Put(at, slots(option->m_optionTranslation));
        Row::Invocation::Put(at, value);
        Row::FlagText::Put(at, value);
    }
    // The added row has nothing but its option name, so the other three fields are marked absent.
    if (defaultRow) {
        BYTE* at = OptionRecord::Rows::At(buffer, row++);
        Row::Option::Put(at, slots(m_default->m_value));
        Row::Translation::Put(at, kNoSlot);
        Row::Invocation::Put(at, kNoSlot);
        Row::FlagText::Put(at, kNoSlot);
    }
    // The other values follow straight after the rows, so their place depends on the row count,
    // the default's extra row included.
    BYTE* listed = OptionRecord::Listed(buffer, rows);
    for (size_t i = 0; i < m_others.size(); ++i)
        OptionRecord::ListedSlots::Put(listed, i, slots(m_others[i]->m_value));
    return DWORD(size);
}

DWORD CPPDEntry::WriteRangeRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    // Only the first of the other values is parsed, before the room is looked at, so an entry
    // without a readable range answers 0 when it is sized too.
    RangeValue range;
    if (m_others.empty() || m_others.front()->m_value.empty() || !ParseRange(m_others.front()->m_value, range))
        return 0;
    if (!buffer || room < kRangeRecordSize)
        return kRangeRecordSize;
    PutRecordHeader(buffer, m_kind, kRangeRecordSize, slots(m_name),
                    slots(m_translation));
    RangeRecord::FlagText::Put(buffer, 0);
    RangeRecord::Invocation::Put(buffer, slots(range.invocation));
    RangeRecord::NumberCount::Put(buffer, 3);
    RangeRecord::Minimum::Put(buffer, range.numbers[0]);
    RangeRecord::Maximum::Put(buffer, range.numbers[1]);
    RangeRecord::Third::Put(buffer, range.numbers[2]);
    // A default statement wins over the fourth number of the range. "(1;99;1;5;0)" alone gives the
    // default 5; with a default statement of "7" it gives 7.
    RangeRecord::Default::Put(buffer, m_default ? ReadDouble(m_default->m_value, nullptr) : range.numbers[3]);
    RangeRecord::Fifth::Put(buffer, TruncateToInt32(range.numbers[4]));
    return kRangeRecordSize;
}

DWORD CPPDEntry::WriteNoteRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    LONG length = 0;
    std::u16string_view text;
    if (m_others.empty() || !ParseSized(m_others.front()->m_value, length, text))
        return 0;
    if (!buffer || room < kNoteRecordSize)
        return kNoteRecordSize;
    PutRecordHeader(buffer, m_kind, kNoteRecordSize, slots(m_name),
                    slots(m_translation));
    NoteRecord::Text::Put(buffer, slots(text));
    const size_t others = m_others.size();
    // The place of the invocation depends on the number of values. With two, the second is the
    // invocation and there is no comment template; with three or more, the third is the invocation
    // and the second the template. Values past the third are not used.
    NoteRecord::Invocation::Put(buffer, others >= 2 ? slots(m_others[std::min<size_t>(others, 3) - 1]->m_value)
                                                    : kNoSlot);
    NoteRecord::CommentTemplate::Put(buffer, others >= 3 ? slots(m_others[1]->m_value) : kNoSlot);
    NoteRecord::Default::Put(buffer, m_default ? slots(m_default->m_value) : kNoSlot);
    NoteRecord::MaxLength::Put(buffer, WORD(length));
    return kNoteRecordSize;
}

DWORD CPPDEntry::WriteSoupRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    LONG size = 0;
    // As with a note, only the first of the other values counts: "32: Name" gives 32 field units
    // and the text "Name".
    std::u16string_view text;
    if (m_others.empty() || !ParseSized(m_others.front()->m_value, size, text))
        return 0;
    if (!buffer || room < kSoupRecordSize)
        return kSoupRecordSize;
    PutRecordHeader(buffer, m_kind, kSoupRecordSize, slots(m_name),
                    slots(m_translation));
    SoupRecord::Text::Put(buffer, slots(text));
    SoupRecord::FieldUnits::Put(buffer, WORD(size));
    return kSoupRecordSize;
}

DWORD CPPDEntry::WriteMixedMediaRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    // The size does not depend on the values: an entry with no value, or one that cannot be
    // parsed, still gets a record, with both counts 0 and no text.
    if (!buffer || room < kMixedMediaRecordSize)
        return kMixedMediaRecordSize;
    LONG numbers[2] = {0, 0};
    std::u16string_view text;
    SHORT textSlot = kNoSlot;
    if (!m_others.empty()) {
        if (ParseMixedMedia(m_others.front()->m_value, numbers, text))
            textSlot = slots(text);
        else
            numbers[0] = numbers[1] = 0;
    }
    PutRecordHeader(buffer, m_kind, kMixedMediaRecordSize, slots(m_name),
                    slots(m_translation));
    MixedMediaRecord::Text::Put(buffer, textSlot);
    MixedMediaRecord::RowCount::Put(buffer, WORD(numbers[0]));
    MixedMediaRecord::ColumnCount::Put(buffer, WORD(numbers[1]));
    return kMixedMediaRecordSize;
}

DWORD CPPDEntry::WriteStructureRecord(SlotCache& slots, BYTE* buffer, DWORD room) const {
    static constexpr std::pair<std::u16string_view, int> kKeywords[] = {
        {u"*UIConstraints", kKwUIConstraints},
        {u"*NonUIConstraints", kKwNonUIConstraints},
        {u"*UIActions", kKwUIActions},
        {u"*UIProxy", kKwUIProxy},
    };
    // Stays 0 for an entry that has none of the four structure keywords, and such an entry has no
    // structure record.
    int id = 0;
    for (const auto& [keyword, keywordId] : kKeywords) {
        if (m_name == keyword)
            id = keywordId;
    }
    if (!id)
        return 0;
    std::u16string_view words[4];
    // Rows are counted first only when the room might not hold every statement as a row.
    size_t rows = m_others.size();
    // Room for a row from every statement is room enough for the real rows, so the counting pass
    // can be left out.
    if (!buffer || room < StructureRecord::SizeFor(rows)) {
        // The count holds until a statement joins the entry: sizing and then writing the
        // table split each value once for counting.
        if (m_countedOthers != m_others.size()) {
            m_countedRows = 0;
            for (const CPPDStatement* other : m_others)
                m_countedRows += HasTwoWords(other->m_value);
            m_countedOthers = m_others.size();
        }
        rows = m_countedRows;
    }
    // Statements with fewer than two words are not counted. A row can still be dropped further
    // down when a word gets no slot, so the size answered here is an upper limit and the size
    // after writing may be smaller.
    const uint64_t size = StructureRecord::SizeFor(rows);
    if (size > std::numeric_limits<DWORD>::max() / 2)
        return 0;
    if (!buffer || room < size)
        return DWORD(size);
    using Words = StructureRecord::Row::Words;
    StructureRecord::Id::Put(buffer, WORD(id));
    DWORD written = 0;
    for (const CPPDStatement* other : m_others) {
        const int count = SplitWords(other->m_value, words);
        if (count < 2)
            continue;
        // Words that a statement does not have stay -1: "*Duplex *InputSlot Manual" fills three
        // places and leaves the fourth absent.
        SHORT row[StructureRecord::Row::kWords] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot};
        uint32_t hashes[StructureRecord::Row::kWords];
        // All words of the row are prepared before the first lookup, so that their cells are being
        // loaded while the earlier words are looked up.
        for (int i = 0; i < count; ++i)
            hashes[i] = slots.Prepare(words[i]);
        bool complete = true;
        for (int i = 0; i < count && complete; ++i) {
            row[i] = slots.Slot(words[i], hashes[i]);
            complete = row[i] != kNoSlot;
        }
        // A row with a failed word is left out whole, because -1 in a row already means that the
        // statement had no such word.
        if (!complete)
            continue;
        BYTE* at = StructureRecord::Rows::At(buffer, written);
        for (DWORD i = 0; i < StructureRecord::Row::kWords; ++i)
            Words::Put(at, i, row[i]);
        ++written;
    }
    StructureRecord::RowCount::Put(buffer, written);
    // The reserved bytes after the rows.
    std::memset(StructureRecord::Rows::At(buffer, written), 0, StructureRecord::kTrailerSize);
    // The size comes from the rows really written, so the caller can place the next record right
    // behind this one.
    return DWORD(StructureRecord::SizeFor(written));
}

// Grouping -------------------------------------------------------------------------------------

namespace {

// The answer is the place in m_structureEntries and so also in the directory of the structure
// table; changing the order changes the written format.
int StructureIndex(int keywordId) {
    switch (keywordId) {
    case kKwUIConstraints:
        return 0;
    case kKwNonUIConstraints:
        return 1;
    case kKwUIActions:
        return 2;
    case kKwUIProxy:
        return 3;
    default:
        return -1;
    }
}

// Whether a statement read while a UI feature is open can be part of it. A feature holds its
// choices, its default and query, its order dependency and the like. A statement that opens
// or frames anything else, a default or query of another keyword, or a statement of another
// entry list cannot be: it is read as itself, and the feature is taken as closed before it.
bool CanBelongToFeature(const CPPDStatement& statement, const CPPDEntry& feature, int featureCategory) {
    // The close of a feature is not in this list, so it passes and BuildEntries handles it while
    // the feature is still open.
    switch (statement.m_info ? statement.m_info->id : 0) {
    case kKwOpenUI:
    case kKwJCLOpenUI:
    case kKwJCLCloseUI:
    case kKwOpenGroup:
    case kKwCloseGroup:
    case kKwOpenSubGroup:
    case kKwCloseSubGroup:
    case kKwUIConstraints:
    case kKwNonUIConstraints:
    case kKwUIActions:
    case kKwUIProxy:
    case kKwRange:
    case kKwUnitRange:
    case kKwFloatRange:
    case kKwJobNote:
    case kKwStringSoup:
    case kKwMixedMedia:
        return false;
    default:
        break;
    }
    // This test is exact. BuildEntries lets a default through separately when only the case of its
    // keyword differs from the feature's.
    if ((statement.m_prefixClass == kPrefixDefault || statement.m_prefixClass == kPrefixQuery) &&
        statement.m_baseKeyword != feature.m_name)
        return false;
    // Category 0 ties the statement to no list, so it may belong to whichever feature is open.
    return statement.m_category == 0 || statement.m_category == featureCategory;
}

// Whether a default names an entry with its keyword in another case ("*DefaultColorMODEL" for
// "*ColorModel", as PPDs of some makers write it).
bool NamesInAnotherCase(const CPPDStatement& statement, std::u16string_view name) {
    // The lengths are compared first as the cheapest test. An exact match answers false, because
    // callers look for exact names in other ways.
    return statement.m_prefixClass == kPrefixDefault && statement.m_baseKeyword.size() == name.size() &&
           !SameText(statement.m_baseKeyword, name) && CompareFoldedAscii(statement.m_baseKeyword, name) == 0;
}

}  // namespace

// made is set only when an entry is created and is otherwise left alone, so the caller must start
// it at false.
CPPDEntry* CPPDSettings::FindOrMakeEntry(int category, int kind, std::u16string_view name, bool* made) {
    // Runs of statements of one entry (the constraints, a feature's choices) find it at once.
    if (m_lastEntry && category == m_lastEntryCategory && SameText(name, m_lastEntry->m_name))
        return m_lastEntry;
    CPPDEntry* entry = FindOrMakeEntryIndexed(category, kind, name, made);
    m_lastEntry = entry;
    m_lastEntryCategory = category;
    return entry;
}

CPPDEntry* CPPDSettings::FindOrMakeEntryIndexed(int category, int kind, std::u16string_view name, bool* made) {
    // List 7 shares the names of list 6: a name already in list 6 answers with that entry, and no
    // second one is made in list 7. FindEntry follows the same rule.
    if (category == 7) {
        auto found = m_entryIndex[6].find(name);
        if (found != m_entryIndex[6].end())
            return found->second;
    }
    auto [at, added] = m_entryIndex[size_t(category)].try_emplace(name, nullptr);
    if (added) {
        // The list holds pointers to the entries, so an entry keeps its address while the list
        // grows. The index, the structure entries and the last-entry shortcut rely on that.
        m_entries[size_t(category)].push_back(std::make_unique<CPPDEntry>(kind, name));
        at->second = m_entries[size_t(category)].back().get();
        if (made)
            *made = true;
    }
    return at->second;
}

const CPPDEntry* CPPDSettings::FindEntry(int category, std::u16string_view name) const {
    if (category == 7) {
        auto found = m_entryIndex[6].find(name);
        if (found != m_entryIndex[6].end())
            return found->second;
    }
    auto found = m_entryIndex[size_t(category)].find(name);
    return found == m_entryIndex[size_t(category)].end() ? nullptr : found->second;
}

CPPDEntry* CPPDSettings::FindEntryInAnotherCase(int category, const CPPDStatement& statement,
                                                const std::unordered_map<std::u16string_view, CPPDEntry*>& unclosed,
                                                const CPPDEntry* except) const {
    // Features that were closed early come before the lists, and for list 7 its shared list 6
    // comes first. This walks whole lists, so BuildEntries calls it only after a default has found
    // no exact entry.
    for (const auto& [name, entry] : unclosed) {
        if (NamesInAnotherCase(statement, name))
            return entry;
    }
    auto inList = [&](int list) -> CPPDEntry* {
        for (const std::unique_ptr<CPPDEntry>& entry : m_entries[size_t(list)]) {
            if (entry.get() != except && NamesInAnotherCase(statement, entry->m_name))
                return entry.get();
        }
        return nullptr;
    };
    CPPDEntry* found = category == 7 ? inList(6) : nullptr;
    return found ? found : inList(category);
}

// Takes back an entry that FindOrMakeEntry has just made. It must still be the last in its list,
// and nothing else may hold a pointer to it.
void CPPDSettings::DropNewestEntry(int category) {
    std::vector<std::unique_ptr<CPPDEntry>>& entries = m_entries[size_t(category)];
    // The shortcut still points to the new entry at this moment; left set, it would hand out a
    // deleted entry at the next lookup.
    if (m_lastEntry == entries.back().get())
        m_lastEntry = nullptr;
    // The name is read from the entry itself, so the index must be cleared before the entry is
    // destroyed.
    m_entryIndex[size_t(category)].erase(entries.back()->m_name);
    entries.pop_back();
}

void CPPDSettings::RecordStructureEntry(int keywordId, CPPDEntry* entry) {
    const int index = StructureIndex(keywordId);
    // The first entry of a structure keyword stays, and other keywords are ignored, so
    // BuildEntries can call this for each statement with an id.
    if (index >= 0 && !m_structureEntries[size_t(index)])
        m_structureEntries[size_t(index)] = entry;
}

const CPPDEntry* CPPDSettings::StructureEntry(int keywordId) const {
    const int index = StructureIndex(keywordId);
    return index < 0 ? nullptr : m_structureEntries[size_t(index)];
}

const std::vector<std::unique_ptr<CPPDEntry>>& CPPDSettings::Entries(int category) const {
    // A shared empty list lets a category out of range be answered by reference like the others.
    static const std::vector<std::unique_ptr<CPPDEntry>> none;
    if (category < 0 || category >= kCategoryCount)
        return none;
    return m_entries[size_t(category)];
}

// Walks the statements in file order with two pieces of state: the list that is current, changed
// by groups, and the feature that is open, changed by open and close statements. Each statement
// then goes to the open feature, to one closed early, or to an entry found or made by name.
void CPPDSettings::BuildEntries(std::span<CPPDStatement* const> statements, int startCategory) {
    if (startCategory < 0 || startCategory >= kCategoryCount)
        return;
    int current = startCategory;
    CPPDEntry* open = nullptr;
    const CPPDStatement* opening = nullptr;  // the statement that opened it
    int openCategory = 0;
    // Features closed where they could not go on: their later statements still go to them.
    std::unordered_map<std::u16string_view, CPPDEntry*> unclosed;
    auto closeUnclosed = [&] {
        m_problems.push_back({PPDReadProblem::kUnclosedFeature, opening->m_position, TextNameOf(opening),
                              std::u16string(open->m_name)});
        // The name stays known after the close, so that a choice or default further down still
        // reaches this entry, even when another list is current by then.
        unclosed.emplace(open->m_name, open);
        open = nullptr;
    };
    // A default of the open feature's keyword in another case is the feature's, unless an entry
    // bears its keyword exactly.
    auto isOpenFeaturesDefault = [&](const CPPDStatement& statement) {
        if (!NamesInAnotherCase(statement, open->m_name) ||
            (statement.m_category != 0 && statement.m_category != openCategory))
            return false;
        // An entry with exactly the default's keyword has the first claim, so the lists and the
        // features closed early are asked before the open feature takes it.
        const int target = statement.m_category != 0 ? statement.m_category : current;
        return !unclosed.count(statement.m_baseKeyword) && !FindEntry(target, statement.m_baseKeyword);
    };
    for (CPPDStatement* statement : statements) {
        // This comes before the statement is looked at any further, so a statement that cannot
        // belong to the feature already finds it closed below.
        if (open && !CanBelongToFeature(*statement, *open, openCategory) && !isOpenFeaturesDefault(*statement))
            closeUnclosed();
        // A statement that is not sound gets the id 0. It cannot open a feature or change the
        // group, and is kept under its own base keyword.
        int id = (statement->m_status == kStatusSound && statement->m_info) ? statement->m_info->id : 0;
        // A feature's close is honoured whatever its form ("*CloseUI *Feature" without the
        // colon is common): left open, the feature would swallow every later statement.
        if (statement->m_info && statement->m_info->id == kKwCloseUI)
            id = kKwCloseUI;
        int kind = kEntryOption;
        std::u16string_view name = statement->m_baseKeyword;
        int target = statement->m_category != 0 ? statement->m_category : current;
        switch (id) {
        case kKwOpenUI: {
            if (open)
                break;
            name = statement->m_option;
            // In list 1 the opening keyword's own category chooses the list, and inside a group
            // the group does. A category of the feature's keyword, when it has one, overrides
            // both.
            target = current == 1 ? statement->m_info->category : current;
            const PpdKeyword* feature = CPPDStmtInfo::Find(statement->m_option);
            if (feature && feature->category != 0)
                target = feature->category;
            // A feature opened again in the same list goes on with its first entry, so the choices
            // of both blocks end up in one record.
            open = FindOrMakeEntry(target, kind, name);
            opening = statement;
            openCategory = target;
            open->AddStatement(statement);
            continue;
        }
        case kKwCloseUI:
            // The close ends whatever feature is open; the name it carries only matters for the
            // features closed early.
            open = nullptr;
            // A feature left where a statement could not belong to it, and closed after all:
            // that statement was only out of place.
            if (!unclosed.empty() && unclosed.count(statement->m_value)) {
                // The search runs from the newest problem back, so that a name reported more than
                // once loses its latest report.
                const auto reported = std::find_if(m_problems.rbegin(), m_problems.rend(), [&](const PPDReadProblem& p) {
                    return p.code == PPDReadProblem::kUnclosedFeature && p.subject == statement->m_value;
                });
                // base() of a reverse iterator points one element further on, so the iterator is
                // moved on once to get the forward iterator of the same element.
                if (reported != m_problems.rend())
                    m_problems.erase(std::next(reported).base());
            }
            continue;
        case kKwOpenGroup:
            // A group counts only from list 1, so one opened inside another does not change the
            // list. Any name but the three below leads to list 5.
            if (current == 1) {
                const std::u16string_view group = statement->m_value;
                current = group == u"InstallableOptions" ? 2
                          : group == u"DriverProperties" ? 3
                          : group == u"NOXSettings"      ? 6
                                                         : 5;
            }
            continue;
        case kKwCloseGroup:
            current = 1;
            continue;
        case kKwOpenSubGroup:
        case kKwCloseSubGroup:
            continue;
        case kKwUIConstraints:
        case kKwNonUIConstraints:
        case kKwUIActions:
        case kKwUIProxy:
            kind = kEntryStructure;
            break;
        case kKwRange:
        case kKwUnitRange:
            kind = kEntryRange;
            // The entry bears the name of the key that the statement describes: "*Range *Copies:
            // ..." makes an entry "*Copies", not "*Range".
            name = statement->m_option;
            break;
        case kKwFloatRange:
            kind = kEntryFloatRange;
            name = statement->m_option;
            break;
        case kKwJobNote:
            kind = kEntryJobNote;
            name = statement->m_option;
            break;
        case kKwStringSoup:
            kind = kEntryStringSoup;
            name = statement->m_option;
            break;
        case kKwMixedMedia:
            kind = kEntryMixedMedia;
            name = statement->m_option;
            break;
        default:
            break;
        }
        CPPDEntry* entry = open;
        // A feature closed early is looked up by name alone, before the lists, so its later
        // choices do not start a second entry under the same name.
        if (!entry && kind == kEntryOption && !unclosed.empty()) {
            const auto found = unclosed.find(name);
            if (found != unclosed.end())
                entry = found->second;
        }
        // "*DefaultColorMODEL" first makes an entry "*ColorMODEL". If "*ColorModel" is already
        // there, the new entry is dropped and the default goes to the old one; if not, the new
        // entry stays.
        if (!entry && kind == kEntryOption && statement->m_prefixClass == kPrefixDefault) {
            bool made = false;
            entry = FindOrMakeEntry(target, kind, name, &made);
            // A default that names no entry exactly is the default of an entry whose keyword
            // differs from its own only in case.
            if (made) {
                if (CPPDEntry* other = FindEntryInAnotherCase(target, *statement, unclosed, entry)) {
                    DropNewestEntry(target);
                    entry = other;
                }
            }
        }
        if (!entry)
            entry = FindOrMakeEntry(target, kind, name);
        entry->AddStatement(statement);
        // The keyword id decides here, and only the four structure keywords have an effect.
        if (id)
            RecordStructureEntry(id, entry);
    }
    // A feature still open after the last statement is reported like one that was cut off earlier.
    if (open)
        closeUnclosed();
}

// Gives each key named first in a proxy statement the choices None, All and Some with None as
// default. They are added as ordinary statements and grouped by BuildEntries, so a key that
// already has an entry gets them added to it.
void CPPDSettings::ExpandProxies(int category) {
    if (category < 0 || category >= kCategoryCount)
        return;
    // The proxies are gathered first because BuildEntries may add entries to this very list, which
    // would upset a loop running over it.
    std::vector<CPPDEntry*> proxies;
    for (const std::unique_ptr<CPPDEntry>& entry : m_entries[size_t(category)]) {
        if (entry->m_kind == kEntryStructure && entry->m_name == u"*UIProxy")
            proxies.push_back(entry.get());
    }
    const UINT ansi = GetACP();
    std::u16string decoded;
    for (CPPDEntry* proxy : proxies) {
        const size_t first = m_statements.size();
        std::vector<std::u16string_view> handled;
        for (const CPPDStatement* other : proxy->m_others) {
            const std::u16string_view value = other->m_value;
            const std::u16string_view proxied = value.substr(0, value.find_first_of(u" \t"));
            if (proxied.empty() || std::find(handled.begin(), handled.end(), proxied) != handled.end())
                continue;
            // A key counts as handled even when the next test turns it down, so a key repeated in
            // several proxy statements is expanded once.
            handled.push_back(proxied);
            if (proxied.front() != u'*')
                continue;
            auto add = [&](std::u16string_view prefix, std::u16string_view keyword, std::u16string_view option,
                           std::u16string_view text) {
                CPPDStatement statement;
                SetMainKeyword(statement, m_texts.Store(prefix, keyword));
                statement.m_valueKind = kValueEmpty;
                DecodeHexSubstrings(option, ansi, decoded);
                // decoded is used again for the next option, so the statement must refer to a
                // stored copy of it.
                statement.m_option = m_texts.Store(decoded);
                if (!text.empty()) {
                    statement.m_value = m_texts.Store(text);
                    statement.m_valuePieces = 1;
                }
                Append(statement);
            };
            // The asterisk is cut off because the prefix brings its own: "*Duplex" gives
            // "*DefaultDuplex".
            add(u"*Default", proxied.substr(1), u"", u"None");
            for (std::u16string_view option : {u"None", u"All", u"Some"})
                add(u"", proxied, option, u"");
        }
        // The span is taken after the last statement has been added, since adding could move the
        // array. It covers only the new statements, so the earlier ones are not grouped twice.
        if (m_statements.size() > first)
            BuildEntries(std::span(m_statements).subspan(first), category);
    }
}

// Writing ---------------------------------------------------------------------------------------

DWORD CPPDSettings::WriteKeyTable(int category, InternFunction intern, void* context, BYTE* buffer, DWORD size,
                                  SlotCache* shared) {
    // Writes the header and directory, then the records one behind the other. Without a buffer it
    // answers the size for all records, which is 0 when it does not fit 32 bits.
    if (category < 0 || category >= kCategoryCount || !intern)
        return 0;
    const std::vector<std::unique_ptr<CPPDEntry>>& entries = m_entries[size_t(category)];
    std::optional<SlotCache> own;
    // A shared cache lets several tables use the slots already found. It calls the intern function
    // it was made with, so the one given here is then only checked for null.
    SlotCache& slots = shared ? *shared : own.emplace(intern, context);
    // Nearly every PPD has fewer distinct texts than half its statements.
    slots.Expect(m_statements.size() / 2);
    const uint64_t header = ImageHeader::Directory::End(entries.size());
    if (!buffer) {
        uint64_t total = header;
        for (const std::unique_ptr<CPPDEntry>& entry : entries)
            total += entry->WriteRecord(slots, nullptr, 0);
        return total > std::numeric_limits<DWORD>::max() ? 0 : DWORD(total);
    }
    // The directory has a place for each entry, so below this size nothing can be written, and the
    // size answered covers the header alone.
    if (size < header)
        return DWORD(std::min<uint64_t>(header, std::numeric_limits<DWORD>::max()));
    std::memset(buffer, 0, size_t(header));
    DWORD counts[kEntryKindCount] = {};
    DWORD records = 0;
    DWORD used = 0;
    const DWORD room = size - DWORD(header);
    BYTE* data = buffer + header;
    for (const std::unique_ptr<CPPDEntry>& entry : entries) {
        const DWORD recordSize = entry->WriteRecord(slots, data + used, room - used);
        // A record that does not fit is left out, but the loop goes on, as a smaller one after it
        // may still fit. Skipped entries leave no gap, neither in the directory nor between the
        // records.
        if (recordSize == 0 || recordSize > room - used)
            continue;
        ++counts[entry->m_kind];
        // Offsets count from the start of the table, so the first record's offset is the header
        // size.
        ImageHeader::Directory::Put(buffer, records, DWORD(header) + used);
        ++records;
        used += recordSize;
    }
    const DWORD total = DWORD(header) + used;
    ImageHeader::Tag::Put(buffer, WORD(category));
    ImageHeader::DirectoryOffset::Put(buffer, kImageHeaderSize);
    ImageHeader::TotalSize::Put(buffer, total);
    // This is the number of records written, which can be below the number of entries; directory
    // places past it stay 0.
    ImageHeader::EntryCount::Put(buffer, records);
    for (int kind = 0; kind < kEntryKindCount; ++kind)
        ImageHeader::KindCounts::Put(buffer, kind, counts[kind]);
    return total;
}

DWORD CPPDSettings::WriteStructureTable(InternFunction intern, void* context, BYTE* buffer, DWORD size,
                                        SlotCache* shared) {
    if (!intern)
        return 0;
    std::optional<SlotCache> own;
    SlotCache& slots = shared ? *shared : own.emplace(intern, context);
    slots.Expect(m_statements.size() / 2);
    if (!buffer) {
        uint64_t total = kStructureHeaderSize;
        // These sizes may include rows that are dropped when written, so the table can turn out
        // smaller than the size answered here.
        for (const CPPDEntry* entry : m_structureEntries) {
            if (entry)
                total += entry->WriteStructureRecord(slots, nullptr, 0);
        }
        return total > std::numeric_limits<DWORD>::max() ? 0 : DWORD(total);
    }
    if (size < kStructureHeaderSize)
        return kStructureHeaderSize;
    std::memset(buffer, 0, kStructureHeaderSize);
    DWORD used = 0;
    const DWORD room = size - kStructureHeaderSize;
    for (size_t index = 0; index < m_structureEntries.size(); ++index) {
        const CPPDEntry* entry = m_structureEntries[index];
        if (!entry)
            continue;
        BYTE* at = buffer + kStructureHeaderSize + used;
        const DWORD recordSize = entry->WriteStructureRecord(slots, at, room - used);
        if (recordSize == 0 || recordSize > room - used)
            continue;
        // The place in the directory is fixed by the keyword. A keyword without an entry, or whose
        // record was left out, keeps the offset 0 instead of moving the others up.
        StructureTable::Directory::Put(buffer, index, kStructureHeaderSize + used);
        used += recordSize;
    }
    ImageHeader::DirectoryOffset::Put(buffer, kImageHeaderSize);
    ImageHeader::TotalSize::Put(buffer, kStructureHeaderSize + used);
    // The count is the fixed number of directory places, whichever of them are filled.
    ImageHeader::EntryCount::Put(buffer, StructureTable::kRecordCount);
    return kStructureHeaderSize + used;
}

}  // namespace PPDParser
