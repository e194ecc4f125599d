// Message queues of the threads: posting, sending between threads, the queue loop with its
// idle hooks, timers and paints.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <unordered_map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "shm.h"
#include "win_local.h"
#include "win_window_internal.h"

namespace w32::win {

namespace {

// Gives each thread a queue record, made on first use, and turns its posted messages, quit flag,
// invalid windows and due timers into the messages a program's loop receives. NextMessage is the
// centre: each pass first answers what other threads sent, then looks at those sources in that
// order, and finally runs the idle hooks and sleeps on the queue's eventfd. Other threads add work
// under the queue's lock and then call Wake, so the sleeper looks again. A send within a thread is
// a direct procedure call, one to another thread waits for its answer, and one to another process
// goes to SendRemote.
std::mutex g_queuesLock;
// The map is allocated once and never destroyed, so threads that end while the process is shutting
// down can still take their entry out.
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
    static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>;
    return *queues;
}

std::mutex g_hooksLock;
// Maps a hook handle to the thread whose queue holds it, so any thread can unhook or continue a
// chain from the handle alone. Its lock and a queue's lock are taken one after the other here,
// never nested.
std::unordered_map<uintptr_t, DWORD>& HookThreads() {
    static auto* hooks = new std::unordered_map<uintptr_t, DWORD>;
    return *hooks;
}
std::atomic<uintptr_t> g_nextHook{0x100};
std::atomic<UINT_PTR> g_nextTimerId{0x7000};

// Ends the thread's part of the window system: its windows are taken out of the table (their
// procedures are not called any more: the program may be ending) and the messages sent to it fail.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        for (HWND h : LocalWindowsOfThread(queue->tid)) {
            {
                TableLock t;
                if (t)
                    if (SharedWindow* s = FindSlot(t.operator->(), HandleValue(h))) FreeSlot(s);
            }
            ForgetSurface(h);
            RemoveLocal(h);
        }
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            // Clearing alive and taking the pending sends under one lock leaves no gap: a sender
            // that already holds this queue either got its message into incoming and is failed
            // below, or sees alive false and gives up.
            std::lock_guard<std::mutex> guard(queue->lock);
            queue->alive = false;
            pending.swap(queue->incoming);
        }
        for (auto& m : pending) {
            // Set before done, because a waiting sender stops at done and then reads failed to
            // tell an abandoned message from one answered with 0.
            m->failed = true;
            m->done = true;
            if (m->sender) m->sender->Wake();
            if (m->answer) m->answer(*m);
        }
        std::lock_guard<std::mutex> guard(g_queuesLock);
        auto it = Queues().find(queue->tid);
        // The comparison keeps a different queue registered under the same thread number from
        // being erased.
        if (it != Queues().end() && it->second == queue) Queues().erase(it);
    }
};
thread_local QueueHolder t_queue;

// Both bounds at 0 mean no range, so 0..0 lets any message through, while 0x100..0x108 takes just
// those nine numbers. A window filter also accepts messages for the children of that window.
bool Matches(const Posted& p, HWND filter, UINT minMsg, UINT maxMsg) {
    if (filter && p.hwnd != filter && !IsChild(filter, p.hwnd)) return false;
    if (minMsg == 0 && maxMsg == 0) return true;
    return p.message >= minMsg && p.message <= maxMsg;
}

bool MessageInRange(UINT msg, UINT minMsg, UINT maxMsg) {
    return (minMsg == 0 && maxMsg == 0) || (msg >= minMsg && msg <= maxMsg);
}

// Waits on the queue's descriptor up to `timeoutMs` (-1: no limit).
void Block(ThreadQueue& q, int timeoutMs) {
    pollfd p{q.Fd(), POLLIN, 0};
    int r;
    // A signal restarts the wait with the full timeout, so the call may last longer than
    // timeoutMs.
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Clears all wakes gathered so far. The caller has to look at its queue again afterwards,
    // since one return may stand for several pieces of work, or for none after a timeout.
    q.Drain();
}

}  // namespace

