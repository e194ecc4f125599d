// The Win32 credentials dialog run by WinCredentialsInterface::Prompt, driven on its own thread
// by a timer the way a user would: found by its caption, filled with WM_SETTEXT, OK enabled only
// with a user name, the pair given back on OK and nothing on Cancel. Leaves a picture of the
// dialog beside the test program.
#include "IPPCredentialsDlg.h"
#include "WinCredentialsInterface.h"

#include "libloaderapi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<std::string, std::string>;

// Calls the step every 20 ms on this thread while a modal loop runs; past the limit it cancels
// the credentials dialog, so that no test hangs.
class User {
public:
    explicit User(std::function<void(HWND dialog)> step) : m_step(std::move(step))
    {
        s_current = this;
        m_start = std::chrono::steady_clock::now();
        m_timer = SetTimer(nullptr, 0, 20, &User::Tick);
    }
    ~User()
    {
        KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    bool timedOut = false;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        User* self = s_current;
        if (!self) {
            return;
        }
        HWND dialog = W32WaitForWindow(u"Credentials", nullptr, nullptr, 0);
        if (!dialog) {
            return;
        }
        if (std::chrono::steady_clock::now() - self->m_start > std::chrono::seconds(30)) {
            self->timedOut = true;
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        self->m_step(dialog);
    }

    static inline User* s_current = nullptr;
    std::function<void(HWND)> m_step;
    std::chrono::steady_clock::time_point m_start;
    UINT_PTR m_timer = 0;
};

std::u16string Text(HWND window)
{
    WCHAR text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

bool OkEnabled(HWND dialog)
{
    return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
}

void Type(HWND dialog, int id, const char16_t* text)
{
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

TEST(CredentialsWinDlg, FilledDialogGivesThePairOnOk)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Each row: the pair the prompt starts with, what the user types (null: leaves the edit),
    // and the pair OK gives.
    struct Case {
        Pair initial;
        const char16_t* userName;
        const char16_t* password;
        Pair entered;
    };
    const Case cases[] = {
        {{"ann", ""}, nullptr, u"pw", {"ann", "pw"}},
        {{"", ""}, u"b\u00f6b", u"s\u00e9cret", {"b\xc3\xb6" "b", "s\xc3\xa9" "cret"}},
        {{"ann", "old"}, u"carl", u"", {"carl", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial.first + "/" + c.initial.second);
        int step = 0;
        bool sawInitial = false;
        User user([&](HWND dialog) {
            switch (step) {
            case 0:
                sawInitial = Text(GetDlgItem(dialog, IPPCredentialsDlg::kUserNameEdit)) ==
                                 std::u16string(c.initial.first.begin(), c.initial.first.end()) &&
                             OkEnabled(dialog) == !c.initial.first.empty();
                if (c.userName) {
                    Type(dialog, IPPCredentialsDlg::kUserNameEdit, c.userName);
                }
                if (c.password) {
                    Type(dialog, IPPCredentialsDlg::kPasswordEdit, c.password);
                }
                step = 1;
                break;
            case 1:
                // The idle refresh has read the edits by now.
                if (OkEnabled(dialog)) {
                    step = 2;
                    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
                }
                break;
            default:
                break;
            }
        });
        Pair pair = c.initial;
        WinCredentialsInterface prompt(nullptr, instance);
        EXPECT_TRUE(prompt.Prompt(pair));
        EXPECT_FALSE(user.timedOut);
        EXPECT_TRUE(sawInitial);
        EXPECT_EQ(pair, c.entered);
    }
}

// Clearing the user name disables OK; Cancel gives nothing and leaves the pair alone. The
// picture shows the dialog filled in.
TEST(CredentialsWinDlg, OkNeedsAUserNameAndCancelGivesNothing)
{
    const std::filesystem::path picture =
        std::filesystem::path(APP_TEST_RESOURCES).parent_path() / "IPPCredentialsDlg.png";
    std::filesystem::remove(picture);
    int step = 0;
    std::vector<bool> okStates;
    User user([&](HWND dialog) {
        switch (step) {
        case 0:
            okStates.push_back(OkEnabled(dialog));
            Type(dialog, IPPCredentialsDlg::kUserNameEdit, u"");
            step = 1;
            break;
        case 1:
            okStates.push_back(OkEnabled(dialog));
            Type(dialog, IPPCredentialsDlg::kUserNameEdit, u"ann");
            Type(dialog, IPPCredentialsDlg::kPasswordEdit, u"pw");
            step = 2;
            break;
        case 2:
            okStates.push_back(OkEnabled(dialog));
            EXPECT_TRUE(W32SaveWindowPNG(dialog, picture.u16string().c_str()));
            step = 3;
            SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
            break;
        default:
            break;
        }
    });
    Pair pair{"zoe", "kept"};
    WinCredentialsInterface prompt(nullptr, GetModuleHandleW(nullptr));
    EXPECT_FALSE(prompt.Prompt(pair));
    EXPECT_FALSE(user.timedOut);
    EXPECT_EQ(okStates, std::vector<bool>({true, false, true}));
    EXPECT_EQ(pair, Pair("zoe", "kept"));
    EXPECT_TRUE(std::filesystem::exists(picture)) << picture;
}

// An instance without template 104: the prompt fails at once and nothing is entered.
TEST(CredentialsWinDlg, MissingTemplateDeclines)
{
    HMODULE module = LoadLibraryW(std::filesystem::path(APP_TEST_RESOURCES).u16string().c_str());
    ASSERT_NE(module, nullptr);
    Pair pair{"ann", ""};
    WinCredentialsInterface prompt(nullptr, module);
    EXPECT_FALSE(prompt.Prompt(pair));
    EXPECT_EQ(pair, Pair("ann", ""));
    FreeLibrary(module);
}

}  // namespace
