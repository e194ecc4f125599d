/*
 * Checks a hex decoder and a family of printf-style helpers against fixed answers. SafePrintfW and
 * SafePrintfA write into a caller's buffer and return a count. The FormatString variants hand back
 * new text, which the tests hold in unique_ptr arrays, and StringPrintf returns a std::string.
 * Null formats and empty results have checks of their own because the helpers answer them
 * differently.
 */
#include "driver/support/FormatString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using WideText = std::unique_ptr<WCHAR[]>;
using NarrowText = std::unique_ptr<char[]>;

TEST(HexToBytesTest, DecodesPairsAndChecksRoom) {
    struct Case {
        const char* name;
        const WCHAR* text;
        bool withBuffer;
        DWORD size;
        DWORD expected;
        std::vector<BYTE> bytes;  // the buffer afterwards (four bytes, 0xEE where untouched)
    };
    // In the unvalidated row G counts as 16 and Z as 35, carrying on past F, so the pair gives 16
    // * 16 + 35 = 291, of which a byte keeps 35.
    const Case cases[] = {
        {"mixed case, odd digit ignored", u"4a4B5", true, 4, 2, {0x4A, 0x4B, 0xEE, 0xEE}},
        {"no buffer asks for the size", u"4a4B5", false, 0, 2, {}},
        {"buffer too small", u"4a4B5", true, 1, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"exact room", u"00fF9f", true, 3, 3, {0x00, 0xFF, 0x9F, 0xEE}},
        {"digits are not validated", u"GZ", true, 1, 1, {(16 * 16 + 35) % 256, 0xEE, 0xEE, 0xEE}},
        {"empty text", u"", true, 4, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"null text", nullptr, false, 0, 0, {}},
        {"null text with buffer", nullptr, true, 4, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a freshly filled buffer, so a byte written beyond the returned count shows
        // up as a lost 0xEE.
        std::vector<BYTE> buffer(4, 0xEE);
        EXPECT_EQ(HexToBytes(c.text, c.withBuffer ? buffer.data() : nullptr, c.size), c.expected);
        if (c.withBuffer) {
            EXPECT_EQ(buffer, c.bytes);
        }
    }
}

TEST(SafePrintfTest, WideCountsTerminatorAndMeasures) {
    WCHAR buffer[5] = {u'x', u'x', u'x', u'x', u'x'};
    // 8 in octal, padded to three digits, is 010; with the terminator that makes 4.
    EXPECT_EQ(SafePrintfW(buffer, 5, u"%03o", 8), 4);
    EXPECT_EQ(std::u16string(buffer), u"010");
    EXPECT_EQ(SafePrintfW(nullptr, 0, u"%03o", 8), 4);
    EXPECT_EQ(SafePrintfW(buffer, 5, nullptr), 0);
    // The three digits alone would fit, but the terminator would not, so the answer is 0.
    EXPECT_EQ(SafePrintfW(buffer, 3, u"%03o", 8), 0);
    // Empty output still counts its terminator, which keeps it apart from the 0 of a failure.
    EXPECT_EQ(SafePrintfW(buffer, 5, u"%s", u""), 1);
}

TEST(SafePrintfTest, NarrowCountsTerminatorAndMeasures) {
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(SafePrintfA(buffer, 5, "%03o", 8), 4);
    EXPECT_EQ(std::string(buffer), "010");
    EXPECT_EQ(SafePrintfA(nullptr, 0, "%03o", 8), 4);
    EXPECT_EQ(SafePrintfA(buffer, 5, nullptr), 0);
    EXPECT_EQ(SafePrintfA(buffer, 3, "%03o", 8), 0);
}

TEST(FormatStringTest, WideResultIsSizedToFit) {
    WideText mixed(FormatString(u"%s|%S|%d|%x", u"wide", "narrow", -42, 255u));
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(std::u16string(mixed.get()), u"wide|narrow|-42|ff");

    const std::u16string longText(5000, u'\u00E9');
    WideText longer(FormatString(u"<%s>", longText.c_str()));
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(std::u16string(longer.get()), u"<" + longText + u">");

    WideText empty(FormatString(u"%s", u""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], u'\0');

    EXPECT_EQ(FormatString(nullptr), nullptr);
}

// Turns plain arguments into the va_list that FormatStringVA takes; the caller owns the returned
// text.
char* FormatThroughList(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = FormatStringVA(format, args);
    va_end(args);
    return text;
}

TEST(FormatStringTest, NarrowEmptyResultDiffersBetweenTwins) {
    NarrowText fromList(FormatThroughList("%s", ""));
    ASSERT_NE(fromList, nullptr);
    EXPECT_EQ(fromList[0], '\0');
    // A null from FormatStringA can mean an empty result, not just a null format.
    EXPECT_EQ(FormatStringA("%s", ""), nullptr);

    NarrowText text(FormatStringA("%s=%S", "key", u"value"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), "key=value");

    EXPECT_EQ(FormatStringA(nullptr), nullptr);
    EXPECT_EQ(FormatThroughList(nullptr), nullptr);
}

TEST(FormatStringTest, StringPrintfReturnsTheText) {
    EXPECT_EQ(StringPrintf(nullptr), "");
    EXPECT_EQ(StringPrintf("%s", ""), "");
    // Only the format is parsed, so the two percent signs inside the argument come through
    // unchanged.
    EXPECT_EQ(StringPrintf("%s: %u", "%%QMXCopies", 3u), "%%QMXCopies: 3");
    const std::string longText(5000, 'z');
    EXPECT_EQ(StringPrintf("%s!", longText.c_str()), longText + "!");
}

}  // namespace
