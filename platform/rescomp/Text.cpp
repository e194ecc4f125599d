#include "Text.h"

#include "platform/utf/Utf.h"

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

std::u16string Utf8ToUtf16(const std::string& bytes, const Location& where) {
    bool invalid = false;
    std::u16string text = w32utf::Utf8ToUtf16(bytes, &invalid);
    if (invalid) throw CompileError(where, "text is not valid UTF-8");
    return text;
}

}  // namespace w32rc
