// UTF-8 <-> UTF-16 for the substitute's own strings (paths, names, database text) and for the
// resource compiler. One set of rules, the same in both:
// - UTF-16: a surrogate pair is one character; a lone surrogate (a high one without a low one
//   after it, or a low one without a high one before it) has no UTF-8 form and becomes U+FFFD.
// - UTF-8 is read strictly: overlong forms, encoded surrogates, values above U+10FFFF and cut
//   sequences are invalid, and each maximal invalid part of a sequence becomes one U+FFFD.
// Each conversion can tell whether it had to replace anything, for callers that refuse such text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace w32utf {

inline constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Hands the UTF-8 form of the code point c (at most U+10FFFF) to put, one byte (char) at a time;
// for writers into their own kind of buffer. A surrogate code point gets the three bytes of its
// number, which are no valid UTF-8: only a caller that keeps such a unit on purpose gives one.
template <class Put>
inline void PutUtf8(char32_t c, Put&& put) {
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | c >> 6));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | c >> 12));
        put(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | c >> 18));
        put(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        put(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Hands the UTF-16 form of the code point c (at most U+10FFFF) to put, one unit at a time. A
// surrogate code point is handed on as the unit it is.
template <class Put>
inline void PutUtf16(char32_t c, Put&& put) {
    if (c >= 0x10000) {
        c -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (c >> 10)));
        put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        put(static_cast<char16_t>(c));
    }
}

// Appends the UTF-8 form of the code point c (at most U+10FFFF; see PutUtf8 for surrogates).
inline void AppendUtf8(std::string& out, char32_t c) {
    PutUtf8(c, [&out](char b) { out += b; });
}

// Appends the UTF-16 form of the code point c (at most U+10FFFF).
inline void AppendUtf16(std::u16string& out, char32_t c) {
    PutUtf16(c, [&out](char16_t u) { out += u; });
}

// One character read from the start of UTF-16 units: a surrogate pair's code point (length 2),
// or one unit (length 1), which for a lone surrogate is the surrogate itself with valid false:
// the text conversions replace it, glyph lookups take it as it is.
struct Utf16Char {
    char32_t code;
    std::size_t length;
    bool valid;
};

inline Utf16Char DecodeUtf16Char(std::u16string_view s) {
    const char32_t c = s[0];
    if (IsHighSurrogate(c) && s.size() > 1 && IsLowSurrogate(s[1]))
        return {0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00), 2, true};
    return {c, 1, !IsHighSurrogate(c) && !IsLowSurrogate(c)};
}

// One character read from the start of UTF-8 bytes: its code point and the bytes it took, or,
// for an invalid sequence, kReplacement, valid false and the length of the invalid part (at
// least one byte).
struct Utf8Char {
    char32_t code;
    std::size_t length;
    bool valid;
};

inline Utf8Char DecodeUtf8Char(std::string_view s) {
    const unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {b, 1, true};
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        c = b & 0x0F;
        if (b == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (b == 0xED) high = 0x9F;  // beyond are the surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        c = b & 0x07;
        if (b == 0xF0) low = 0x90;   // shorter forms are overlong
        if (b == 0xF4) high = 0x8F;  // beyond is above U+10FFFF
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need && k < s.size(); ++k) {
        const unsigned char t = static_cast<unsigned char>(s[k]);
        if (k == 1 ? (t < low || t > high) : (t < 0x80 || t > 0xBF)) break;
        c = c << 6 | (t & 0x3F);
    }
    if (k <= need) return {kReplacement, k, false};
    return {c, need + 1, true};
}

// The units of a zero-terminated UTF-16 text before its zero; 0 for a null pointer.
inline std::size_t Utf16Length(const char16_t* s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

// The conversions write into out (its old content goes, its room is kept, for callers that
// convert many texts into one buffer), or answer a new string. Embedded zeros are characters
// like any other. The pointer forms take a zero-terminated text (a null pointer is an empty
// one) and leave the terminator out of their answer: a caller that needs it appends it.
inline void Utf16ToUtf8(std::u16string_view s, std::string& out, bool* replaced = nullptr) {
    out.clear();
    out.reserve(s.size());
    bool any = false;
    while (!s.empty()) {
        Utf16Char c = DecodeUtf16Char(s);
        if (!c.valid) {
            c.code = kReplacement;
            any = true;
        }
        AppendUtf8(out, c.code);
        s.remove_prefix(c.length);
    }
    if (replaced) *replaced = any;
}

inline void Utf8ToUtf16(std::string_view s, std::u16string& out, bool* replaced = nullptr) {
    out.clear();
    out.reserve(s.size());
    bool any = false;
    while (!s.empty()) {
        const Utf8Char c = DecodeUtf8Char(s);
        AppendUtf16(out, c.code);
        any = any || !c.valid;
        s.remove_prefix(c.length);
    }
    if (replaced) *replaced = any;
}

inline std::string Utf16ToUtf8(std::u16string_view s, bool* replaced = nullptr) {
    std::string out;
    Utf16ToUtf8(s, out, replaced);
    return out;
}

inline std::u16string Utf8ToUtf16(std::string_view s, bool* replaced = nullptr) {
    std::u16string out;
    Utf8ToUtf16(s, out, replaced);
    return out;
}

inline std::string Utf16ToUtf8(const char16_t* s, bool* replaced = nullptr) {
    return Utf16ToUtf8(std::u16string_view(s, Utf16Length(s)), replaced);
}

inline std::u16string Utf8ToUtf16(const char* s, bool* replaced = nullptr) {
    return Utf8ToUtf16(s ? std::string_view(s) : std::string_view(), replaced);
}

}  // namespace w32utf
