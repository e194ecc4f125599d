// Hard arguments quoted into a command line and started for real, by the substitute's
// CreateProcessW and by the installer's RunCommand of a program in the system folder: the child
// writes down the arguments it was given, and they must be exactly the ones sent.
#include "RunCommand.h"
#include "platform/cmdline/QuoteArgument.h"
#include "tests/support/Child.h"
#include "tests/support/HardArguments.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::HardArgument;
using TestSupport::kHardArguments;
using w32cmdline::Quoting;

namespace {

TEST_CHILD(record_arguments) {
    return TestSupport::RecordArguments(args);
}

class ArgumentQuoting : public ::testing::Test {
protected:
    void SetUp() override { record = fs::temp_directory_path() / TestSupport::UniqueName("arguments"); }
    void TearDown() override { fs::remove(record); }

    fs::path record;
};

TEST_F(ArgumentQuoting, CreateProcessHandsTheChildEveryArgumentWhole) {
    const std::u16string self = TestSupport::Wide(TestSupport::SelfPath());
    std::vector<std::string> sent;
    for (const HardArgument& a : kHardArguments) sent.push_back(a.text);
    for (const Quoting quoting : {Quoting::kWhenNeeded, Quoting::kAlways}) {
        std::u16string line = w32cmdline::QuoteProgramName(self) + u" --test-child record_arguments " +
                              w32cmdline::QuoteArgument(TestSupport::Wide(record.string()));
        for (const HardArgument& a : kHardArguments) {
            // The narrow form is the wide one, byte for byte.
            const std::u16string quoted = w32cmdline::QuoteArgument(TestSupport::Wide(a.text), quoting);
            EXPECT_EQ(TestSupport::Wide(w32cmdline::QuoteArgument(a.text, quoting)), quoted) << a.what;
            line += u" " + quoted;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process))
            << GetLastError();
        EXPECT_EQ(TestSupport::EndChild(process), 0u);
        EXPECT_EQ(TestSupport::RecordedArguments(record.string()), sent);
        fs::remove(record);
    }
}

TEST_F(ArgumentQuoting, RunCommandHandsTheChildEveryArgumentItTakes) {
    // The child stands in the system folder, where RunCommand starts programs from.
    WCHAR folder[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH), 0u);
    const fs::path program = fs::path(std::u16string(folder)) / TestSupport::UniqueName("recorder");
    fs::create_symlink(TestSupport::SelfPath(), program);

    std::vector<std::u16string> arguments = {u"--test-child", u"record_arguments",
                                             TestSupport::Wide(record.string())};
    std::vector<std::string> sent;
    for (const HardArgument& a : kHardArguments) {
        // A double quote is refused: the printer set-up command does not read an escaped one.
        std::u16string refused;
        const bool quote = a.text.find('"') != std::string::npos;
        EXPECT_EQ(MakeCommandLine(u"x", {TestSupport::Wide(a.text)}, &refused), !quote) << a.what;
        if (quote) continue;
        arguments.push_back(TestSupport::Wide(a.text));
        sent.push_back(a.text);
    }
    std::u16string line;
    ASSERT_TRUE(MakeCommandLine(TestSupport::Wide(program.filename().string()), arguments, &line));
    EXPECT_EQ(RunCommand(line), 0);
    EXPECT_EQ(TestSupport::RecordedArguments(record.string()), sent);
    fs::remove(program);
}

}  // namespace
