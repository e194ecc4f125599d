// Wide string functions: lengths, copies, comparisons, case mapping and number reading
// on UTF-16 text.
#include "w32string.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <locale.h>
#include <string>

namespace {

// Unicode case tables come from the C library's built-in UTF-8 locale, independent of
// the locale the process has set.
locale_t UnicodeLocale() {
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return unicode;
}

int Sign(int d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

template <class Map>
int Compare(LPCWSTR a, LPCWSTR b, Map map) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    for (;; ++a, ++b) {
        int ca = map(*a), cb = map(*b);
        if (ca != cb || ca == 0) return Sign(ca - cb);
    }
}

// The ASCII start of a wide text: numbers are made of ASCII only, and an offset into the
// copy is the same offset into the text.
std::string AsciiPrefix(const WCHAR* text) {
    std::string s;
    for (const WCHAR* p = text; *p; ++p) {
        if (*p >= 0x80) break;
        s += static_cast<char>(*p);
    }
    return s;
}

}  // namespace

extern "C" int WINAPI lstrlenW(LPCWSTR text) {
    int n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

extern "C" LPWSTR WINAPI lstrcpyW(LPWSTR destination, LPCWSTR source) {
    if (!destination || !source) return nullptr;
    LPWSTR d = destination;
    while ((*d++ = *source++)) {
    }
    return destination;
}

extern "C" LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source, int count) {
    if (!destination || !source || count < 0) return nullptr;
    if (count == 0) return destination;
    int i = 0;
    for (; i < count - 1 && source[i]; ++i) destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

extern "C" LPWSTR WINAPI lstrcatW(LPWSTR destination, LPCWSTR source) {
    if (!destination || !source) return nullptr;
    lstrcpyW(destination + lstrlenW(destination), source);
    return destination;
}

extern "C" int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
    return Compare(a, b, [](WCHAR c) { return static_cast<int>(c); });
}

extern "C" int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    return Compare(a, b, [](WCHAR c) { return static_cast<int>(w32_towupper(c)); });
}

WCHAR w32_towupper(WCHAR c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t unicode = UnicodeLocale();
    if (!unicode) return c;
    wint_t upper = towupper_l(static_cast<wint_t>(c), unicode);
    return upper <= 0xFFFF ? static_cast<WCHAR>(upper) : c;
}

LONG w32_wcstol(const WCHAR* text, WCHAR** end, int base) {
    if (end) *end = const_cast<WCHAR*>(text);
    if (!text || base < 0 || base == 1 || base > 36) {
        errno = EINVAL;
        return 0;
    }
    std::string ascii = AsciiPrefix(text);
    char* stop = nullptr;
    int saved = errno;
    errno = 0;
    long long v = std::strtoll(ascii.c_str(), &stop, base);
    bool overflow = errno == ERANGE;
    errno = saved;
    if (end) *end = const_cast<WCHAR*>(text) + (stop - ascii.c_str());
    if (overflow || v > INT32_MAX || v < INT32_MIN) {
        errno = ERANGE;
        return v < 0 ? INT32_MIN : INT32_MAX;
    }
    return static_cast<LONG>(v);
}

double w32_wcstod(const WCHAR* text, WCHAR** end) {
    if (end) *end = const_cast<WCHAR*>(text);
    if (!text) {
        errno = EINVAL;
        return 0.0;
    }
    static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::string ascii = AsciiPrefix(text);
    char* stop = nullptr;
    double v = strtod_l(ascii.c_str(), &stop, classic);
    if (end) *end = const_cast<WCHAR*>(text) + (stop - ascii.c_str());
    return v;
}
