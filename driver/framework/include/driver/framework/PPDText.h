// Character classes and small text helpers shared by the PPD statement reader and the entry
// writers. Texts are UTF-16 lines as the line reader delivers them: terminated, the line end
// (CR, LF or both) kept.
#pragma once

#include "w32types.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PPDParser {

// Whether two texts are equal unit for unit. The library's comparison of 16-bit texts goes a
// unit at a time; memcmp goes a vector at a time, and keywords are compared once a statement.
inline bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(WCHAR)) == 0);
}

inline bool IsLineEnd(WCHAR c) { return c == 0 || c == u'\n' || c == u'\r'; }
inline bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }
inline bool IsKeywordEnd(WCHAR c) { return IsLineEnd(c) || IsBlank(c) || c == u':'; }
inline bool IsOptionEnd(WCHAR c) { return IsKeywordEnd(c) || c == u'/'; }
inline bool IsTranslationEnd(WCHAR c) { return IsLineEnd(c) || c == u':'; }

inline WCHAR FoldAscii(WCHAR c) { return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c; }

// Orders texts by their units with A to Z folded to lower case: -1, 0 or 1.
int CompareFoldedAscii(std::u16string_view a, std::u16string_view b);

// Copies text into out with each "<...>" substring read as hexadecimal bytes and converted
// from the code page (up to the first zero byte).
void DecodeHexSubstrings(std::u16string_view text, UINT codePage, std::u16string& out);

// The ANSI code page of a language; 0 when the system does not know it.
UINT AnsiCodePageOf(LANGID language);

// A number read from at most 254 units of text without regard to the process locale; *used
// (when given) receives the units read, 0 when there was no number.
double ReadDouble(std::u16string_view text, size_t* used);
LONG ReadLong(std::u16string_view text, size_t* used);

// Keeps the texts of statements and entries in large blocks, so that a PPD of thousands of
// statements costs a few allocations. Texts stay where they are until the store goes.
class TextStore {
public:
    // A stored copy of text (first followed by second); empty texts take no room.
    std::u16string_view Store(std::u16string_view first, std::u16string_view second = {});

private:
    static constexpr size_t kBlockUnits = 32 * 1024;
    std::vector<std::unique_ptr<WCHAR[]>> m_blocks;
    WCHAR* m_next = nullptr;
    size_t m_left = 0;
};

}  // namespace PPDParser
