// The queue link: hand cursor and capture while the mouse is over it, the saved cursor back when
// it leaves, and one run of its command per click; the command runner's length limit.
#include "LinkWnd.h"
#include "RunCommandLine.h"
#include "SubclassChain.h"

#include "wingdi.h"
#include "winuser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A file the recording command appends a line to each time it runs.
class Record {
public:
    Record()
        : m_path(fs::temp_directory_path() /
                 ("link_record_" + std::to_string(getpid()) + "_" + std::to_string(++s_count)))
    {
        fs::remove(m_path);
    }
    ~Record() { fs::remove(m_path); }

    // A command line that appends the word to the file.
    std::string Command(const std::string& word) const
    {
        return "/bin/sh -c \"echo " + word + " >> '" + m_path.string() + "'\"";
    }

    std::string Text() const
    {
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The text once it holds the expected number of lines; the processes are not waited for by
    // the code under test, so the test gives them time.
    std::string WaitForLines(size_t lines) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = Text();
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }

private:
    static inline int s_count = 0;
    fs::path m_path;
};

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class LinkWnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = CreateWindowExW(0, u"Static", u"dialog", WS_OVERLAPPEDWINDOW, 100, 50, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        control = CreateWindowExW(0, u"Static", u"See this job in the printer queue", WS_CHILD | WS_VISIBLE | SS_RIGHT,
                                  10, 20, 120, 16, dialog,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CLinkWnd::kControlId)), nullptr,
                                  nullptr);
        ASSERT_NE(control, nullptr);
        arrow = LoadCursorW(nullptr, IDC_ARROW);
        hand = LoadCursorW(nullptr, IDC_HAND);
        ASSERT_NE(hand, nullptr);
        ASSERT_NE(hand, arrow);
        SetCursor(arrow);
    }
    void TearDown() override
    {
        ReleaseCapture();
        DestroyWindow(dialog);
    }

    HWND dialog = nullptr;
    HWND control = nullptr;
    HCURSOR arrow = nullptr;
    HCURSOR hand = nullptr;
};

TEST_F(LinkWnd, HandCursorWhileTheMouseIsOverTheLink)
{
    CLinkWnd* link = new CLinkWnd("unused", dialog);
    ASSERT_EQ(link->Window(), control);

    struct Step {
        UINT message;
        int x, y;  // client coordinates; WM_NCHITTEST gets them as screen coordinates
        HCURSOR cursor;
        bool captured;
    };
    const Step steps[] = {
        {WM_MOUSEMOVE, 5, 5, hand, true},       {WM_MOUSEMOVE, 119, 15, hand, true},
        {WM_MOUSEMOVE, 120, 5, arrow, false},   {WM_NCHITTEST, 3, 3, hand, true},
        {WM_NCHITTEST, 60, 8, hand, true},      {WM_NCHITTEST, -1, 8, arrow, false},
        {WM_MOUSEMOVE, 1, 1, hand, true},       {WM_MOUSEMOVE, 5, 16, arrow, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << (s.message == WM_MOUSEMOVE ? "move " : "hit ") << s.x << "," << s.y);
        POINT p{s.x, s.y};
        if (s.message == WM_NCHITTEST) {
            ClientToScreen(control, &p);
        }
        const LRESULT result = SendMessageW(control, s.message, 0, MAKELPARAM(p.x, p.y));
        if (s.message == WM_NCHITTEST) {
            EXPECT_EQ(result, HTTRANSPARENT) << "the static control's own answer";
        } else {
            EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(GetCursor(), s.cursor);
        EXPECT_EQ(GetCapture() == control, s.captured);
    }

    // A link ended while it shows the hand gives the cursor back.
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    ASSERT_EQ(GetCursor(), hand);
    CLinkWnd::Remove(link);
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(control, GWLP_USERDATA), 0);
}

TEST_F(LinkWnd, EachClickRunsTheCommandOnce)
{
    Record record;
    CLinkWnd* link = new CLinkWnd(record.Command("clicked"), dialog);
    EXPECT_EQ(link->CommandLine(), Wide(record.Command("clicked")));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    EXPECT_EQ(record.WaitForLines(1), "clicked\n");
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    EXPECT_EQ(record.WaitForLines(2), "clicked\nclicked\n");
    // Other messages still reach the control.
    SetWindowTextW(control, u"See all 2 jobs in the printer queue");
    WCHAR text[64] = {};
    GetWindowTextW(control, text, 64);
    EXPECT_EQ(std::u16string(text), u"See all 2 jobs in the printer queue");
    CLinkWnd::Remove(link);
}

TEST_F(LinkWnd, WithoutItsControlTheLinkSubclassesNothing)
{
    HWND other = CreateWindowExW(0, u"Static", u"no link here", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    CLinkWnd* link = new CLinkWnd("unused", other);
    EXPECT_EQ(link->Window(), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(other, GWLP_USERDATA), 0);
    CLinkWnd::Remove(link);
    DestroyWindow(other);
}

TEST(LinkColours, OnlyTheLinkControlGetsThem)
{
    HWND dialog = CreateWindowExW(0, u"Static", u"dialog", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND link = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 50, 10, dialog,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CLinkWnd::kControlId)), nullptr,
                                nullptr);
    HWND other = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 20, 50, 10, dialog,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1014)), nullptr, nullptr);
    HDC dc = GetDC(dialog);
    ASSERT_NE(dc, nullptr);
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkMode(dc, OPAQUE);
    EXPECT_EQ(LinkControlColours(dc, other), 0);
    EXPECT_EQ(LinkControlColours(nullptr, link), 0);
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(LinkControlColours(dc, link), reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_HOTLIGHT));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    ReleaseDC(dialog, dc);
    DestroyWindow(dialog);
}

// Lines of 259 characters run; 260 and more, and null, do not.
TEST(RunCommandLineTest, RunsOnlyLinesThatFitTheBuffer)
{
    Record record;
    auto padded = [&](const std::string& word, size_t length) {
        std::string command = record.Command(word);
        command.resize(length, ' ');
        return Wide(command);
    };
    RunCommandLine(nullptr);
    RunCommandLine(padded("toolong", kMaxRunCommandLine).c_str());
    RunCommandLine(padded("muchtoolong", kMaxRunCommandLine + 40).c_str());
    RunCommandLine(padded("fits", kMaxRunCommandLine - 1).c_str());
    EXPECT_EQ(record.WaitForLines(1), "fits\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record.Text(), "fits\n");
}

}  // namespace
