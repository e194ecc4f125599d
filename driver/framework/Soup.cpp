#include "driver/framework/Soup.h"

#include "TextHash.h"

#include "driver/support/StrConvert.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr UINT kUtf8 = 65001;
using Image = SoupImageLayout;

// The UTF-8 form of a text with its terminating zero byte; empty when it cannot be converted.
std::string ToUtf8(const WCHAR* text) {
    std::string out = w32utf::Utf16ToUtf8(text);
    out += '\0';
    return out;
}

// The length of a text made of ASCII characters only, whose UTF-8 form is its units as bytes;
// npos when it holds any other character. Nearly every text of a PPD is such a text, and
// the image is then written without a conversion call and a string per text.
constexpr size_t kNotAscii = std::numeric_limits<size_t>::max();
size_t AsciiLength(const WCHAR* text) {
    size_t length = 0;
    for (; text[length]; ++length) {
        if (text[length] >= 0x80)
            return kNotAscii;
    }
    return length;
}

// The index of text's first zero unit, or its size: eight units a step (a soup takes every
// text of a PPD that a model is built from).
size_t FirstZeroUnit(std::u16string_view text) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)))
            return i + size_t(__builtin_ctz(unsigned(mask))) / 2;
    }
#endif
    while (i < text.size() && text[i] != 0)
        ++i;
    return i;
}

}  // namespace

CBaseSoup::CBaseSoup() : m_lock(nullptr) {
    m_strings.reserve(512);
    m_wellKnown.fill(SoupSlotID());
}

CBaseSoup::~CBaseSoup() = default;

SoupSlotID CBaseSoup::FindOrAdd(const WCHAR* text) {
    if (!text)
        return SoupSlotID();
    AutoMutexLock guard(m_lock);
    SoupSlotID slot = Find(text);
    if (slot.IsInvalid())
        slot = Add(text);
    return slot;
}

const WCHAR* CBaseSoup::GetString(SoupSlotID slot) {
    AutoMutexLock guard(m_lock);
    if (slot.IsInvalid() || static_cast<size_t>(slot.Value()) >= m_strings.size())
        return nullptr;
    return m_strings[static_cast<size_t>(slot.Value())];
}

SoupSlotID CBaseSoup::FindOrAdd(const std::u16string& text, bool) {
    return FindOrAdd(text.c_str());
}

SoupSlotID CBaseSoup::FindOrAdd(const std::u16string& text) {
    return FindOrAdd(text.c_str());
}

SoupSlotID CBaseSoup::FindOrAdd(std::u16string_view text, uint32_t) {
    return FindOrAdd(std::u16string(text).c_str());
}

SoupSlotID CBaseSoup::GetWellKnown(int32_t id, BOOL add) {
    const WellKnownKeyword* row = WellKnownKeywordTable::Find(id);
    if (!row)
        return SoupSlotID();
    AutoMutexLock guard(m_lock);
    SoupSlotID& cached = m_wellKnown[static_cast<size_t>(id - WellKnownKeywordTable::kFirstId)];
    if (cached.IsInvalid()) {
        // A soup filled from an image may already hold the keyword, so it is looked for even
        // when it may not be added.
        const SoupSlotID slot = add ? FindOrAdd(row->keyword) : Find(row->keyword.c_str());
        if (slot.IsValid())
            cached = slot;
    }
    return cached;
}

DWORD CBaseSoup::Serialize(void* buffer, DWORD size) {
    AutoMutexLock guard(m_lock);
    const size_t n = m_strings.size();
    const uint64_t tableEnd = kImageHeaderSize + Image::Table::End(n);
    constexpr uint64_t kMaxImage = std::numeric_limits<DWORD>::max();

    if (!buffer) {
        uint64_t needed = tableEnd;
        for (const WCHAR* text : m_strings) {
            const size_t ascii = AsciiLength(text);
            needed += ascii != kNotAscii ? ascii + 1 : ToUtf8(text).size();
        }
        // An image must be describable by its 32-bit size field.
        return needed > kMaxImage ? 0 : static_cast<DWORD>(needed);
    }
    if (tableEnd > kMaxImage)
        return 0;
    if (size < tableEnd)
        return static_cast<DWORD>(tableEnd);

    BYTE* image = static_cast<BYTE*>(buffer);
    std::memset(image, 0, static_cast<size_t>(tableEnd));
    uint64_t end = tableEnd;
    for (size_t i = 0; i < n; ++i) {
        const size_t ascii = AsciiLength(m_strings[i]);
        if (ascii != kNotAscii) {
            if (end + ascii + 1 > size)
                continue;
            BYTE* at = image + end;
            for (size_t unit = 0; unit <= ascii; ++unit)  // with the terminating zero
                at[unit] = static_cast<BYTE>(m_strings[i][unit]);
            Image::Table::Put(image + kImageHeaderSize, i, static_cast<DWORD>(end));
            end += ascii + 1;
            continue;
        }
        const std::string utf8 = ToUtf8(m_strings[i]);
        if (end + utf8.size() > size)
            continue;
        std::memcpy(image + end, utf8.data(), utf8.size());
        Image::Table::Put(image + kImageHeaderSize, i, static_cast<DWORD>(end));
        end += utf8.size();
    }
    Image::TableOffset::Put(image, kImageHeaderSize);
    Image::TableBytes::Put(image, static_cast<DWORD>(Image::Table::End(n)));
    Image::ImageSize::Put(image, static_cast<DWORD>(end));
    Image::Count::Put(image, static_cast<DWORD>(n));
    return static_cast<DWORD>(end);
}

