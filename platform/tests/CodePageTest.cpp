/*
 * Converts text between code-page bytes and UTF-16 in both directions and checks results, returned
 * sizes and error codes, then checks how the ANSI code page is chosen. The two conversion helpers
 * ask for the size first and convert second, so the tests built on them check that both calls
 * agree. The ANSI code page is state that outlives a call: a test that sets it for the thread has
 * to put it back before later tests read it. Its environment setting is tested by running this
 * same program again as a child, which reports through its exit code. The last error is shared in
 * the same way, so many checks clear it just before the call they examine.
 */
#include "win32.h"

#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Returns "<error>" when the size query gives 0. That cannot be confused with an empty result,
// because a source length of 0 is itself refused. The length is passed explicitly, so no
// terminator is counted and embedded zeros would survive.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return u"<error>";
    // The filler makes a unit that the second call counts but does not write show up in the
    // caller's comparison.
    std::u16string out(static_cast<size_t>(n), u'#');
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    return out;
}

// Works like ToWide in the other direction. usedDefault goes to both calls, so on success the
// caller sees what the converting call left there.
std::string ToNarrow(UINT codePage, const std::u16string& text, DWORD flags = 0, const char* defaultChar = nullptr,
                     BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar,
                                usedDefault);
    if (n <= 0) return "<error>";
    std::string out(static_cast<size_t>(n), '#');
    EXPECT_EQ(WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n,
                                  defaultChar, usedDefault),
              n);
    return out;
}

