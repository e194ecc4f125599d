#include "Text.h"

#include <cctype>
#include <cstring>

namespace w32rc {

bool Token::IsKeyword(const char* word) const {
    if (kind != Identifier || text.size() != std::strlen(word)) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Walks a literal's body: plain source bytes go to text(), escapes to unit() with their value.
template <class TextSink, class UnitSink>
void WalkLiteral(const std::string& body, size_t maxHexDigits, TextSink text, UnitSink unit) {
    size_t i = 0;
    while (i < body.size()) {
        char c = body[i];
        if (c == '"' && i + 1 < body.size() && body[i + 1] == '"') {
            text('"');
            i += 2;
            continue;
        }
        if (c != '\\' || i + 1 >= body.size()) {
            text(c);
            ++i;
            continue;
        }
        char e = body[i + 1];
        switch (e) {
            case 'n':
                unit(0x0A);
                i += 2;
                continue;
            case 't':
                unit(0x09);
                i += 2;
                continue;
            case 'r':
                unit(0x0D);
                i += 2;
                continue;
            case '\\':
                unit('\\');
                i += 2;
                continue;
            case '"':
                unit('"');
                i += 2;
                continue;
            default:
                break;
        }
        if (e >= '0' && e <= '7') {
            uint32_t v = 0;
            size_t j = i + 1;
            while (j < body.size() && j < i + 4 && body[j] >= '0' && body[j] <= '7') v = v * 8 + (body[j++] - '0');
            unit(v);
            i = j;
            continue;
        }
        if ((e == 'x' || e == 'X') && i + 2 < body.size() && HexDigit(body[i + 2]) >= 0) {
            uint32_t v = 0;
            size_t j = i + 2;
            while (j < body.size() && j < i + 2 + maxHexDigits && HexDigit(body[j]) >= 0)
                v = v * 16 + HexDigit(body[j++]);
            unit(v);
            i = j;
            continue;
        }
        text('\\');  // not an escape: the backslash stands for itself
        ++i;
    }
}

}  // namespace

std::string DecodeNarrow(const Token& literal) {
    std::string out;
    WalkLiteral(
        literal.text, 2, [&](char c) { out += c; }, [&](uint32_t v) { out += static_cast<char>(v & 0xFF); });
    return out;
}

std::u16string DecodeWide(const Token& literal) {
    std::u16string out;
    std::string pending;  // source bytes not yet decoded
    auto flush = [&] {
        out += Utf8ToUtf16(pending, literal.where);
        pending.clear();
    };
    WalkLiteral(
        literal.text, 4, [&](char c) { pending += c; },
        [&](uint32_t v) {
            flush();
            out += static_cast<char16_t>(v & 0xFFFF);
        });
    flush();
    return out;
}

std::u16string DecodeText(const Token& literal) {
    return literal.wide ? DecodeWide(literal) : Utf8ToUtf16(DecodeNarrow(literal), literal.where);
}

std::u16string Utf8ToUtf16(const std::string& s, const Location& where) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t need;
        if (b < 0x80) {
            c = b;
            need = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            need = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            need = 3;
        } else {
            throw CompileError(where, "text is not valid UTF-8");
        }
        if (i + need >= s.size()) throw CompileError(where, "text is not valid UTF-8");
        for (size_t k = 1; k <= need; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) throw CompileError(where, "text is not valid UTF-8");
            c = (c << 6) | (t & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            throw CompileError(where, "text is not valid UTF-8");
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += need + 1;
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace w32rc
