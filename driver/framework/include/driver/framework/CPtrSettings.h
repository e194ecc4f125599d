// Key and value lines: small UTF-8 texts passed between processes, such as job status records.
#pragma once

#include "win32.h"

#include <cstddef>
#include <map>
#include <string>

// Lines of the form key, colon, value read into a map ordered by key (exact, case-sensitive).
// The key is everything before the first colon, blanks and "*" included; the value everything
// after it up to the line feed, so a line ended by CR LF keeps the CR. Each part is at most 255
// characters. Lines without a key or without a value are skipped, as are lines too long for the
// line reader (254 bytes); a later line replaces an earlier one with the same key.
class CPtrSettings : public std::map<std::u16string, std::u16string> {
public:
    static constexpr int kLineBuffer = 256;
    static constexpr size_t kMaxPart = 255;

    // Reads the block at once; the block is not kept. No data or size 0: an empty map.
    CPtrSettings(const void* data, size_t size);
    virtual ~CPtrSettings();
};
