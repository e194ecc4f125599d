#include "driver/framework/PPDKeyTable.h"

#include "driver/framework/PPDStatement.h"

namespace PPDParser {

namespace {

// The size a record of this kind must have, 0 for a kind that no key table holds. Option
// records take their size from their own counts.
uint64_t ExpectedRecordSize(const BYTE* record, uint64_t available) {
    switch (KeyRecord::Kind::Get(record)) {
    case kEntryOption:
        if (available < OptionRecord::kFixedSize)
            return 0;
        return OptionRecord::SizeFor(OptionRecord::RowCount::Get(record), OptionRecord::ListedCount::Get(record));
    case kEntryRange:
    case kEntryFloatRange:
        return RangeRecord::kSize;
    case kEntryJobNote:
        return NoteRecord::kSize;
    case kEntryStringSoup:
        return SoupRecord::kSize;
    case kEntryMixedMedia:
        return MixedMediaRecord::kSize;
    default:
        return 0;
    }
}

// Checks the shared header: directory offset, total size inside the buffer and a directory of
// count entries inside the total. Gives the total through *total.
bool CheckHeader(const BYTE* image, DWORD size, DWORD count, DWORD* total) {
    if (!image || size < ImageHeader::kSize || ImageHeader::DirectoryOffset::Get(image) != ImageHeader::kSize)
        return false;
    *total = ImageHeader::TotalSize::Get(image);
    return *total <= size && ImageHeader::Directory::End(count) <= *total;
}

}  // namespace

bool CKeyTableView::Attach(const BYTE* image, DWORD size) {
    m_image = nullptr;
    m_count = 0;
    m_category = -1;
    if (!image || size < ImageHeader::kSize)
        return false;
    const DWORD count = ImageHeader::EntryCount::Get(image);
    DWORD total = 0;
    const WORD category = ImageHeader::Tag::Get(image);
    if (category >= 8 || !CheckHeader(image, size, count, &total))
        return false;
    const uint64_t firstRecord = ImageHeader::Directory::End(count);
    uint64_t byKind[kEntryKindCount] = {};
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = ImageHeader::Directory::Get(image, i);
        // The kind and size must be there to be checked.
        if (offset < firstRecord || uint64_t(offset) + KeyRecord::Size::kEnd > total)
            return false;
        const BYTE* record = image + offset;
        const uint64_t available = total - offset;
        const uint64_t expected = ExpectedRecordSize(record, available);
        if (expected == 0 || expected > available || KeyRecord::Size::Get(record) != expected)
            return false;
        ++byKind[KeyRecord::Kind::Get(record)];
    }
    uint64_t sum = 0;
    for (int kind = 0; kind < kEntryKindCount; ++kind) {
        const DWORD stated = ImageHeader::KindCounts::Get(image, kind);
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
    return ImageHeader::KindCounts::Get(m_image, kind);
}

const BYTE* CKeyTableView::Record(DWORD index, DWORD* recordSize) const {
    if (!m_image || index >= m_count)
        return nullptr;
    const BYTE* record = m_image + ImageHeader::Directory::Get(m_image, index);
    if (recordSize)
        *recordSize = KeyRecord::Size::Get(record);
    return record;
}

bool CStructureTableView::Attach(const BYTE* image, DWORD size) {
    m_image = nullptr;
    for (const BYTE*& record : m_records)
        record = nullptr;
    DWORD total = 0;
    if (!image || size < StructureTable::kHeaderSize || ImageHeader::Tag::Get(image) != 0 ||
        ImageHeader::EntryCount::Get(image) != StructureTable::kRecordCount ||
        !CheckHeader(image, size, StructureTable::kRecordCount, &total) || total < StructureTable::kHeaderSize)
        return false;
    static constexpr WORD kIds[StructureTable::kRecordCount] = {kKwUIConstraints, kKwNonUIConstraints, kKwUIActions,
                                                                kKwUIProxy};
    const BYTE* records[StructureTable::kRecordCount] = {};
    for (DWORD i = 0; i < StructureTable::kRecordCount; ++i) {
        const DWORD offset = StructureTable::Directory::Get(image, i);
        if (offset == 0)
            continue;
        if (offset < StructureTable::kHeaderSize || uint64_t(offset) + StructureRecord::SizeFor(0) > total)
            return false;
        const BYTE* record = image + offset;
        const uint64_t rows = StructureRecord::RowCount::Get(record);
        if (StructureRecord::Id::Get(record) != kIds[i] || uint64_t(offset) + StructureRecord::SizeFor(rows) > total)
            return false;
        records[i] = record;
    }
    m_image = image;
    for (DWORD i = 0; i < StructureTable::kRecordCount; ++i)
        m_records[i] = records[i];
    return true;
}

DWORD CStructureTableView::RowCount(int index) const {
    if (index < 0 || index >= int(StructureTable::kRecordCount) || !m_records[index])
        return 0;
    return StructureRecord::RowCount::Get(m_records[index]);
}

bool CStructureTableView::Row(int index, DWORD row, SHORT slots[4]) const {
    if (row >= RowCount(index))
        return false;
    const BYTE* at = StructureRecord::Rows::At(m_records[index], row);
    for (DWORD i = 0; i < StructureRecord::Row::kWords; ++i)
        slots[i] = StructureRecord::Row::Words::Get(at, i);
    return true;
}

}  // namespace PPDParser
