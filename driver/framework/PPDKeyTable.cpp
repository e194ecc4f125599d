#include "PPDKeyTable.h"

#include "PPDEntry.h"

namespace PPDParser {

namespace {

// The size a record of this kind must have, 0 for a kind that no key table holds. Option
// records take their size from their own counts.
uint64_t ExpectedRecordSize(const BYTE* record, uint64_t available) {
    switch (SHORT(ReadLE16(record))) {
    case kEntryOption:
        if (available < kOptionRecordHeaderSize)
            return 0;
        return kOptionRecordHeaderSize + 8 * uint64_t(ReadLE16(record + 12)) + 2 * uint64_t(ReadLE16(record + 14));
    case kEntryRange:
    case kEntryFloatRange:
        return kRangeRecordSize;
    case kEntryJobNote:
        return kNoteRecordSize;
    case kEntryStringSoup:
        return kSoupRecordSize;
    case kEntryMixedMedia:
        return kMixedMediaRecordSize;
    default:
        return 0;
    }
}

// Checks the shared header: directory offset, total size inside the buffer and a directory of
// count entries inside the total. Gives the total through *total.
bool CheckHeader(const BYTE* image, DWORD size, DWORD count, DWORD* total) {
    if (!image || size < kImageHeaderSize || ReadLE32(image + 2) != kImageHeaderSize)
        return false;
    *total = ReadLE32(image + 6);
    return *total <= size && kImageHeaderSize + 4 * uint64_t(count) <= *total;
}

}  // namespace

bool CKeyTableView::Attach(const BYTE* image, DWORD size) {
    m_image = nullptr;
    m_count = 0;
    m_category = -1;
    if (!image || size < kImageHeaderSize)
        return false;
    const DWORD count = ReadLE32(image + 10);
    DWORD total = 0;
    const WORD category = ReadLE16(image);
    if (category >= 8 || !CheckHeader(image, size, count, &total))
        return false;
    const uint64_t firstRecord = kImageHeaderSize + 4 * uint64_t(count);
    uint64_t byKind[kEntryKindCount] = {};
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = ReadLE32(image + kImageHeaderSize + 4 * i);
        if (offset < firstRecord || uint64_t(offset) + 4 > total)
            return false;
        const BYTE* record = image + offset;
        const uint64_t available = total - offset;
        const uint64_t expected = ExpectedRecordSize(record, available);
        if (expected == 0 || expected > available || ReadLE16(record + 2) != expected)
            return false;
        ++byKind[ReadLE16(record)];
    }
    uint64_t sum = 0;
    for (int kind = 0; kind < kEntryKindCount; ++kind) {
        const DWORD stated = ReadLE32(image + 14 + 4 * kind);
        if (stated != byKind[kind])
            return false;
        sum += stated;
    }
    if (sum != count)
        return false;
    m_image = image;
    m_count = count;
    m_category = category;
    return true;
}

DWORD CKeyTableView::CountOfKind(int kind) const {
    if (!m_image || kind < 0 || kind >= kEntryKindCount)
        return 0;
    return ReadLE32(m_image + 14 + 4 * kind);
}

const BYTE* CKeyTableView::Record(DWORD index, DWORD* recordSize) const {
    if (!m_image || index >= m_count)
        return nullptr;
    const BYTE* record = m_image + ReadLE32(m_image + kImageHeaderSize + 4 * index);
    if (recordSize)
        *recordSize = ReadLE16(record + 2);
    return record;
}

bool CStructureTableView::Attach(const BYTE* image, DWORD size) {
    m_image = nullptr;
    for (const BYTE*& record : m_records)
        record = nullptr;
    DWORD total = 0;
    if (!image || size < kStructureHeaderSize || ReadLE16(image) != 0 || ReadLE32(image + 10) != 4 ||
        !CheckHeader(image, size, 4, &total) || total < kStructureHeaderSize)
        return false;
    static constexpr WORD kIds[4] = {kKwUIConstraints, kKwNonUIConstraints, kKwUIActions, kKwUIProxy};
    const BYTE* records[4] = {};
    for (int i = 0; i < 4; ++i) {
        const DWORD offset = ReadLE32(image + kImageHeaderSize + 4 * i);
        if (offset == 0)
            continue;
        if (offset < kStructureHeaderSize || uint64_t(offset) + 14 > total)
            return false;
        const BYTE* record = image + offset;
        const uint64_t rows = ReadLE32(record + 2);
        if (ReadLE16(record) != kIds[i] || uint64_t(offset) + 14 + 8 * rows > total)
            return false;
        records[i] = record;
    }
    m_image = image;
    for (int i = 0; i < 4; ++i)
        m_records[i] = records[i];
    return true;
}

DWORD CStructureTableView::RowCount(int index) const {
    if (index < 0 || index >= 4 || !m_records[index])
        return 0;
    return ReadLE32(m_records[index] + 2);
}

bool CStructureTableView::Row(int index, DWORD row, SHORT slots[4]) const {
    if (row >= RowCount(index))
        return false;
    const BYTE* at = m_records[index] + 6 + 8 * uint64_t(row);
    for (int i = 0; i < 4; ++i)
        slots[i] = ReadSlot(at + 2 * i);
    return true;
}

}  // namespace PPDParser
