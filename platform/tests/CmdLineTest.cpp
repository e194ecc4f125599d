#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::u16string& line) {
    int n = -1;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    std::vector<std::string> out;
    if (!argv) return out;
    for (int i = 0; i < n; ++i) out.push_back(w32test::ToUtf8(argv[i]));
    EXPECT_EQ(argv[n], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);
    return out;
}

}  // namespace

TEST(CmdLine, SplitsByTheWindowsRules) {
    struct Case {
        const char16_t* line;
        std::vector<std::string> args;
    } cases[] = {
        {u"prog a b", {"prog", "a", "b"}},
        // The program name: quotes delimit it, backslashes are plain, no quote escapes.
        {uR"("C:\Program Files\app.exe" x)", {R"(C:\Program Files\app.exe)", "x"}},
        {uR"("a b"c d)", {"a b", "c", "d"}},
        {uR"(C:\dir\"x y" z)", {R"(C:\dir\"x)", "y z"}},
        {uR"("C:\dir\" y)", {R"(C:\dir\)", "y"}},
        {u"\"unterminated program", {"unterminated program"}},
        {u"prog\ta", {"prog", "a"}},
        {u"  leading", {"", "leading"}},
        // Later arguments: blanks and tabs separate outside quotes, trailing space is dropped.
        {u"p a   b\t\tc   ", {"p", "a", "b", "c"}},
        {u"p \"a b\"c\" d\"", {"p", "a bc d"}},
        {u"p \"\" \"\"", {"p", "", ""}},
        {u"p \"unterminated arg", {"p", "unterminated arg"}},
        // Backslashes count only before a quote.
        {uR"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
        {uR"(p a\"b)", {"p", R"(a"b)"}},
        {uR"(p a\\"b c")", {"p", R"(a\b c)"}},
        {uR"(p a\\\"b)", {"p", R"(a\"b)"}},
        {uR"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
        {uR"(p "a\\" b)", {"p", R"(a\)", "b"}},
        // Two quotes inside a quoted part give one quote and close the part.
        {uR"(p "a""b" c)", {"p", R"(a"b c)"}},
        {uR"(p """a")", {"p", R"("a)"}},
        {uR"(p "x""" y)", {"p", R"(x" y)"}},
        {uR"(p a""b)", {"p", "ab"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.args) << w32test::ToUtf8(c.line);
}

TEST(CmdLine, EmptyLineGivesTheProgramPath) {
    EXPECT_EQ(Split(u""), std::vector<std::string>{TestSupport::SelfPath()});
    EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
