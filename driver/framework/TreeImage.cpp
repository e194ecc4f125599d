#include "TreeImage.h"

#include "PPDKeyTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using PPDParser::ReadLE16;
using PPDParser::ReadLE32;
using PPDParser::WriteLE16;
using PPDParser::WriteLE32;

constexpr DWORD kDataHeaderSize = 6;     // tag and node count
constexpr DWORD kRecordHeaderSize = 10;  // n, key, option
constexpr DWORD kElementSize = 8;
constexpr DWORD kClearedPrefix = 24;
constexpr size_t kMaxElementsPerRecord = std::numeric_limits<WORD>::max();
// Room an image must have after each entry's offset, per directory entry: an image whose tree
// has no record at all does not decode, and the model then has no tree.
constexpr uint64_t kMinEntrySpan = 18;

void WritePair(BYTE* at, SoupSlotID key, SoupSlotID option) {
    WriteLE32(at, DWORD(key.Value()));
    WriteLE32(at + 4, DWORD(option.Value()));
}

std::pair<SoupSlotID, SoupSlotID> ReadPair(const BYTE* at) {
    return {SoupSlotID(int32_t(ReadLE32(at))), SoupSlotID(int32_t(ReadLE32(at + 4)))};
}

// Adds the offset of each record of the entry at offset to records; false when a record or the
// entry's own header lies outside size.
bool CheckEntry(const BYTE* image, DWORD size, uint64_t offset, std::vector<uint64_t>* records) {
    if (offset + kDataHeaderSize > size)
        return false;
    const uint64_t count = ReadLE32(image + offset + 2);
    uint64_t at = offset + kDataHeaderSize;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + kRecordHeaderSize > size)
            return false;
        const uint64_t end = at + kRecordHeaderSize + kElementSize * uint64_t(ReadLE16(image + at));
        if (end > size)
            return false;
        records->push_back(at);
        at = end;
    }
    return true;
}

}  // namespace

DWORD EncodeTreeImage(const AssociationTree* tree, BYTE* output, DWORD room) {
    const bool writing = output && room >= kClearedPrefix;
    if (writing) {
        std::memset(output, 0, kClearedPrefix);
        WriteLE16(output, kTreeDataTag);
    }
    uint64_t total = kDataHeaderSize;
    DWORD written = 0;
    if (tree) {
        for (auto node = tree->Begin(); node != tree->End(); ++node) {
            const AssociationTree::List* list = node->second.Options();
            if (!list)
                continue;
            for (size_t first = 0; first < list->size(); first += kMaxElementsPerRecord) {
                const size_t n = std::min(kMaxElementsPerRecord, list->size() - first);
                const uint64_t recordSize = kRecordHeaderSize + kElementSize * uint64_t(n);
                total += recordSize;
                if (!writing || total > room)
                    continue;
                BYTE* record = output + (total - recordSize);
                WriteLE16(record, WORD(n));
                WritePair(record + 2, node->first.first, node->first.second);
                for (size_t i = 0; i < n; ++i) {
                    const COptConstraints& element = (*list)[first + i];
                    WritePair(record + kRecordHeaderSize + kElementSize * i, element.first, element.second);
                }
                ++written;
            }
        }
    }
    if (writing)
        WriteLE32(output + 2, written);
    return DWORD(std::min<uint64_t>(total, std::numeric_limits<DWORD>::max()));
}

DWORD WriteTreeImage(const AssociationTree* tree, BYTE* buffer, DWORD size) {
    const uint64_t need = uint64_t(kTreeImageHeaderSize) + EncodeTreeImage(tree, nullptr, 0);
    if (need > std::numeric_limits<DWORD>::max())
        return 0;
    if (!buffer || size < need)
        return DWORD(need);
    // The whole image is cleared and the data header written here: the encoder leaves a tree
    // too small for its cleared prefix (an empty one) unwritten.
    std::memset(buffer, 0, DWORD(need));
    WriteLE16(buffer + kTreeImageHeaderSize, kTreeDataTag);
    WriteLE32(buffer + 2, PPDParser::kImageHeaderSize);
    WriteLE32(buffer + 6, DWORD(need));
    WriteLE32(buffer + 10, 1);
    WriteLE32(buffer + PPDParser::kImageHeaderSize, kTreeImageHeaderSize);
    EncodeTreeImage(tree, buffer + kTreeImageHeaderSize, DWORD(need) - kTreeImageHeaderSize);
    return DWORD(need);
}

int DecodeTreeImage(AssociationTree* tree, const BYTE* image, DWORD size) {
    if (!tree || !image || size < PPDParser::kImageHeaderSize)
        return 0;
    const uint64_t directory = ReadLE32(image + 2);
    const uint64_t entries = ReadLE32(image + 10);
    if (directory > size || directory + 4 * entries > size)
        return 0;
    // Everything is checked before anything is appended, so a damaged image adds nothing.
    std::vector<uint64_t> records;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t offset = ReadLE32(image + directory + 4 * i);
        if (offset + kMinEntrySpan * entries > size || !CheckEntry(image, size, offset, &records))
            return 0;
    }
    for (uint64_t at : records) {
        const size_t n = ReadLE16(image + at);
        const auto owner = ReadPair(image + at + 2);
        tree->SetKeyData(owner, owner.first);
        for (size_t i = 0; i < n; ++i)
            tree->AddOption(owner, COptConstraints(ReadPair(image + at + kRecordHeaderSize + kElementSize * i)));
    }
    return 1;
}
