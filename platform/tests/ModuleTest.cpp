/*
 * Checks how shared libraries are loaded, found again by name or address, asked for exports and
 * file names, and freed, and which Win32 error code each failure leaves. The tests work on two
 * libraries whose paths the build supplies as macros, one with code and one with resources only.
 * Handles are compared directly, since a library already loaded must give the same handle however
 * it is named. Each load is paired with a FreeLibrary, so that a test leaves no reference behind
 * for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"

namespace {

// The tests compare these paths character by character with what GetModuleFileNameW reports, so
// the build must spell them the same way.
const std::string kFixturePath = W32_FIXTURE_MODULE;
const std::string kResourceModulePath = W32_FIXTURE_RESOURCES;

std::u16string Wide(const std::string& s) {
    return w32test::FromUtf8(s);
}

// Turns each slash into a backslash, so "/a/b.so" becomes "\a\b.so", to show that the calls accept
// Windows separators.
std::u16string WindowsStyle(const std::string& path) {
    std::u16string w = Wide(path);
    for (auto& c : w)
        if (c == u'/') c = u'\\';
    return w;
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::u16string BaseName(const std::string& path) {
    return Wide(path.substr(path.rfind('/') + 1));
}

TEST(Module, LoadsALibraryAndFindsItsOwnExports) {
    HMODULE m = LoadLibraryExW(WindowsStyle(kFixturePath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(m, nullptr);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "W32FixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    // The module's own handle, as its code sees it, is the one LoadLibrary gave.
    auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(m, "W32FixtureSelf"));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self(), m);
    EXPECT_EQ(W32ModuleFromAddress(reinterpret_cast<const void*>(answer)), m);

    // On Linux, dlsym with a library's handle also searches the libraries it depends on.
    // GetProcAddress must answer for the module's own exports alone, so such a find has to be
    // turned down.
    struct {
        const char* name;
    } missing[] = {{"NoSuchExport"}, {"malloc"}, {"sqlite3_open"}};  // the last two: libraries it uses
    for (const auto& c : missing) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the code left by the row before cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m, c.name), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    }
    // Win32 takes so small a pointer value as an ordinal, not as the address of a name; it must
    // not be read as a string.
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Module, FindsModulesByNameAndKnowsTheirFiles) {
    HMODULE m = LoadLibraryW(Wide(kFixturePath).c_str());
    ASSERT_NE(m, nullptr);
    // Looking a module up adds no reference, so the single FreeLibrary at the end balances the
    // single load.
    EXPECT_EQ(GetModuleHandleW(BaseName(kFixturePath).c_str()), m);
    EXPECT_EQ(GetModuleHandleW(WindowsStyle(kFixturePath).c_str()), m);
    EXPECT_EQ(GetModuleHandleW(nullptr), W32ThisModule());

    WCHAR path[4096];
    DWORD n = GetModuleFileNameW(m, path, 4096);
    EXPECT_EQ(std::u16string(path, n), Wide(kFixturePath));
    n = GetModuleFileNameW(nullptr, path, 4096);
    EXPECT_EQ(std::u16string(path, n), Wide(TestSupport::SelfPath()));

    // Too small a buffer: truncated and terminated, the size as result.
    const DWORD full = static_cast<DWORD>(Wide(kFixturePath).size());
    // The result and the terminator must both fit: a size of full is one short and loses the last
    // character, 5 keeps four characters, and 1 leaves just the terminator. With full + 1 the path
    // fits, and the result is its length without the terminator.
    for (DWORD size : {full, DWORD(5), DWORD(1)}) {
        SCOPED_TRACE(size);
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(m, path, size), size);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::u16string(path), Wide(kFixturePath).substr(0, size - 1));
    }
    EXPECT_EQ(GetModuleFileNameW(m, path, full + 1), full);

    char narrow[4096];
    n = GetModuleFileNameA(m, narrow, sizeof narrow);
    EXPECT_EQ(std::string(narrow, n), kFixturePath);
    EXPECT_TRUE(FreeLibrary(m));
}

// The name carries no folder; comparing with the handle found by full path proves that it was this
// very file that was loaded.
TEST(Module, ABareNameIsFoundBesideTheProgram) {
    HMODULE m = LoadLibraryW(BaseName(kFixturePath).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, GetModuleHandleW(Wide(kFixturePath).c_str()));
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Module, CountsReferencesUntilTheLastFree) {
    // The resource-only module has no code that could pin it in memory.
    HMODULE first = LoadLibraryExW(Wide(kResourceModulePath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The second load differs in its flags and in the narrow call, yet must give the same handle
    // and add a reference.
    HMODULE second = LoadLibraryA(kResourceModulePath.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    // Two loads and one free leave one reference, so the module is still found; the next free
    // takes the last.
    EXPECT_EQ(GetModuleHandleW(Wide(kResourceModulePath).c_str()), first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(Wide(kResourceModulePath).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(Module, FailuresCarryWin32Codes) {
    // A file given by its path that is no library must fail with the same code as a file that is
    // missing.
    const std::string notALibrary = std::string(W32_FIXTURE_DIR) + "/fixture.ppd";
    struct {
        std::u16string name;
    } cases[] = {{u"/nonexistent/lib.so"}, {u"winmm.dll"}, {u"no-such-library.so"}, {Wide(notALibrary)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(w32test::ToUtf8(c.name));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.name.c_str(), nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    }
    EXPECT_EQ(LoadLibraryA("winmm.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    EXPECT_EQ(GetModuleHandleW(u"not-loaded.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    // No load returned this value. The calls have to find that it is unknown, not follow it as a
    // pointer.
    HMODULE bogus = reinterpret_cast<HMODULE>(0x1000);
    EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    WCHAR path[16];
    EXPECT_EQ(GetModuleFileNameW(bogus, path, 16), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(FreeLibrary(bogus));
    EXPECT_EQ(W32ModuleFromAddress(nullptr), nullptr);
}

}  // namespace
