// The chain of window subclasses kept in a window's GWLP_USERDATA: entries added and removed in
// any order keep every remaining procedure on the message path, and the queue link found and
// released through the chain.
#include "LinkWnd.h"
#include "SubclassChain.h"

#include "winuser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr UINT kProbe = WM_USER + 7;
std::string g_path;

LRESULT CALLBACK BaseProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kProbe) {
        g_path += "base";
        return 42;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A subclass procedure that notes its letter and passes the message on, as the dialogs' do.
template <char Letter>
LRESULT CALLBACK Through(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const SubclassEntry* entry = FindSubclassEntry(window, &Through<Letter>);
    if (message == kProbe) {
        g_path += entry ? Letter : '!';
    }
    return CallPreviousProc(entry, window, message, wParam, lParam);
}

const WNDPROC kA = &Through<'A'>;
const WNDPROC kB = &Through<'B'>;
const WNDPROC kC = &Through<'C'>;

// Counts the links deleted through the chain.
int g_deleted = 0;
class CountedLink : public CLinkWnd {
public:
    using CLinkWnd::CLinkWnd;
    ~CountedLink() override { ++g_deleted; }
};

class SubclassChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = BaseProc;
            wc.lpszClassName = u"SubclassChainTestBase";
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        window = CreateWindowExW(0, u"SubclassChainTestBase", u"chain", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        g_path.clear();
        g_deleted = 0;
    }
    void TearDown() override { DestroyWindow(window); }

    // The procedures a message passes through, newest first, and what it returns.
    std::string Path()
    {
        g_path.clear();
        EXPECT_EQ(SendMessageW(window, kProbe, 0, 0), 42);
        return g_path;
    }
    SubclassEntry* Head() const
    {
        return reinterpret_cast<SubclassEntry*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }

    HWND window = nullptr;
};

TEST_F(SubclassChain, EntriesJoinInFrontAndOnlyOncePerProcedure)
{
    EXPECT_EQ(SubclassWindow(kA, nullptr), nullptr);
    SubclassEntry* a = SubclassWindow(kA, window);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SubclassWindow(kA, window), nullptr) << "a second entry for the same procedure";
    SubclassEntry* b = SubclassWindow(kB, window);
    ASSERT_NE(b, nullptr);

    EXPECT_EQ(Head(), b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->previousProc, &BaseProc);
    EXPECT_EQ(b->previousProc, kA);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(kB));
    EXPECT_EQ(FindSubclassEntry(window, kA), a);
    EXPECT_EQ(FindSubclassEntry(window, kC), nullptr);
    EXPECT_EQ(Path(), "BAbase");
    UnsubclassEntry(b);
    UnsubclassEntry(a);
}

// Every order of removal leaves the others on the path and ends with the window as it was.
TEST_F(SubclassChain, RemovalInAnyOrderKeepsTheOthersOnThePath)
{
    struct Case {
        const char* removeOrder;
        const char* pathsAfterEach[3];
    };
    const Case cases[] = {
        {"CBA", {"BAbase", "Abase", "base"}},
        {"ABC", {"CBbase", "Cbase", "base"}},
        {"BCA", {"CAbase", "Abase", "base"}},
        {"BAC", {"CAbase", "Cbase", "base"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removeOrder);
        SubclassEntry* entries[3] = {SubclassWindow(kA, window), SubclassWindow(kB, window), SubclassWindow(kC, window)};
        ASSERT_EQ(Path(), "CBAbase");
        for (int i = 0; i < 3; ++i) {
            UnsubclassEntry(entries[c.removeOrder[i] - 'A']);
            EXPECT_EQ(Path(), c.pathsAfterEach[i]) << "after removing " << c.removeOrder[i];
        }
        EXPECT_EQ(Head(), nullptr);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BaseProc));
    }
}

TEST_F(SubclassChain, RemovalOfWhatIsNotInTheChainDoesNothing)
{
    UnsubclassEntry(nullptr);
    UnsubclassWindow(kA, window);
    SubclassEntry* a = SubclassWindow(kA, window);
    UnsubclassWindow(kB, window);
    EXPECT_EQ(Head(), a);
    EXPECT_EQ(Path(), "Abase");
    UnsubclassWindow(kA, window);
    EXPECT_EQ(Head(), nullptr);
}

// The link is found from its own entry and from an entry made over it, and deleted once, when
// the entry that installed its procedure goes.
TEST_F(SubclassChain, LinkObjectIsFoundAndReleasedOnce)
{
    HWND control = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10, window,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CLinkWnd::kControlId)), nullptr,
                                   nullptr);
    ASSERT_NE(control, nullptr);
    auto* link = new CountedLink("queue", window);
    ASSERT_EQ(link->Window(), control);
    EXPECT_EQ(FindLinkObject(control), link);

    SubclassEntry* over = SubclassWindow(kA, control);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->previousProc, &CLinkWnd::WindowProc);
    EXPECT_EQ(over->previousObject, link) << "an entry made over the link names it too";
    EXPECT_EQ(FindLinkObject(control), link);
    EXPECT_EQ(over->release, nullptr);
    // Messages pass the newer procedure and still reach the link.
    SetCursor(nullptr);
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    ReleaseCapture();

    UnsubclassEntry(over);
    EXPECT_EQ(g_deleted, 0) << "the entry over the link does not own it";
    EXPECT_EQ(FindLinkObject(control), link);
    UnsubclassWindow(&CLinkWnd::WindowProc, control);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(FindLinkObject(control), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(control, GWLP_USERDATA), 0);
}

// Removing the link's entry while another sits over it still deletes the link once, and the
// entry above no longer names it.
TEST_F(SubclassChain, LinkEntryRemovedFromUnderAnother)
{
    HWND control = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10, window,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(CLinkWnd::kControlId)), nullptr,
                                   nullptr);
    new CountedLink("queue", window);
    SubclassEntry* over = SubclassWindow(kA, control);
    UnsubclassWindow(&CLinkWnd::WindowProc, control);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(FindLinkObject(control), nullptr);
    EXPECT_NE(over->previousProc, &CLinkWnd::WindowProc);
    UnsubclassEntry(over);
    EXPECT_EQ(g_deleted, 1);
}

}  // namespace
