// Texts of error codes and message formatting (FormatMessageA/W).
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestText.h"
#include "win32.h"

namespace {

// Turns a failure into text such as "<failed 317>", so a comparison that goes wrong shows the
// error code. The returned length n leaves out the terminator.
std::string SystemText(DWORD code, DWORD flags = 0, DWORD language = LANG_USER_DEFAULT) {
    char buffer[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | flags, nullptr, code, language, buffer, sizeof buffer, nullptr);
    return n ? std::string(buffer, n) : "<failed " + std::to_string(GetLastError()) + ">";
}

// Hands the variable arguments on by address, as FormatMessageA expects a pointer to a va_list.
// They get the usual C promotions, so a char arrives as an int. Message number and language are 0
// because the text comes from the string itself.
std::string FromString(DWORD flags, const char* message, ...) {
    va_list args;
    va_start(args, message);
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | flags, message, 0, 0, buffer, sizeof buffer, &args);
    va_end(args);
    return n ? std::string(buffer, n) : "<failed " + std::to_string(GetLastError()) + ">";
}

// The size here counts characters, not bytes, so it is 256 and not sizeof buffer.
std::u16string FromStringW(DWORD flags, const char16_t* message, ...) {
    va_list args;
    va_start(args, message);
    char16_t buffer[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, message, 0, 0, buffer, 256, &args);
    va_end(args);
    return n ? std::u16string(buffer, n) : u"<failed>";
}

// Every error number the substitute's headers name: (name, value).
std::vector<std::pair<std::string, DWORD>> DeclaredErrorCodes() {
    std::vector<std::pair<std::string, DWORD>> codes;
    // Matches names defined directly as a number, with or without a DWORD cast; a name defined
    // through another name is skipped. The hexadecimal form must come first, otherwise "0x80"
    // would match as a plain 0. A line "#define ERROR_X 5L" yields ("ERROR_X", 5).
    const std::regex define(R"(#define\s+((?:ERROR|NTE)_\w+)\s+(?:\(\(DWORD\))?(0x[0-9A-Fa-f]+|\d+)[uL]?)");
    for (const auto& entry : std::filesystem::directory_iterator(W32_INCLUDE_DIR)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // The match iterator points into this string, so it needs a named copy that outlives the
        // loop.
        const std::string all = text.str();
        for (std::sregex_iterator it(all.begin(), all.end(), define), end; it != end; ++it)
            codes.emplace_back((*it)[1], static_cast<DWORD>(std::stoul((*it)[2], nullptr, 0)));
    }
    return codes;
}

TEST(FormatMessage, AccessDeniedReadsAsASentenceEndingTheWindowsWay) {
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, 0, 0), "Access is denied.\r\n");
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, 0, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)), "Access is denied.\r\n");
    // A width limit turns the text's line end into a blank.
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, FORMAT_MESSAGE_MAX_WIDTH_MASK), "Access is denied. ");
    // The HRESULT of a Win32 code reads the code's text.
    EXPECT_EQ(SystemText(static_cast<DWORD>(E_INVALIDARG)), SystemText(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessage, EveryErrorCodeTheSubstituteNamesHasAText) {
    const auto codes = DeclaredErrorCodes();
    // Guards against a pass without any checking, should the folder or the pattern yield few codes
    // or none.
    ASSERT_GT(codes.size(), 60u);
    for (const auto& [name, code] : codes) {
        const std::string text = SystemText(code);
        // The size check comes first because size() - 3 would wrap around for a shorter text. A
        // failed lookup ends in ">" and so fails here as well.
        EXPECT_TRUE(text.size() > 3 && text.compare(text.size() - 3, 3, ".\r\n") == 0) << name << ": " << text;
    }
}

TEST(FormatMessage, RefusesWhatItCannotAnswer) {
    // Too small for the real texts on purpose. The unknown code and the unavailable language must
    // still report their own errors, not the lack of space.
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x1234567, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, MAKELANGID(0x07, SUBLANG_DEFAULT), buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
    // "Access is denied.\r\n" needs 20 characters with its terminator.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 5, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // 87 is ERROR_INVALID_PARAMETER: floating-point inserts and a width taken from the arguments
    // are refused instead of being formatted wrongly.
    EXPECT_EQ(FromString(0, "%1!f!", 1.5), "<failed 87>");
    EXPECT_EQ(FromString(0, "%1!*d!", 4, 2), "<failed 87>");
}

TEST(FormatMessage, AllocatesTheBufferForLocalFree) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
    // to fill in, hence the cast. The size is then a minimum to allocate, so 0 is fine. The caller
    // owns the block and releases it with LocalFree, which returns null on success.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND,
                             0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(n, std::string(text).size());
    EXPECT_EQ(LocalFree(text), nullptr);

    char16_t* wide = nullptr;
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                       reinterpret_cast<LPWSTR>(&wide), 64, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"Access is denied.\r\n");
    // 17 characters of text plus the line end; neither the terminator nor the requested minimum of
    // 64 is counted.
    EXPECT_EQ(n, 19u);
    LocalFree(wide);
}

TEST(FormatMessage, ResolvesInsertsAndEscapes) {
    // Every row gets the same arguments: "a", "b", -7, 255 and 'z'. So %4!04X! gives 00FF and
    // %5!-3c! gives "z" padded to three places. %0 ends the text at once, dropping what follows.
    // The width mask turns line ends in the text into blanks but keeps those written as %n, and
    // ignoring inserts leaves %1 as it stands while %n is still replaced.
    const struct {
        const char* message;
        DWORD flags;
        std::string expected;
    } cases[] = {
        {"%1 of %2", 0, "a of b"},
        {"%2 before %1", 0, "b before a"},
        {"%1!s!|%3!d!|%4!04X!|%5!-3c!|", 0, "a|-7|00FF|z  |"},
        {"line%nnext%0 gone", 0, "line\r\nnext"},
        {"%%%.%!%t%r%b% ", 0, "%.!\t\r  "},
        {"kept\r\nas is", 0, "kept\r\nas is"},
        {"joined\r\nby a blank%nhard", FORMAT_MESSAGE_MAX_WIDTH_MASK, "joined by a blank\r\nhard"},
        {"%1 and %2!d! stay%n", FORMAT_MESSAGE_IGNORE_INSERTS, "%1 and %2!d! stay\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromString(c.flags, c.message, "a", "b", -7, 255, 'z'), c.expected) << c.message;

    // One array element per insert. The third value needs more than 32 bits, so its full output
    // shows that it was not cut off.
    const DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>("x"), 42, static_cast<DWORD_PTR>(0x123456789ull)};
    char buffer[64];
    // The flag makes the last argument an array instead of a va_list, and the cast merely
    // satisfies the parameter type.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1=%2!u! %3!I64x!", 0, 0,
                             buffer, sizeof buffer, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(array)));
    EXPECT_EQ(std::string(buffer, n), "x=42 123456789");
}

TEST(FormatMessage, WideInsertsFollowTheWideRules) {
    // In the wide call %s takes a wide text and %S a narrow one.
    EXPECT_EQ(FromStringW(0, u"%1 \u00e9 %2!S! %3!d!", u"wide", "narrow \u00e9", 3), u"wide \u00e9 narrow \u00e9 3");
    // Ignoring inserts works as in the narrow call: %1 stays and %n becomes a line end.
    EXPECT_EQ(w32test::ToUtf8(FromStringW(FORMAT_MESSAGE_IGNORE_INSERTS, u"%1%n")), "%1\r\n");
}

}  // namespace
