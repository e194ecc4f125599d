/*
 * Converts text between a narrow code page and UTF-16, or copies it unchanged, always into a new[]
 * buffer that the caller must delete[]. The conversions use the object's code page unless a
 * leading signature is tested for and found, which selects UTF-8. Each method returns the number
 * of units or bytes produced and adds a zero behind them that is not counted. On failure the
 * result is 0 and *out is left untouched.
 */
#include "driver/support/StrConvert.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kUtf8CodePage = 65001;

// A length of 0 asks the conversion functions to run up to and including the terminator.
int SourceLength(int length) {
    return length == 0 ? -1 : length;
}

// True when the first `need` units may be read: a terminated text (where the signature
// test stops at the terminator), or one given with at least `need` units.
bool HasLeading(int length, int need) {
    return length == 0 || length == -1 || length >= need;
}

bool StartsWithUtf8Signature(const char* text, int length) {
    // Compared as unsigned, since a signed char holding 0xEF is negative and would not match.
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    return HasLeading(length, 3) && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
}

bool StartsWithByteOrderMark(const WCHAR* text, int length) {
    return HasLeading(length, 1) && text[0] == 0xFEFF;
}

}  // namespace

// A length of 0 or -1 means terminated text, whose terminator is counted: "abc" gives 4, but 3
// when passed with length 3.
int StrConvert::ToWide(WCHAR** out, const char* text, int length, bool testSignature) const {
    if (!text || !out)
        return 0;
    UINT codePage = static_cast<UINT>(m_codePage);
    // Only the code page changes; the signature is still converted and arrives as a leading
    // 0xFEFF.
    if (testSignature && StartsWithUtf8Signature(text, length))
        codePage = kUtf8CodePage;

    const int source = SourceLength(length);
    const int n = MultiByteToWideChar(codePage, 0, text, source, nullptr, 0);
    if (n < 1)
        return 0;
    // One unit beyond the count, because text of a given length is converted without a terminator.
    WCHAR* buffer = new (std::nothrow) WCHAR[static_cast<size_t>(n) + 1];
    if (!buffer)
        return 0;
    if (MultiByteToWideChar(codePage, 0, text, source, buffer, n) < 1) {
        delete[] buffer;
        return 0;
    }
    buffer[n] = 0;
    *out = buffer;
    return n;
}

int StrConvert::ToNarrow(char** out, const WCHAR* text, int length, bool testSignature) const {
    if (!text || !out)
        return 0;
    UINT codePage = static_cast<UINT>(m_codePage);
    if (testSignature && StartsWithByteOrderMark(text, length))
        codePage = kUtf8CodePage;

    const int source = SourceLength(length);
    // The last two arguments must stay null, as WideCharToMultiByte rejects them for UTF-8.
    const int n = WideCharToMultiByte(codePage, 0, text, source, nullptr, 0, nullptr, nullptr);
    if (n < 1)
        return 0;
    char* buffer = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (!buffer)
        return 0;
    if (WideCharToMultiByte(codePage, 0, text, source, buffer, n, nullptr, nullptr) < 1) {
        delete[] buffer;
        return 0;
    }
    buffer[n] = 0;
    *out = buffer;
    return n;
}

// Unlike in the conversions, -1 is refused here; only 0 means terminated text. "abc" with 0
// returns 4 and ends in two zeros, the copied one and the added one.
int StrConvert::CopyWide(WCHAR** out, const WCHAR* text, int length) {
    if (!text || !out)
        return 0;
    if (length == 0)
        length = static_cast<int>(std::char_traits<WCHAR>::length(text)) + 1;
    if (length < 1)
        return 0;
    WCHAR* buffer = new (std::nothrow) WCHAR[static_cast<size_t>(length) + 1];
    if (!buffer)
        return 0;
    // Copies without looking for a terminator, so a given length must be readable in full.
    std::memcpy(buffer, text, static_cast<size_t>(length) * sizeof(WCHAR));
    buffer[length] = 0;
    *out = buffer;
    return length;
}

int StrConvert::CopyNarrow(char** out, const char* text) {
    if (!text || !out)
        return 0;
    // Counts the terminator, so an empty text returns 1 and stays distinct from failure.
    const int count = static_cast<int>(std::strlen(text)) + 1;
    char* buffer = new (std::nothrow) char[static_cast<size_t>(count) + 1];
    if (!buffer)
        return 0;
    std::memcpy(buffer, text, static_cast<size_t>(count));
    buffer[count] = 0;
    *out = buffer;
    return count;
}
