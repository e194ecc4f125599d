/*
 * Checks Win32-style resource look-ups against a fixture module, then runs the resource compiler
 * as a separate process on small scripts. The fixture opens the module for a test and closes it
 * afterwards; its two helpers turn a find, load and lock sequence, or a string load, into plain
 * strings that can be compared with tables of cases. Results also depend on state outside the
 * module: the LC_ALL variable of the process and the calling thread's own interface language, so
 * tests that change either put it back. The compiler tests judge exit status, error text and
 * output file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "fixture_ids.h"
#include "TestText.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

// A file that cannot be opened gives an empty string, so callers that need its contents must check
// for that themselves. Binary mode keeps each byte as stored.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture module beside the program, loaded for each test.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        // Opened as data only, for its resources, without running code from it.
        module_ = LoadLibraryExW(w32test::FromUtf8(W32_FIXTURE_RESOURCES).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }

    // The bytes of a resource found through FindResourceW (any language) or FindResourceExW.
    static bool Bytes(HMODULE m, LPCWSTR type, LPCWSTR name, const WORD* language, std::string* out) {
        // The two calls take type and name in opposite order: FindResourceExW wants the type
        // first, FindResourceW the name.
        HRSRC r = language ? FindResourceExW(m, type, name, *language) : FindResourceW(m, name, type);
        // Nothing else is called after a failed find, so the caller can still read that find's
        // error through GetLastError.
        if (!r) return false;
        HGLOBAL g = LoadResource(m, r);
        const void* p = LockResource(g);
        // An empty resource must still lock to a non-null address: the IDR_EMPTY case expects
        // success with zero bytes, not failure.
        if (!p) return false;
        // The length comes from the resource itself, since the data may hold zero bytes and has no
        // terminator to look for.
        out->assign(static_cast<const char*>(p), SizeofResource(m, r));
        return true;
    }

    static std::u16string String(HMODULE m, UINT id) {
        WCHAR buffer[256];
        // The returned count leaves out the terminator and is 0 when there is no such string,
        // which makes the result empty. Text beyond 255 units would be cut.
        int n = LoadStringW(m, id, buffer, 256);
        return std::u16string(buffer, static_cast<size_t>(n));
    }

    // Starts as null because googletest calls TearDown even after a fatal failure in SetUp, and
    // the handle must have a definite value by then.
    HMODULE module_ = nullptr;
};

TEST_F(Resources, FileAndDataResourcesKeepTheirBytes) {
    const std::string ppd = ReadFile(W32_FIXTURE_DIR "/fixture.ppd");
    const std::string png = ReadFile(W32_FIXTURE_DIR "/pixel.png");
    ASSERT_FALSE(ppd.empty());
    // The picture has to contain a zero byte, or the comparison below could not show that data is
    // carried past one.
    ASSERT_NE(png.find('\0'), std::string::npos);
    const WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    // Each row names one resource by string or by number and gives its exact contents. The RCDATA
    // row passes the length 14 explicitly, because a std::string built from the bare literal would
    // end at the first zero, after one byte.
    struct {
        LPCWSTR type;
        LPCWSTR name;
        std::string bytes;
    } cases[] = {
        {u"PPD", u"IDR_PPDEXTENSIONS", ppd},
        {u"ppd", u"idr_PPDextensions", ppd},  // names and types compare without case
        {u"PNG", MAKEINTRESOURCEW(IDR_PIXEL), png},
        {MAKEINTRESOURCEW(RT_FIXTURE), MAKEINTRESOURCEW(300), png},
        {RT_RCDATA, MAKEINTRESOURCEW(IDR_DATA), std::string("\1\0\2\0\0\0abc\0\xff\xff\x11\0", 14)},
        {RT_RCDATA, MAKEINTRESOURCEW(IDR_EMPTY), std::string()},
    };
    // Each resource is looked up without a language and again as neutral; both ways must give the
    // same bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::string any, exact;
        ASSERT_TRUE(Bytes(module_, c.type, c.name, nullptr, &any));
        ASSERT_TRUE(Bytes(module_, c.type, c.name, &neutral, &exact));
        EXPECT_EQ(any, c.bytes);
        EXPECT_EQ(exact, c.bytes);
    }
}

TEST_F(Resources, StringTablesAreBlocksOfSixteen) {
    const WORD english = MAKELANGID(LANG_ENGLISH, 0x01);
    std::string block;
    // Strings are stored in blocks of sixteen, and the block's name is the id divided by 16, plus
    // one. For id 17 that is 17 >> 4 = 1, so block 2, which holds ids 16 to 31.
    ASSERT_TRUE(Bytes(module_, RT_STRING, MAKEINTRESOURCEW((IDS_HELLO >> 4) + 1), &english, &block));
    // Entry 0 (id 16) is empty, entry 1 (id 17) is "Hello"; 16 counts in all.
    const auto* units = reinterpret_cast<const char16_t*>(block.data());
    // Each entry is a length in 16-bit units followed by that many units without a terminator.
    // Entry 0 is just its zero length, so the length of entry 1 is at index 1 and its text begins
    // at index 2.
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(units[1], 5);
    EXPECT_EQ(std::u16string(units + 2, 5), u"Hello");
    size_t pos = 0, entries = 0;
    // Steps over one length and its text at a time: entry 0 moves pos from 0 to 1, entry 1 moves
    // it by 1 + 5 to 7. A well-formed block ends exactly at its last unit after sixteen steps,
    // with no padding left over.
    while (pos < block.size() / 2) {
        pos += 1 + units[pos];
        ++entries;
    }
    EXPECT_EQ(entries, 16u);
    EXPECT_EQ(pos * 2, block.size());

    struct {
        UINT id;
        std::u16string text;
    } cases[] = {
        {IDS_HELLO, u"Hello"},
        {IDS_ONLY_ENGLISH, u"English only"},
        {IDS_ESCAPES, u"a\tb \"q\" \\ AA \"x\"\nc \\q"},
        {IDS_WIDE, u"\u5e2e\u52a9 \u00e9"},
        {IDS_ONLY_GERMAN, u"Nur Deutsch"},  // its block exists in German only
        {IDS_FAR, u"Far block"},
        {IDS_HELLO + 4, u""},  // no such string in an existing block
        {1000, u""},           // no such block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(String(module_, c.id), c.text);
    }
    // Filled with x so that the zero expected in the first place can only have been written by the
    // failing call.
    WCHAR buffer[8] = {u'x', u'x', u'x', u'x'};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module_, 1000, buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));

    // Room for three units means two characters and the terminator, so "Hello" is cut to "He" and
    // the count is that of the characters copied.
    EXPECT_EQ(LoadStringW(module_, IDS_HELLO, buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"He");
    const WCHAR* inside = nullptr;
    // With a size of 0 the call copies nothing and stores the address of the text inside the
    // module through the buffer argument. That text has no terminator, so the returned length 5 is
    // needed to read it.
    EXPECT_EQ(LoadStringW(module_, IDS_HELLO, reinterpret_cast<LPWSTR>(&inside), 0), 5);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(std::u16string(inside, 5), u"Hello");
}

TEST_F(Resources, LanguagesMatchExactlyOrByPreference) {
    // The low ten bits are the primary language and the bits above them the sub-language: 0x0407
    // and 0x0C07 share primary 0x07 with sub-languages 1 and 3, which is why Austrian can fall
    // back to German.
    const WORD neutral = 0x0000, german = 0x0407, english = 0x0409, french = 0x040C, austrian = 0x0C07,
               japanese = 0x0411;
    struct {
        WORD ui;  // the thread's user interface language
        int id;
        const WORD* language;  // null: FindResourceW; neutral: FindResourceExW's look-up by preference
        const char* found;     // null: not found
    } cases[] = {
        // A user interface language that none of them has:
        {japanese, IDR_BY_LANGUAGE, &german, "german"},   {japanese, IDR_BY_LANGUAGE, &english, "english"},
        {japanese, IDR_BY_LANGUAGE, &neutral, "neutral"}, {japanese, IDR_BY_LANGUAGE, &french, nullptr},
        {japanese, IDR_BY_LANGUAGE, nullptr, "neutral"},  // neutral first,
        {japanese, IDR_NO_NEUTRAL, nullptr, "english"},   // then US English,
        {japanese, IDR_NO_ENGLISH, nullptr, "german"},    // then the first one.
        // The user interface language comes before all of them,
        {german, IDR_BY_LANGUAGE, nullptr, "german"},     {german, IDR_BY_LANGUAGE, &neutral, "german"},
        {english, IDR_BY_LANGUAGE, nullptr, "english"},   {french, IDR_NO_ENGLISH, nullptr, "french"},
        {french, IDR_BY_LANGUAGE, &neutral, "neutral"},
        // also of another territory,
        {austrian, IDR_BY_LANGUAGE, nullptr, "german"},
        // but an exact language stays exact.
        {german, IDR_BY_LANGUAGE, &english, "english"},   {german, IDR_BY_LANGUAGE, &french, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " in " << int(c.ui) << (c.language ? " exact" : ""));
        EXPECT_EQ(SetThreadUILanguage(c.ui), c.ui);
        std::string bytes;
        // Cleared so that an error code read below stems from this look-up.
        SetLastError(0);
        bool found = Bytes(module_, RT_RCDATA, MAKEINTRESOURCEW(c.id), c.language, &bytes);
        if (!c.found) {
            EXPECT_FALSE(found);
            // Type and name do exist in these cases and only the language is missing, hence an
            // error of its own.
            EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(bytes, c.found);
    }
    // Hands the thread back to the user's language; otherwise the last case's choice would
    // override the locale in tests that run later on this thread.
    SetThreadUILanguage(0);
}

// Setting the variable for the duration of a scope.
class Locale {
public:
    explicit Locale(const char* value) {
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // has replaced the value.
        if (const char* old = std::getenv("LC_ALL")) old_ = old, had_ = true;
        ::setenv("LC_ALL", value, 1);
    }
    ~Locale() {
        if (had_) ::setenv("LC_ALL", old_.c_str(), 1);
        else ::unsetenv("LC_ALL");
    }

private:
    std::string old_;
    // Tells a variable that was unset from one that was set to an empty value, so the destructor
    // can restore either state.
    bool had_ = false;
};

TEST_F(Resources, TheUserInterfaceLanguageFollowsTheLocaleUnlessAThreadSetsItsOwn) {
    // Codeset and modifier do not affect the result, and a bare language such as "ja" is enough.
    // "C", "POSIX" and an unknown name all give US English, 0x0409.
    const struct {
        const char* locale;
        LANGID language;
    } locales[] = {
        {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0C07}, {"pt_BR.UTF-8", 0x0416}, {"zh_CN.UTF-8", 0x0804},
        {"es_ES@euro", 0x0C0A},  {"fr_LU.UTF-8", 0x040C}, {"ja", 0x0411},   {"C", 0x0409}, {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},       {"xx_YY", 0x0409},
    };
    // The thread must have no language of its own here, since that would hide the locale from
    // GetThreadUILanguage.
    for (const auto& l : locales) {
        Locale locale(l.locale);
        EXPECT_EQ(GetUserDefaultUILanguage(), l.language) << l.locale;
        EXPECT_EQ(GetThreadUILanguage(), l.language) << l.locale;
    }
    // Stays in force to the end of the test, covering the second thread too.
    Locale german("de_DE.UTF-8");
    EXPECT_EQ(String(module_, IDS_HELLO), u"Hallo");
    // A thread's own language is its alone; 0 gives it back the user's.
    EXPECT_EQ(SetThreadUILanguage(0x0409), 0x0409);
    EXPECT_EQ(String(module_, IDS_HELLO), u"Hello");
    LANGID other = 0;
    std::u16string otherText;
    // The new thread has set no language, so it must see the locale's German although this thread
    // has chosen English. The join comes before both results are read.
    std::thread([&] {
        other = GetThreadUILanguage();
        otherText = String(module_, IDS_HELLO);
    }).join();
    EXPECT_EQ(other, 0x0407);
    EXPECT_EQ(otherText, u"Hallo");
    // Passing 0 returns the language now in effect, here German from the locale, rather than 0.
    EXPECT_EQ(SetThreadUILanguage(0), 0x0407);
    EXPECT_EQ(String(module_, IDS_HELLO), u"Hallo");
}

TEST_F(Resources, MissingResourcesHaveTheirOwnErrors) {
    // The error names the first level that fails: no resources in the module at all, then the
    // type, then the name. IDR_DATA exists as RCDATA but not as PNG, so that row is a missing
    // name; IDR_PIXEL under "GIF" already fails at the type.
    struct {
        HMODULE module;
        LPCWSTR type;
        LPCWSTR name;
        DWORD error;
    } cases[] = {
        {module_, u"PNG", u"NOPE", ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, u"PNG", MAKEINTRESOURCEW(IDR_DATA), ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, u"GIF", MAKEINTRESOURCEW(IDR_PIXEL), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module_, RT_DIALOG, MAKEINTRESOURCEW(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {GetModuleHandleW(u"libc.so.6"), RT_STRING, MAKEINTRESOURCEW(1), ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(FindResourceExW(c.module, c.type, c.name, 0), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A failed find can be passed straight on: a null resource loads as null and has size 0.
    EXPECT_EQ(LoadResource(module_, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
}

TEST_F(Resources, EachModuleReadsItsOwnTable) {
    HMODULE code = LoadLibraryW(w32test::FromUtf8(W32_FIXTURE_MODULE).c_str());
    ASSERT_NE(code, nullptr);
    // The program and the code module both define IDS_HELLO; the resource module too.
    EXPECT_EQ(String(nullptr, IDS_HELLO), u"from the program");
    // A null module and the handle of the program itself must lead to the same table.
    EXPECT_EQ(String(GetModuleHandleW(nullptr), IDS_HELLO), u"from the program");
    EXPECT_EQ(String(code, IDS_HELLO), u"from the module");
    EXPECT_EQ(String(module_, IDS_HELLO), u"Hello");
    FreeLibrary(code);
}

// The resource compiler refuses malformed scripts with the place of the fault and writes nothing.
TEST(ResourceCompiler, RefusesMalformedScripts) {
    const std::string dir = TestSupport::ScratchFolder() + "/rc-test";
    ::mkdir(dir.c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the header is complete before
    // the compiler reads it. With IDS_KNOWN as 5, one case can show that duplicate strings are
    // found by value, across two tables.
    std::ofstream(dir + "/ids.h") << "#define IDS_KNOWN 5\n";
    // Macros that each name the one before twice: 2^40 replacements within the depth limit.
    std::string doubling = "#define M0 1\n";
    // M1 stands for two ones, M2 for four, and so on up to M40, so a script of 42 short lines asks
    // for an enormous expansion while nesting only 40 deep.
    for (int i = 1; i <= 40; ++i)
        doubling += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    doubling += "1 RCDATA { M40 }\n";
    // The message needs to be only part of the error output, and its line number is that of the
    // faulty statement in in.rc. Several rows sit just past or well past a limit: 4294967296 is
    // 2^32, 70000 does not fit 16 bits, and 0x400 does not fit the ten bits of a primary language.
    struct {
        std::string script;
        const char* message;
    } cases[] = {
        {"STRINGTABLE BEGIN 1 \"unterminated END\n", "in.rc:1: error: unterminated string"},
        {"STRINGTABLE BEGIN\n IDS_MISSING \"x\"\nEND\n", "in.rc:2: error: unknown name IDS_MISSING"},
        {"#include \"ids.h\"\nSTRINGTABLE { IDS_KNOWN \"a\" }\nSTRINGTABLE { 5 \"b\" }\n", "in.rc:3: error: string 5"},
        {"1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "in.rc:2: error: resource 1 of type 10"},
        {"1 MENU\nBEGIN\nEND\n", "in.rc:1: error: MENU resources are not supported"},
        {"1 PNG \"missing.png\"\n", "in.rc:1: error: cannot find resource file missing.png"},
        {"#include \"nothere.h\"\n", "in.rc:1: error: cannot find included file nothere.h"},
        {"#if 1\n1 RCDATA { 1 }\n", "in.rc:1: error: #if without #endif"},
        {"#endif\n", "in.rc:1: error: #endif without #if"},
        {"#pragma code_page(1252)\n", "in.rc:1: error: only UTF-8"},
        {"STRINGTABLE { 1 \"\xC3\" }\n", "in.rc:1: error: text is not valid UTF-8"},
        {"STRINGTABLE { 1 \"\\xff\" }\n", "in.rc:1: error: text is not valid UTF-8"},
        {"70000 RCDATA { 1 }\n", "in.rc:1: error: resource id 70000 is out of range"},
        {"STRINGTABLE { 70000 \"x\" }\n", "in.rc:1: error: string id 70000 is out of range"},
        {"1 RCDATA { 1 / 0 }\n", "in.rc:1: error: division by zero"},
        {"1 RCDATA { (1 + 2 }\n", "in.rc:1: error: missing ')'"},
        {"LANGUAGE 9 1\n", "in.rc:1: error: LANGUAGE needs a primary and a sub-language"},
        {"LANGUAGE 0x400, 1\n", "in.rc:1: error: language 1024 is out of range"},
        {"1 RCDATA\n", "in.rc:1: error: resource 1 needs a file name or BEGIN ... END"},
        {"STRINGTABLE BEGIN 1 \"a\"\n", "in.rc:1: error: script ends in the middle of a statement"},
        {"#define A B\n#define B A\nSTRINGTABLE { A \"x\" }\n", "in.rc:3: error: unknown name A"},
        {"1 RCDATA { 1 @ 2 }\n", "in.rc:1: error: unexpected character '@'"},
        {"1 RCDATA { 0x }\n", "in.rc:1: error: malformed number"},
        {"1 RCDATA { 4294967296 }\n", "in.rc:1: error: number too large"},
        {"#error stop here\n", "in.rc:1: error: #error stop here"},
        {"#bogus\n", "in.rc:1: error: unknown directive #bogus"},
        {"1 RCDATA { " + std::string(100000, '(') + "1 }\n", "in.rc:1: error: expression nested too deeply"},
        {"1 RCDATA { " + std::string(100000, '-') + "1 }\n", "in.rc:1: error: expression nested too deeply"},
        {doubling, "expands too far"},
    };
    for (const auto& c : cases) {
        // Shortened because some scripts run to more than 100000 characters.
        SCOPED_TRACE(c.script.substr(0, 80));
        // Binary mode passes on the deliberately invalid UTF-8 bytes unchanged. The output of an
        // earlier run is removed next, so that a file found afterwards must come from this one.
        std::ofstream(dir + "/in.rc", std::ios::binary | std::ios::trunc) << c.script;
        ::unlink((dir + "/out.cpp").c_str());
        std::string command =
            std::string("'") + W32RC_PATH + "' -o '" + dir + "/out.cpp' '" + dir + "/in.rc' 2> '" + dir + "/err.txt'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // Exactly 1 is the orderly refusal. A crash does not pass for one: it shows as a signal
        // or, reported by the shell, as 128 plus the signal number.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string err = ReadFile(dir + "/err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        struct stat st;
        // stat has to fail, which shows that no output was left behind, not even a partial one.
        EXPECT_NE(::stat((dir + "/out.cpp").c_str(), &st), 0);
    }
}

// The one quotient that 64 bits cannot hold wraps like the other operators instead of stopping
// the compiler.
TEST(ResourceCompiler, SmallestNumberOverMinusOneWraps) {
    const std::string dir = TestSupport::ScratchFolder() + "/rc-wrap";
    ::mkdir(dir.c_str(), 0700);
    // 1 << 63 is the smallest signed 64-bit number, -2^63. Its negation and its quotient by -1
    // would be 2^63, which wraps back to -2^63, and the remainder is 0.
    std::ofstream(dir + "/in.rc") << "1 RCDATA { (1 << 63) / -1, (1 << 63) % -1, -(1 << 63) / -1 }\n";
    const std::string command =
        std::string("'") + W32RC_PATH + "' -o '" + dir + "/out.cpp' '" + dir + "/in.rc' 2> '" + dir + "/err.txt'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir + "/err.txt");
    // Each value is stored as its low 16 bits, which are zero in all three, so six zero bytes are
    // expected. The quotes are part of the searched text and pin the length to exactly six.
    EXPECT_NE(ReadFile(dir + "/out.cpp").find("\"\\000\\000\\000\\000\\000\\000\""), std::string::npos);
}

}  // namespace
