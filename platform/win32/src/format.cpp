// The printf engine behind the wide and narrow formatting calls. One template serves both
// text widths; the format's own width decides what %s and %c take (see w32string.h).
// Floating-point digits come from the C library's snprintf in the "C" locale, so that the
// decimal point does not follow whatever locale the process has set.
#include "w32string.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <string_view>

#include "internal.h"

namespace {

// The argument list travels in a struct so that every conversion reads from the same copy.
struct ArgList {
    va_list ap;
};

// Collects output up to the room given and counts all of it, so that one pass both
// measures and prints.
template <class C>
class Output {
public:
    Output(C* buffer, size_t room) : buffer_(buffer), room_(buffer ? room : 0) {}

    void Put(C c) {
        if (count_ < room_) buffer_[count_] = c;
        ++count_;
    }
    void Repeat(C c, size_t n) {
        for (size_t i = count_; i < room_ && i < count_ + n; ++i) buffer_[i] = c;
        count_ += n;
    }
    template <class S>
    void Write(const S* text, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(static_cast<C>(text[i]));
    }
    size_t Count() const { return count_; }

private:
    C* buffer_;
    size_t room_;
    size_t count_ = 0;
};

enum class Size { Default, Char, Short, Int32, Int64, LongDouble };
enum class TextWidth { Native, Narrow, Wide };

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::Default;
    TextWidth text = TextWidth::Native;
};

// Writes body (of length len units) padded to the field width. Windows pads with zeros
// also for strings and characters when the '0' flag is given.
template <class C, class Body>
void Padded(Output<C>& out, const Conversion& conv, size_t len, Body body) {
    size_t fill = conv.width > len ? conv.width - len : 0;
    if (!conv.left) out.Repeat(conv.zero ? C('0') : C(' '), fill);
    body();
    if (conv.left) out.Repeat(C(' '), fill);
}

