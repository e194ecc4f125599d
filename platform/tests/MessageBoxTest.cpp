// Headless message boxes: what they write, and how they are answered with and without a script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "win32.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Shows one box per button set named in the arguments ("3" is MB_YESNOCANCEL) and compares each
// answer with the one after the colon ("3:7"); the exit code is 0, or the number of the first
// box answered otherwise.
TEST_CHILD(message_boxes) {
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t colon = args[i].find(':');
        const UINT type = static_cast<UINT>(std::atoi(args[i].substr(0, colon).c_str()));
        const int expected = std::atoi(args[i].substr(colon + 1).c_str());
        if (MessageBoxA(nullptr, "from the child", "Child", type) != expected) return static_cast<int>(i) + 1;
    }
    return 0;
}

class MessageBox : public ::testing::Test {
protected:
    void SetUp() override { W32SetMessageBoxAnswers(nullptr, 0); }
    void TearDown() override { W32SetMessageBoxAnswers(nullptr, 0); }
};

TEST_F(MessageBox, WithoutAScriptABoxIsClosed) {
    const struct {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDIGNORE},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_CANCELTRYCONTINUE, IDCANCEL},
        // Icons, modality and the like do not change the buttons.
        {MB_YESNO | MB_ICONQUESTION | MB_SERVICE_NOTIFICATION | MB_SETFOREGROUND | MB_TASKMODAL, IDNO},
        {MB_OK | MB_ICONERROR | MB_DEFBUTTON2 | MB_SYSTEMMODAL, IDOK},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        const int answer = MessageBoxA(nullptr, "The text\nin two lines", "The caption", c.type);
        const std::string shown = GetCapturedStderr();
        EXPECT_EQ(answer, c.answer) << std::hex << c.type;
        EXPECT_NE(shown.find("The caption"), std::string::npos) << shown;
        EXPECT_NE(shown.find("The text\nin two lines"), std::string::npos) << shown;
    }
}

TEST_F(MessageBox, TheHookScriptsTheNextBoxes) {
    const int script[] = {IDYES, IDRETRY};
    W32SetMessageBoxAnswers(script, 2);
    CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "first", "Q", MB_YESNO), IDYES);
    // A scripted answer is taken as it stands, whatever the buttons.
    EXPECT_EQ(MessageBoxA(nullptr, "second", "Q", MB_OK), IDRETRY);
    // The script used up, boxes are closed again.
    EXPECT_EQ(MessageBoxA(nullptr, "third", "Q", MB_RETRYCANCEL), IDCANCEL);
    const std::string shown = GetCapturedStderr();
    EXPECT_NE(shown.find("IDYES"), std::string::npos) << shown;
    EXPECT_NE(shown.find("IDRETRY"), std::string::npos) << shown;
}

TEST_F(MessageBox, WideBoxesWriteUtf8AndDefaultTheCaption) {
    CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"Sorry, this selection can\u2019t be made.", nullptr, MB_OK), IDOK);
    const std::string shown = GetCapturedStderr();
    EXPECT_NE(shown.find("\"Error\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("can\xE2\x80\x99t"), std::string::npos) << shown;
}

TEST_F(MessageBox, AnUnknownButtonSetFails) {
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_CANCELTRYCONTINUE + 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(MessageBox, AChildReadsItsScriptFromTheEnvironment) {
    // Names in any case or numbers; a word that is no answer is left out.
    ASSERT_EQ(::setenv("W32_MESSAGEBOX_ANSWERS", "IDOK, idno ,4,bogus", 1), 0);
    PROCESS_INFORMATION pi{};
    const ::testing::AssertionResult started = TestSupport::StartChild(
        "message_boxes", {"3:1", "4:7", "0:4", "2:5", "1:2"}, &pi);
    ::unsetenv("W32_MESSAGEBOX_ANSWERS");
    ASSERT_TRUE(started);
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);

    // Without the variable the child's boxes are closed.
    ASSERT_TRUE(TestSupport::StartChild("message_boxes", {"3:2", "4:7", "0:1"}, &pi));
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);
}

}  // namespace
