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

// Appends the UTF-8 form of the code point c (no surrogate, at most U+10FFFF).
inline void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends the UTF-16 form of the code point c (no surrogate, at most U+10FFFF).
inline void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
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

inline std::string Utf16ToUtf8(std::u16string_view s, bool* replaced = nullptr) {
    std::string out;
    out.reserve(s.size());
    bool any = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
            any = true;
        }
        AppendUtf8(out, c);
    }
    if (replaced) *replaced = any;
    return out;
}

inline std::u16string Utf8ToUtf16(std::string_view s, bool* replaced = nullptr) {
    std::u16string out;
    out.reserve(s.size());
    bool any = false;
    while (!s.empty()) {
        const Utf8Char c = DecodeUtf8Char(s);
        AppendUtf16(out, c.code);
        any = any || !c.valid;
        s.remove_prefix(c.length);
    }
    if (replaced) *replaced = any;
    return out;
}

}  // namespace w32utf
