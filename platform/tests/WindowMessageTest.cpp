// Windows and their messages: the shared window table, queues of threads, and messages that
// cross into another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/Child.h"
#include "win32.h"

namespace {

// Numbers from WM_APP up are left to applications, so these cannot collide with system messages
// such as WM_SIZE or WM_TIMER, which the tests use as well.
constexpr UINT kDouble = WM_APP + 1;     // answers wParam * 2 + lParam
constexpr UINT kHang = WM_APP + 3;       // never answers
constexpr UINT kQuit = WM_APP + 9;       // ends the owner's loop
constexpr UINT kDelivered = WM_APP + 5;  // posted by another process
constexpr UINT kSizeSeen = WM_APP + 6;   // answers the lParam of the last WM_SIZE

// Each process has its own copy. The one in a window_owner child cannot be read from the test,
// which is why kSizeSeen exists to send its value back.
LPARAM g_lastSize = 0;

// Serves both the fixture's windows and those in the child processes. What it does not answer
// itself, such as WM_SETTEXT and WM_GETTEXT, goes to DefWindowProcW.
LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case kDouble:
            return static_cast<LRESULT>(w * 2) + l;
        case kHang:
            // pause returns after a handled signal, hence the loop. The thread never gets back to
            // its message loop, so the sender's wait can end only with the process.
            for (;;) ::pause();
        case kQuit:
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            g_lastSize = l;
            return 0;
        case kSizeSeen:
            return g_lastSize;
        default:
            return DefWindowProcW(h, m, w, l);
    }
}

// Window classes belong to a process, so each child that uses this class registers it for itself.
// The result is ignored because SetUp calls this before each test, when the class may already be
// there.
void RegisterOwnerClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = u"W32TestOwner";
    RegisterClassW(&wc);
}