uint64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Non-blocking, so that Drain returns at once when no wake is waiting, as after a timed-out poll.
ThreadQueue::ThreadQueue(DWORD id) : tid(id), eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadQueue::~ThreadQueue() {
    if (eventFd_ >= 0) ::close(eventFd_);
}

// The eventfd is a counter, so a wake that comes before the thread reaches poll is kept and makes
// that poll return at once. Add the work to the queue first and wake second. A write refused
// because the counter is full does no harm, as the descriptor is readable already.
void ThreadQueue::Wake() {
    const uint64_t one = 1;
    ssize_t r = ::write(eventFd_, &one, sizeof one);
    (void)r;
}

void ThreadQueue::Drain() {
    uint64_t value = 0;
    ssize_t r = ::read(eventFd_, &value, sizeof value);
    (void)r;
}

// Creates and registers the calling thread's queue on first use. The thread-local holder keeps it
// until the thread ends, when its destructor takes the queue out of the map.
std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_queue.queue) {
        const DWORD tid = static_cast<DWORD>(kern::CurrentTid());
        auto q = std::make_shared<ThreadQueue>(tid);
        std::lock_guard<std::mutex> guard(g_queuesLock);
        Queues()[tid] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// Another thread is found only if it has already made its queue; the calling thread gets one made
// here. Null means the thread has no queue, or has ended.
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid) {
    if (tid == static_cast<DWORD>(kern::CurrentTid())) return CurrentQueue();
    std::lock_guard<std::mutex> guard(g_queuesLock);
    auto it = Queues().find(tid);
    return it == Queues().end() ? nullptr : it->second;
}

// Runs the procedure on the calling thread, whichever thread owns the window, so callers check the
// owner first where it matters. The shared pointer keeps the record alive even if the procedure
// destroys its own window. A window without a record or procedure answers 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = Local(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, msg, wp, lp);
}

// Answers the sent messages one by one until none is left, including those that arrive meanwhile.
// The lock is dropped around the procedure, which may itself post or send and so need this queue
// again.
bool ServeSent(ThreadQueue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentMessage> m;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.incoming.empty()) break;
            m = q.incoming.front();
            q.incoming.pop_front();
        }
        any = true;
        // A stack, because the procedure may send in turn and serve further messages while it
        // waits. The innermost one is at the back, where InSendMessage and ReplyMessage look; the
        // local shared pointer keeps the raw pointer valid.
        q.inSend.push_back(m.get());
        const LRESULT result = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
        q.inSend.pop_back();
        // ReplyMessage may already have answered during the call. Its result then stands, the
        // procedure's return value is dropped, and answer is not called a second time.
        if (!m->done) {
            m->result = result;
            m->done = true;
            if (m->answer) m->answer(*m);
        }
        if (m->sender) m->sender->Wake();
    }
    return any;
}

