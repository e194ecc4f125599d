// The texts of the outside overrides: the custom page size and the buffer names.
#include "Overrides.h"
#include "PrinterStorage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Rows that must be rejected leave width and height at 0, because the loop compares sizes for
// accepted rows alone.
struct SizeCase {
    const char16_t* value;
    bool ok;
    double width = 0;
    double height = 0;
};

// The rows mark the bounds: 1000 and 0.01 pass, while 1000.5 and 0 fail. 0x11 is a trap for a
// strtod-style reader, which would take it as hexadecimal 17 instead of a zero width and a height
// of 11.
TEST(OverridesText, CustomPageSizeTable) {
    const SizeCase cases[] = {
        {u"8.5x11", true, 8.5, 11},
        {u" 8.5x11\r", true, 8.5, 11},
        {u"8.5x 11", true, 8.5, 11},
        {u"1000x0.01", true, 1000, 0.01},
        {u"1e1x2E0", true, 10, 2},
        {u"+4x5", true, 4, 5},
        {u"8.5X11", false},
        {u"8,5x11", false},
        {u"0x11", false},
        {u"8.5x0", false},
        {u"-8.5x11", false},
        {u"1000.5x11", false},
        {u"1e30x11", false},
        {u"NaNx11", false},
        {u"nanxnan", false},
        {u"infx11", false},
        {u"8.5", false},
        {u"8.5x", false},
        {u"x11", false},
        {u"", false},
        {u"%s", false},
        {u"%n", false},
        {u"8\u00bdx11", false},
    };
    for (const SizeCase& c : cases) {
        // No accepted row expects -1, so a parser that returns true without writing both results
        // is caught.
        double w = -1, h = -1;
        const bool ok = ParseCustomPageSize(c.value, &w, &h);
        // Each UTF-16 unit is cut down to a char, which is good enough for a failure label but not
        // a real conversion.
        EXPECT_EQ(ok, c.ok) << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
        if (ok && c.ok) {
            EXPECT_DOUBLE_EQ(w, c.width);
            EXPECT_DOUBLE_EQ(h, c.height);
        }
    }
}

TEST(OverridesText, CustomPageSizeIgnoresTheProcessLocale) {
    // A locale whose decimal separator is a comma must not change what is read.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because a later setlocale call may overwrite the string that previous
    // points to.
    const std::string saved = previous ? previous : "C";
    // The second locale is tried when the first is refused. A refused setlocale changes nothing,
    // so the skip has no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    double w = 0, h = 0;
    EXPECT_TRUE(ParseCustomPageSize(u"8.5x11", &w, &h));
    EXPECT_DOUBLE_EQ(w, 8.5);
    EXPECT_FALSE(ParseCustomPageSize(u"8,5x11", &w, &h));
    // The checks above are EXPECTs, which do not end the test, so the old locale comes back even
    // after one of them fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

struct NameCase {
    const char16_t* invocation;
    const char16_t* name;
};

// The number formatted is 0x1A2B, or 6699. A name with one d, u, x or X conversion is filled in,
// and %08X pads it to 00001A2B. Names with two conversions, or with a form such as %ld, %.3d or
// %99999d, must come back unchanged.
TEST(OverridesText, BufferNameTable) {
    const NameCase cases[] = {
        {u"{32DF2FD9-2703-489d-89F4-A6C91A691815}+{%X}", u"{32DF2FD9-2703-489d-89F4-A6C91A691815}+{1A2B}"},
        {u"{32DF2FD9-2703-489d-89F4-A6C91A691815}", u"{32DF2FD9-2703-489d-89F4-A6C91A691815}"},
        {u"buf-%d", u"buf-6699"},
        {u"buf-%u", u"buf-6699"},
        {u"buf-%x", u"buf-1a2b"},
        {u"buf-%08X", u"buf-00001A2B"},
        {u"100%%-%X", u"100%-1A2B"},
        {u"%%", u"%"},
        {u"buf-%s", u"buf-%s"},
        {u"buf-%n", u"buf-%n"},
        {u"%X%X", u"%X%X"},
        {u"%d-%u", u"%d-%u"},
        {u"%-5d", u"%-5d"},
        {u"%ld", u"%ld"},
        {u"%.3d", u"%.3d"},
        {u"%*d", u"%*d"},
        {u"%", u"%"},
        {u"tail%", u"tail%"},
        {u"%99999d", u"%99999d"},
        {u"", u""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(FormatOverridesName(c.invocation, 0x1A2B), std::u16string(c.name))
            << std::string(c.invocation, c.invocation + std::char_traits<char16_t>::length(c.invocation));
    EXPECT_EQ(FormatOverridesName(nullptr, 1), u"");
}

TEST(OverridesText, StorageNameRules) {
    EXPECT_TRUE(IsBracedGuid(u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    EXPECT_TRUE(IsBracedGuid(u"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"));
    EXPECT_FALSE(IsBracedGuid(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    EXPECT_FALSE(IsBracedGuid(u"{1b4e28ba-2fa1-11d2-883f-0016d3cca42}"));
    EXPECT_FALSE(IsBracedGuid(u"{1b4e28ba-2fa1-11d2-883f-0016d3cca4270}"));
    // A backslash takes the place of a hyphen and the length stays right, so checking the length
    // and the braces is not enough.
    EXPECT_FALSE(IsBracedGuid(u"{1b4e28ba\\2fa1-11d2-883f-0016d3cca427}"));
    EXPECT_FALSE(IsBracedGuid(u""));

    EXPECT_TRUE(IsNoxSettingsPath(u"Software\\NOX\\DAK\\x\\PtrSettings"));
    EXPECT_TRUE(IsNoxSettingsPath(u"software\\nox\\Mine"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOX\\"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOX"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOX\\\\x"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOX\\x\\"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOX\\x\\\\y"));
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\Other\\x"));
    // The NOX component must match as a whole: NOXA shares its first letters and is still refused.
    EXPECT_FALSE(IsNoxSettingsPath(u"Software\\NOXA\\x"));
    EXPECT_FALSE(IsNoxSettingsPath(u"\\Software\\NOX\\x"));
    EXPECT_FALSE(IsNoxSettingsPath(u""));
}

}  // namespace
