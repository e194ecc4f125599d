// What a process keeps of its own windows (procedure, user data, classes, control and dialog
// state, painting) and of its threads' message queues. The shared fields of every window are in
// win_table.h.
#pragma once

#include "win_table.h"
#include "synchapi.h"
#include "winuser.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32::win {

// --- classes -------------------------------------------------------------------------------

struct WindowClass {
    std::u16string name;  // as registered
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HCURSOR cursor = nullptr;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
    bool system = false;
};

std::shared_ptr<WindowClass> FindClass(LPCWSTR name);

// --- windows of this process ---------------------------------------------------------------

// Per-class state of a system control (win_control.h).
struct ControlState {
    virtual ~ControlState() = default;
};

struct DialogState {
    DLGPROC proc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR user = 0;
    bool ended = false;
    INT_PTR result = 0;
    int defaultId = IDOK;
    HFONT font = nullptr;
    bool ownFont = false;
    int unitX = 6;  // horizontal dialog base unit: average character width of the dialog's font
    int unitY = 13;  // vertical: its character height
    HWND lastFocus = nullptr;
    int modalDepth = 0;
};

struct LocalWindow {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::u16string text;
    std::vector<unsigned char> extra;
    std::unique_ptr<DialogState> dialog;
    std::unique_ptr<ControlState> control;
    std::map<std::u16string, HANDLE> props;
    HFONT font = nullptr;  // WM_SETFONT of the system controls and dialogs
    HICON icons[2] = {};   // WM_SETICON: ICON_SMALL, ICON_BIG
    SCROLLINFO scroll[2] = {};
    // Painting: the part of the client area to paint, in client coordinates.
    bool invalid = false;
    bool erase = false;
    RECT update{};
    bool destroyed = false;
    bool created = false;
    // The position and size (x, y, cx, cy) the window was last told of (WM_MOVE, WM_SIZE): the
    // table may be ahead of it when another thread or process moved the window.
    int32_t placed[4] = {0, 0, -1, -1};
};

// The window's local record, or null when it is not a window of this process.
std::shared_ptr<LocalWindow> Local(HWND hwnd);
void AddLocal(std::shared_ptr<LocalWindow> w);
void RemoveLocal(HWND hwnd);
std::vector<HWND> LocalWindowsOfThread(DWORD tid);

// --- queues --------------------------------------------------------------------------------

// Private posted messages that carry changes to a window of this process made elsewhere; the
// queue applies them itself and never hands them to the program.
enum class Apply : uint32_t { None = 0, Text = 1, Position = 2, Style = 3, Destroy = 4, EndDialog = 5 };

struct Posted {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    Apply apply = Apply::None;
    std::u16string text;  // Apply::Text
    int32_t pos[5] = {};  // Apply::Position: x, y, cx, cy, flags; insert-after in wParam
};

class ThreadQueue;

// A message sent to a thread, waiting for its answer.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    bool failed = false;
    std::shared_ptr<ThreadQueue> sender;  // null for a message from another process
    // From another process: called with the result once the message was handled.
    std::function<void(SentMessage&)> answer;
    // Texts copied for messages from another process.
    std::u16string textIn;
    std::u16string textOut;
    std::vector<char16_t> outBuffer;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;
};

struct Hook {
    HHOOK handle;
    int kind;
    HOOKPROC proc;
};

// The idle hooks of one run, as they were when it began, and the next to call: CallNextHookEx
// walks it, skipping hooks removed since, so that a hook may unhook itself or others (or add
// new ones, which wait for the next run) while the chain runs.
struct HookChain {
    std::vector<Hook> hooks;
    size_t next = 0;
};

class ThreadQueue {
public:
    explicit ThreadQueue(DWORD tid);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void Wake();
    void Drain();  // clears the wake-up descriptor
    int Fd() const { return eventFd_; }

    const DWORD tid;
    std::mutex lock;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool alive = true;
    bool quit = false;
    int quitCode = 0;
    // Used only by the queue's own thread:
    std::vector<Timer> timers;
    std::vector<Hook> hooks;
    std::vector<HookChain*> hookRuns;  // idle hook runs in progress, innermost last
    std::vector<SentMessage*> inSend;  // messages being handled, innermost last
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    HCURSOR cursor = nullptr;
    MSG last{};

private:
    int eventFd_ = -1;
};

// The calling thread's queue (made on first use) and another thread's queue of this process.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid);

// Handles the messages sent to the calling thread; true when there was any.
bool ServeSent(ThreadQueue& q);
// Hands a posted message to the queue of the window's thread in this process.
bool PostLocal(DWORD tid, Posted message);
// Sends within this process (same or other thread).
LRESULT SendLocal(const std::shared_ptr<LocalWindow>& w, UINT msg, WPARAM wp, LPARAM lp, bool* ok);
// Calls the window procedure on the calling thread.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// One round of the queue: serves sent messages and takes the next message for the program, or
// false when there is none. With `wait`, runs the idle hooks and waits for one.
bool NextMessage(ThreadQueue& q, MSG* out, HWND filter, UINT minMsg, UINT maxMsg, bool remove, bool wait);
void RunIdleHooks(ThreadQueue& q);
// Applies a private change message to a window of this process.
void ApplyChange(const Posted& p);

// --- other processes ---------------------------------------------------------------------

// Starts this process's message socket (once).
void StartListener();
bool PostRemote(const SharedWindow& target, const Posted& message);
// Sends to another process's window; on failure sets the last error and *ok false.
LRESULT SendRemote(const SharedWindow& target, UINT msg, WPARAM wp, LPARAM lp, bool* ok, DWORD timeoutMs);
// The socket path of a process.
std::string SocketPath(pid_t pid);

// --- painting (win_paint.cpp) ------------------------------------------------------------
// True when one of the thread's windows waits to be painted; gives the first.
bool FindPaintable(DWORD tid, HWND* out);
void ForgetSurface(HWND hwnd);

// --- dialogs -------------------------------------------------------------------------------
bool IsDialog(HWND hwnd);
// The dialog's base units (average character width and height of its font).
void DialogUnits(HWND hwnd, int* x, int* y);
// The default font of dialogs and controls, and its average character size in pixels.
HFONT DefaultFont();
void DefaultFontUnits(int* x, int* y);
// Runs a modal loop until the dialog ends; its result.
INT_PTR ModalLoop(HWND dialog, HWND owner);

// --- controls ------------------------------------------------------------------------------
void RegisterSystemClasses();
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboListProc(HWND, UINT, WPARAM, LPARAM);  // the list a combo box drops
LRESULT CALLBACK DialogClassProc(HWND, UINT, WPARAM, LPARAM);

// Messages whose argument is a text to copy for another process, in or out.
enum class TextArg { None, In, OutSized, OutUnsized, Refused };
TextArg TextArgument(const SharedWindow& target, UINT msg, WPARAM wp, LPARAM lp);

uint64_t NowMs();

// Sets the text of a window of this process and its caption in the table.
void StoreText(LocalWindow& w, std::u16string_view text);

}  // namespace w32::win
