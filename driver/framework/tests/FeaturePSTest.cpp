// The shared feature functions: keyword tags replaced in templates, PostScript string escapes and
// the "%%BeginFeature:" block, in their narrow and wide forms.
#include "FeaturePS.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Every case runs through both forms on the same ASCII texts; a null pointer is kept null.
struct Texts {
    const char* narrow;
    std::u16string wide;
    explicit Texts(const char* text) : narrow(text), wide(text ? Wide(text) : std::u16string()) {}
    const WCHAR* W() const { return narrow ? wide.c_str() : nullptr; }
};

TEST(ReplaceTags, ReplacesEveryExactTagInBothForms) {
    struct Case {
        const char* keyword;
        const char* value;
        const char* templ;
        bool escape;
        const char* expected;  // null: the answer is 0
    };
    const Case cases[] = {
        {"*NXScale", "1.50", "<</Scale <*NXScale> >> setpagedevice", false, "<</Scale 1.50 >> setpagedevice"},
        {"*K", "7", "<*K> <*K><*K>", false, "7 77"},
        {"*K", "7", "no tags here", false, "no tags here"},
        {"*K", "7", "", false, ""},
        // Letter case, a missing ">" and a different keyword leave the text alone.
        {"*NXScale", "1", "<*nxscale> <*NXScale <*NXScal> <*NXScale", false,
         "<*nxscale> <*NXScale <*NXScal> <*NXScale"},
        // A "<" that opens no tag right before one (a hex string holding the value).
        {"*K", "41", "x<<*K>>", false, "x<41>"},
        {"*K", "41", "<<<*K>>>", false, "<<41>>"},
        // A null or empty value empties the tag and is never escaped.
        {"*K", nullptr, "a<*K>b", false, "ab"},
        {"*K", "", "a<*K>b", true, "ab"},
        {"*K", "(x)", "(<*K>) show", true, "(\\050x\\051) show"},
        {"*K", "(x)", "(<*K>) show", false, "((x)) show"},
        {nullptr, "1", "<*K>", false, nullptr},
        {"*K", "1", nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.templ ? c.templ : "(null)") + " / " + (c.value ? c.value : "(null)"));
        const Texts keyword(c.keyword), value(c.value), templ(c.templ);

        const DWORD narrowNeed = ReplaceTags(nullptr, keyword.narrow, value.narrow, templ.narrow, nullptr, 0, c.escape);
        const DWORD wideNeed = ReplaceTags(nullptr, keyword.W(), value.W(), templ.W(), nullptr, 0, c.escape);
        EXPECT_EQ(narrowNeed, wideNeed);
        if (!c.expected) {
            EXPECT_EQ(narrowNeed, 0u);
            continue;
        }
        // The count covers the result and its terminator (with escaping it may run over).
        ASSERT_GE(narrowNeed, std::string(c.expected).size() + 1);

        std::vector<char> narrow(narrowNeed, '#');
        EXPECT_EQ(ReplaceTags(nullptr, keyword.narrow, value.narrow, templ.narrow, narrow.data(), narrowNeed, c.escape),
                  narrowNeed);
        EXPECT_STREQ(narrow.data(), c.expected);
        std::vector<WCHAR> wide(wideNeed, u'#');
        EXPECT_EQ(ReplaceTags(nullptr, keyword.W(), value.W(), templ.W(), wide.data(), wideNeed, c.escape), wideNeed);
        EXPECT_EQ(std::u16string(wide.data()), Wide(c.expected));
    }
}

TEST(ReplaceTags, RefusesABufferWithoutRoomForTheTerminator) {
    const char* templ = "a <*K> b";
    const DWORD need = ReplaceTags(nullptr, "*K", "value", templ, nullptr, 0, false);
    ASSERT_EQ(need, 10u);
    std::vector<char> buffer(need, '#');
    EXPECT_EQ(ReplaceTags(nullptr, "*K", "value", templ, buffer.data(), need - 1, false), 0u);
    EXPECT_EQ(ReplaceTags(nullptr, "*K", "value", templ, buffer.data(), 0, false), 0u);
    EXPECT_EQ(ReplaceTags(nullptr, "*K", "value", templ, buffer.data(), need, false), need);
    EXPECT_STREQ(buffer.data(), "a value b");
    // The tail after the last tag needs its room as well.
    EXPECT_EQ(ReplaceTags(nullptr, "*K", "", "<*K>abc", buffer.data(), 3, false), 0u);
}

