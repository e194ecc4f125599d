// FormatMessageA/W: one engine for both text widths. The message (the system's text of a code,
// or the caller's string) is copied with its escapes and inserts resolved; each insert's
// conversion is printed by the substitute's own printf engine, so that the Windows rules of the
// conversion letters hold here as in every other formatting call.
#include "winbase.h"

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "error_text.h"
#include "handleapi.h"
#include "internal.h"
#include "w32string.h"

namespace {

// Binds each text width to the C runtime's matching calls, so that the engine below is written
// once. The primary template has no definition, so a third character type fails to compile.
template <class C>
struct Printer;

template <>
struct Printer<char> {
    static int Measure(const char* f, va_list a) { return _vscprintf(f, a); }
    static int Print(char* b, size_t n, const char* f, va_list a) { return vsprintf_s(b, n, f, a); }
};

template <>
struct Printer<char16_t> {
    static int Measure(const char16_t* f, va_list a) { return _vscwprintf(f, a); }
    static int Print(char16_t* b, size_t n, const char16_t* f, va_list a) { return vswprintf_s(b, n, f, a); }
};

// Appends one conversion of a single argument; false when the engine refuses it.
template <class C>
bool AppendFormatted(std::basic_string<C>& out, const C* format, ...) {
    // Measuring uses up its va_list, so printing needs a second one, copied before the first is
    // read.
    va_list measure, print;
    va_start(measure, format);
    va_copy(print, measure);
    bool ok = false;
    int n = Printer<C>::Measure(format, measure);
    if (n >= 0) {
        size_t at = out.size();
        // The extra unit is room for the terminator that the print call writes; the last resize
        // cuts it off again. For 42 with %d, n is 2: the string grows by 3 and keeps 2. A refusal
        // cuts back to the old length and leaves out as it was.
        out.resize(at + static_cast<size_t>(n) + 1);
        ok = Printer<C>::Print(out.data() + at, static_cast<size_t>(n) + 1, format, print) == n;
        out.resize(ok ? at + static_cast<size_t>(n) : at);
    }
    va_end(print);
    va_end(measure);
    return ok;
}

// The caller's insert values, read as pointer-sized words in order as far as the highest insert
// asked for.
class Inserts {
public:
    Inserts(va_list* list, bool isArray) : isArray_(isArray), given_(list != nullptr) {
        if (!list) return;
        // An argument array arrives through the same va_list parameter, so its pointer is only
        // reinterpreted. A real list is copied, and reading advances the copy.
        if (isArray)
            array_ = reinterpret_cast<const DWORD_PTR*>(list);
        else
            va_copy(ap_, *list);
    }
    ~Inserts() {
        if (given_ && !isArray_) va_end(ap_);
    }
    Inserts(const Inserts&) = delete;
    Inserts& operator=(const Inserts&) = delete;

    bool Given() const { return given_; }
    // The index counts from 1, as in the message text, and 0 must not come here; Expand sees to
    // that by taking no number that begins with 0.
    DWORD_PTR Get(unsigned index) {
        if (isArray_) return array_[index - 1];
        while (read_.size() < index) read_.push_back(va_arg(ap_, DWORD_PTR));
        return read_[index - 1];
    }

private:
    bool isArray_;
    bool given_;
    const DWORD_PTR* array_ = nullptr;
    va_list ap_;
    // A va_list only moves forward, so the words read are kept: "%2 %1" reads two words for its
    // first insert and finds the second one here.
    std::vector<DWORD_PTR> read_;
};

// The type in which AppendFormatted passes the value; it must match what the conversion letter
// makes the engine read from its variable arguments.
enum class ArgKind { Int32, Int64, Pointer };

// Checks an insert's conversion (the text between the exclamation marks) and tells how its
// argument is to be passed; false for what the engine here does not take.
template <class C>
bool ConversionKind(const std::basic_string<C>& conversion, ArgKind* kind) {
    if (conversion.empty()) return false;
    const C conv = conversion.back();
    bool wide64 = false;
    for (size_t i = 0; i + 1 < conversion.size(); ++i) {
        const C c = conversion[i];
        // A star would make the engine take a width or precision from a further argument, and
        // AppendFormatted passes just one.
        if (c == '*') return false;
        if (c == 'z' || c == 'j' || c == 't') wide64 = true;
        // "lld" is 64 bits wide, while a single l leaves the value at 32, the size of a Windows
        // long.
        if (c == 'l' && i + 2 < conversion.size() && conversion[i + 1] == 'l') wide64 = true;
        // "I32d" clears the flag, while "I64d" and a bare "Id" set it.
        if (c == 'I') wide64 = !(i + 2 < conversion.size() && conversion[i + 1] == '3' && conversion[i + 2] == '2');
        // The unsigned form turns a negative char into a value of 0x80 or more, which is refused.
        // Zero needs its own test because strchr would find the terminator of its list.
        const unsigned u = static_cast<std::make_unsigned_t<C>>(c);
        if (u == 0 || u >= 0x80 || !std::strchr("-+ #0123456789.hlwIjzt", static_cast<int>(u))) return false;
    }
    switch (conv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            *kind = wide64 ? ArgKind::Int64 : ArgKind::Int32;
            return true;
        case 'c': case 'C':
            *kind = ArgKind::Int32;
            return true;
        case 's': case 'S': case 'p':
            *kind = ArgKind::Pointer;
            return true;
        default:
            return false;
    }
}

template <class C>
bool IsDigit(C c) {
    return c >= '0' && c <= '9';
}

// Resolves the message text into out. width is the low byte of the flags.
template <class C>
bool Expand(const std::basic_string<C>& text, bool ignoreInserts, unsigned width, Inserts& inserts,
            std::basic_string<C>& out) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const C c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one line break, so with a width set the two characters become
            // a single space.
            const size_t end = (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? i + 2 : i + 1;
            if (width == 0)
                out.append(text, i, end - i);
            else
                out.push_back(C(' '));
            i = end;
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) break;  // a lone '%' at the end prints nothing
        const C e = text[i + 1];
        if (IsDigit(e) && e != '0') {
            // At most two digits are taken, so inserts run from 1 to 99: "%123" is insert 12
            // followed by a literal 3.
            size_t j = i + 1;
            unsigned index = 0;
            while (j < n && IsDigit(text[j]) && j < i + 3) index = index * 10 + static_cast<unsigned>(text[j++] - '0');
            std::basic_string<C> conversion;
            size_t after = j;
            if (j < n && text[j] == '!') {
                const size_t close = text.find(C('!'), j + 1);
                if (close == std::basic_string<C>::npos) return false;
                conversion = text.substr(j + 1, close - j - 1);
                after = close + 1;
            }
            // An ignored insert is copied as written, conversion included, which leaves it for a
            // later call to fill in.
            if (ignoreInserts) {
                out.append(text, i, after - i);
            } else {
                // "%1" and "%1!!" both mean a string.
                if (conversion.empty()) conversion.push_back(C('s'));
                ArgKind kind;
                // Without a list the first insert to be resolved fails the call; a message that
                // has no inserts needs no list.
                if (!inserts.Given() || !ConversionKind(conversion, &kind)) return false;
                const DWORD_PTR value = inserts.Get(index);
                const std::basic_string<C> format = C('%') + conversion;
                bool ok = false;
                switch (kind) {
                    // The word is narrowed to what the engine will read. Unsigned serves %d as
                    // well, since the bits are the same: 0xFFFFFFFF prints as -1.
                    case ArgKind::Int32: ok = AppendFormatted(out, format.c_str(), static_cast<unsigned>(value)); break;
                    case ArgKind::Int64:
                        ok = AppendFormatted(out, format.c_str(), static_cast<unsigned long long>(value));
                        break;
                    case ArgKind::Pointer:
                        ok = AppendFormatted(out, format.c_str(), reinterpret_cast<const void*>(value));
                        break;
                }
                if (!ok) return false;
            }
            i = after;
            continue;
        }
        switch (e) {
            case '0': return true;  // the message ends here, without a line end
            case 'n': out.push_back(C('\r')); out.push_back(C('\n')); break;
            case 'r': out.push_back(C('\r')); break;
            case 't': out.push_back(C('\t')); break;
            case 'b': out.push_back(C(' ')); break;
            default: out.push_back(e); break;  // "% ", "%.", "%!", "%%" and the like
        }
        i += 2;
    }
    return true;
}

