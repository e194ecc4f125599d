#include "win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Measures, then prints with the same argument list (as the text helpers do), and checks
// that both agree.
std::u16string W(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int needed = _vscwprintf(format, args);
    std::u16string out;
    if (needed >= 0) {
        out.assign(static_cast<size_t>(needed) + 1, u'#');
        int written = vswprintf_s(out.data(), out.size(), format, args);
        EXPECT_EQ(written, needed);
        out.resize(written < 0 ? 0 : static_cast<size_t>(written));
    } else {
        out = u"<error>";
    }
    va_end(args);
    return out;
}

std::string N(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int needed = _vscprintf(format, args);
    std::string out;
    if (needed >= 0) {
        out.assign(static_cast<size_t>(needed) + 1, '#');
        int written = vsprintf_s(out.data(), out.size(), format, args);
        EXPECT_EQ(written, needed);
        out.resize(written < 0 ? 0 : static_cast<size_t>(written));
    } else {
        out = "<error>";
    }
    va_end(args);
    return out;
}

const WCHAR* kNullWide = nullptr;
const char* kNullNarrow = nullptr;

}  // namespace

TEST(Format, WideFormatCases) {
    struct Case {
        const char16_t* expected;
        std::u16string actual;
    } cases[] = {
        // %s is wide in a wide format, %S narrow; h and l/w force the width
        {u"wide|narrow|l|h|w", W(u"%s|%S|%ls|%hs|%ws", u"wide", "narrow", u"l", "h", u"w")},
        {u"xyzq", W(u"%c%C%lc%hc", u'x', 'y', u'z', 'q')},
        {u"\u00e9\u20ac\U0001F600", W(u"%S", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {u"(null)|(null)|(nu", W(u"%s|%S|%.3s", kNullWide, kNullNarrow, kNullWide)},
        // width, precision and flags on text; '0' pads text with zeros as on Windows
        {u"[   ab][ab   ][ab][  abc][ab  ][000ab]",
         W(u"[%5s][%-5s][%.2s][%*s][%-*.*s][%05s]", u"ab", u"ab", u"abc", 5, u"abc", 4, 2, u"abc", u"ab")},
        {u"[  x][x  ]", W(u"[%3c][%-3C]", u'x', 'x')},
        // a precision on converted text never splits a character
        {u"\u00e9|", W(u"%.3S|", "\xC3\xA9\xC3\xA9")},
        // integers
        {u"-5 42 3000000000 ff FF 10", W(u"%d %i %u %x %X %o", -5, 42, 3000000000u, 255, 255, 8)},
        {u"+5  5 -0042 7    |0xff 010 0 007   007 +|",
         W(u"%+d % d %05d %-5d|%#x %#o %#X %.3d %5.3d %+.0d|", 5, 5, -42, 7, 255, 8, 0, 7, 7, 0)},
        {u"-2147483648 2147483647", W(u"%d %d", INT32_MIN, INT32_MAX)},
        {u"4464 1 44 1", W(u"%hd %hu %hhd %hhu", 70000, 65537, 300, 257)},
        // 64-bit and Windows' 32-bit "l"
        {u"-9223372036854775808 1234567890123 18446744073709551615 abcdef0123 1099511627776 5 -7",
         W(u"%I64d %lld %I64u %llx %Iu %zu %I32d", INT64_MIN, 1234567890123LL, UINT64_MAX, 0xABCDEF0123ULL,
           static_cast<size_t>(1) << 40, static_cast<size_t>(5), -7)},
        {u"4000000000 -1 ffffffff", W(u"%lu %ld %lx", static_cast<DWORD>(4000000000u), static_cast<LONG>(-1),
                                      static_cast<DWORD>(0xFFFFFFFFu))},
        {u"0000000000001234|  0000000000000000", W(u"%p|%18p", reinterpret_cast<void*>(0x1234), nullptr)},
        // floating point
        {u"1.500000 3.14 1.234568e+04 1.230000E-04 0.0001 1E+20      2.500 2.4     |+1.0|1.500000",
         W(u"%f %.2f %e %E %g %G %10.3f %-8.1f|%+.1f|%Lf", 1.5, 3.14159, 12345.678, 0.000123, 0.0001, 1e20, 2.5,
           2.375, 1.0, static_cast<long double>(1.5))},
        {u"100% done", W(u"%d%% done", 100)},
        {u"", W(u"%s", u"")},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].actual, std::u16string(cases[i].expected)) << "case " << i;
}

TEST(Format, NarrowFormatCases) {
    struct Case {
        const char* expected;
        std::string actual;
    } cases[] = {
        // %s is narrow in a narrow format, %S wide (written as UTF-8)
        {"n|w|l|h", N("%s|%S|%ls|%hs", "n", u"w", u"l", "h")},
        {"\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80", N("%S %ls", u"\u00e9\u20ac", u"\U0001F600")},
        {"a\xC3\xA9", N("%c%C", 'a', u'\u00e9')},
        {"a\xEF\xBF\xBD" "b", N("%S", u"a\xD800" "b")},
        {"(null)", N("%s", kNullNarrow)},
        {"|", N("%.1ls|", u"\U0001F600")},
        {" 2.3|-4  |00ff|ABCDEF0123456789", N("%4.1f|%-4d|%04x|%llX", 2.26, -4, 255, 0xABCDEF0123456789ULL)},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].actual, std::string(cases[i].expected)) << "case " << i;
}

TEST(Format, BoundedPrintingEmptiesTheBufferInsteadOfCutting) {
    WCHAR wide[6];
    EXPECT_EQ(swprintf_s(wide, 6, u"%s", u"hello"), 5);
    EXPECT_EQ(std::u16string(wide), u"hello");
    EXPECT_EQ(swprintf_s(wide, 5, u"%s", u"hello"), -1);
    EXPECT_EQ(wide[0], 0);

    // the text helpers' bounded print of "%03o" into five units
    EXPECT_EQ(swprintf_s(wide, 5, u"%03o", 8), 3);
    EXPECT_EQ(std::u16string(wide), u"010");

    char narrow[4] = "xyz";
    EXPECT_EQ(sprintf_s(narrow, sizeof narrow, "%d", 12345), -1);
    EXPECT_EQ(narrow[0], 0);
    EXPECT_EQ(sprintf_s(narrow, sizeof narrow, "%d", 123), 3);
    EXPECT_STREQ(narrow, "123");

    EXPECT_EQ(swprintf_s(nullptr, 5, u"x"), -1);
    EXPECT_EQ(swprintf_s(wide, 0, u"x"), -1);
    wide[0] = u'q';
    EXPECT_EQ(swprintf_s(wide, 6, nullptr), -1);
    EXPECT_EQ(wide[0], 0);
}

TEST(Format, BadConversionsFail) {
    // %n is refused as on Windows; unknown or unfinished conversions fail the call
    int count = 0;
    for (const char16_t* format : {u"ab%n", u"%y", u"50%", u"%99999999999d"}) {
        EXPECT_EQ(W(format, &count), u"<error>") << std::string(format, format + 3);
        WCHAR buffer[16] = u"keep";
        EXPECT_EQ(swprintf_s(buffer, 16, format, &count), -1);
        EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(N("%n", &count), "<error>");
}

TEST(Format, WsprintfCutsAt1024Units) {
    std::u16string longText(2000, u'x');
    WCHAR buffer[1024];
    EXPECT_EQ(wsprintfW(buffer, u"%s", longText.c_str()), 1023);
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_EQ(wsprintfW(buffer, u"%s=%d", u"n", 4), 3);
    EXPECT_EQ(std::u16string(buffer), u"n=4");
}
