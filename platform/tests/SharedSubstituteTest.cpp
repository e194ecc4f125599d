// One substitute per process: what a loaded module makes is the program's too, and the other way
// round; and the library exports its declared interface, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestText.h"
#include "fixtures/shared_objects.h"
#include "win32.h"

namespace {

// Loads the fixture module through the library's own LoadLibraryW, looks up its three entry points
// and adds a printer for the test to use. Objects then cross between module and program in both
// directions, which works only if both sides share the same library state.
class SharedSubstitute : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(w32test::FromUtf8(W32_FIXTURE_MODULE).c_str());
        ASSERT_NE(module_, nullptr);
        make_ = reinterpret_cast<MakeObjectsFn>(GetProcAddress(module_, "W32FixtureMakeObjects"));
        use_ = reinterpret_cast<UseObjectsFn>(GetProcAddress(module_, "W32FixtureUseObjects"));
        setError_ = reinterpret_cast<SetLastErrorFn>(GetProcAddress(module_, "W32FixtureSetLastError"));
        // A failed assertion here skips the test body but not TearDown, which is why TearDown
        // checks module_ before freeing it.
        ASSERT_TRUE(make_ && use_ && setError_);
        // The running test's name serves as the printer name, so the tests of this fixture do not
        // add the same printer twice.
        printer_ = w32test::FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(W32SpoolAddPrinter(printer_.c_str(), u"QMX1:", u"Test Driver")) << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
    // These three pointers lead into the module's code and are valid only until TearDown frees it.
    MakeObjectsFn make_ = nullptr;
    UseObjectsFn use_ = nullptr;
    SetLastErrorFn setError_ = nullptr;
    std::u16string printer_;
};

TEST_F(SharedSubstitute, ObjectsMadeByTheModuleServeTheProgram) {
    W32FixtureObjects objects{};
    ASSERT_TRUE(make_(printer_.data(), &objects)) << GetLastError();
    EXPECT_EQ(W32FixtureWaitUseAndClose(objects), 0u);
}

TEST_F(SharedSubstitute, ObjectsMadeByTheProgramServeTheModule) {
    W32FixtureObjects objects{};
    ASSERT_TRUE(W32FixtureMake(printer_.data(), &objects)) << GetLastError();
    EXPECT_EQ(use_(&objects), 0u);
}

TEST_F(SharedSubstitute, LastErrorIsOnePerThread) {
    // Set inside the module and read by the program: a last error kept separately by each side
    // would not show up here.
    setError_(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOtherThread = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID out) -> DWORD {
            *static_cast<DWORD*>(out) = GetLastError();
            return 0;
        },
        &seenByOtherThread, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    // A new thread starts with a last error of 0 and does not inherit its creator's
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(seenByOtherThread, 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

// The names the headers declare for the library to export: every function declared between
// W32_BEGIN_DECLS and W32_END_DECLS (or in the DNS-SD header's C block).
std::set<std::string> DeclaredNames() {
    std::set<std::string> names;
    // Matches an identifier directly before an opening parenthesis. In "BOOL WINAPI
    // CloseHandle(HANDLE h);" WINAPI is followed by another word, so the first match is
    // CloseHandle; the star in the leading set lets "void* Name(" match too.
    const std::regex declaration(R"((?:^|[\s*])([A-Za-z_]\w*)\s*\()");
    std::vector<std::string> headers;
    for (const auto& entry : std::filesystem::directory_iterator(W32_INCLUDE_DIR))
        if (entry.path().extension() == ".h") headers.push_back(entry.path().filename().string());
    // A wrong include folder would yield few or no headers, so the number found is checked before
    // their contents count for anything.
    EXPECT_GT(headers.size(), 10u);
    for (const std::string& header : headers) {
        std::ifstream in(std::string(W32_INCLUDE_DIR) + "/" + header);
        EXPECT_TRUE(in) << header;
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        // Comments and preprocessor lines declare nothing.
        all = std::regex_replace(all, std::regex(R"(//[^\n]*)"), "");
        // The line break is put back so that neighbouring lines stay apart. Dropping these lines
        // also keeps function-like macros out of the names, and a #define of the marker macros
        // from switching the scan on.
        all = std::regex_replace(all, std::regex(R"(\n#[^\n]*)"), "\n");
        bool inside = header == "dnssd_addrinfo.h";
        std::string statement;
        std::istringstream lines(all);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("W32_BEGIN_DECLS") != std::string::npos) inside = true;
            if (line.find("W32_END_DECLS") != std::string::npos) inside = false;
            if (!inside) continue;
            // Lines are gathered until one holds a semicolon, so a declaration spread over several
            // lines is searched as one text.
            statement += line + " ";
            if (line.find(';') == std::string::npos) continue;
            // A declaration: its first name followed by "(" that is not a calling convention or
            // a pointer in parentheses.
            if (statement.find("typedef") == std::string::npos) {
                // Only the first acceptable name is taken; searching further could pick up names
                // from the parameter list.
                for (std::sregex_iterator it(statement.begin(), statement.end(), declaration), end; it != end; ++it) {
                    std::string name = (*it)[1];
                    if (name == "DNSSD_API" || name == "WINAPI") continue;
                    names.insert(name);
                    break;
                }
            }
            statement.clear();
        }
    }
    return names;
}

std::set<std::string> ExportedNames() {
    std::set<std::string> names;
    // Undefined symbols are left out because nm prints them without an address, which would shift
    // the three fields read below. A line such as "0000000000001230 T CloseHandle" yields
    // CloseHandle.
    std::string command = "nm -D --defined-only '" + std::string(W32_LIBRARY) + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    // A non-zero status means that nm failed, in which case the set may be incomplete.
    EXPECT_EQ(::pclose(pipe), 0);
    return names;
}

TEST(SubstituteLibrary, ExportsExactlyWhatItsHeadersDeclare) {
    const std::set<std::string> declared = DeclaredNames(), exported = ExportedNames();
    // With an empty declared set the second loop below would pass without checking anything.
    ASSERT_GT(declared.size(), 100u);
    for (const auto& name : exported) EXPECT_TRUE(declared.count(name)) << "exported but not declared: " << name;
    // Declared functions that another module defines (a port monitor's entry) are not the library's.
    for (const auto& name : declared)
        EXPECT_TRUE(exported.count(name)) << "declared but not exported: " << name;
}

}  // namespace