template <class C>
void Integer(Output<C>& out, const Conversion& conv, uint64_t magnitude, bool negative, unsigned base, bool upper,
             bool isSigned) {
    char digits[72];
    size_t n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const uint64_t value = magnitude;
    if (!(value == 0 && conv.precision == 0)) {
        do {
            digits[n++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    }
    size_t zeros = conv.precision > 0 && static_cast<size_t>(conv.precision) > n ? conv.precision - n : 0;
    if (conv.alt && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;

    char prefix[2];
    size_t prefixLen = 0;
    if (isSigned) {
        if (negative) prefix[prefixLen++] = '-';
        else if (conv.plus) prefix[prefixLen++] = '+';
        else if (conv.space) prefix[prefixLen++] = ' ';
    }
    if (conv.alt && base == 16 && value != 0) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = upper ? 'X' : 'x';
    }
    size_t len = prefixLen + zeros + n;
    if (conv.zero && !conv.left && conv.precision < 0 && conv.width > len) {
        zeros += conv.width - len;
        len = conv.width;
    }
    Conversion field = conv;
    field.zero = false;  // any zero fill is already in `zeros`
    Padded(out, field, len, [&] {
        out.Write(prefix, prefixLen);
        out.Repeat(C('0'), zeros);
        while (n) out.Put(C(digits[--n]));
    });
}

locale_t ClassicLocale() {
    static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return classic;
}

template <class C>
bool Floating(Output<C>& out, const Conversion& conv, char conversion, ArgList& args) {
    std::string format = "%";
    if (conv.left) format += '-';
    if (conv.plus) format += '+';
    if (conv.space) format += ' ';
    if (conv.alt) format += '#';
    if (conv.zero) format += '0';
    if (conv.width) format += std::to_string(conv.width);
    if (conv.precision >= 0) format += "." + std::to_string(conv.precision);
    const bool isLong = conv.size == Size::LongDouble;
    if (isLong) format += 'L';
    format += conversion;

    long double longValue = 0;
    double value = 0;
    if (isLong) longValue = va_arg(args.ap, long double);
    else value = va_arg(args.ap, double);

    locale_t previous = uselocale(ClassicLocale());
    auto print = [&](char* buffer, size_t size) {
        return isLong ? snprintf(buffer, size, format.c_str(), longValue) : snprintf(buffer, size, format.c_str(), value);
    };
    char small[128];
    int n = print(small, sizeof small);
    std::string large;
    const char* text = small;
    if (n >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(n) + 1);
        n = print(large.data(), large.size());
        text = large.data();
    }
    uselocale(previous);
    if (n < 0) return false;
    out.Write(text, static_cast<size_t>(n));
    return true;
}

// Cuts a narrow (UTF-8) text of n bytes that was limited by a precision so that it does
// not end inside a multibyte sequence.
size_t WholeUtf8(const char* s, size_t n) {
    size_t back = 0;
    while (back < n && back < 3 && (static_cast<unsigned char>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == n) return n;
    unsigned char lead = static_cast<unsigned char>(s[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? n - 1 - back : n;
}

template <class C>
void Text(Output<C>& out, const Conversion& conv, bool wideSource, ArgList& args) {
    const void* arg = va_arg(args.ap, const void*);
    const bool cut = conv.precision >= 0;
    const size_t limit = cut ? static_cast<size_t>(conv.precision) : SIZE_MAX;
    if (wideSource) {
        const WCHAR* s = arg ? static_cast<const WCHAR*>(arg) : u"(null)";
        size_t n = 0;
        while (n < limit && s[n]) ++n;
        if constexpr (sizeof(C) == sizeof(WCHAR)) {
            Padded(out, conv, n, [&] { out.Write(s, n); });
        } else {
            if (cut && n == limit && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
            std::string narrow = w32::ToUtf8(std::u16string_view(s, n));
            Padded(out, conv, narrow.size(), [&] { out.Write(narrow.data(), narrow.size()); });
        }
    } else {
        const char* s = arg ? static_cast<const char*>(arg) : "(null)";
        size_t n = cut ? strnlen(s, limit) : strlen(s);
        if constexpr (sizeof(C) == 1) {
            Padded(out, conv, n, [&] { out.Write(s, n); });
        } else {
            if (cut && n == limit) n = WholeUtf8(s, n);
            std::u16string wide = w32::FromUtf8(std::string_view(s, n));
            Padded(out, conv, wide.size(), [&] { out.Write(wide.data(), wide.size()); });
        }
    }
}

template <class C>
void Character(Output<C>& out, const Conversion& conv, bool wideSource, ArgList& args) {
    const int arg = va_arg(args.ap, int);
    if (wideSource) {
        const WCHAR unit = static_cast<WCHAR>(arg);
        if constexpr (sizeof(C) == sizeof(WCHAR)) {
            Padded(out, conv, 1, [&] { out.Put(unit); });
        } else {
            std::string narrow = w32::ToUtf8(std::u16string_view(&unit, 1));
            Padded(out, conv, narrow.size(), [&] { out.Write(narrow.data(), narrow.size()); });
        }
    } else {
        const unsigned char byte = static_cast<unsigned char>(arg);
        if constexpr (sizeof(C) == 1) {
            Padded(out, conv, 1, [&] { out.Put(static_cast<C>(byte)); });
        } else {
            // A lone byte is text only when it is ASCII; anything else is not valid UTF-8.
            const C unit = byte < 0x80 ? C(byte) : C(0xFFFD);
            Padded(out, conv, 1, [&] { out.Put(unit); });
        }
    }
}

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits; false when the number is absurdly large.
template <class C>
bool Number(const C*& f, size_t& value) {
    value = 0;
    while (IsDigit(static_cast<unsigned>(*f))) {
        value = value * 10 + static_cast<unsigned>(*f++ - C('0'));
        if (value > INT_MAX) return false;
    }
    return true;
}

template <class C>
bool Format(Output<C>& out, const C* f, ArgList& args) {
    constexpr bool wideFormat = sizeof(C) == sizeof(WCHAR);
    while (*f) {
        if (*f != C('%')) {
            out.Put(*f++);
            continue;
        }
        ++f;
        Conversion conv;
        for (;; ++f) {
            if (*f == C('-')) conv.left = true;
            else if (*f == C('+')) conv.plus = true;
            else if (*f == C(' ')) conv.space = true;
            else if (*f == C('#')) conv.alt = true;
            else if (*f == C('0')) conv.zero = true;
            else break;
        }
        if (*f == C('*')) {
            ++f;
            int w = va_arg(args.ap, int);
            if (w < 0) {
                conv.left = true;
                w = w == INT_MIN ? INT_MAX : -w;
            }
            conv.width = static_cast<size_t>(w);
        } else if (!Number(f, conv.width)) {
            return false;
        }
        if (*f == C('.')) {
            ++f;
            if (*f == C('*')) {
                ++f;
                int p = va_arg(args.ap, int);
                conv.precision = p < 0 ? -1 : p;
            } else {
                size_t p;
                if (!Number(f, p)) return false;
                conv.precision = static_cast<int>(p);
            }
        }
        switch (static_cast<unsigned>(*f)) {
            case 'h':
                ++f;
                conv.text = TextWidth::Narrow;
                if (*f == C('h')) {
                    ++f;
                    conv.size = Size::Char;
                } else {
                    conv.size = Size::Short;
                }
                break;
            case 'l':
                ++f;
                if (*f == C('l')) {
                    ++f;
                    conv.size = Size::Int64;
                } else {
                    conv.size = Size::Int32;
                    conv.text = TextWidth::Wide;
                }
                break;
            case 'w':
                ++f;
                conv.size = Size::Int32;
                conv.text = TextWidth::Wide;
                break;
            case 'L':
                ++f;
                conv.size = Size::LongDouble;
                break;
            case 'I':
                ++f;
                if (f[0] == C('6') && f[1] == C('4')) {
                    f += 2;
                    conv.size = Size::Int64;
                } else if (f[0] == C('3') && f[1] == C('2')) {
                    f += 2;
                    conv.size = Size::Int32;
                } else {
                    conv.size = Size::Int64;  // pointer-sized
                }
                break;
            case 'z':
            case 'j':
            case 't':
                ++f;
                conv.size = Size::Int64;
                break;
            default:
                break;
        }
        const unsigned conversion = static_cast<unsigned>(*f);
        if (conversion == 0) return false;
        ++f;
        switch (conversion) {
            case '%':
                out.Put(C('%'));
                break;
            case 'd':
            case 'i': {
                int64_t v;
                switch (conv.size) {
                    case Size::Char: v = static_cast<signed char>(va_arg(args.ap, int)); break;
                    case Size::Short: v = static_cast<short>(va_arg(args.ap, int)); break;
                    case Size::Int64:
                    case Size::LongDouble: v = va_arg(args.ap, long long); break;
                    default: v = va_arg(args.ap, int); break;
                }
                const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                Integer(out, conv, magnitude, v < 0, 10, false, true);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t v;
                switch (conv.size) {
                    case Size::Char: v = static_cast<unsigned char>(va_arg(args.ap, unsigned)); break;
                    case Size::Short: v = static_cast<unsigned short>(va_arg(args.ap, unsigned)); break;
                    case Size::Int64:
                    case Size::LongDouble: v = va_arg(args.ap, unsigned long long); break;
                    default: v = va_arg(args.ap, unsigned); break;
                }
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                Integer(out, conv, v, false, base, conversion == 'X', false);
                break;
            }
            case 'p': {
                Conversion pointer;
                pointer.left = conv.left;
                pointer.width = conv.width;
                pointer.precision = 2 * sizeof(void*);
                Integer(out, pointer, reinterpret_cast<uintptr_t>(va_arg(args.ap, void*)), false, 16, true, false);
                break;
            }
            case 's':
            case 'S': {
                bool wide = conv.text == TextWidth::Wide ||
                            (conv.text == TextWidth::Native && ((conversion == 's') == wideFormat));
                Text(out, conv, wide, args);
                break;
            }
            case 'c':
            case 'C': {
                bool wide = conv.text == TextWidth::Wide ||
                            (conv.text == TextWidth::Native && ((conversion == 'c') == wideFormat));
                Character(out, conv, wide, args);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (!Floating(out, conv, static_cast<char>(conversion), args)) return false;
                break;
            default:
                return false;  // %n and unknown conversions
        }
    }
    return true;
}

// Formats into buffer (room units, terminator not included); the units the whole text
// needs, or -1 when the format is bad.
template <class C>
long long Run(C* buffer, size_t room, const C* format, va_list args) {
    ArgList list;
    va_copy(list.ap, args);
    Output<C> out(buffer, room);
    const bool ok = Format(out, format, list);
    va_end(list.ap);
    if (!ok) return -1;
    return static_cast<long long>(out.Count());
}

template <class C>
int Measure(const C* format, va_list args) {
    if (!format) {
        errno = EINVAL;
        return -1;
    }
    long long n = Run<C>(nullptr, 0, format, args);
    if (n < 0 || n > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(n);
}

template <class C>
int Bounded(C* buffer, size_t size, const C* format, va_list args) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    if (!format) {
        buffer[0] = 0;
        errno = EINVAL;
        return -1;
    }
    long long n = Run(buffer, size - 1, format, args);
    if (n < 0 || static_cast<unsigned long long>(n) > size - 1 || n > INT_MAX) {
        buffer[0] = 0;
        errno = n < 0 ? EINVAL : ERANGE;
        return -1;
    }
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // namespace

int _vscwprintf(const WCHAR* format, va_list args) { return Measure(format, args); }

int _vscprintf(const char* format, va_list args) { return Measure(format, args); }

int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args) {
    return Bounded(buffer, size, format, args);
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
    return Bounded(buffer, size, format, args);
}

int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Bounded(buffer, size, format, args);
    va_end(args);
    return n;
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Bounded(buffer, size, format, args);
    va_end(args);
    return n;
}

extern "C" int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
    constexpr size_t kRoom = 1024 - 1;
    if (!buffer) return 0;
    if (!format) {
        buffer[0] = 0;
        return 0;
    }
    long long n = Run(buffer, kRoom, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    const size_t stored = static_cast<size_t>(n) < kRoom ? static_cast<size_t>(n) : kRoom;
    buffer[stored] = 0;
    return static_cast<int>(stored);
}

extern "C" int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfW(buffer, format, args);
    va_end(args);
    return n;
}