BOOL CBaseSoup::Deserialize(const void* image, DWORD size) {
    if (!image || size < kImageHeaderSize)
        return FALSE;
    const BYTE* bytes = static_cast<const BYTE*>(image);
    const DWORD tableStart = Image::TableOffset::Get(bytes);
    const DWORD tableBytes = Image::TableBytes::Get(bytes);
    const DWORD imageSize = Image::ImageSize::Get(bytes);
    const DWORD count = Image::Count::Get(bytes);

    // The table must follow the four size fields and lie inside the image, and the image inside
    // the buffer. The strings follow the table in slot order, one after the other, each ended
    // inside the image: strings that overlap could make a small image expand into a huge soup.
    if (tableStart < Image::Count::kEnd || tableStart > kImageHeaderSize || imageSize > size)
        return FALSE;
    const BYTE* table = bytes + tableStart;
    const uint64_t tableEnd = tableStart + Image::Table::End(count);
    if (tableBytes != Image::Table::End(count) || tableEnd > imageSize)
        return FALSE;
    uint64_t next = tableEnd;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = Image::Table::Get(table, i);
        if (offset == 0)
            continue;  // a string that did not fit when the image was written
        if (offset < next || offset >= imageSize)
            return FALSE;
        const void* end = std::memchr(bytes + offset, 0, static_cast<size_t>(imageSize - offset));
        if (!end)
            return FALSE;
        next = static_cast<uint64_t>(static_cast<const BYTE*>(end) - bytes) + 1;
    }

    AutoMutexLock guard(m_lock);
    Clear();
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = Image::Table::Get(table, i);
        const char* utf8 = offset ? reinterpret_cast<const char*>(bytes + offset) : "";
        StrUtil<WCHAR, char> text(utf8, kUtf8, 0);
        // A text that cannot be converted still takes its slot, so later slots stay in place.
        Add(text.GetStr() ? text.GetStr() : u"");
    }
    return TRUE;
}

void CBaseSoup::Clear() {
    AutoMutexLock guard(m_lock);
    m_strings.clear();
    m_blocks.clear();
    m_next = nullptr;
    m_left = 0;
    m_total = 0;
    m_wellKnown.fill(SoupSlotID());
}

int CBaseSoup::Count() {
    AutoMutexLock guard(m_lock);
    return static_cast<int>(m_strings.size());
}

void CBaseSoup::CopyFrom(CBaseSoup& source) {
    // The source's texts are copied under its lock alone, so two soups copied into each other
    // at once cannot deadlock, and a soup copied into itself keeps its texts.
    std::vector<std::u16string> texts;
    {
        AutoMutexLock guard(source.m_lock);
        texts.reserve(source.m_strings.size());
        for (const WCHAR* text : source.m_strings)
            texts.emplace_back(text);
    }
    AutoMutexLock guard(m_lock);
    Clear();
    for (const std::u16string& text : texts)
        Add(text.c_str());
}

SoupSlotID CBaseSoup::Append(const WCHAR* text, size_t length) {
    const SoupSlotID slot(static_cast<int32_t>(m_strings.size()));
    try {
        // Every allocation first, so that a failure changes nothing.
        if (m_strings.size() == m_strings.capacity())
            m_strings.reserve(std::max<size_t>(512, 2 * m_strings.capacity()));
        if (length + 1 > m_left) {
            const size_t units = std::max(length + 1, kBlockUnits);
            if (m_blocks.size() == m_blocks.capacity())
                m_blocks.reserve(std::max<size_t>(8, 2 * m_blocks.capacity()));
            m_blocks.push_back(std::make_unique_for_overwrite<WCHAR[]>(units));
            m_next = m_blocks.back().get();
            m_left = units;
        }
    } catch (const std::bad_alloc&) {
        return SoupSlotID();
    }
    WCHAR* stored = m_next;
    std::memcpy(stored, text, length * sizeof(WCHAR));
    stored[length] = 0;
    m_next += length + 1;
    m_left -= length + 1;
    m_strings.push_back(stored);
    m_total += length + 1;
    return slot;
}

