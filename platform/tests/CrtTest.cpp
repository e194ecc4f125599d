// The run time's Windows-only calls (w32crt.h).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "w32crt.h"

namespace {

int Format(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int Format(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

TEST(Crt, VsnprintfGivesMinusOneWhenTheTextIsCut) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Format(buffer, 5, "%s-%d", "abc", 42), -1);
    EXPECT_EQ(std::string(buffer, 6), "abc-4#");  // five characters, no terminator, nothing beyond

    // Exactly full: the count, unterminated.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Format(buffer, 6, "%s-%d", "abc", 42), 6);
    EXPECT_EQ(std::string(buffer, 7), "abc-42#");

    // Room for the terminator: as snprintf.
    EXPECT_EQ(Format(buffer, 7, "%s-%d", "abc", 42), 6);
    EXPECT_STREQ(buffer, "abc-42");
    EXPECT_EQ(Format(buffer, 0, "x"), -1);
    EXPECT_EQ(Format(buffer, 0, "%s", ""), 0);
    EXPECT_EQ(Format(nullptr, 0, "%d", 12345), 5);

    // A long text cut after the first 300 characters.
    std::string big(1000, 'x');
    std::string out(400, '#');
    EXPECT_EQ(Format(out.data(), 300, "%s", big.c_str()), -1);
    EXPECT_EQ(out, std::string(300, 'x') + std::string(100, '#'));
}

TEST(Crt, CaseFoldingComparisons) {
    const struct {
        const char* a;
        const char* b;
        size_t n;
        int sign;  // of _strnicmp over n; _stricmp compares the whole texts
        int wholeSign;
    } cases[] = {
        {"Hello", "hELLO", 5, 0, 0},
        {"abc", "ABD", 2, 0, -1},
        {"abc", "ab", 3, 1, 1},
        {"", "", 3, 0, 0},
        // Folding is to lower case: '_' (0x5F) sorts before every letter.
        {"_", "A", 1, -1, -1},
        {"Z", "_", 1, 1, 1},
        // Bytes above 127 are compared as they are (unsigned).
        {"\xC3\xA9", "\xC3\x89", 2, 1, 1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(_strnicmp(c.a, c.b, c.n)), c.sign) << c.a << " " << c.b;
        EXPECT_EQ(sign(_stricmp(c.a, c.b)), c.wholeSign) << c.a << " " << c.b;
    }
    EXPECT_EQ(_strnicmp(nullptr, "x", 0), 0);
    errno = 0;
    EXPECT_EQ(_stricmp(nullptr, "x"), _NLSCMPERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Crt, SnscanfReadsNoFurtherThanItsLength) {
    int a = 0, b = 0;
    // The input goes on, but the scan sees only "12 3".
    EXPECT_EQ(_snscanf("12 345", 4, "%d %d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 3);
    char word[16] = {};
    EXPECT_EQ(_snscanf("abcdef", 3, "%15s", word), 1);
    EXPECT_STREQ(word, "abc");
    EXPECT_EQ(_snscanf("   ", 3, "%d", &a), EOF);
    // A terminator before the length ends the input.
    EXPECT_EQ(_snscanf("7\0" "99", 4, "%d%d", &a, &b), 1);
    EXPECT_EQ(a, 7);
    // Inputs longer than the scan's own small buffer.
    std::string longText(1000, '1');
    longText += " 5";
    long long big = 0;
    char digits[1100] = {};
    EXPECT_EQ(_snscanf(longText.c_str(), 600, "%1099s", digits), 1);
    EXPECT_EQ(std::strlen(digits), 600u);
    EXPECT_EQ(_snscanf(longText.c_str(), longText.size(), "%*s %lld", &big), 1);
    EXPECT_EQ(big, 5);
}

}  // namespace