// The unnamed second parameter only picks the overload by character type; Run passes C().
std::basic_string<char> SystemText(const char* text, char) { return text; }
std::basic_string<char16_t> SystemText(const char* text, char16_t) { return w32::FromUtf8(text); }

bool LanguageReadable(DWORD language) {
    // A language id has 16 bits, the low ten being the primary language: 0x0409 gives 0x009,
    // English. The sublanguage is not looked at.
    if (language > 0xFFFFu) return false;
    const DWORD primary = language & 0x3FFu;
    return primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

template <class C>
DWORD Run(DWORD flags, LPCVOID source, DWORD id, DWORD language, C* buffer, DWORD size, va_list* args) {
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    // When allocating, buffer is really the address of the caller's pointer. It is cleared before
    // anything can fail, so a failed call leaves null there.
    if (allocate && buffer) *reinterpret_cast<C**>(buffer) = nullptr;
    if (!buffer) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::basic_string<C> text;
    // The string is tested first, so it wins when both source flags are given.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        text = static_cast<const C*>(source);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        if (!LanguageReadable(language)) {
            ::SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        const char* system = w32::ErrorText(id);
        if (!system) {
            ::SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        text = SystemText(system, C());
        // The line end is added before Expand and so follows the same rules as the text: a width
        // turns it into a space, and a %0 in the message drops it.
        text.push_back(C('\r'));
        text.push_back(C('\n'));
    } else {
        ::SetLastError((flags & FORMAT_MESSAGE_FROM_HMODULE) ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return 0;
    }

    Inserts inserts(args, (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0);
    std::basic_string<C> out;
    if (!Expand(text, (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0, flags & FORMAT_MESSAGE_MAX_WIDTH_MASK, inserts,
                out)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t needed = out.size() + 1;
    C* target = buffer;
    if (allocate) {
        // Here size is a minimum in characters: a text of 5 takes 64 units when size is 64, and 6
        // when it is 0. The caller owns the block and frees it with LocalFree.
        const size_t units = needed > size ? needed : size;
        target = static_cast<C*>(LocalAlloc(LMEM_FIXED, units * sizeof(C)));
        if (!target) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<C**>(buffer) = target;
    } else if (needed > size) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, out.c_str(), needed * sizeof(C));
    return static_cast<DWORD>(out.size());
}

template <class C>
DWORD Guarded(DWORD flags, LPCVOID source, DWORD id, DWORD language, C* buffer, DWORD size, va_list* args) {
    // Exceptions must not leave through the C entry points, so they end here as error codes.
    // Nothing in Run throws after its allocation, so no block is lost on this path.
    try {
        return Run(flags, source, id, language, buffer, size, args);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
    }
    return 0;
}

}  // namespace

extern "C" {

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
    return Guarded<char>(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
    return Guarded<char16_t>(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
}

}  // extern "C"
