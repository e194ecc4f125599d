// Code-page conversions. UTF-8 has its own strict codec; the Windows single- and
// double-byte code pages are tables built once per code page from glibc's iconv, so
// that the handling of invalid and unmappable text is ours and the same in both
// directions.
#include "winnls.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/utf/Utf.h"

namespace {

// What Windows' double-byte code pages give for a byte sequence they do not define.
constexpr char16_t kDoubleByteDefault = 0x30FB;
constexpr uint16_t kNone = 0xFFFF;

using w32utf::IsHighSurrogate;
using w32utf::IsLowSurrogate;

// --- tables of the Windows code pages ---------------------------------------------------

struct Table {
    bool doubleByte = false;
    bool asciiSame = false;    // the bytes below 0x80 stand for the code points of the same numbers
    char16_t single[256];      // kNone: not a character on its own
    bool lead[256] = {};       // starts a two-byte character
    bool trail[256] = {};      // ends some two-byte character
    std::vector<char16_t> pair;     // by (lead << 8) | trail; kNone: undefined
    std::vector<uint16_t> reverse;  // by UTF-16 unit: byte, or (lead << 8) | trail; kNone: unmappable
};

// The code pages with a table, in the order of their slots in TableFor's cache.
constexpr UINT kTablePages[] = {1250, 1251, 1252, 1254, 932, 936, 950};

const char* IconvName(UINT codePage) {
    switch (codePage) {
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1252: return "CP1252";
        case 1254: return "CP1254";
        case 932: return "CP932";
        case 936: return "CP936";
        case 950: return "CP950";
        default: return nullptr;
    }
}

// Converts n bytes to one UTF-16 unit: 1 done, 0 incomplete (a lead byte), -1 invalid.
int DecodeOne(iconv_t cd, const unsigned char* bytes, size_t n, char16_t* unit) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2];
    std::memcpy(in, bytes, n);
    char* inPtr = in;
    size_t inLeft = n;
    char out[8];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return errno == EINVAL ? 0 : -1;
    if (inLeft != 0 || outPtr - out != 2) return -1;
    *unit = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
    return 1;
}

// The code iconv chooses for one unit, or kNone.
uint16_t EncodeOne(iconv_t cd, char16_t unit) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char* inPtr = in;
    size_t inLeft = 2;
    char out[4];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return kNone;
    size_t n = static_cast<size_t>(outPtr - out);
    if (n == 1) return static_cast<unsigned char>(out[0]);
    if (n == 2) return static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
    return kNone;
}

std::unique_ptr<Table> BuildTable(const char* name) {
    iconv_t toUnicode = iconv_open("UTF-16LE", name);
    if (toUnicode == reinterpret_cast<iconv_t>(-1)) return nullptr;
    iconv_t fromUnicode = iconv_open(name, "UTF-16LE");
    if (fromUnicode == reinterpret_cast<iconv_t>(-1)) {
        iconv_close(toUnicode);
        return nullptr;
    }
    auto table = std::make_unique<Table>();
    table->reverse.assign(0x10000, kNone);
    std::vector<bool> ambiguous(0x10000, false);
    auto addReverse = [&](char16_t unit, uint16_t code) {
        if (table->reverse[unit] == kNone) table->reverse[unit] = code;
        else if (table->reverse[unit] != code) ambiguous[unit] = true;
    };
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        char16_t unit;
        int r = DecodeOne(toUnicode, &byte, 1, &unit);
        table->single[b] = r == 1 ? unit : kNone;
        table->lead[b] = r == 0;
        if (r == 1) addReverse(unit, static_cast<uint16_t>(b));
        if (r == 0) table->doubleByte = true;
    }
    if (table->doubleByte) {
        table->pair.assign(0x10000, kNone);
        for (unsigned lead = 0; lead < 256; ++lead) {
            if (!table->lead[lead]) continue;
            for (unsigned trail = 0; trail < 256; ++trail) {
                const unsigned char bytes[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                char16_t unit;
                if (DecodeOne(toUnicode, bytes, 2, &unit) != 1) continue;
                const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
                table->pair[code] = unit;
                table->trail[trail] = true;
                addReverse(unit, code);
            }
        }
    } else {
        // Windows gives the bytes that a single-byte page leaves undefined the code point
        // of the same number, both ways.
        for (unsigned b = 0; b < 256; ++b) {
            if (table->single[b] != kNone) continue;
            table->single[b] = static_cast<char16_t>(b);
            if (table->reverse[b] == kNone) table->reverse[b] = static_cast<uint16_t>(b);
        }
    }
    for (unsigned u = 0; u < 0x10000; ++u) {
        if (!ambiguous[u]) continue;
        uint16_t code = EncodeOne(fromUnicode, static_cast<char16_t>(u));
        if (code != kNone) table->reverse[u] = code;
    }
    iconv_close(toUnicode);
    iconv_close(fromUnicode);
    table->asciiSame = true;
    for (unsigned b = 0; b < 0x80; ++b)
        if (table->single[b] != b || table->lead[b]) table->asciiSame = false;
    return table;
}

