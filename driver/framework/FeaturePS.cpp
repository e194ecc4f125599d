/*
 * Produces PostScript text in char and WCHAR forms through shared templates: escaped string
 * contents, templates with their tags filled in, and feature blocks. Tag replacement can call the
 * escaping for the value it inserts, while feature blocks take their code as given. With a null
 * buffer the functions return a size to allocate, so a caller can ask first and write second. What
 * a buffer that is too small leads to differs: escaping cuts the text, tag replacement returns 0,
 * and a feature block returns its size estimate.
 */
#include "FeaturePS.h"

#include "driver/support/FormatString.h"
#include "driver/support/StrConvert.h"

#include <string>
#include <string_view>

namespace {

template <class T>
size_t Length(const T* text) {
    return std::char_traits<T>::length(text);
}

// Printable ASCII other than the characters that are special inside a PostScript string.
bool IsPlain(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E && byte != '(' && byte != ')' && byte != '\\';
}

// Escapes bytes [begin, end) into buffer as characters of type T (see EscapePSString).
template <class T>
DWORD EscapeBytes(const unsigned char* begin, const unsigned char* end, T* buffer, DWORD capacity) {
    // Size query: one unit for a plain byte, four for an escape and one for the terminator. For
    // "a(" that is 1 + 4 + 1 = 6.
    if (!buffer) {
        size_t need = 1;
        for (const unsigned char* p = begin; p != end; ++p)
            need += IsPlain(*p) ? 1 : 4;
        return DWORD(need);
    }
    if (capacity == 0)
        return 0;
    // The last unit is kept for the terminator, so that a cut result is still a text.
    const size_t room = size_t(capacity) - 1;
    size_t written = 0;
    for (const unsigned char* p = begin; p != end; ++p) {
        const size_t width = IsPlain(*p) ? 1 : 4;
        // An escape is written whole or not at all. A cut result returns capacity, as does one
        // that fits exactly, so a caller who must tell them apart asks for the size first.
        if (written + width > room) {
            buffer[written] = 0;
            return capacity;
        }
        if (width == 1) {
            buffer[written++] = T(*p);
        } else {
            // Writing three octal digits every time keeps a digit that follows from being read as
            // part of the escape. "(" is 0x28 and becomes \050.
            buffer[written++] = T('\\');
            buffer[written++] = T('0' + ((*p >> 6) & 7));
            buffer[written++] = T('0' + ((*p >> 3) & 7));
            buffer[written++] = T('0' + (*p & 7));
        }
    }
    buffer[written] = 0;
    return DWORD(written + 1);
}

// The next tag "<" keyword ">" at or after from; npos when there is none.
template <class T>
size_t FindTag(std::basic_string_view<T> text, std::basic_string_view<T> keyword, size_t from) {
    while (from < text.size()) {
        const size_t open = text.find(T('<'), from);
        if (open == std::basic_string_view<T>::npos)
            return open;
        // Index where ">" must stand. In "<<Name>" the "<" at 0 fails the comparison; the one at 1
        // gives 1 + 1 + 4 = 6, where the ">" is, so 1 is returned.
        const size_t close = open + 1 + keyword.size();
        if (close < text.size() && text.compare(open + 1, keyword.size(), keyword) == 0 && text[close] == T('>'))
            return open;
        // A "<" that opens no tag may stand right before one (a hex string or "<<" and a tag).
        from = open + 1;
    }
    return std::basic_string_view<T>::npos;
}

// Copies the template segment by segment, putting the value in place of each tag; a null value
// removes the tags. "a<K>b" with keyword "K" and the unescaped value "xy" counts 1 + 2 for the
// first round and 1 for the last, so 5 is returned with the terminator.
template <class T>
DWORD ReplaceTagsT(const T* keyword, const T* value, const T* templ, T* buffer, DWORD capacity, bool escape) {
    if (!keyword || !templ)
        return 0;
    static const T kEmpty[1] = {0};
    if (!value)
        value = kEmpty;
    const size_t valueLength = Length(value);
    if (valueLength == 0)
        escape = false;
    // With escaping, EscapePSString's count includes a terminator, so the need may run one unit
    // per tag above what is written.
    const size_t replacement =
        escape ? size_t(EscapePSString(value, static_cast<T*>(nullptr), 0)) : valueLength;

    const std::basic_string_view<T> text(templ);
    const std::basic_string_view<T> name(keyword);
    size_t count = 0;
    size_t written = 0;
    size_t at = 0;
    for (;;) {
        const size_t tag = FindTag(text, name, at);
        const bool last = tag == std::basic_string_view<T>::npos;
        const size_t segment = (last ? text.size() : tag) - at;
        const size_t add = last ? 0 : replacement;
        count += segment + add;
        if (buffer) {
            // The ">=" keeps one unit free for the terminator and keeps written below capacity, so
            // the subtraction can't wrap. On a return of 0 the buffer may hold an unterminated
            // beginning and must not be used.
            if (segment + add >= size_t(capacity) - written)
                return 0;
            text.copy(buffer + written, segment, at);
            written += segment;
            if (!last) {
                if (escape) {
                    // The count includes a terminator; taking it off lets the next segment
                    // overwrite that unit.
                    written += EscapePSString(value, buffer + written, DWORD(size_t(capacity) - written)) - 1;
                } else {
                    std::char_traits<T>::copy(buffer + written, value, valueLength);
                    written += valueLength;
                }
            }
        }
        if (last)
            break;
        at = tag + name.size() + 2;
    }
    if (buffer)
        buffer[written] = 0;
    return DWORD(count + 1);
}

template <class T>
DWORD WriteFeatureT(const T* keyword, const T* value, const T* code, T* buffer, DWORD capacity) {
    if (!keyword || !*keyword || !value)
        return 0;
    static const T kEmpty[1] = {0};
    if (!code)
        code = kEmpty;
    // The fixed text takes 37 units with code and 50 with the empty-option line, so 62 covers
    // either one and a terminator. A result above capacity means that nothing was written.
    const size_t estimate = Length(keyword) + Length(value) + Length(code) + 62;
    if (!buffer || capacity < estimate)
        return DWORD(estimate);
    int written;
    if constexpr (sizeof(T) == 1) {
        written = *code ? SafePrintfA(buffer, capacity, "%%%%BeginFeature: %s %s\r\n  %s\r\n%%%%EndFeature\r\n",
                                      keyword, value, code)
                        : SafePrintfA(buffer, capacity,
                                      "%%%%BeginFeature: %s %s\r\n  %%%%EmptyOption\r\n%%%%EndFeature\r\n",
                                      keyword, value);
    } else {
        written = *code ? SafePrintfW(buffer, capacity, u"%%%%BeginFeature: %s %s\r\n  %s\r\n%%%%EndFeature\r\n",
                                      keyword, value, code)
                        : SafePrintfW(buffer, capacity,
                                      u"%%%%BeginFeature: %s %s\r\n  %%%%EmptyOption\r\n%%%%EndFeature\r\n",
                                      keyword, value);
    }
    return written > 0 ? DWORD(written) : 0;
}

}  // namespace