bool LessSensitive::operator()(const WCHAR* a, const WCHAR* b) const {
    // char16_t is unsigned, so units compare as unsigned 16-bit values; the terminator (0) puts
    // a text before every longer text that starts with it.
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b;
        if (*a == 0)
            return false;
    }
}

size_t LessSensitive::Hash::operator()(std::u16string_view text) const {
    return size_t(PPDParser::HashText(text));
}

template <class Traits>
CStrSoupTmplt<Traits>::~CStrSoupTmplt() = default;

template <class Traits>
typename CStrSoupTmplt<Traits>::Cell& CStrSoupTmplt<Traits>::Locate(std::u16string_view text, uint32_t hash) {
    const size_t mask = m_cells.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Cell& cell = m_cells[at];
        if (cell.slot < 0)
            return cell;
        if (cell.hash != hash)
            continue;
        // The stored text ends with its terminator, which no unit of text equals: the
        // comparison stops there at the latest.
        const WCHAR* stored = m_strings[size_t(cell.slot)];
        size_t i = 0;
        while (i < text.size() && stored[i] == text[i])
            ++i;
        if (i == text.size() && stored[i] == 0)
            return cell;
    }
}

template <class Traits>
bool CStrSoupTmplt<Traits>::Reserve() {
    if (2 * (m_used + 1) <= m_cells.size())
        return true;
    std::vector<Cell> cells;
    try {
        cells.assign(std::max<size_t>(256, m_cells.size() * 2), Cell{0, -1});
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t mask = cells.size() - 1;
    for (const Cell& cell : m_cells) {
        if (cell.slot < 0)
            continue;
        size_t at = cell.hash & mask;
        while (cells[at].slot >= 0)
            at = (at + 1) & mask;
        cells[at] = cell;
    }
    m_cells.swap(cells);
    return true;
}

template <class Traits>
SoupSlotID CStrSoupTmplt<Traits>::Find(const WCHAR* text) {
    if (!text)
        return SoupSlotID();
    AutoMutexLock guard(m_lock);
    if (m_cells.empty())
        return SoupSlotID();
    const std::u16string_view view(text);
    const Cell& cell = Locate(view, uint32_t(typename Traits::Hash()(view)));
    return cell.slot < 0 ? SoupSlotID() : SoupSlotID(cell.slot);
}

template <class Traits>
SoupSlotID CStrSoupTmplt<Traits>::FindOrAdd(const WCHAR* text) {
    if (!text)
        return SoupSlotID();
    AutoMutexLock guard(m_lock);
    const std::u16string_view view(text);
    return FindOrAddLocked(view, uint32_t(typename Traits::Hash()(view)));
}

template <class Traits>
SoupSlotID CStrSoupTmplt<Traits>::FindOrAdd(std::u16string_view text, uint32_t hash) {
    // A stored text ends at its first zero unit, as a C string handed in does.
    const size_t end = FirstZeroUnit(text);
    if (end < text.size()) {
        text = text.substr(0, end);
        hash = uint32_t(typename Traits::Hash()(text));
    } else if constexpr (!Traits::kHashIsTextHash) {
        hash = uint32_t(typename Traits::Hash()(text));
    }
    AutoMutexLock guard(m_lock);
    return FindOrAddLocked(text, hash);
}

template <class Traits>
SoupSlotID CStrSoupTmplt<Traits>::FindOrAddLocked(std::u16string_view view, uint32_t hash) {
    if (!m_cells.empty()) {
        const Cell& found = Locate(view, hash);
        if (found.slot >= 0)
            return SoupSlotID(found.slot);
    }
    // A failure leaves the soup as it was.
    if (!Reserve())
        return SoupSlotID();
    const SoupSlotID slot = Append(view.data(), view.size());
    if (slot.IsInvalid())
        return slot;
    Locate(view, hash) = Cell{hash, slot.Value()};
    ++m_used;
    return slot;
}

template <class Traits>
SoupSlotID CStrSoupTmplt<Traits>::Add(const WCHAR* text) {
    if (!text)
        return SoupSlotID();
    AutoMutexLock guard(m_lock);
    const std::u16string_view view(text);
    const uint32_t hash = uint32_t(typename Traits::Hash()(view));
    if (!Reserve())
        return SoupSlotID();
    const SoupSlotID slot = Append(text, view.size());
    if (slot.IsInvalid())
        return slot;
    // An equal text added before now answers to the new slot.
    Cell& cell = Locate(view, hash);
    if (cell.slot < 0)
        ++m_used;
    cell = Cell{hash, slot.Value()};
    return slot;
}

template <class Traits>
void CStrSoupTmplt<Traits>::Clear() {
    AutoMutexLock guard(m_lock);
    m_cells.clear();
    m_used = 0;
    CBaseSoup::Clear();
}

template class CStrSoupTmplt<LessSensitive>;
