// The Windows run time's own calls of w32crt.h.
#include "w32crt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

inline int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

extern "C" {

int _stricmp(const char* a, const char* b) {
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (;; ++a, ++b) {
        const int d = Lower(static_cast<unsigned char>(*a)) - Lower(static_cast<unsigned char>(*b));
        if (d != 0 || *a == '\0') return d;
    }
}

int _strnicmp(const char* a, const char* b, size_t count) {
    if (count == 0) return 0;
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (; count > 0; --count, ++a, ++b) {
        const int d = Lower(static_cast<unsigned char>(*a)) - Lower(static_cast<unsigned char>(*b));
        if (d != 0 || *a == '\0') return d;
    }
    return 0;
}

int _snscanf(const char* input, size_t length, const char* format, ...) {
    if (!input || !format) {
        errno = EINVAL;
        return EOF;
    }
    // sscanf reads up to a terminator: give it the bounded part as a text of its own.
    const size_t n = ::strnlen(input, length);
    char small[256];
    std::vector<char> large;
    char* text = small;
    if (n >= sizeof small) {
        large.resize(n + 1);
        text = large.data();
    }
    std::memcpy(text, input, n);
    text[n] = '\0';
    va_list args;
    va_start(args, format);
    const int result = std::vsscanf(text, format, args);
    va_end(args);
    return result;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, count, format, args);
    int result = n;
    if (n < 0) {
        result = -1;
    } else if (static_cast<size_t>(n) >= count && count > 0) {
        // vsnprintf gave up the last place to its terminator; the run time fills it with text.
        std::vector<char> whole(static_cast<size_t>(n) + 1);
        std::vsnprintf(whole.data(), whole.size(), format, again);
        std::memcpy(buffer, whole.data(), count);
        result = static_cast<size_t>(n) == count ? n : -1;
    } else if (count == 0 && n > 0 && buffer) {
        result = -1;
    }
    va_end(again);
    return result;
}

}  // extern "C"