// Runs this test program as a child with W32_ACP set; true when the child saw the
// expected ANSI code page.
bool ChildSeesAnsiCodePage(const char* acp, const char* expected) {
    std::vector<std::string> env;
    // An inherited W32_ACP is dropped, leaving the value added below as the only one the child can
    // find.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("W32_ACP=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string("W32_ACP=") + acp);
    std::vector<char*> envp;
    // Pointers are taken only once env has stopped growing, since another push_back could move the
    // strings and leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = TestSupport::SelfPath();
    std::string flag = TestSupport::kChildSwitch, name = "report_acp", want = expected;
    char* argv[] = {self.data(), flag.data(), name.data(), want.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    // Polls every 10 ms up to 1000 times, so a hung child costs about ten seconds instead of
    // blocking the test run.
    for (int waited = 0; waited < 1000; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // The killed child still has to be waited for, or it would stay behind as a zombie.
    waitpid(pid, &status, 0);
    return false;
}

}  // namespace

// Runs in the child: exit code 0 means the code page matches the number in the first argument, and
// a missing argument counts as a mismatch.
TEST_CHILD(report_acp) { return !args.empty() && GetACP() == static_cast<UINT>(std::atoi(args[0].c_str())) ? 0 : 1; }

TEST(CodePage, RoundTripsInEachCodePage) {
    // The same bytes mean different characters in different code pages.
    struct {
        UINT codePage;
        std::string bytes;
        // Byte and unit counts differ: in the 932 row seven bytes give five units, as 82 A0 and 88
        // 9F are pairs while B1 stands alone. In the UTF-8 row the last four bytes become a
        // surrogate pair, two units.
        std::u16string text;
    } cases[] = {
        {1252, "A\x80\xC0\xE9\xFC", u"A\u20ac\u00c0\u00e9\u00fc"},
        {1250, "A\x8A\xC0\xB9\xEA", u"A\u0160\u0154\u0105\u0119"},
        {1251, "A\xA8\xC0\xFF", u"A\u0401\u0410\u044f"},
        {1254, "A\xC0\xD0\xDD\xFD\xFE", u"A\u00c0\u011e\u0130\u0131\u015f"},
        {932, "A\x82\xA0\x88\x9F\xB1\\", u"A\u3042\u4e9c\uff71\\"},
        {936, "A\xC4\xE3\xBA\xC3\x80", u"A\u4f60\u597d\u20ac"},
        {950, "A\xA7\x41\xA6\x6E\xA1\x45", u"A\u4f60\u597d\u2027"},
        {CP_UTF8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u00e9\u20ac\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << c.codePage;
        EXPECT_EQ(ToWide(c.codePage, c.bytes, MB_ERR_INVALID_CHARS), c.text) << c.codePage;
        EXPECT_EQ(ToNarrow(c.codePage, c.text), c.bytes) << c.codePage;

        // the same through the thread's ANSI code page
        ASSERT_TRUE(W32SetThreadAnsiCodePage(c.codePage));
        EXPECT_EQ(GetACP(), c.codePage);
        EXPECT_EQ(ToWide(CP_THREAD_ACP, c.bytes), c.text) << c.codePage;
        EXPECT_EQ(ToNarrow(CP_ACP, c.text), c.bytes) << c.codePage;
    }
    // Zero removes the thread's own choice. Without this the thread would keep the last row's
    // UTF-8, and a later check for the default 1252 on it would fail.
    ASSERT_TRUE(W32SetThreadAnsiCodePage(0));
}

TEST(CodePage, TerminatorAndBufferSizes) {
    // -1 converts through the terminator and counts it
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // Two bytes for the character plus one for the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abc", 3, nullptr, 0, nullptr, nullptr), 3);

    SetLastError(0);
    // Four units are needed and three offered: the call returns 0 instead of a shortened count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char narrow[2];
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042", 1, narrow, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, InvalidInput) {
    struct {
        UINT codePage;
        // Some literals are split, as in "a\x80" "b", because b is a hex digit and would otherwise
        // be read as part of the escape.
        std::string bytes;
        // A cut-off but valid start is replaced once: E2 82 before x gives one U+FFFD. Bytes that
        // cannot begin or continue a valid sequence are replaced one by one, so ED A0 80 gives
        // three. The double-byte pages use U+30FB instead, and the byte after a bad lead is kept
        // as its own character.
        std::u16string lenient;  // without MB_ERR_INVALID_CHARS
    } cases[] = {
        {CP_UTF8, "a\x80" "b", u"a\ufffdb"},
        {CP_UTF8, "a\xC3", u"a\ufffd"},
        {CP_UTF8, "\xE2\x82x", u"\ufffdx"},
        {CP_UTF8, "\xC0\xAF", u"\ufffd\ufffd"},                  // overlong
        {CP_UTF8, "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},        // encoded surrogate
        {CP_UTF8, "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {CP_UTF8, "\xF0\x9F\x98!", u"\ufffd!"},
        {932, "a\x82", u"a\u30fb"},
        {932, "\x82 b", u"\u30fb b"},
        {936, "\x81\x7F", u"\u30fb\x7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.lenient);
        SetLastError(0);
        // The strict flag already fails the size query, so no buffer is needed to see the error.
        EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }

    // a lone surrogate has no UTF-8 form
    EXPECT_EQ(ToNarrow(CP_UTF8, u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ToNarrow(CP_UTF8, u"a\xD800" "b", WC_ERR_INVALID_CHARS), "<error>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, UnmappableCharactersTakeTheDefault) {
    BOOL used = FALSE;
    EXPECT_EQ(ToNarrow(1252, u"a\u4e00b", 0, nullptr, &used), "a?b");
    EXPECT_TRUE(used);
    // The surrogate pair counts as one character and yields one "*", not two.
    EXPECT_EQ(ToNarrow(1252, u"a\U0001F600b", 0, "*", &used), "a*b");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToNarrow(932, u"\u00e9", 0, nullptr, &used), "?");
    EXPECT_EQ(ToNarrow(1251, u"\u044f", 0, nullptr, &used), "\xFF");
    // The flag was TRUE from earlier calls, so this shows that a conversion without substitutions
    // writes FALSE.
    EXPECT_FALSE(used);
    // bytes that 1252 leaves undefined keep their number both ways
    EXPECT_EQ(ToWide(1252, "\x81\x9D"), u"\u0081\u009d");
    EXPECT_EQ(ToNarrow(1252, u"\u0081\u009d"), "\x81\x9D");
}

TEST(CodePage, BadArguments) {
    WCHAR wide[8];
    struct {
        UINT codePage;
        DWORD flags;
        const char* source;
        int length;
        DWORD error;
    } cases[] = {
        {1253, 0, "a", 1, ERROR_INVALID_PARAMETER},  // not a supported code page
        {CP_UTF8, 0, "a", 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "a", -2, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, nullptr, 1, ERROR_INVALID_PARAMETER},
        {1252, 1, "a", 1, ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        // The buffer has ample room for one character, so each failure comes from the arguments
        // and not from the size.
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.source, c.length, wide, 8), 0);
        EXPECT_EQ(GetLastError(), c.error) << c.codePage << " " << c.length;
    }
    BOOL used;
    // UTF-8 accepts neither a default character nor a used-default flag; each is passed alone here
    // so that one cannot hide the other.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The same flag is valid for UTF-8, where it makes a lone surrogate an error.
    EXPECT_EQ(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    EXPECT_FALSE(W32SetThreadAnsiCodePage(1253));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, AnsiCodePageFromEnvironment) {
    // When the variable is already set for the test run, the default cannot be seen in this
    // process; the children below get their own value either way.
    if (!std::getenv("W32_ACP")) {
        EXPECT_EQ(GetACP(), 1252u);
        EXPECT_EQ(ToWide(CP_ACP, "\xE9"), u"\u00e9");
    }
    EXPECT_TRUE(ChildSeesAnsiCodePage("1251", "1251"));
    EXPECT_TRUE(ChildSeesAnsiCodePage("932", "932"));
    EXPECT_TRUE(ChildSeesAnsiCodePage("4242", "1252"));  // unsupported: the default stays
}

TEST(CodePage, AnsiCodePageOfLanguages) {
    struct {
        LCID language;
        const char16_t* codePage;
    } cases[] = {
        {0x0409, u"1252"}, {0x0407, u"1252"}, {0x0416, u"1252"}, {0x0411, u"932"}, {0x0804, u"936"},
        {0x0404, u"950"},  {0x0419, u"1251"}, {0x041F, u"1254"}, {0x0415, u"1250"},
    };
    for (const auto& c : cases) {
        WCHAR text[8];
        // The returned length includes the terminator: 5 for "1252", 4 for "932".
        const int n = lstrlenW(c.codePage) + 1;
        EXPECT_EQ(GetLocaleInfoW(c.language, LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0), n);
        EXPECT_EQ(GetLocaleInfoW(c.language, LOCALE_IDEFAULTANSICODEPAGE, text, 8), n);
        EXPECT_EQ(std::u16string(text), c.codePage) << c.language;
    }
    WCHAR small[3];
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is just as small as before, yet the error names the parameter, so the unsupported
    // language is not reported as a lack of room.
    EXPECT_EQ(GetLocaleInfoW(0x0408, LOCALE_IDEFAULTANSICODEPAGE, small, 3), 0);  // Greek: page not supported
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
