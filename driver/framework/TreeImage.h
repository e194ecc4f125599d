// The stored image of a finished association tree, as the settings model keeps it in its
// buffers and cache file.
//
// Tree data (little-endian, packed): uint16 11, uint32 number of node records, then the node
// records in pair order, each uint16 n, int32 key, int32 option and n times {int32 key, int32
// option}. Nodes with no elements are not written. In the model's buffers the data follows an
// image header with one directory entry at offset 46.
#pragma once

#include "KeyData.h"
#include "w32types.h"

constexpr WORD kTreeDataTag = 11;
constexpr DWORD kTreeImageHeaderSize = 46;

// Writes the tree data into output (room bytes) and answers the bytes the whole tree needs: 6
// plus the size of every record. Without output, or with less than 24 bytes of room, nothing is
// written; otherwise the records that fit are written and counted, so the answer can exceed
// room. A list longer than a record can hold is written as several records of the same pair,
// which read back as one list.
DWORD EncodeTreeImage(const AssociationTree* tree, BYTE* output, DWORD room);

// Writes the whole image: the header (tag 0, directory offset 42, total size, one entry at
// offset 46) and the tree data. Answers the size of the image; nothing is written without a
// buffer or when size is below it.
DWORD WriteTreeImage(const AssociationTree* tree, BYTE* buffer, DWORD size);

// Appends the nodes of an image (header and tree data, size bytes) to tree and answers 1. The
// image is checked whole first: a header, directory or record that lies outside size, or an image
// too small to hold a record for each directory entry, makes the answer 0 and the tree is left
// as it was.
int DecodeTreeImage(AssociationTree* tree, const BYTE* image, DWORD size);