// A window "<caption>" with a list box (id 7) in it, served until kQuit.
TEST_CHILD(window_owner) {
    RegisterOwnerClass();
    const std::u16string caption = TestSupport::Wide(args.at(0));
    HWND w = CreateWindowExW(0, u"W32TestOwner", caption.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    // Each failure has its own exit code, so a parent that checks End() against 0 can see which
    // step went wrong.
    if (!w) return 2;
    // For a child window the menu argument carries the control id. LBS_SORT matters to the test
    // that adds "pear" and then "apple" and expects "apple" at index 0.
    if (!CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_SORT | LBS_HASSTRINGS, 0, 0, 100, 100, w,
                         reinterpret_cast<HMENU>(7), nullptr, nullptr))
        return 3;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop
    // on both.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// Posts to the window "<caption>" of another process and changes its text, then ends.
TEST_CHILD(window_poster) {
    const std::u16string caption = TestSupport::Wide(args.at(0));
    HWND target = W32WaitForWindow(caption.c_str(), nullptr, nullptr, 10000);
    if (!target) return 2;
    // The wParam fills all 64 bits and the lParam is negative, so a value cut to 32 bits or a lost
    // sign would show at the receiver.
    if (!PostMessageW(target, kDelivered, static_cast<WPARAM>(0x1234567890ABCDEFull), -98765)) return 3;
    if (!SetWindowTextW(target, u"changed \u00e9lsewhere")) return 4;
    // Texts are not posted as pointers.
    if (PostMessageW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")) || GetLastError() != ERROR_MESSAGE_SYNC_ONLY)
        return 5;
    // The process ends right after posting, so its message and text change have to outlive their
    // sender.
    return 0;
}

// Makes a window and ends without destroying it.
TEST_CHILD(window_leaver) {
    RegisterOwnerClass();
    const std::u16string caption = TestSupport::Wide(args.at(0));
    HWND w = CreateWindowExW(0, u"W32TestOwner", caption.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    if (!w) return 2;
    ::kill(::getpid(), SIGKILL);  // no clean-up of any kind
    // Reached only if the signal could not be sent, as SIGKILL cannot be caught or ignored.
    return 3;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override { RegisterOwnerClass(); }
    // A test may have destroyed its windows already, so each handle is checked first.
    void TearDown() override {
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
    }
    // The id travels in the menu argument, which is where CreateWindowExW takes a child's id from.
    // Position and size are fixed at 20, 30, 400 and 300, and the tests count on these numbers.
    HWND Make(const char16_t* caption, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, int id = 0) {
        HWND h = CreateWindowExW(0, u"W32TestOwner", caption, style, 20, 30, 400, 300, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        // Only windows without a parent are recorded, since destroying a parent destroys its
        // children too.
        if (h && !parent) made_.push_back(h);
        return h;
    }
    std::vector<HWND> made_;
};

// A caption no other window of the machine root has, in both forms.
struct Caption {
    // The narrow form goes to a child process as an argument, the wide one to the window calls.
    // Members are initialised in the order they are declared, so narrow must stay ahead of wide,
    // which is built from it.
    explicit Caption(const char* stem) : narrow(TestSupport::UniqueName(stem)), wide(TestSupport::Wide(narrow)) {}
    const char16_t* c_str() const { return wide.c_str(); }
    std::string narrow;
    std::u16string wide;
};

TEST_F(Window, HandlesRelationsAndRectangles) {
    HWND top = Make(u"top");
    ASSERT_NE(top, nullptr);
    const uintptr_t value = reinterpret_cast<uintptr_t>(top);
    EXPECT_GT(value, 0u);
    EXPECT_LT(value, 0x80000000u);  // travels as a 32-bit long
    HWND a = Make(u"a", WS_CHILD | WS_VISIBLE, top, 11);
    HWND b = Make(u"b", WS_CHILD, top, 12);
    HWND grandchild = Make(u"g", WS_CHILD, a, 13);
    ASSERT_TRUE(a && b && grandchild);
    EXPECT_EQ(GetParent(a), top);
    EXPECT_EQ(GetParent(top), nullptr);
    // IsChild accepts descendants at any depth: the grandchild sits under a, which sits under top,
    // but not under b.
    EXPECT_TRUE(IsChild(top, grandchild));
    EXPECT_FALSE(IsChild(b, grandchild));
    // Siblings are linked in the order they were made, so top leads to a, a to b, and b to
    // nothing.
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetDlgItem(top, 12), b);
    EXPECT_EQ(GetDlgCtrlID(b), 12);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), top);

    RECT r{};
    ASSERT_TRUE(GetWindowRect(top, &r));
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 30);
    // Left edge 20 plus width 400.
    EXPECT_EQ(r.right, 420);
    RECT c{};
    ASSERT_TRUE(GetClientRect(top, &c));
    // Growing the client rectangle by the frame must give back the full 400 by 300, so both calls
    // have to agree on the size of the borders and caption.
    RECT framed = c;
    AdjustWindowRectEx(&framed, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(framed.right - framed.left, 400);
    EXPECT_EQ(framed.bottom - framed.top, 300);
    // A child's rectangle is placed in its parent's client area.
    RECT child{};
    ASSERT_TRUE(GetWindowRect(a, &child));
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    // Make gave the child the same 20 and 30 as its parent, but here they count from the parent's
    // client origin and not from the screen's.
    EXPECT_EQ(child.left, origin.x + 20);
    EXPECT_EQ(child.top, origin.y + 30);

    // SWP_NOSIZE makes the two zero sizes count for nothing. The parent moves from x 20 to 100,
    // and the child's screen position has to shift by the same 80.
    EXPECT_TRUE(SetWindowPos(top, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    RECT moved{};
    GetWindowRect(a, &moved);
    EXPECT_EQ(moved.left - child.left, 80);

    // The style fields read from anywhere; the user data and procedure are the owner's.
    EXPECT_EQ(GetWindowLongPtrW(b, GWL_STYLE) & WS_CHILD, WS_CHILD);
    // The call returns the value it replaces, 0 for a fresh window. The new value needs more than
    // 32 bits, so a narrower slot would be noticed.
    EXPECT_EQ(SetWindowLongPtrW(b, GWLP_USERDATA, 0x1234567890LL), 0);
    EXPECT_EQ(GetWindowLongPtrW(b, GWLP_USERDATA), 0x1234567890LL);

    // Destroying the top window must take the whole tree with it, down to the grandchild.
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(grandchild));
}

WNDPROC g_previous = nullptr;
// Passes each message on to the replaced procedure and adds 1000 to the kDouble answer, which
// shows that both procedures ran.
LRESULT CALLBACK Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kDouble) return CallWindowProcW(g_previous, h, m, w, l) + 1000;
    return CallWindowProcW(g_previous, h, m, w, l);
}

