// The start-up files resdrop carries, in its own data: one row per file, ended by a row whose
// data pointer is null. The build makes the table from the files of resdrop/files (and the
// generated font) in the order the interpreter's start-up expects.
#pragma once

#include <cstdint>

struct EmbeddedFile {
    const unsigned char* data;
    const char* name;  // a plain file name, NUL-terminated ASCII
    uint32_t size;     // bytes at data
};
static_assert(sizeof(EmbeddedFile) == 2 * sizeof(void*) + sizeof(uint64_t), "a row is two pointers and the size");

extern const EmbeddedFile EmbeddedFileTable[];
