/*
 * Tests conversions between multibyte and wide text, both through StrUtil, which holds its result,
 * and through StrConvert, which gives the caller a new[] buffer. A length of 0 means terminated
 * text, and the count then includes the terminator; a positive length is taken exactly, embedded
 * NULs included. The holders keep one more terminator behind the counted units. A UTF-8 signature
 * or byte order mark at the start overrides the code page, unless the caller turns that test off.
 * Failure shows as a count of 0, with a null text in a holder and an untouched pointer in
 * StrConvert.
 */
#include "driver/support/StrConvert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kUtf8 = 65001;
constexpr int kLatin = 1252;
// Stands for a code page the conversion has to refuse.
constexpr int kUnknownCodePage = 12345;

// Sets the calling thread's ANSI code page for one scope.
class ThreadAnsiCodePage {
public:
    explicit ThreadAnsiCodePage(UINT codePage) { EXPECT_TRUE(W32SetThreadAnsiCodePage(codePage)); }
    // Sets CP_THREAD_ACP rather than the page that was in force before, so an inner scope would
    // also end the effect of an outer one.
    ~ThreadAnsiCodePage() { W32SetThreadAnsiCodePage(CP_THREAD_ACP); }
    ThreadAnsiCodePage(const ThreadAnsiCodePage&) = delete;
    ThreadAnsiCodePage& operator=(const ThreadAnsiCodePage&) = delete;
};

// The units of a holder's text up to its count, plus the one that must follow it.
template <class T>
std::basic_string<T> Held(const T* text, int count) {
    // Reads one unit past the count, which is valid only because a holder allocates room for that
    // extra terminator. Call it only with a text that is not null.
    return std::basic_string<T>(text, static_cast<size_t>(count) + 1);
}

// An empty expected text stands for failure: null text and count 0. A std::string cannot be null,
// so nullText says when to pass a null pointer instead of the bytes.
struct ToWideCase {
    const char* name;
    std::string bytes;
    bool nullText;
    int codePage;
    int length;
    std::u16string expected;  // the units up to the count, without the extra terminator
};