bool PostLocal(DWORD tid, Posted message) {
    auto q = QueueOf(tid);
    if (!q) {
        ::SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    message.time = static_cast<DWORD>(NowMs());
    {
        std::lock_guard<std::mutex> guard(q->lock);
        // The queue may have been fetched just before its thread ended; a message added now would
        // never be read.
        if (!q->alive) {
            ::SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        // With 10000 entries waiting the next one is refused, which bounds the memory used for a
        // thread that has stopped reading. Private changes count towards the limit as well.
        if (q->posted.size() >= 10000) {
            ::SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        q->posted.push_back(std::move(message));
    }
    q->Wake();
    return true;
}

// Within one thread this is a plain call that never enters incoming or inSend. For another thread
// the message is queued there and the caller waits until it is done. ok separates a failure from a
// procedure that answered 0.
LRESULT SendLocal(const std::shared_ptr<LocalWindow>& w, UINT msg, WPARAM wp, LPARAM lp, bool* ok) {
    *ok = true;
    if (w->tid == static_cast<DWORD>(kern::CurrentTid())) return CallProc(w->hwnd, msg, wp, lp);
    auto target = QueueOf(w->tid);
    auto self = CurrentQueue();
    auto m = std::make_shared<SentMessage>();
    m->hwnd = w->hwnd;
    m->message = msg;
    m->wParam = wp;
    m->lParam = lp;
    m->sender = self;
    {
        if (!target) {
            *ok = false;
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        std::lock_guard<std::mutex> guard(target->lock);
        if (!target->alive) {
            *ok = false;
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target->incoming.push_back(m);
    }
    target->Wake();
    for (;;) {
        // The sender goes on answering messages sent to it while it waits. Without this, two
        // threads sending to each other would both wait for ever.
        ServeSent(*self);
        {
            std::lock_guard<std::mutex> guard(target->lock);
            if (m->done) break;
        }
        // The answering thread wakes this queue; the 100 ms limit has done looked at again even
        // when no wake comes.
        Block(*self, 100);
    }
    std::lock_guard<std::mutex> guard(target->lock);
    if (m->failed) {
        *ok = false;
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return m->result;
}

// Calls the newest idle hook only; older ones run if it passes the call on through CallNextHookEx.
// The run works on a copy of the list, so hooks may be added or removed while it is going on, and
// the lock is free during the call.
void RunIdleHooks(ThreadQueue& q) {
    HookChain chain;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        for (const Hook& h : q.hooks)
            if (h.kind == WH_FOREGROUNDIDLE) chain.hooks.push_back(h);
    }
    if (chain.hooks.empty()) return;
    // Index 0 is called directly below, so the first CallNextHookEx goes on with index 1.
    chain.next = 1;
    q.hookRuns.push_back(&chain);
    // Takes the run off the stack however the hook is left. Declared after chain, it is destroyed
    // first, so hookRuns never keeps a pointer to a dead chain.
    struct Done {
        ThreadQueue& q;
        ~Done() { q.hookRuns.pop_back(); }
    } done{q};
    chain.hooks.front().proc(HC_ACTION, 0, 0);
}

namespace {

// The next hook of the innermost run on this thread that is still installed, or null.
HOOKPROC NextInRun(ThreadQueue& q) {
    HookChain& chain = *q.hookRuns.back();
    std::lock_guard<std::mutex> guard(q.lock);
    while (chain.next < chain.hooks.size()) {
        const Hook& h = chain.hooks[chain.next++];
        const bool installed = std::any_of(q.hooks.begin(), q.hooks.end(), [&](const Hook& k) { return k.handle == h.handle; });
        if (installed) return h.proc;
    }
    return nullptr;
}

}  // namespace

// Returns true with a message in out, or false when nothing is there and wait is false; with wait
// it returns only once it has one. Without remove, a posted message, the quit flag and a timer's
// due time stay as they are for the next call.
bool NextMessage(ThreadQueue& q, MSG* out, HWND filter, UINT minMsg, UINT maxMsg, bool remove, bool wait) {
    bool idleRan = false;
    for (;;) {
        ServeSent(q);
        Posted found;
        bool have = false;
        bool applied = false;
        bool quit = false;
        {
            std::unique_lock<std::mutex> guard(q.lock);
            for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
                // Private changes are carried out in queue order, whatever the filter and even
                // when only peeking. One standing before a matching message is therefore applied
                // before that message is seen.
                if (it->apply != Apply::None) {
                    found = std::move(*it);
                    q.posted.erase(it);
                    applied = true;
                    break;
                }
                if (Matches(*it, filter, minMsg, maxMsg)) {
                    found = *it;
                    if (remove) q.posted.erase(it);
                    have = true;
                    break;
                }
            }
            // Quit comes after the matching posted messages, so those are delivered first, and it
            // ignores the filter, so a loop reading for one window still ends.
            if (!have && !applied && q.quit) {
                quit = true;
                if (remove) q.quit = false;
                found.message = WM_QUIT;
                found.wParam = static_cast<WPARAM>(q.quitCode);
                found.time = static_cast<DWORD>(NowMs());
            }
        }
        if (applied) {
            // Done without the lock, since changing or destroying a window may call its procedure,
            // which can use this queue. The scan then starts afresh, because the change may have
            // altered what waits.
            ApplyChange(found);
            continue;
        }
        if (have || quit) {
            *out = MSG{found.hwnd, found.message, found.wParam, found.lParam, found.time, {}};
            q.last = *out;
            return true;
        }
        HWND paint = nullptr;
        // A paint message is made up from the window's invalid state and not stored, so it comes
        // again on later calls until the window is validated. Coming after posted messages and
        // quit, it does not hold them up.
        if (MessageInRange(WM_PAINT, minMsg, maxMsg) && FindPaintable(q.tid, &paint) &&
            (!filter || paint == filter || IsChild(filter, paint))) {
            *out = MSG{paint, WM_PAINT, 0, 0, static_cast<DWORD>(NowMs()), {}};
            q.last = *out;
            return true;
        }
        const uint64_t now = NowMs();
        uint64_t nextDue = UINT64_MAX;
        if (MessageInRange(WM_TIMER, minMsg, maxMsg)) {
            for (Timer& t : q.timers) {
                if (filter && t.hwnd != filter && !IsChild(filter, t.hwnd)) continue;
                if (t.due <= now) {
                    *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), {}};
                    // Counted from now and not from the missed due time, so a late timer fires
                    // once and not in a burst: elapse 10, due at 100 and taken at 135, gives 145
                    // next.
                    if (remove) t.due = now + t.elapse;
                    q.last = *out;
                    return true;
                }
                nextDue = std::min(nextDue, t.due);
            }
        }
        if (!wait) return false;
        // The hooks run once before each sleep, and the queue is then searched again, because they
        // may have posted something. After waking the flag is reset, so the next idle stretch runs
        // them anew.
        if (!idleRan) {
            idleRan = true;
            RunIdleHooks(q);
            continue;
        }
        // No timer in view gives -1, an unlimited wait; one due in 250 ms gives 250. The cap of
        // 2^30 ms keeps the value within an int, and an early return just goes round the loop
        // again.
        const int timeout = nextDue == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>(nextDue - now, 1u << 30));
        Block(q, timeout);
        idleRan = false;
    }
}

// Tells how a message's arguments can cross to another process, where a pointer means nothing. In
// is text to read, OutSized and OutUnsized are text to write back with or without a size given by
// the caller, Refused is a pointer that cannot be carried, and None is plain numbers. List and
// combo messages count only for windows whose class has that name, compared without case.
TextArg TextArgument(const SharedWindow& target, UINT msg, WPARAM wp, LPARAM lp) {
    const std::u16string cls = FoldCase(TextOf(target.className, kClassChars));
    const bool listBox = cls == FoldCase(u"ListBox");
    const bool comboBox = cls == FoldCase(u"ComboBox");
    // An owner-drawn list without LBS_HASSTRINGS keeps a plain value per item instead of text.
    // LB_ADDSTRING then carries a number and gives None, while LB_GETTEXT would write that value
    // through a pointer and is refused.
    const bool listStrings = listBox && (!(target.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) ||
                                         (target.style & LBS_HASSTRINGS));
    const bool comboStrings = comboBox && (!(target.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) ||
                                           (target.style & CBS_HASSTRINGS));
    switch (msg) {
        case WM_SETTEXT:
            return TextArg::In;
        case WM_GETTEXT:
            return TextArg::OutSized;
        case EM_REPLACESEL:
            return TextArg::In;
        case WM_CREATE: case WM_NCCREATE: case WM_DRAWITEM: case WM_MEASUREITEM: case WM_DELETEITEM:
        case WM_COMPAREITEM: case WM_WINDOWPOSCHANGING: case WM_WINDOWPOSCHANGED: case WM_GETMINMAXINFO:
        case WM_NOTIFY: case WM_COPYDATA: case WM_NCCALCSIZE: case WM_STYLECHANGING: case WM_STYLECHANGED:
            return lp ? TextArg::Refused : TextArg::None;
        case EM_GETSEL: case CB_GETEDITSEL:
            return (wp || lp) ? TextArg::Refused : TextArg::None;
        default:
            break;
    }
    if (listBox) {
        switch (msg) {
            case LB_ADDSTRING: case LB_INSERTSTRING: case LB_FINDSTRING: case LB_FINDSTRINGEXACT:
            case LB_SELECTSTRING:
                return listStrings ? TextArg::In : TextArg::None;
            case LB_GETTEXT:
                return listStrings ? TextArg::OutUnsized : TextArg::Refused;
            case LB_GETITEMRECT:
                return lp ? TextArg::Refused : TextArg::None;
            default:
                break;
        }
    }
    if (comboBox) {
        switch (msg) {
            case CB_ADDSTRING: case CB_INSERTSTRING: case CB_FINDSTRING: case CB_FINDSTRINGEXACT:
            case CB_SELECTSTRING:
                return comboStrings ? TextArg::In : TextArg::None;
            case CB_GETLBTEXT:
                return comboStrings ? TextArg::OutUnsized : TextArg::Refused;
            case CB_GETDROPPEDCONTROLRECT:
                return lp ? TextArg::Refused : TextArg::None;
            default:
                break;
        }
    }
    return TextArg::None;
}

}  // namespace w32::win

