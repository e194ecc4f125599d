/*
 * Formats printf-style text, narrow or wide, and reads hexadecimal digit pairs into bytes. The
 * allocating functions measure first, allocate exactly that much plus a terminator, then print;
 * their buffers come from new[] and are the caller's to delete[]. SafePrintfW and SafePrintfA
 * write into the caller's buffer instead, or only measure when it is null. A null format is
 * answered with null, 0 or an empty string, depending on the return type.
 */
#include "driver/support/FormatString.h"

#include <new>

namespace {

// The digit's value after ASCII upper-casing; anything but a decimal digit counts as a
// letter, so invalid digits give arbitrary values rather than an error.
int HexValue(WCHAR c) {
    if (c >= u'a' && c <= u'z')
        c = static_cast<WCHAR>(c - (u'a' - u'A'));
    // '7' gives 55 - 48 = 7 and 'b', raised to 'B', gives 66 - 55 = 11; the invalid 'G' gives 16.
    return c >= u'0' && c <= u'9' ? c - 48 : c - 55;
}

// Narrow formatting shared by FormatStringVA and FormatStringA, which differ only in what an
// empty result gives.
char* FormatNarrow(const char* format, va_list args, int* printed) {
    if (!format)
        return nullptr;
    va_list measureArgs;
    // Measuring uses up the list it is given, so it works on a copy and args stays fresh for the
    // printing.
    va_copy(measureArgs, args);
    const int measured = _vscprintf(format, measureArgs);
    va_end(measureArgs);
    if (measured < 0)
        return nullptr;
    const size_t bytes = static_cast<size_t>(measured) + 1;
    char* buffer = new (std::nothrow) char[bytes];
    if (!buffer)
        return nullptr;
    *printed = vsprintf_s(buffer, bytes, format, args);
    if (*printed < 0) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

}  // namespace

// A null buffer asks for the size. An odd last digit is dropped, so "ABC" needs one byte. When the
// buffer is too small nothing is written and the result is 0, the same as for an empty text.
DWORD HexToBytes(const WCHAR* text, BYTE* buffer, DWORD size) {
    const DWORD needed = text ? static_cast<DWORD>(std::char_traits<WCHAR>::length(text) / 2) : 0;
    if (!buffer)
        return needed;
    if (size < needed)
        return 0;
    DWORD written = 0;
    for (; written < needed; ++written) {
        const int high = HexValue(text[2 * written]);
        const int low = HexValue(text[2 * written + 1]);
        // "2F" gives 16 * 2 + 15 = 47. The cast keeps the low eight bits, so the invalid "GG"
        // gives 272 - 256 = 16.
        buffer[written] = static_cast<BYTE>(16 * high + low);
    }
    return written;
}

// Both modes count the terminator: "abc" gives 4 and an empty text 1, which leaves 0 to mean
// failure. A measured result can therefore be passed back as the size.
int SafePrintfW(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    int result;
    if (!buffer) {
        const int measured = _vscwprintf(format, args);
        result = measured < 0 ? 0 : measured + 1;
    } else {
        const int printed = vswprintf_s(buffer, size, format, args);
        result = printed < 0 ? 0 : printed + 1;
    }
    va_end(args);
    return result;
}

int SafePrintfA(char* buffer, size_t size, const char* format, ...) {
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    int result;
    if (!buffer) {
        const int measured = _vscprintf(format, args);
        result = measured < 0 ? 0 : measured + 1;
    } else {
        const int printed = vsprintf_s(buffer, size, format, args);
        result = printed < 0 ? 0 : printed + 1;
    }
    va_end(args);
    return result;
}

// An empty result is still an allocated empty string; null means a null format or a failure. The
// caller keeps the duty of calling va_end on args.
WCHAR* FormatStringV(const WCHAR* format, va_list args) {
    if (!format)
        return nullptr;
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int measured = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    if (measured < 0)
        return nullptr;
    const size_t units = static_cast<size_t>(measured) + 1;
    WCHAR* buffer = new (std::nothrow) WCHAR[units];
    if (!buffer)
        return nullptr;
    if (vswprintf_s(buffer, units, format, args) < 0) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

WCHAR* FormatString(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    WCHAR* result = FormatStringV(format, args);
    va_end(args);
    return result;
}

// Keeps an empty result as an allocated string, where FormatStringA gives null.
char* FormatStringVA(const char* format, va_list args) {
    int printed = 0;
    return FormatNarrow(format, args, &printed);
}

char* FormatStringA(const char* format, ...) {
    int printed = 0;
    va_list args;
    va_start(args, format);
    char* result = FormatNarrow(format, args, &printed);
    va_end(args);
    // Nothing printed counts as no result, so the empty buffer is freed here and callers need not
    // test for it.
    if (result && printed == 0) {
        delete[] result;
        result = nullptr;
    }
    return result;
}

std::string StringPrintf(const char* format, ...) {
    std::string result;
    va_list args;
    va_start(args, format);
    char* text = FormatStringVA(format, args);
    va_end(args);
    if (text)
        result = text;
    // Null after a failed format, which delete[] accepts; the result then stays empty.
    delete[] text;
    return result;
}