TEST_F(Window, SubclassingChainsProcedures) {
    HWND h = Make(u"sub");
    // g_previous has to be set before the window handles its next message, because Subclass calls
    // through it for every one.
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    EXPECT_EQ(g_previous, OwnerProc);
    // OwnerProc answers 3 * 2 + 1 = 7 and Subclass adds 1000. Once the old procedure is back, the
    // same message gives 7.
    EXPECT_EQ(SendMessageW(h, kDouble, 3, 1), 1007);
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
    EXPECT_EQ(SendMessageW(h, kDouble, 3, 1), 7);
}

// A window of another thread answers a sent message while that thread sends back to the
// caller, whose wait serves it.
std::atomic<HWND> g_callerWindow{nullptr};
LRESULT CALLBACK AskBackProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Sends to the thread that is itself waiting for this answer. If that wait did not serve
    // incoming messages, both threads would block for good.
    if (m == kDouble) return SendMessageW(g_callerWindow, kDouble, w, l) + 1;
    return DefWindowProcW(h, m, w, l);
}

TEST_F(Window, SendingToAnotherThreadServesMessagesSentBack) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = AskBackProc;
    wc.lpszClassName = u"W32TestAskBack";
    RegisterClassW(&wc);
    // Set before the thread starts, as AskBackProc reads it while answering.
    g_callerWindow = Make(u"caller");
    std::atomic<HWND> other{nullptr};
    std::thread t([&] {
        // A window belongs to the thread that creates it, so it is made here to give the test a
        // target with a different queue.
        other = CreateWindowExW(0, u"W32TestAskBack", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        // Only the owning thread may destroy a window, so this happens here after the loop and not
        // in the test body.
        DestroyWindow(other);
    });
    while (!other) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The other thread asks back and gets 20 * 2 + 2 = 42 from OwnerProc, then adds 1.
    EXPECT_EQ(SendMessageW(other, kDouble, 20, 2), 43);
    // AskBackProc has no quit message of its own, so WM_QUIT goes straight to the thread's queue,
    // where it ends the GetMessageW loop.
    PostThreadMessageW(GetWindowThreadProcessId(other, nullptr), WM_QUIT, 0, 0);
    t.join();
}

TEST_F(Window, APostFromAnotherProcessArrivesIntact) {
    const Caption caption("posted-to");
    HWND h = Make(caption.c_str());
    ASSERT_NE(h, nullptr);
    TestSupport::Child poster("window_poster", {caption.narrow});
    ASSERT_TRUE(poster.Started());
    // GetMessageW has no time limit, so this timer bounds the wait. Its 15 seconds exceed the 10
    // the poster may spend looking for the window.
    SetTimer(h, 1, 15000, nullptr);
    MSG m{};
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != kDelivered && m.message != WM_TIMER) DispatchMessageW(&m);
    KillTimer(h, 1);
    ASSERT_EQ(m.message, kDelivered);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(0x1234567890ABCDEFull));
    EXPECT_EQ(m.lParam, -98765);
    // Exit code 0 also shows that the poster saw its WM_SETTEXT post refused, which it would
    // otherwise report as 5.
    EXPECT_EQ(poster.End(), 0u);
    // The text change was posted too; the queue applies it once it has arrived, which may be
    // after the poster has ended.
    WCHAR text[64] = {};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The last part of the condition sleeps 10 ms and yields true, so it runs only while the text
    // is still different and time is left.
    do {
        W32RunUntilIdle();
        GetWindowTextW(h, text, 64);
    } while (std::u16string(text) != u"changed \u00e9lsewhere" && std::chrono::steady_clock::now() < limit &&
             (Sleep(10), true));
    EXPECT_EQ(std::u16string(text), u"changed \u00e9lsewhere");
}

TEST_F(Window, TimersComeAfterPostedMessagesAndStopWhenKilledOrWithTheirWindow) {
    HWND h = Make(u"timed");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(SetTimer(h, 0, 20, nullptr), 0u);  // id 0 is an id like any other
    MSG m{};
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) DispatchMessageW(&m);
    EXPECT_EQ(m.hwnd, h);
    // WM_TIMER carries the timer's id in wParam.
    EXPECT_EQ(m.wParam, 0u);
    // Once due, the timer still waits for what was posted.
    Sleep(40);
    // After 40 ms the 20 ms timer is due, yet the message posted now must come out first and
    // WM_TIMER on the second peek.
    PostMessageW(h, WM_APP + 20, 0, 0);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP + 20));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_TRUE(KillTimer(h, 0));
    // Two full periods pass, so a timer that was still running would show up in the peek.
    Sleep(40);
    EXPECT_FALSE(PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE));
    // The timer is already gone, so a second kill reports failure.
    EXPECT_FALSE(KillTimer(h, 0));
    EXPECT_NE(SetTimer(h, 5, 10, nullptr), 0u);
    DestroyWindow(h);
    // Destroying the window removed its timer, leaving nothing to kill.
    EXPECT_FALSE(KillTimer(h, 5));
}