TEST(StrUtilTest, MultibyteToWide) {
    // Expected texts with a NUL inside are built with an explicit count, since the literal alone
    // would end at the first NUL. In the first row the bytes EF BB BF become the one unit U+FEFF,
    // then come 'A' and the terminator: 3 units.
    const ToWideCase cases[] = {
        {"signature forces UTF-8 and stays", "\xEF\xBB\xBF" "A", false, kLatin, 0,
         std::u16string(u"\uFEFFA\0", 3)},
        {"code page 1252", "caf\xE9", false, kLatin, 0, std::u16string(u"caf\u00E9\0", 5)},
        {"UTF-8", "caf\xC3\xA9", false, kUtf8, 0, std::u16string(u"caf\u00E9\0", 5)},
        {"explicit length stops early", "abcd", false, kLatin, 2, u"ab"},
        {"explicit length keeps embedded NUL", std::string("a\0b", 3), false, kUtf8, 3,
         std::u16string(u"a\0b", 3)},
        {"two signature bytes are no signature", "\xEF\xBB", false, kLatin, 2, u"\u00EF\u00BB"},
        {"empty text", "", false, kLatin, 0, std::u16string(1, u'\0')},
        {"unknown code page", "abc", false, kUnknownCodePage, 0, u""},
        {"null text", "", true, kLatin, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // data() of a std::string is terminated, which the rows with length 0 rely on.
        StrUtil<WCHAR, char> holder(c.nullText ? nullptr : c.bytes.data(), c.codePage, c.length);
        EXPECT_EQ(holder.GetLength(), static_cast<int>(c.expected.size()));
        if (c.expected.empty()) {
            EXPECT_EQ(holder.GetStr(), nullptr);
            continue;
        }
        ASSERT_NE(holder.GetStr(), nullptr);
        EXPECT_EQ(Held(holder.GetStr(), holder.GetLength()), c.expected + u'\0');
    }
}

// Follows the rules of ToWideCase, with the count now in bytes.
struct ToNarrowCase {
    const char* name;
    std::u16string units;
    bool nullText;
    int codePage;
    int length;
    std::string expected;
};

TEST(StrUtilTest, WideToMultibyte) {
    // In the first row the mark takes 3 bytes, U+00E9 takes 2 and the terminator 1, which makes 6,
    // although the row asks for code page 1252.
    const ToNarrowCase cases[] = {
        {"byte order mark forces UTF-8 and stays", u"\uFEFF\u00E9", false, kLatin, 0,
         std::string("\xEF\xBB\xBF\xC3\xA9\0", 6)},
        {"code page 1252", u"caf\u00E9", false, kLatin, 0, std::string("caf\xE9\0", 5)},
        {"UTF-8", u"\u00E9", false, kUtf8, 0, std::string("\xC3\xA9\0", 3)},
        {"explicit length without terminator", u"abc", false, kLatin, 3, "abc"},
        {"explicit length keeps embedded NUL", std::u16string(u"a\0b", 3), false, kLatin, 3,
         std::string("a\0b", 3)},
        {"unknown code page", u"abc", false, kUnknownCodePage, 0, ""},
        {"null text", u"", true, kLatin, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrUtil<char, WCHAR> holder(c.nullText ? nullptr : c.units.data(), c.codePage, c.length);
        EXPECT_EQ(holder.GetLength(), static_cast<int>(c.expected.size()));
        if (c.expected.empty()) {
            EXPECT_EQ(holder.GetStr(), nullptr);
            continue;
        }
        ASSERT_NE(holder.GetStr(), nullptr);
        EXPECT_EQ(Held(holder.GetStr(), holder.GetLength()), c.expected + '\0');
    }
}

// Holders made without a code page follow the thread's ANSI code page, which is not 1252
// here: 0xE9 is U+0439 in 1251 and U+00E9 in 1252.
TEST(StrUtilTest, WithoutCodePageUsesThreadAnsiCodePage) {
    ThreadAnsiCodePage cyrillic(1251);

    // The second argument is the length here, not a code page. The thread's page must already be
    // set, because the conversion happens in the constructor.
    StrUtil<WCHAR, char> wide("\xE9", 0);
    ASSERT_NE(wide.GetStr(), nullptr);
    EXPECT_EQ(std::u16string(wide.GetStr()), u"\u0439");

    StrUtil<char, WCHAR> narrow(u"\u0439", 0);
    ASSERT_NE(narrow.GetStr(), nullptr);
    EXPECT_EQ(std::string(narrow.GetStr()), "\xE9");
}

TEST(StrUtilTest, Copies) {
    {
        StrUtil<WCHAR, WCHAR> part(u"abcd", 2);
        EXPECT_EQ(part.GetLength(), 2);
        EXPECT_EQ(Held(part.GetStr(), 2), std::u16string(u"ab\0", 3));

        // Length 0 copies up to and including the terminator, so the count is 5 and the extra
        // terminator makes 6 units. Length 2 above counts 2 and adds just the one.
        StrUtil<WCHAR, WCHAR> whole(u"abcd", 0);
        EXPECT_EQ(whole.GetLength(), 5);
        EXPECT_EQ(Held(whole.GetStr(), 5), std::u16string(u"abcd\0\0", 6));

        // A negative length is refused like a null text, not taken as "up to the terminator".
        StrUtil<WCHAR, WCHAR> negative(u"abcd", -1);
        EXPECT_EQ(negative.GetStr(), nullptr);
        EXPECT_EQ(negative.GetLength(), 0);

        StrUtil<WCHAR, WCHAR> none(nullptr, 0);
        EXPECT_EQ(none.GetStr(), nullptr);
    }
    {
        // The narrow copy takes no length and always copies the whole text with its terminator.
        StrUtil<char, char> text("abc");
        EXPECT_EQ(text.GetLength(), 4);
        EXPECT_EQ(Held(text.GetStr(), 4), std::string("abc\0\0", 5));

        StrUtil<char, char> empty("");
        EXPECT_EQ(empty.GetLength(), 1);
        EXPECT_EQ(Held(empty.GetStr(), 1), std::string(2, '\0'));

        StrUtil<char, char> none(nullptr);
        EXPECT_EQ(none.GetStr(), nullptr);
        EXPECT_EQ(none.GetLength(), 0);
    }
}

TEST(StrConvertTest, SignatureTestOnlyWhenAsked) {
    StrConvert latin(kLatin);
    WCHAR* wide = nullptr;
    // With the test off each signature byte is a character of 1252: three of them, 'A' and the
    // terminator make 5. The literal is split because "\xBFA" would be read as one longer hex
    // escape.
    ASSERT_EQ(latin.ToWide(&wide, "\xEF\xBB\xBF" "A", 0, false), 5);
    EXPECT_EQ(std::u16string(wide), u"\u00EF\u00BB\u00BF" "A");
    delete[] wide;

    // Without the test the mark is just an unmappable character, not a 3-byte signature.
    char* narrow = nullptr;
    ASSERT_EQ(latin.ToNarrow(&narrow, u"\uFEFF" "A", 2, false), 2);
    // Only the second byte is checked; the first is whatever the conversion puts in place of the
    // mark.
    EXPECT_EQ(narrow[1], 'A');
    delete[] narrow;
}

TEST(StrConvertTest, FailureLeavesOutputUntouched) {
    WCHAR sentinelWide[1] = {};
    char sentinelNarrow[1] = {};
    StrConvert unknown(kUnknownCodePage);

    // The pointer starts at a local array, so any write to it on failure would show. Callers can
    // rely on their pointer keeping its old value.
    WCHAR* wide = sentinelWide;
    EXPECT_EQ(unknown.ToWide(&wide, "abc", 0, true), 0);
    EXPECT_EQ(wide, sentinelWide);

    char* narrow = sentinelNarrow;
    EXPECT_EQ(unknown.ToNarrow(&narrow, u"abc", 0, true), 0);
    EXPECT_EQ(narrow, sentinelNarrow);

    EXPECT_EQ(StrConvert::CopyWide(&wide, u"abc", -2), 0);
    EXPECT_EQ(wide, sentinelWide);

    StrConvert latin(kLatin);
    // A null place for the result is refused as well, with a count of 0 and no write.
    EXPECT_EQ(latin.ToWide(nullptr, "abc", 0, true), 0);
    EXPECT_EQ(latin.ToNarrow(nullptr, u"abc", 0, true), 0);
    EXPECT_EQ(StrConvert::CopyWide(nullptr, u"abc", 0), 0);
    EXPECT_EQ(StrConvert::CopyNarrow(nullptr, "abc"), 0);
}

}  // namespace