// Tables are built on first use and kept for the life of the process; once built, a table is
// found without a lock, since a conversion is asked for every line of a text.
const Table* TableFor(UINT codePage) {
    const char* name = IconvName(codePage);
    if (!name) return nullptr;
    size_t slot = 0;
    while (kTablePages[slot] != codePage) ++slot;
    static std::atomic<const Table*> built[std::size(kTablePages)];
    if (const Table* table = built[slot].load(std::memory_order_acquire)) return table;
    static std::mutex lock;
    static std::map<UINT, std::unique_ptr<Table>> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto it = tables.find(codePage);
    if (it == tables.end()) it = tables.emplace(codePage, BuildTable(name)).first;
    if (it->second) built[slot].store(it->second.get(), std::memory_order_release);
    return it->second.get();
}

// --- the ANSI code page -------------------------------------------------------------------

bool Supported(UINT codePage) { return codePage == CP_UTF8 || IconvName(codePage) != nullptr; }

UINT DefaultAnsiCodePage() {
    static const UINT codePage = [] {
        if (const char* env = std::getenv("W32_ACP"); env && *env) {
            char* end = nullptr;
            unsigned long value = std::strtoul(env, &end, 10);
            if (*end == '\0' && value <= 0xFFFF && Supported(static_cast<UINT>(value))) return static_cast<UINT>(value);
        }
        return static_cast<UINT>(1252);
    }();
    return codePage;
}

thread_local UINT t_threadAnsiCodePage = 0;

UINT AnsiCodePage() { return t_threadAnsiCodePage ? t_threadAnsiCodePage : DefaultAnsiCodePage(); }

UINT Resolve(UINT codePage) { return codePage == CP_ACP || codePage == CP_THREAD_ACP ? AnsiCodePage() : codePage; }

// Where converted units go. Every unit is counted, so one pass both measures and writes; a
// CheckedSink writes into the caller's buffer while the units fit, a DirectSink into a buffer
// known to be large enough, and a CountingSink (a call that only measures) nowhere.
template <class Unit>
class CheckedSink {
public:
    CheckedSink(Unit* out, size_t room) : out_(out), room_(room) {}
    void Put(Unit u) {
        if (n_ < room_) out_[n_] = u;
        ++n_;
    }
    void PutAscii(const unsigned char* s, size_t k) {
        for (size_t i = 0; i < k; ++i) Put(static_cast<Unit>(s[i]));
    }
    size_t Count() const { return n_; }

private:
    Unit* out_;
    size_t room_;
    size_t n_ = 0;
};

template <class Unit>
class DirectSink {
public:
    explicit DirectSink(Unit* out) : out_(out), at_(out) {}
    void Put(Unit u) { *at_++ = u; }
    void PutAscii(const unsigned char* s, size_t k) {
        size_t i = 0;
        if constexpr (sizeof(Unit) == 2 && std::endian::native == std::endian::little) {
            // Eight bytes at a time, each widened to its 16-bit unit.
            for (; i + 8 <= k; i += 8) {
                uint64_t word;
                std::memcpy(&word, s + i, sizeof word);
                const uint64_t low = Widen(static_cast<uint32_t>(word));
                const uint64_t high = Widen(static_cast<uint32_t>(word >> 32));
                std::memcpy(at_ + i, &low, sizeof low);
                std::memcpy(at_ + i + 4, &high, sizeof high);
            }
        }
        for (; i < k; ++i) at_[i] = static_cast<Unit>(s[i]);
        at_ += k;
    }
    size_t Count() const { return static_cast<size_t>(at_ - out_); }

private:
    // Four bytes spread into four 16-bit lanes.
    static uint64_t Widen(uint32_t bytes) {
        uint64_t x = bytes;
        x = (x | x << 16) & 0x0000FFFF0000FFFFull;
        return (x | x << 8) & 0x00FF00FF00FF00FFull;
    }