TEST_F(Window, SendingToAnotherProcessCopiesTextsAndRefusesOtherPointers) {
    const Caption caption("owner");
    TestSupport::Child owner("window_owner", {caption.narrow});
    ASSERT_TRUE(owner.Started());
    HWND h = W32WaitForWindow(caption.c_str(), u"W32TestOwner", nullptr, 10000);
    ASSERT_NE(h, nullptr);
    // The owner makes the list box after its main window, so the window can be found before the
    // list exists. Hence a second wait.
    HWND list = W32WaitForWindow(nullptr, u"ListBox", h, 10000);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetDlgItem(h, 7), list);
    EXPECT_EQ(GetParent(list), h);
    // Another process's procedure and user data stay with it.
    SetLastError(0);
    // Zero could also be a stored value, so the last error, cleared beforehand, tells a refusal
    // from a real result.
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    EXPECT_EQ(SendMessageW(h, kDouble, 20, 2), 42);
    EXPECT_TRUE(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"new caption")));
    WCHAR buffer[8];
    // The count of 8 includes the terminator, so 7 of the 11 characters of "new caption" fit and
    // the answer is 7.
    EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(buffer)), 7);
    EXPECT_EQ(std::u16string(buffer), u"new cap");
    EXPECT_EQ(GetWindowTextLengthW(h), 11);

    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"pear")), 0);
    // "apple" sorts ahead of "pear" and takes index 0, pushing "pear" to 1. The next search starts
    // from -1, covers the whole list and ignores case, so "PEAR" is found at 1.
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"apple")), 0);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"PEAR")), 1);
    WCHAR item[16];
    // The answer is the length without the terminator. LB_GETTEXT is given no buffer size, so the
    // buffer must be large enough beforehand.
    EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(item)), 5);
    EXPECT_EQ(std::u16string(item), u"apple");

    // Changes to its place and Z order read back at once; the owner is told by a posted change
    // and gives its window the WM_SIZE of the new size.
    EXPECT_TRUE(SetWindowPos(h, HWND_TOPMOST, 50, 60, 410, 250, SWP_NOACTIVATE));
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    // 50 + 410 = 460, and the bottom edge is 60 + 250 = 310.
    EXPECT_EQ(r.right, 460);
    EXPECT_EQ(r.bottom, 310);
    EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT client{};
    GetClientRect(h, &client);
    // WM_SIZE packs the client size, not the window size, with the width in the low word and the
    // height in the high word.
    const LPARAM told = MAKELPARAM(client.right, client.bottom);
    // Asks up to 500 times, 10 ms apart, because the owner handles the change in its own time. The
    // check after the loop decides the result.
    for (int i = 0; i < 500 && SendMessageW(h, kSizeSeen, 0, 0) != told; ++i) Sleep(10);
    EXPECT_EQ(SendMessageW(h, kSizeSeen, 0, 0), told);
    EXPECT_TRUE(SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // So does a caption set from here, and the owner's own text follows.
    EXPECT_TRUE(SetWindowTextW(h, u"set from elsewhere"));
    WCHAR title[64];
    GetWindowTextW(h, title, 64);
    EXPECT_EQ(std::u16string(title), u"set from elsewhere");
    for (int i = 0; i < 500; ++i) {
        // WM_GETTEXT is answered by the owner's procedure, so this polls until the owner itself
        // has taken over the new caption.
        SendMessageW(h, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(title));
        if (std::u16string(title) == u"set from elsewhere") break;
        Sleep(10);
    }
    EXPECT_EQ(std::u16string(title), u"set from elsewhere");

    DRAWITEMSTRUCT dis{};
    SetLastError(0);
    // The lParam points to a structure in this process, and unlike a text it is not carried
    // across. The send gives 0 and sets the error.
    EXPECT_EQ(SendMessageW(h, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis)), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));

    EXPECT_TRUE(PostMessageW(h, kQuit, 0, 0));
    EXPECT_EQ(owner.End(), 0u);
    EXPECT_FALSE(IsWindow(h));  // its slots went with it
}

