// GetCommandLineW: the very line CreateProcessW was given, and otherwise the process's arguments
// quoted so that they split back the same.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using w32test::ToUtf8;
using w32test::Wide;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

// Writes its GetCommandLineW (UTF-8) into the file named by its first argument.
TEST_CHILD(write_command_line) {
    if (args.empty()) return 2;
    std::ofstream(args[0], std::ios::binary) << ToUtf8(GetCommandLineW());
    return 0;
}

TEST(CommandLineW, AChildReadsTheLineItWasStartedWith) {
    const fs::path out = fs::temp_directory_path() / TestSupport::UniqueName("cmdline");
    const std::u16string self = Wide(TestSupport::SelfPath());
    const std::u16string stem = u"\"" + self + u"\"  --test-child write_command_line " + Wide(out.string());
    for (const std::u16string tail : {u"", u"  \"a  b\"\tc\\\"d  ", u" -d\"x y\" \"\\\\server\\share\\\\\"",
                                      u" \"\u00fcber M\u00e4rz\""}) {
        std::u16string line = stem + tail;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << GetLastError();
        EXPECT_EQ(TestSupport::EndChild(pi), 0u);
        EXPECT_EQ(ReadAll(out), ToUtf8(stem + tail));
    }
    fs::remove(out);
}

TEST(CommandLineW, AProcessStartedOtherwiseGetsItsArgumentsQuoted) {
    const fs::path out = fs::temp_directory_path() / TestSupport::UniqueName("cmdline");
    const std::string self = TestSupport::SelfPath();
    // A line left in the environment by some ancestor is not this process's own.
    ::setenv("W32_COMMAND_LINE", "stale line", 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {self.c_str(), "--test-child", "write_command_line", out.c_str(), "a b", "", "c\"d",
                              "e\\\\", "f\\\\ g", nullptr};
        ::execv(self.c_str(), const_cast<char**>(argv));
        ::_exit(127);
    }
    ::unsetenv("W32_COMMAND_LINE");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line = ReadAll(out);
    EXPECT_EQ(line, self + " --test-child write_command_line " + out.string() +
                        " \"a b\" \"\" \"c\\\"d\" e\\\\ \"f\\\\ g\"");
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(Wide(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 9);
    EXPECT_EQ(ToUtf8(split[4]), "a b");
    EXPECT_EQ(ToUtf8(split[5]), "");
    EXPECT_EQ(ToUtf8(split[6]), "c\"d");
    EXPECT_EQ(ToUtf8(split[7]), "e\\\\");
    EXPECT_EQ(ToUtf8(split[8]), "f\\\\ g");
    LocalFree(split);
    fs::remove(out);
}

// A program name that holds a control character ends at it unless it is quoted: a process started
// by such a path gets the name quoted, so that its line splits back into its own arguments.
TEST(CommandLineW, AProgramNameWithAControlCharacterIsQuoted) {
    const fs::path folder = fs::temp_directory_path() / TestSupport::UniqueName("cmdline");
    fs::create_directories(folder);
    const fs::path program = folder / "tool\x01name";
    fs::create_symlink(TestSupport::SelfPath(), program);
    const fs::path out = folder / "line";
    ::unsetenv("W32_COMMAND_LINE");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {program.c_str(), "--test-child", "write_command_line", out.c_str(), nullptr};
        ::execv(program.c_str(), const_cast<char**>(argv));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(Wide(ReadAll(out)).c_str(), &count);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ToUtf8(split[0]), program.string());
    LocalFree(split);
    fs::remove_all(folder);
}
