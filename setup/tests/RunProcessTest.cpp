// The installer's start of a system command (RunProcess, which runs the printer set-up command):
// a program that another user made at the command's name is not started, and the command fails
// at once (-1, ERROR_ACCESS_DENIED) with the judge's one line, waiting for nothing.
#include "RunCommand.h"
#include "tests/support/Child.h"
#include "tests/support/RemadeName.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunProcess, HerProgramAtTheCommandsNameIsNotStarted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: her folder and program";
    TestSupport::RemadeName command("system/rundll32", "/bin/true");
    ASSERT_TRUE(command.Made());
    ASSERT_TRUE(command.Remake());
    testing::internal::CaptureStderr();
    SetLastError(0);
    const int code = RunProcess(TestSupport::Wide(command.Name()), u"rundll32 printui.dll,PrintUIEntry /if");
    const DWORD error = GetLastError();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(command.OneRefusal(said));
    EXPECT_FALSE(command.Ran());
}

}  // namespace
