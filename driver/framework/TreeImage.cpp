#include "TreeImage.h"

#include "AssociationsUtil.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using PPDParser::ImageHeader;
using Data = TreeImageLayout::Data;
using Node = TreeImageLayout::Node;
using Pair = TreeImageLayout::Pair;

// The encoder clears the data header and the smallest record before it writes anything, and
// writes nothing with less room than that.
constexpr DWORD kClearedPrefix = Data::kSize + DWORD(Node::SizeFor(1));
constexpr size_t kMaxElementsPerRecord = std::numeric_limits<Node::Count::Type>::max();
// Room an image must have after each entry's offset, per directory entry: an image whose tree
// has no record at all does not decode, and the model then has no tree.
constexpr uint64_t kMinEntrySpan = Node::SizeFor(1);

void WritePair(BYTE* at, SoupSlotID key, SoupSlotID option) {
    Pair::Key::Put(at, key.Value());
    Pair::Option::Put(at, option.Value());
}

std::pair<SoupSlotID, SoupSlotID> ReadPair(const BYTE* at) {
    return {SoupSlotID(Pair::Key::Get(at)), SoupSlotID(Pair::Option::Get(at))};
}

// Adds the offset of each record of the entry at offset to records; false when a record or the
// entry's own header lies outside size.
bool CheckEntry(const BYTE* image, DWORD size, uint64_t offset, std::vector<uint64_t>* records) {
    if (offset + Data::kSize > size)
        return false;
    const uint64_t count = Data::NodeCount::Get(image + offset);
    uint64_t at = offset + Data::kSize;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + Node::kFixedSize > size)
            return false;
        const uint64_t end = at + Node::SizeFor(Node::Count::Get(image + at));
        if (end > size)
            return false;
        records->push_back(at);
        at = end;
    }
    return true;
}

}  // namespace

namespace {

// The records of every node with a list, in pair order: forEach(visit) calls visit(owner,
// elements, count) for each such node, elements being pairs or COptConstraints.
template <class ForEachNode>
DWORD EncodeNodes(const ForEachNode& forEach, BYTE* output, DWORD room) {
    const bool writing = output && room >= kClearedPrefix;
    if (writing) {
        std::memset(output, 0, kClearedPrefix);
        Data::Tag::Put(output, Data::kTag);
    }
    uint64_t total = Data::kSize;
    DWORD written = 0;
    forEach([&](const std::pair<SoupSlotID, SoupSlotID>& owner, const auto* elements, size_t count) {
        for (size_t first = 0; first < count; first += kMaxElementsPerRecord) {
            const size_t n = std::min(kMaxElementsPerRecord, count - first);
            const uint64_t recordSize = Node::SizeFor(n);
            total += recordSize;
            if (!writing || total > room)
                continue;
            BYTE* record = output + (total - recordSize);
            Node::Count::Put(record, WORD(n));
            WritePair(Node::Owner::At(record, 0), owner.first, owner.second);
            for (size_t i = 0; i < n; ++i)
                WritePair(Node::Elements::At(record, i), elements[first + i].first, elements[first + i].second);
            ++written;
        }
    });
    if (writing)
        Data::NodeCount::Put(output, written);
    return DWORD(std::min<uint64_t>(total, std::numeric_limits<DWORD>::max()));
}

DWORD Encode(const AssociationTree* tree, BYTE* output, DWORD room) { return EncodeTreeImage(tree, output, room); }
DWORD Encode(const FlatTree* tree, BYTE* output, DWORD room) { return EncodeTreeImage(*tree, output, room); }

template <class Tree>
DWORD WriteImage(const Tree* tree, BYTE* buffer, DWORD size) {
    const uint64_t need = uint64_t(kTreeImageHeaderSize) + Encode(tree, nullptr, 0);
    if (need > std::numeric_limits<DWORD>::max())
        return 0;
    if (!buffer || size < need)
        return DWORD(need);
    // The whole image is cleared and the data header written here: the encoder leaves a tree
    // too small for its cleared prefix (an empty one) unwritten.
    std::memset(buffer, 0, DWORD(need));
    Data::Tag::Put(buffer + kTreeImageHeaderSize, Data::kTag);
    ImageHeader::DirectoryOffset::Put(buffer, ImageHeader::kSize);
    ImageHeader::TotalSize::Put(buffer, DWORD(need));
    ImageHeader::EntryCount::Put(buffer, 1);
    TreeImageLayout::Entry::Put(buffer, 0, kTreeImageHeaderSize);
    Encode(tree, buffer + kTreeImageHeaderSize, DWORD(need) - kTreeImageHeaderSize);
    return DWORD(need);
}

}  // namespace

DWORD EncodeTreeImage(const AssociationTree* tree, BYTE* output, DWORD room) {
    return EncodeNodes(
        [tree](const auto& visit) {
            if (!tree)
                return;
            for (auto node = tree->Begin(); node != tree->End(); ++node)
                if (const AssociationTree::List* list = node->second.Options())
                    visit(node->first, list->data(), list->size());
        },
        output, room);
}

DWORD EncodeTreeImage(const FlatTree& tree, BYTE* output, DWORD room) {
    return EncodeNodes(
        [&tree](const auto& visit) {
            for (const FlatTree::Node& node : tree.Nodes())
                if (node.hasList)
                    visit(node.owner, tree.ListOf(node).data(), tree.ListOf(node).size());
        },
        output, room);
}

DWORD WriteTreeImage(const AssociationTree* tree, BYTE* buffer, DWORD size) { return WriteImage(tree, buffer, size); }

DWORD WriteTreeImage(const FlatTree& tree, BYTE* buffer, DWORD size) { return WriteImage(&tree, buffer, size); }

int DecodeTreeImage(AssociationTree* tree, const BYTE* image, DWORD size) {
    if (!tree || !image || size < ImageHeader::kSize)
        return 0;
    const uint64_t directory = ImageHeader::DirectoryOffset::Get(image);
    const uint64_t entries = ImageHeader::EntryCount::Get(image);
    using Directory = PPDParser::LEArray<DWORD, 0>;  // wherever the header says it is
    if (directory > size || directory + Directory::End(entries) > size)
        return 0;
    // Everything is checked before anything is appended, so a damaged image adds nothing.
    std::vector<uint64_t> records;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t offset = Directory::Get(image + directory, i);
        if (offset + kMinEntrySpan * entries > size || !CheckEntry(image, size, offset, &records))
            return 0;
    }
    for (uint64_t at : records) {
        const BYTE* record = image + at;
        const size_t n = Node::Count::Get(record);
        const auto owner = ReadPair(Node::Owner::At(record, 0));
        tree->SetKeyData(owner, owner.first);
        for (size_t i = 0; i < n; ++i)
            tree->AddOption(owner, COptConstraints(ReadPair(Node::Elements::At(record, i))));
    }
    return 1;
}

bool IsEmptyTreeImage(const BYTE* image, DWORD size) {
    if (size != kTreeImageHeaderSize + Data::kSize)
        return false;
    const BYTE* data = image + kTreeImageHeaderSize;
    return ImageHeader::Tag::Get(image) == 0 && ImageHeader::DirectoryOffset::Get(image) == ImageHeader::kSize &&
           ImageHeader::TotalSize::Get(image) == size && ImageHeader::EntryCount::Get(image) == 1 &&
           TreeImageLayout::Entry::Get(image, 0) == kTreeImageHeaderSize && Data::Tag::Get(data) == Data::kTag &&
           Data::NodeCount::Get(data) == 0;
}