using namespace w32::win;

namespace {

// The table's record of a window the caller may message; false with the last error set.
bool Target(HWND hWnd, SharedWindow* out) { return ReadValid(hWnd, out); }

// Chooses between the in-process path and SendRemote from the shared table's record. ok stays
// false on each early return, so a result of 0 alone does not mean failure.
LRESULT Send(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, bool* ok, DWORD timeoutMs) {
    *ok = false;
    SharedWindow target{};
    if (!Target(hWnd, &target)) return 0;
    if (IsLocal(target)) {
        auto w = Local(hWnd);
        if (!w) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        return SendLocal(w, Msg, wParam, lParam, ok);
    }
    return SendRemote(target, Msg, wParam, lParam, ok, timeoutMs);
}

}  // namespace

extern "C" {

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    bool ok = false;
    return Send(hWnd, Msg, wParam, lParam, &ok, INFINITE);
}

LRESULT WINAPI SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                                   PDWORD_PTR lpdwResult) {
    bool ok = false;
    const LRESULT r = Send(hWnd, Msg, wParam, lParam, &ok, uTimeout);
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(r);
    return ok ? 1 : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // An allocation failure becomes an error code here, since an exception must not pass through a
    // C interface into the program.
    try {
        Posted p;
        p.hwnd = hWnd;
        p.message = Msg;
        p.wParam = wParam;
        p.lParam = lParam;
        if (!hWnd) return PostLocal(static_cast<DWORD>(w32::kern::CurrentTid()), std::move(p));
        SharedWindow target{};
        if (!Target(hWnd, &target)) return FALSE;
        if (target.handle == kDesktopHandle) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (IsLocal(target)) return PostLocal(target.tid, std::move(p));
        // A post returns before the message is handled, so a pointer in it could not be copied
        // over or written back for the other process. Within this process the arguments are passed
        // on unchanged.
        if (TextArgument(target, Msg, wParam, lParam) != TextArg::None) {
            ::SetLastError(ERROR_MESSAGE_SYNC_ONLY);
            return FALSE;
        }
        return PostRemote(target, p);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    try {
        Posted p;
        p.message = Msg;
        p.wParam = wParam;
        p.lParam = lParam;
        return PostLocal(idThread, std::move(p));
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// Sets a flag instead of queueing a message, so repeated calls merge and the last exit code wins.
void WINAPI PostQuitMessage(int nExitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard<std::mutex> guard(q->lock);
        q->quit = true;
        q->quitCode = nExitCode;
    }
    q->Wake();
}

// The result has three values: 0 for WM_QUIT, -1 for bad arguments, and 1 for anything else. A
// loop that tests only for non-zero goes on after -1.
BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hWnd && !IsWindow(hWnd)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    auto q = CurrentQueue();
    NextMessage(*q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message != WM_QUIT;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = CurrentQueue();
    return NextMessage(*q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false);
}

BOOL WINAPI WaitMessage(void) {
    auto q = CurrentQueue();
    MSG m{};
    NextMessage(*q, &m, nullptr, 0, 0, false, true);
    return TRUE;
}

// Letters come out in lower case: key 'A' (65) becomes 65 - 65 + 97 = 97, 'a'. The WM_CHAR goes to
// the end of the queue, behind messages already posted, and other keys return FALSE without
// posting.
BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
    const WPARAM vk = lpMsg->wParam;
    WCHAR ch = 0;
    if ((vk >= '0' && vk <= '9') || vk == VK_SPACE) ch = static_cast<WCHAR>(vk);
    else if (vk >= 'A' && vk <= 'Z') ch = static_cast<WCHAR>(vk - 'A' + 'a');
    else if (vk == VK_BACK || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_TAB) ch = static_cast<WCHAR>(vk);
    if (!ch) return FALSE;
    return PostMessageW(lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam);
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    // A timer with its own procedure is called directly, past the window procedure, and so works
    // for timers without a window too.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam,
                                                    static_cast<DWORD>(NowMs()));
        return 0;
    }
    if (!lpMsg->hwnd) return 0;
    auto w = Local(lpMsg->hwnd);
    if (!w || w->tid != static_cast<DWORD>(w32::kern::CurrentTid())) {
        ::SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return 0;
    }
    // Mouse messages are this system's input: as a screen's pointer would, each first lets the
    // window under it choose the cursor (WM_SETCURSOR), unless a window holds the capture.
    if (lpMsg->message >= WM_MOUSEMOVE && lpMsg->message <= WM_MOUSEWHEEL && !GetCapture()) {
        POINT p{GET_X_LPARAM(lpMsg->lParam), GET_Y_LPARAM(lpMsg->lParam)};
        if (lpMsg->message != WM_MOUSEWHEEL) ClientToScreen(lpMsg->hwnd, &p);  // the wheel's point is on the screen
        const LRESULT hit = CallProc(lpMsg->hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
        // The low word is the hit code and the high word the mouse message. The casts keep a
        // negative code in its 16 bits: -1 becomes 0xFFFF and does not spill into the message.
        CallProc(lpMsg->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(lpMsg->hwnd),
                 MAKELPARAM(static_cast<WORD>(static_cast<short>(hit)), lpMsg->message));
        // Either of the two calls may have destroyed the window, which must then not get the mouse
        // message.
        if (!IsWindow(lpMsg->hwnd)) return 0;
    }
    return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL WINAPI InSendMessage(void) { return CurrentQueue()->inSend.empty() ? FALSE : TRUE; }

// Releases the sender before the procedure has finished. Only the first reply counts, and FALSE
// means that no sent message is being handled or that it is already answered.
BOOL WINAPI ReplyMessage(LRESULT lResult) {
    auto q = CurrentQueue();
    if (q->inSend.empty()) return FALSE;
    SentMessage* m = q->inSend.back();
    if (m->done) return FALSE;
    m->result = lResult;
    m->done = true;
    if (m->answer) m->answer(*m);
    if (m->sender) m->sender->Wake();
    return TRUE;
}

DWORD WINAPI GetMessagePos(void) {
    const MSG& m = CurrentQueue()->last;
    return static_cast<DWORD>(MAKELONG(m.pt.x, m.pt.y));
}

LONG WINAPI GetMessageTime(void) { return static_cast<LONG>(CurrentQueue()->last.time); }

UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString) {
    if (!lpString || !*lpString) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The same name gives the same number in every process of the machine.
    return 0xC000u + static_cast<UINT>(w32::NameHash(w32::ToUtf8(w32::FoldCase(lpString))) % 0x3FFFu);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    auto q = CurrentQueue();
    if (hWnd) {
        auto w = Local(hWnd);
        if (!w || w->tid != q->tid) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // Shorter periods, 0 included, are raised to 10 ms.
    const UINT elapse = std::max<UINT>(uElapse, 10);
    // Without a window the caller's id is ignored and a new one handed out, starting at 0x7000;
    // the program needs the returned id for KillTimer.
    if (!hWnd) nIDEvent = g_nextTimerId++;
    for (Timer& t : q->timers)
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.elapse = elapse;
            t.proc = lpTimerFunc;
            t.due = NowMs() + elapse;
            // A window timer returns 1 and not its id, which may be 0 and would look like a
            // failure.
            return hWnd ? 1 : nIDEvent;
        }
    q->timers.push_back(Timer{hWnd, nIDEvent, elapse, lpTimerFunc, NowMs() + elapse});
    return hWnd ? 1 : nIDEvent;
}

