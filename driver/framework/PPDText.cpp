/*
 * Text helpers for PPD parsing: ordering by folded units, decoding of hexadecimal byte runs in
 * angle brackets, code page lookup, number reading and block storage for texts. The inputs are
 * views that need no terminator, so the number readers first make a bounded, terminated copy.
 * TextStore joins two pieces in its current block and hands back a view into it.
 */
#include "driver/framework/PPDText.h"

#include "win32.h"

#include <algorithm>
#include <string>

namespace PPDParser {

namespace {

// Numbers are read from at most this many units.
constexpr size_t kNumberUnits = 254;

}  // namespace

// The first differing folded unit decides. If there is none, the shorter text sorts first, so a
// two-unit prefix of a three-unit text gives -1.
int CompareFoldedAscii(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const WCHAR x = FoldAscii(a[i]);
        const WCHAR y = FoldAscii(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Text outside the brackets is copied unchanged. The text must not view out's own buffer, which is
// cleared before the text is read.
void DecodeHexSubstrings(std::u16string_view text, UINT codePage, std::u16string& out) {
    size_t open = text.find(u'<');
    if (open == std::u16string_view::npos) {
        out.assign(text);
        return;
    }
    out.clear();
    std::string bytes;
    while (open != std::u16string_view::npos) {
        out.append(text.substr(0, open));
        text.remove_prefix(open + 1);
        size_t close = text.find(u'>');
        // Without a closing bracket, close is npos and the run takes the rest of the text.
        const std::u16string_view digits = text.substr(0, close);
        bytes.clear();
        int pending = -1;
        for (WCHAR c : digits) {
            const WORD upper = (c >= u'a' && c <= u'z') ? WORD(c - 32) : WORD(c);
            // A unit below '0', such as a space, wraps to a large WORD and is skipped; "4 1" still
            // gives 0x41.
            const WORD nibble = (upper >= u'0' && upper <= u'9') ? WORD(upper - 48) : WORD(upper - 55);
            if (nibble >= 16)
                continue;
            if (pending < 0) {
                pending = nibble;
            } else {
                const char byte = char((pending << 4) | nibble);
                pending = -1;
                // A zero byte ends this run's bytes, but decoding resumes after its closing
                // bracket.
                if (byte == 0)
                    break;
                bytes.push_back(byte);
            }
        }
        // The run is converted as a whole, since a multibyte character spans several bytes. An
        // unpaired last digit is dropped.
        if (!bytes.empty()) {
            const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
            if (n > 0) {
                const size_t at = out.size();
                out.resize(at + size_t(n));
                MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data() + at, n);
            }
        }
        if (close == std::u16string_view::npos)
            return;
        text.remove_prefix(close + 1);
        open = text.find(u'<');
    }
    out.append(text);
}

// Returns 0 on failure, which MultiByteToWideChar takes as CP_ACP, the system's default ANSI code
// page.
UINT AnsiCodePageOf(LANGID language) {
    WCHAR text[16] = {};
    if (GetLocaleInfoW(language, LOCALE_IDEFAULTANSICODEPAGE, text, 16) <= 0)
        return 0;
    const LONG codePage = w32_wcstol(text, nullptr, 10);
    return codePage > 0 ? UINT(codePage) : 0;
}

namespace {

// A terminated copy of the first units of text, for the run-time number readers.
struct NumberText {
    explicit NumberText(std::u16string_view text) {
        const size_t n = std::min(text.size(), kNumberUnits);
        std::copy_n(text.begin(), n, units);
        units[n] = 0;
    }
    WCHAR units[kNumberUnits + 1];
};

}  // namespace

std::u16string_view TextStore::Store(std::u16string_view first, std::u16string_view second) {
    const size_t n = first.size() + second.size();
    if (n == 0)
        return {};
    if (n > m_left) {
        // An oversized text gets a block of exactly its size. What remained of the previous block
        // stays unused, and earlier views stay valid because blocks don't move.
        const size_t units = std::max(n, kBlockUnits);
        m_blocks.push_back(std::make_unique_for_overwrite<WCHAR[]>(units));
        m_next = m_blocks.back().get();
        m_left = units;
    }
    WCHAR* text = m_next;
    std::copy(first.begin(), first.end(), text);
    std::copy(second.begin(), second.end(), text + first.size());
    m_next += n;
    m_left -= n;
    return std::u16string_view(text, n);
}

// With used given, it receives the count of units consumed, at most kNumberUnits.
double ReadDouble(std::u16string_view text, size_t* used) {
    NumberText copy(text);
    WCHAR* end = nullptr;
    const double value = w32_wcstod(copy.units, &end);
    if (used)
        *used = size_t(end - copy.units);
    return value;
}

LONG ReadLong(std::u16string_view text, size_t* used) {
    NumberText copy(text);
    WCHAR* end = nullptr;
    const LONG value = w32_wcstol(copy.units, &end, 10);
    if (used)
        *used = size_t(end - copy.units);
    return value;
}

}  // namespace PPDParser