    Unit* out_;
    Unit* at_;
};

template <class Unit>
class CountingSink {
public:
    void Put(Unit) { ++n_; }
    void PutAscii(const unsigned char*, size_t k) { n_ += k; }
    size_t Count() const { return n_; }

private:
    size_t n_ = 0;
};

template <class Sink>
void PutAll(Sink& out, const std::string& units) {
    for (char c : units) out.Put(c);
}

// The length of the run of bytes below 0x80 at the start of s (most of a PPD or any Latin
// text), looked at eight bytes at a time.
size_t AsciiRun(const unsigned char* s, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, s + k, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (k < n && s[k] < 0x80) ++k;
    return k;
}

// --- decoding -----------------------------------------------------------------------------

// Strict UTF-8: overlong forms, encoded surrogates and values above U+10FFFF are invalid;
// each maximal invalid subpart becomes one U+FFFD. Returns false on the first invalid
// sequence when strict.
template <class Sink>
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, Sink& out) {
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            const size_t run = AsciiRun(s + i, n - i);
            out.PutAscii(s + i, run);
            i += run;
            continue;
        }
        const w32utf::Utf8Char c =
            w32utf::DecodeUtf8Char(std::string_view(reinterpret_cast<const char*>(s + i), n - i));
        if (!c.valid && strict) return false;
        w32utf::PutUtf16(c.code, [&out](char16_t unit) { out.Put(unit); });
        i += c.length;
    }
    return true;
}

template <class Sink>
bool DecodeTable(const Table& table, const unsigned char* s, size_t n, bool strict, Sink& out) {
    if (!table.doubleByte && !table.asciiSame) {
        // Every byte of a single-byte page is a character of its own.
        for (size_t i = 0; i < n; ++i) out.Put(table.single[s[i]]);
        return true;
    }
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80 && table.asciiSame) {
            const size_t run = AsciiRun(s + i, n - i);
            out.PutAscii(s + i, run);
            i += run;
            continue;
        }
        if (table.single[b] != kNone) {
            out.Put(table.single[b]);
            ++i;
            continue;
        }
        if (table.lead[b] && i + 1 < n) {
            const char16_t unit = table.pair[static_cast<size_t>(b) << 8 | s[i + 1]];
            if (unit != kNone) {
                out.Put(unit);
                i += 2;
                continue;
            }
        }
        if (strict) return false;
        out.Put(kDoubleByteDefault);
        // A byte that ends no character of the code page stays to be read as itself.
        i += table.lead[b] && i + 1 < n && table.trail[s[i + 1]] ? 2 : 1;
    }
    return true;
}

// --- encoding -----------------------------------------------------------------------------

template <class Sink>
bool EncodeUtf8(const char16_t* s, size_t n, bool strict, Sink& out) {
    std::u16string_view rest(s, n);
    while (!rest.empty()) {
        w32utf::Utf16Char c = w32utf::DecodeUtf16Char(rest);
        if (!c.valid) {
            if (strict) return false;
            c.code = w32utf::kReplacement;
        }
        w32utf::PutUtf8(c.code, [&out](char byte) { out.Put(byte); });
        rest.remove_prefix(c.length);
    }
    return true;
}

template <class Sink>
void EncodeTable(const Table& table, const char16_t* s, size_t n, const std::string& fallback, bool& usedDefault,
                 Sink& out) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t code = kNone;
        if (IsHighSurrogate(s[i]) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
            ++i;  // no supported code page holds characters beyond U+FFFF
        } else if (!IsHighSurrogate(s[i]) && !IsLowSurrogate(s[i])) {
            code = table.reverse[s[i]];
        }
        if (code == kNone) {
            PutAll(out, fallback);
            usedDefault = true;
        } else if (code > 0xFF) {
            out.Put(static_cast<char>(code >> 8));
            out.Put(static_cast<char>(code & 0xFF));
        } else {
            out.Put(static_cast<char>(code));
        }
    }
}