TEST_F(Window, ASendFailsAtOnceWhenTheOwnerIsKilled) {
    const Caption caption("killed");
    PROCESS_INFORMATION pi{};
    // Started through StartChild because the test needs the process handle to terminate the owner
    // itself.
    ASSERT_TRUE(TestSupport::StartChild("window_owner", {caption.narrow}, &pi));
    HWND h = W32WaitForWindow(caption.c_str(), nullptr, nullptr, 10000);
    ASSERT_NE(h, nullptr);
    std::thread killer([&] {
        // The delay gives the send below time to be under way, so that the owner dies while the
        // caller is waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TerminateProcess(pi.hProcess, 9);
    });
    const auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, kHang, 0, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The thread uses pi by reference, so it must finish before EndChild is given the same
    // structure.
    killer.join();
    TestSupport::EndChild(pi);
    EXPECT_FALSE(IsWindow(h));
    SetLastError(0);
    // A send begun after the owner's death must fail in the same way as one that was already
    // waiting.
    EXPECT_EQ(SendMessageW(h, kDouble, 1, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Window, AMalformedFrameEndsOnlyItsConnection) {
    const Caption caption("frames");
    TestSupport::Child owner("window_owner", {caption.narrow});
    ASSERT_TRUE(owner.Started());
    HWND h = W32WaitForWindow(caption.c_str(), nullptr, nullptr, 10000);
    ASSERT_NE(h, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    const char* root = getenv("W32_ROOT");
    ASSERT_NE(root, nullptr);
    // The owner listens on a socket named after its process id, below a directory for the user id.
    const std::string path = std::string(root) + "/users/" + std::to_string(geteuid()) + "/windows/" + std::to_string(pid) + ".sock";

    struct Case {
        const char* what;
        std::string bytes;
    };
    // This frame is the base for the two after it. Offset 0 holds the magic, 4 the version, 6 the
    // kind and 36 the payload length; the remaining bytes stay zero.
    std::string bigPayload(64, '\0');
    const uint32_t magic = 0x4d323357;
    std::memcpy(bigPayload.data(), &magic, 4);
    bigPayload[4] = 1;                  // version
    bigPayload[6] = 2;                  // a send
    const uint32_t huge = 0x7fffffff;   // payload far beyond the limit
    std::memcpy(bigPayload.data() + 36, &huge, 4);
    std::string oddPayload = bigPayload;
    const uint32_t odd = 3;
    std::memcpy(oddPayload.data() + 36, &odd, 4);
    std::string badKind = bigPayload;
    badKind[6] = 9;
    // With the length set to zero, the unknown kind is what remains wrong in this frame.
    std::memset(badKind.data() + 36, 0, 4);
    const Case cases[] = {
        {"garbage", std::string(64, 'x')},
        {"payload too large", bigPayload},
        {"odd payload", oddPayload},
        {"unknown kind", badKind},
    };
    for (const auto& c : cases) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr starts zeroed and one byte is held back, so the path stays terminated even if it
        // has to be cut.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        char byte;
        // read blocks until the owner acts, and 0 means end of stream, so the owner closed the
        // connection without replying.
        EXPECT_EQ(read(fd, &byte, 1), 0) << c.what;  // the owner closed this connection
        close(fd);
        // Everyone else is still served.
        EXPECT_EQ(SendMessageW(h, kDouble, 5, 1), 11) << c.what;
    }
    PostMessageW(h, kQuit, 0, 0);
    EXPECT_EQ(owner.End(), 0u);
}

TEST_F(Window, WindowsOfAnEndedProcessAreFreed) {
    const Caption caption("left");
    TestSupport::Child leaver("window_leaver", {caption.narrow});
    ASSERT_TRUE(leaver.Started());
    // The search must wait until the process is gone. The exit code is not compared, since the
    // child ends by a signal.
    leaver.End();  // killed itself
    // A timeout of 0 allows no waiting, so the dead process's window must already be out of the
    // search by now.
    EXPECT_EQ(W32WaitForWindow(caption.c_str(), nullptr, nullptr, 0), nullptr);
}

}  // namespace