// NextMessage makes timer messages straight from this list, so once the entry is gone no earlier
// tick is left waiting in the queue.
BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    auto q = CurrentQueue();
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == q->timers.end()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}

HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    if (idHook != WH_FOREGROUNDIDLE) {
        ::SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!lpfn) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto q = dwThreadId == 0 ? CurrentQueue() : QueueOf(dwThreadId);
    if (!q) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HHOOK h = reinterpret_cast<HHOOK>(g_nextHook.fetch_add(4));
    {
        std::lock_guard<std::mutex> guard(q->lock);
        // Newest first, the order in which RunIdleHooks and CallNextHookEx go through the list.
        q->hooks.insert(q->hooks.begin(), Hook{h, idHook, lpfn});
    }
    std::lock_guard<std::mutex> guard(g_hooksLock);
    HookThreads()[reinterpret_cast<uintptr_t>(h)] = q->tid;
    return h;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> guard(g_hooksLock);
        auto it = HookThreads().find(reinterpret_cast<uintptr_t>(hhk));
        if (it == HookThreads().end()) {
            ::SetLastError(ERROR_INVALID_HOOK_HANDLE);
            return FALSE;
        }
        tid = it->second;
        // Taken out of the map first, so a second call with the same handle fails. If the hook's
        // thread has ended meanwhile there is no list left to clean, and the call still succeeds.
        HookThreads().erase(it);
    }
    if (auto q = QueueOf(tid)) {
        std::lock_guard<std::mutex> guard(q->lock);
        q->hooks.erase(std::remove_if(q->hooks.begin(), q->hooks.end(), [&](const Hook& h) { return h.handle == hhk; }),
                       q->hooks.end());
    }
    return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    // Inside a run of this thread's hooks the run knows the next one, whatever the handle given
    // (the caller's own hook may be gone by now).
    auto self = CurrentQueue();
    if (!self->hookRuns.empty()) {
        HOOKPROC next = NextInRun(*self);
        return next ? next(nCode, wParam, lParam) : 0;
    }
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> guard(g_hooksLock);
        auto it = HookThreads().find(reinterpret_cast<uintptr_t>(hhk));
        if (it == HookThreads().end()) return 0;
        tid = it->second;
    }
    auto q = QueueOf(tid);
    if (!q) return 0;
    HOOKPROC next = nullptr;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        // Outside a run the handle gives the place in its thread's list, and the next older idle
        // hook after it is called, on the calling thread.
        auto it = std::find_if(q->hooks.begin(), q->hooks.end(), [&](const Hook& h) { return h.handle == hhk; });
        if (it != q->hooks.end())
            for (++it; it != q->hooks.end(); ++it)
                if (it->kind == WH_FOREGROUNDIDLE) {
                    next = it->proc;
                    break;
                }
    }
    return next ? next(nCode, wParam, lParam) : 0;
}

// Handles all that is ready without ever sleeping and returns a count, in which a batch of sent
// messages is one. With just a WM_KEYDOWN for 'A' posted, round one dispatches it and posts
// WM_CHAR, round two dispatches that, and round three finds nothing, runs the hooks and ends with
// 2. The round limit stops a program that always makes new work, such as a window that never
// validates.
UINT W32RunUntilIdle(void) {
    auto q = CurrentQueue();
    UINT handled = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        MSG m{};
        if (ServeSent(*q)) {
            ++handled;
            continue;
        }
        if (NextMessage(*q, &m, nullptr, 0, 0, true, false)) {
            ++handled;
            if (m.message == WM_QUIT) {
                // Reading the message cleared the quit flag; setting it again lets the program's
                // own loop see the quit too.
                PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
            continue;
        }
        RunIdleHooks(*q);
        bool more = false;
        {
            std::lock_guard<std::mutex> guard(q->lock);
            more = !q->incoming.empty() || !q->posted.empty() || q->quit;
        }
        HWND paint = nullptr;
        // The hooks may have left work; timers that are not due yet wait for another call.
        if (!more && !FindPaintable(q->tid, &paint)) break;
    }
    return handled;
}

}  // extern "C"
