#include "win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

TEST(String, CopiesAndLengths) {
    WCHAR buffer[16];
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrcpyW(buffer, u"abc"), buffer);
    EXPECT_EQ(lstrcatW(buffer, u"de"), buffer);
    EXPECT_EQ(std::u16string(buffer), u"abcde");

    // lstrcpyn keeps room for the terminator
    struct {
        int count;
        const char16_t* expected;
    } cases[] = {{4, u"abc"}, {1, u""}, {7, u"abcdef"}, {16, u"abcdef"}};
    for (const auto& c : cases) {
        std::u16string(15, u'#').copy(buffer, 15);
        EXPECT_EQ(lstrcpynW(buffer, u"abcdef", c.count), buffer);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.count;
    }
    EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
}

TEST(String, Comparisons) {
    struct {
        const WCHAR* a;
        const WCHAR* b;
        int ordinal;
        int ignoringCase;
    } cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ABC", 1, 0},
        {u"ab", u"abc", -1, -1},
        {u"b", u"A", 1, 1},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 1, 0},
        {u"\u044f", u"\u042f", 1, 0},  // Cyrillic
        {nullptr, u"", -1, -1},
        {nullptr, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.ordinal);
        EXPECT_EQ(lstrcmpW(c.b, c.a), -c.ordinal);
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.ignoringCase);
    }
}

TEST(String, UpperCase) {
    struct {
        WCHAR in, out;
    } cases[] = {{u'a', u'A'}, {u'f', u'F'}, {u'Z', u'Z'}, {u'4', u'4'},      {u'\u00e9', u'\u00c9'},
                 {u'\u00ff', u'\u0178'}, {u'\u044f', u'\u042f'}, {0xD83D, 0xD83D}, {u'\u00df', u'\u00df'}};
    for (const auto& c : cases) EXPECT_EQ(w32_towupper(c.in), c.out) << static_cast<unsigned>(c.in);
}

TEST(String, ReadsIntegers) {
    struct {
        const WCHAR* text;
        int base;
        LONG value;
        long consumed;
        bool range;
    } cases[] = {
        {u" 42x", 10, 42, 3, false},       {u"-17", 10, -17, 3, false},
        {u"0x1F", 16, 31, 4, false},       {u"0x1F", 0, 31, 4, false},
        {u"017", 0, 15, 3, false},         {u"zz", 10, 0, 0, false},
        {u"12\u00e9", 10, 12, 2, false},   {u"2147483648", 10, INT32_MAX, 10, true},
        {u"-2147483649", 10, INT32_MIN, 11, true},
    };
    for (const auto& c : cases) {
        WCHAR* end = nullptr;
        errno = 0;
        EXPECT_EQ(w32_wcstol(c.text, &end, c.base), c.value);
        EXPECT_EQ(end - c.text, c.consumed);
        EXPECT_EQ(errno == ERANGE, c.range);
    }
}

TEST(String, ReadsFloatingPoint) {
    struct {
        const WCHAR* text;
        double value;
        long consumed;
    } cases[] = {{u"3.25mm", 3.25, 4}, {u" -1e3", -1000.0, 5}, {u"abc", 0.0, 0}, {u".5", 0.5, 2}, {u"1,5", 1.0, 1}};
    for (const auto& c : cases) {
        WCHAR* end = nullptr;
        EXPECT_DOUBLE_EQ(w32_wcstod(c.text, &end), c.value);
        EXPECT_EQ(end - c.text, c.consumed);
    }
}

TEST(String, DebugOutputOnlyWithW32Debug) {
    const char* saved = std::getenv("W32_DEBUG");
    std::string keep = saved ? saved : "";

    ::unsetenv("W32_DEBUG");
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"hidden\n");
    OutputDebugStringA("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ::setenv("W32_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"wide \u00e9\n");
    OutputDebugStringA("narrow\n");
    OutputDebugStringW(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wide \xC3\xA9\nnarrow\n");

    if (saved) ::setenv("W32_DEBUG", keep.c_str(), 1);
    else ::unsetenv("W32_DEBUG");
}