TEST(EscapePSString, EscapesSpecialAndNonAsciiBytes) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"(a)", "\\050a\\051"},
        {"\xE9", "\\351"},
        {"back\\slash", "back\\134slash"},
        {"tab\tline\n\x7F", "tab\\011line\\012\\177"},
        {" ~plain text 123", " ~plain text 123"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const DWORD need = EscapePSString(c.value, nullptr, 0);
        EXPECT_EQ(need, std::string(c.expected).size() + 1);
        std::vector<char> buffer(need + 4, '#');
        EXPECT_EQ(EscapePSString(c.value, buffer.data(), DWORD(buffer.size())), need);
        EXPECT_STREQ(buffer.data(), c.expected);
    }
    EXPECT_EQ(EscapePSString(static_cast<const char*>(nullptr), nullptr, 0), 1u);
}

TEST(EscapePSString, CutsWholeEscapesAndAlwaysTerminates) {
    struct Case {
        DWORD capacity;
        const char* expected;
        DWORD answer;
    };
    // "(a)" needs 10 characters with the terminator.
    const Case cases[] = {
        {10, "\\050a\\051", 10}, {9, "\\050a", 9}, {6, "\\050a", 6}, {5, "\\050", 5}, {4, "", 4}, {1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<char> buffer(16, '#');
        EXPECT_EQ(EscapePSString("(a)", buffer.data(), c.capacity), c.answer);
        EXPECT_STREQ(buffer.data(), c.expected);
        EXPECT_EQ(buffer[c.capacity], '#');
    }
    char untouched = '#';
    EXPECT_EQ(EscapePSString("(a)", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST(EscapePSString, WideFormEscapesTheBytesOfItsCodePage) {
    struct Case {
        std::u16string value;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"(\u00E9)", u"\\050\\351\\051"},  // the ANSI code page (1252)
        // A byte order mark makes the bytes UTF-8, the signature included.
        {u"\uFEFF\u00E9", u"\\357\\273\\277\\303\\251"},
        {u"plain", u"plain"},
    };
    for (const Case& c : cases) {
        const DWORD need = EscapePSString(c.value.c_str(), nullptr, 0);
        EXPECT_EQ(need, c.expected.size() + 1);
        std::vector<WCHAR> buffer(need);
        EXPECT_EQ(EscapePSString(c.value.c_str(), buffer.data(), need), need);
        EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    }
}

TEST(WriteFeature, WritesTheBlockOrItsEstimate) {
    struct Case {
        const char* keyword;
        const char* value;
        const char* code;
        const char* expected;  // null: the answer is 0
    };
    const Case cases[] = {
        {"*NXScale", "150", "<</Scale 1.50>>setpagedevice",
         "%%BeginFeature: *NXScale 150\r\n  <</Scale 1.50>>setpagedevice\r\n%%EndFeature\r\n"},
        {"*NXGutter", "2.500000", "", "%%BeginFeature: *NXGutter 2.500000\r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        {"*NXGutter", "", nullptr, "%%BeginFeature: *NXGutter \r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        {"*K", "100%", "(%d) =", "%%BeginFeature: *K 100%\r\n  (%d) =\r\n%%EndFeature\r\n"},
        {"", "1", "x", nullptr},
        {nullptr, "1", "x", nullptr},
        {"*K", nullptr, "x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "(none)");
        const Texts keyword(c.keyword), value(c.value), code(c.code);
        const DWORD estimate = WriteFeature(nullptr, keyword.narrow, value.narrow, code.narrow, nullptr, 0);
        EXPECT_EQ(WriteFeature(nullptr, keyword.W(), value.W(), code.W(), nullptr, 0), estimate);
        if (!c.expected) {
            EXPECT_EQ(estimate, 0u);
            continue;
        }
        const size_t length = std::string(c.expected).size();
        EXPECT_EQ(estimate, std::string(c.keyword).size() + std::string(c.value).size() +
                                std::string(c.code ? c.code : "").size() + 62);
        ASSERT_GT(estimate, length);

        // Below the estimate nothing is written and the estimate comes back.
        std::vector<char> narrow(estimate, '#');
        EXPECT_EQ(WriteFeature(nullptr, keyword.narrow, value.narrow, code.narrow, narrow.data(), estimate - 1),
                  estimate);
        EXPECT_EQ(narrow[0], '#');
        EXPECT_EQ(WriteFeature(nullptr, keyword.narrow, value.narrow, code.narrow, narrow.data(), estimate),
                  length + 1);
        EXPECT_STREQ(narrow.data(), c.expected);
        std::vector<WCHAR> wide(estimate, u'#');
        EXPECT_EQ(WriteFeature(nullptr, keyword.W(), value.W(), code.W(), wide.data(), estimate), length + 1);
        EXPECT_EQ(std::u16string(wide.data()), Wide(c.expected));
    }
}

}  // namespace