// Runs a conversion into the caller's buffer of outputSize units (0: only measured) and answers
// the number of units, or 0 with the last error set. `mostUnits` bounds what the conversion can
// give, so that a buffer at least that large is written without checks. A buffer too small gets
// the units that fit, as Windows does.
template <class Unit, class Convert>
int ConvertInto(Unit* output, int outputSize, size_t mostUnits, const Convert& convert) {
    size_t count = 0;
    bool ok;
    if (outputSize == 0) {
        CountingSink<Unit> sink;
        ok = convert(sink);
        count = sink.Count();
    } else if (static_cast<size_t>(outputSize) >= mostUnits) {
        DirectSink<Unit> sink(output);
        ok = convert(sink);
        count = sink.Count();
    } else {
        CheckedSink<Unit> sink(output, static_cast<size_t>(outputSize));
        ok = convert(sink);
        count = sink.Count();
    }
    if (!ok) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (count > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    if (outputSize != 0 && count > static_cast<size_t>(outputSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(count);
}

}  // namespace

extern "C" int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR output,
                                          int outputSize) {
    if (!source || sourceLength == 0 || sourceLength < -1 || outputSize < 0 || (outputSize > 0 && !output)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    codePage = Resolve(codePage);
    const size_t n = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    const bool strict = flags & MB_ERR_INVALID_CHARS;
    // No byte sequence gives more units than it has bytes.
    if (codePage == CP_UTF8)
        return ConvertInto(output, outputSize, n, [&](auto& sink) { return DecodeUtf8(bytes, n, strict, sink); });
    const Table* table = TableFor(codePage);
    if (!table) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ConvertInto(output, outputSize, n, [&](auto& sink) { return DecodeTable(*table, bytes, n, strict, sink); });
}

extern "C" int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR output,
                                          int outputSize, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    if (!source || sourceLength == 0 || sourceLength < -1 || outputSize < 0 || (outputSize > 0 && !output)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    codePage = Resolve(codePage);
    const size_t n = sourceLength == -1 ? w32::WLen(source) + 1 : static_cast<size_t>(sourceLength);
    if (codePage == CP_UTF8) {
        if (defaultChar || usedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // At most three bytes a unit (a pair of surrogates gives four).
        const bool strict = flags & WC_ERR_INVALID_CHARS;
        return ConvertInto(output, outputSize, 3 * n, [&](auto& sink) { return EncodeUtf8(source, n, strict, sink); });
    }
    const Table* table = TableFor(codePage);
    if (!table) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t fallbackLength = 1;
    if (defaultChar && *defaultChar && table->lead[static_cast<unsigned char>(defaultChar[0])] && defaultChar[1])
        fallbackLength = 2;
    const std::string fallback(defaultChar && *defaultChar ? defaultChar : "?", fallbackLength);
    bool used = false;
    // At most two bytes a unit, the default character included.
    const int result = ConvertInto(output, outputSize, 2 * n, [&](auto& sink) {
        EncodeTable(*table, source, n, fallback, used, sink);
        return true;
    });
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    return result;
}

extern "C" UINT WINAPI GetACP(void) { return AnsiCodePage(); }

extern "C" BOOL WINAPI W32SetThreadAnsiCodePage(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP) {
        t_threadAnsiCodePage = 0;
        return TRUE;
    }
    if (!Supported(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_threadAnsiCodePage = codePage;
    return TRUE;
}

extern "C" int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
    if (size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((type & 0x7FFFFFFF) != LOCALE_IDEFAULTANSICODEPAGE) {  // the high bit asks for no user override
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const unsigned primary = locale & 0x3FF;
    const unsigned sub = (locale >> 10) & 0x3F;
    UINT codePage = 0;
    switch (primary) {
        case 0x04:  // Chinese: simplified for the PRC and Singapore, traditional elsewhere
            codePage = sub == 1 || sub == 3 || sub == 5 ? 950 : 936;
            break;
        case 0x11: codePage = 932; break;
        case 0x1F: codePage = 1254; break;
        case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F:
            codePage = 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian
            break;
        case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x1C: case 0x24:
            codePage = 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Albanian, Slovenian
            break;
        case 0x03: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0F:
        case 0x10: case 0x13: case 0x14: case 0x16: case 0x1D: case 0x21: case 0x2D: case 0x36:
        case 0x38: case 0x3E: case 0x41: case 0x56:
            // Catalan, Danish, German, English, Spanish, Finnish, French, Icelandic, Italian,
            // Dutch, Norwegian, Portuguese, Swedish, Indonesian, Basque, Afrikaans, Faroese,
            // Malay, Swahili, Galician
            codePage = 1252;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    const std::u16string text = w32::FromUtf8(std::to_string(codePage));
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, text.c_str(), sizeof(WCHAR) * static_cast<size_t>(needed));
    return needed;
}
