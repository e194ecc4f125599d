// The stored image of a finished association tree, as the settings model keeps it in its
// buffers and cache file: the image header of PPDKeyTable.h (tag 0, no kind counts) with one
// directory entry, which points at the tree data right after it.
#pragma once

#include "driver/framework/KeyData.h"
#include "driver/framework/PPDKeyTable.h"
#include "w32types.h"

// The layout of a tree image (little-endian, packed).
struct TreeImageLayout {
    using Entry = PPDParser::LEArray<DWORD, PPDParser::ImageHeader::kSize, 1>;  // the tree data's offset
    static constexpr DWORD kHeaderSize = 46;
    static_assert(Entry::kEnd == kHeaderSize);

    // The tree data: a tag and the count of node records that follow it.
    struct Data {
        using Tag = PPDParser::LEField<WORD, 0>;
        using NodeCount = PPDParser::LEField<DWORD, 2>;
        static constexpr DWORD kSize = 6;
        static_assert(PPDParser::Tiles<Tag, NodeCount>(0, kSize));
        static constexpr WORD kTag = 11;
    };

    // One {key, option} pair of slots.
    struct Pair {
        using Key = PPDParser::LEField<int32_t, 0>;
        using Option = PPDParser::LEField<int32_t, 4>;
        static constexpr DWORD kSize = 8;
        static_assert(PPDParser::Tiles<Key, Option>(0, kSize));
    };

    // A node record: its pair and the pairs of its list. The records follow the data in pair
    // order; nodes with no elements are not written, and a list longer than Count can hold takes
    // several records of the same node.
    struct Node {
        using Count = PPDParser::LEField<WORD, 0>;
        using Owner = PPDParser::RecordArray<Pair, 2, 1>;
        static constexpr DWORD kFixedSize = 10;
        static_assert(PPDParser::Tiles<Count, Owner>(0, kFixedSize));
        using Elements = PPDParser::RecordArray<Pair, kFixedSize>;
        static constexpr uint64_t SizeFor(uint64_t elements) { return Elements::End(elements); }
    };
};

class FlatTree;

constexpr WORD kTreeDataTag = TreeImageLayout::Data::kTag;
constexpr DWORD kTreeImageHeaderSize = TreeImageLayout::kHeaderSize;

// Writes the tree data into output (room bytes) and answers the bytes the whole tree needs: 6
// plus the size of every record. Without output, or with less than 24 bytes of room, nothing is
// written; otherwise the records that fit are written and counted, so the answer can exceed
// room. A list longer than a record can hold is written as several records of the same pair,
// which read back as one list.
DWORD EncodeTreeImage(const AssociationTree* tree, BYTE* output, DWORD room);

// Writes the whole image: the header and the tree data. Answers the size of the image; nothing
// is written without a buffer or when size is below it.
DWORD WriteTreeImage(const AssociationTree* tree, BYTE* buffer, DWORD size);
// The same two for a tree in one piece, with the same bytes as the equal AssociationTree.
DWORD EncodeTreeImage(const FlatTree& tree, BYTE* output, DWORD room);
DWORD WriteTreeImage(const FlatTree& tree, BYTE* buffer, DWORD size);

// Appends the nodes of an image (header and tree data, size bytes) to tree and answers 1. The
// image is checked whole first: a header, directory or record that lies outside size, or an image
// too small to hold a record for each directory entry, makes the answer 0 and the tree is left
// as it was.
int DecodeTreeImage(AssociationTree* tree, const BYTE* image, DWORD size);

// True when image (size bytes) is exactly the image WriteTreeImage makes of a tree without
// records, which DecodeTreeImage refuses (it wants room for a record per entry).
bool IsEmptyTreeImage(const BYTE* image, DWORD size);