DWORD ReplaceTags(const CKeySetting*, const char* keyword, const char* value, const char* templ, char* buffer,
                  DWORD capacity, bool escape) {
    return ReplaceTagsT(keyword, value, templ, buffer, capacity, escape);
}

DWORD ReplaceTags(const CKeySetting*, const WCHAR* keyword, const WCHAR* value, const WCHAR* templ,
                  WCHAR* buffer, DWORD capacity, bool escape) {
    return ReplaceTagsT(keyword, value, templ, buffer, capacity, escape);
}

DWORD EscapePSString(const char* value, char* buffer, DWORD capacity) {
    if (!value)
        value = "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(value);
    return EscapeBytes(bytes, bytes + Length(value), buffer, capacity);
}

DWORD EscapePSString(const WCHAR* value, WCHAR* buffer, DWORD capacity) {
    if (!value)
        value = u"";
    // The bytes that the printer will see: the thread's ANSI code page, or UTF-8 for a value
    // marked with a byte order mark.
    StrUtil<char, WCHAR> bytes(value, 0);
    if (!bytes.GetStr())
        return 0;
    // One wide character can become several escapes, since the converted bytes are escaped and not
    // the UTF-16 units: an e with acute accent in UTF-8 is C3 A9 and gives \303\251.
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.GetStr());
    return EscapeBytes(begin, begin + Length(bytes.GetStr()), buffer, capacity);
}

DWORD WriteFeature(const CKeySetting*, const char* keyword, const char* value, const char* code, char* buffer,
                   DWORD capacity) {
    return WriteFeatureT(keyword, value, code, buffer, capacity);
}

DWORD WriteFeature(const CKeySetting*, const WCHAR* keyword, const WCHAR* value, const WCHAR* code,
                   WCHAR* buffer, DWORD capacity) {
    return WriteFeatureT(keyword, value, code, buffer, capacity);
}
