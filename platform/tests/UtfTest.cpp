// The one UTF-8 <-> UTF-16 rule of the platform (platform/utf/Utf.h), which the substitute's own
// strings and the resource compiler use, and which the substitute's CP_UTF8 conversions
// (MultiByteToWideChar, WideCharToMultiByte) must agree with: a lone surrogate becomes U+FFFD,
// and each maximal invalid part of a UTF-8 sequence becomes one U+FFFD.
#include "platform/utf/Utf.h"
#include "tests/support/Hex.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TestSupport::ToHex;

std::string Utf8FromWindows(const std::u16string& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string Utf16FromWindows(const std::string& bytes) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

TEST(Utf, OneRuleForLoneSurrogatesAndInvalidBytes) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* what;
        std::u16string utf16;
        std::string utf8;
        bool replaced;
        bool fromUtf16;  // the case is one of UTF-16 to UTF-8, else of UTF-8 to UTF-16
    } cases[] = {
        {"ASCII", u"a", "a", false, true},
        {"two bytes", u"\u00e9", "\xC3\xA9", false, true},
        {"three bytes", u"\u20ac", "\xE2\x82\xAC", false, true},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", false, true},
        {"highest", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", false, true},
        {"U+FFFD itself", u"\uFFFD", r, false, true},
        {"lone high", std::u16string{u'a', char16_t(0xD800), u'b'}, "a" + r + "b", true, true},
        {"lone low", std::u16string{char16_t(0xDC00)}, r, true, true},
        {"high at the end", std::u16string{u'a', char16_t(0xD83D)}, "a" + r, true, true},
        {"pair reversed", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, r + r, true, true},
        {"high before a pair", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         r + "\xF0\x9F\x98\x80", true, true},
        {"cut", u"a\uFFFD", "a\xC3", true, false},
        {"cut inside three", u"\uFFFDx", "\xE2\x82x", true, false},
        {"stray continuation", u"a\uFFFDb", "a\x80" "b", true, false},
        {"overlong", u"\uFFFD\uFFFD", "\xC0\xAF", true, false},
        {"overlong three", u"\uFFFD\uFFFD\uFFFD", "\xE0\x80\xAF", true, false},
        {"encoded surrogate", u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80", true, false},
        {"above U+10FFFF", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80", true, false},
        {"no such lead byte", u"\uFFFDb", "\xFF" "b", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool replaced = !c.replaced;
        if (c.fromUtf16) {
            EXPECT_EQ(ToHex(w32utf::Utf16ToUtf8(c.utf16, &replaced)), ToHex(c.utf8));
            EXPECT_EQ(replaced, c.replaced);
            EXPECT_EQ(ToHex(Utf8FromWindows(c.utf16)), ToHex(c.utf8));
            if (!c.replaced) {
                EXPECT_EQ(w32utf::Utf8ToUtf16(c.utf8, &replaced), c.utf16);
                EXPECT_FALSE(replaced);
                EXPECT_EQ(Utf16FromWindows(c.utf8), c.utf16);
            }
        } else {
            EXPECT_EQ(w32utf::Utf8ToUtf16(c.utf8, &replaced), c.utf16);
            EXPECT_EQ(replaced, c.replaced);
            EXPECT_EQ(Utf16FromWindows(c.utf8), c.utf16);
        }
    }
}

// The forms beside the string ones: zero-terminated pointers (a null one is empty, the
// terminator stays out), conversion into a reused buffer, and embedded zeros kept as characters.
TEST(Utf, PointerAndBufferForms) {
    EXPECT_EQ(w32utf::Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(w32utf::Utf8ToUtf16(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(w32utf::Utf16Length(nullptr), 0u);
    const char16_t wide[] = u"a\u00e9\U0001F600";
    EXPECT_EQ(w32utf::Utf16Length(wide), 4u);
    EXPECT_EQ(ToHex(w32utf::Utf16ToUtf8(wide)), ToHex("a\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(w32utf::Utf8ToUtf16("a\xC3\xA9"), u"a\u00e9");

    std::u16string units = u"left over from before, longer than the next text";
    w32utf::Utf8ToUtf16(std::string_view("x\0y", 3), units);
    EXPECT_EQ(units, std::u16string(u"x\0y", 3));
    std::string bytes = "left over";
    bool replaced = false;
    w32utf::Utf16ToUtf8(std::u16string{u'z', char16_t(0xDC00)}, bytes, &replaced);
    EXPECT_EQ(ToHex(bytes), ToHex("z\xEF\xBF\xBD"));
    EXPECT_TRUE(replaced);
}

// One UTF-16 character: a pair is one code point; a lone surrogate is itself, marked invalid.
TEST(Utf, DecodesOneUtf16Character) {
    struct Case {
        std::u16string units;
        char32_t code;
        size_t length;
        bool valid;
    } cases[] = {
        {u"A", U'A', 1, true},
        {u"\U0001F600x", 0x1F600, 2, true},
        {{char16_t(0xD83D)}, 0xD83D, 1, false},
        {{char16_t(0xD83D), u'x'}, 0xD83D, 1, false},
        {{char16_t(0xDE00), char16_t(0xD83D)}, 0xDE00, 1, false},
    };
    for (const Case& c : cases) {
        const w32utf::Utf16Char got = w32utf::DecodeUtf16Char(c.units);
        EXPECT_EQ(got.code, c.code) << ToHex(w32utf::Utf16ToUtf8(c.units));
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.valid, c.valid);
    }
}

}  // namespace
