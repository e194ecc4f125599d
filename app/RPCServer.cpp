/*
 * Runs the window side of the server: requests queued from any thread become printer dialogs that
 * are made and destroyed on the thread owning the hidden window. The constructor makes the window
 * and, if needed, the RPC server; the destructor does the actual running, staying in the message
 * loop until the watchdog posts its end. Queue stores a request and posts a wake-up, the loop
 * calls ProcessQueues after each message it handles, and open dialogs are recorded in m_dialogs
 * for DialogOf. Queues and records are shared under the RPC lock, which ProcessQueues releases
 * while it makes or destroys windows.
 */
#include "RPCServer.h"

#include "IPPPrintDlg.h"
#include "PrintSettings.h"
#include "app/frame/TraceMessage.h"

#include "wingdi.h"

#include <set>
#include <utility>

#ifndef CS_SAVEBITS
#define CS_SAVEBITS 0x0800
#endif
#ifndef WS_EX_LEFT
#define WS_EX_LEFT 0x00000000L
#endif

namespace {

RPCServer* g_server = nullptr;

// Wake-ups get only default handling here; their purpose is to make GetMessageW return, after
// which the loop runs ProcessQueues.
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

RPCServer::RPCServer(HINSTANCE instance, const std::string& endpoint, std::shared_ptr<RPCServerClock> clock)
    : m_instance(instance), m_clock(clock ? std::move(clock) : SystemServerClock())
{
    if (instance) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_SAVEBITS;
        windowClass.lpfnWndProc = HiddenWindowProc;
        windowClass.hInstance = instance;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        windowClass.lpszClassName = u"WND";
        // A class left by an earlier server of this process serves as well.
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(WS_EX_LEFT, u"WND", u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    }
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    if (!g_server) {
        g_server = this;
    }
    // The process-wide pointer alone holds the new server until IdleTest hands it to m_ended. An
    // object that finds a server already present leaves m_started false and so never runs a loop.
    if (instance && !RPCServerImpl::Current() && !endpoint.empty()) {
        RPCServerImpl::SetCurrent(new RPCServerImpl(endpoint, m_clock));
        m_started = true;
    }
}

// Must run on the thread that ran the constructor: GetMessageW reads the calling thread's queue,
// and DestroyWindow accepts only windows of the calling thread.
RPCServer::~RPCServer()
{
    if (m_started) {
        m_watchdog.start(*this);
        RunMessageLoop();
    }
    // The loop can also end on WM_QUIT or an error, and then this join still waits until the idle
    // test succeeds. Afterwards the watchdog no longer touches m_ended or m_window, so both can
    // go.
    if (m_watchdog.isRunning()) {
        m_watchdog.join();
    }
    std::map<HWND, DialogRequest> dialogs;
    std::deque<DialogRequest> createQueue;
    std::deque<DialogRequest> destroyQueue;
    {
        std::lock_guard<std::recursive_mutex> lock(RPCLock());
        if (g_server == this) {
            g_server = nullptr;
        }
        dialogs.swap(m_dialogs);
        createQueue.swap(m_createQueue);
        destroyQueue.swap(m_destroyQueue);
    }
    dialogs.clear();
    createQueue.clear();
    destroyQueue.clear();
    m_ended.reset();
    if (m_window) {
        DestroyWindow(m_window);
    }
}

RPCServer* RPCServer::Current()
{
    return g_server;
}

bool RPCServer::QueueCreate(HWND parent, const std::string& title, const std::string& settings)
{
    DialogRequest request;
    request.title = title;
    request.settings = settings;
    request.parent = parent;
    return Queue(std::move(request), true);
}

bool RPCServer::QueueDestroy(HWND parent)
{
    DialogRequest request;
    request.parent = parent;
    return Queue(std::move(request), false);
}

// The request and its kind are stored under one lock because ProcessQueues pairs them by position.
// Make A, end A, make B gives the order true, false, true with A and B in one queue and A in the
// other.
bool RPCServer::Queue(DialogRequest request, bool create)
{
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    if (!m_window) {
        return false;
    }
    (create ? m_createQueue : m_destroyQueue).push_back(std::move(request));
    m_order.push_back(create);
    PostMessageW(m_window, kWakeMessage, 0, 0);
    return true;
}

HWND RPCServer::DialogOf(HWND parent)
{
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    const auto entry = m_dialogs.find(parent);
    return entry == m_dialogs.end() ? nullptr : entry->second.dialog;
}

void RPCServer::RunMessageLoop()
{
    if (!m_window) {
        return;
    }
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT and -1 an error; neither leaves a message to dispatch.
        if (got == 0 || got == -1) {
            break;
        }
        // Only our own window ends the loop: dialogs have private messages of that number.
        if (message.message == kEndLoopMessage && message.hwnd == m_window) {
            break;
        }
        // The host windows are copied so that the lock is not held during IsDialogMessageW, which
        // can run window procedures.
        std::vector<HWND> parents;
        {
            std::lock_guard<std::recursive_mutex> lock(RPCLock());
            for (const auto& entry : m_dialogs) {
                parents.push_back(entry.first);
            }
        }
        // Keyboard navigation of a dialog shown in a client's host window.
        bool handled = false;
        for (HWND parent : parents) {
            if (message.hwnd && (message.hwnd == parent || IsChild(parent, message.hwnd)) &&
                IsDialogMessageW(parent, &message)) {
                handled = true;
                break;
            }
        }
        // IsDialogMessageW has already translated and dispatched a message it handled, so doing it
        // again would deliver it twice.
        if (!handled) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        ProcessQueues();
    }
}

void RPCServer::ProcessQueues()
{
    // The requests are applied in the order they came: a dialog asked for and ended before this
    // thread got to it is never made, and a host window asks for one dialog at a time.
    std::vector<DialogRequest> creates;
    std::vector<DialogRequest> destroys;
    {
        std::lock_guard<std::recursive_mutex> lock(RPCLock());
        std::set<HWND> open;
        for (const auto& entry : m_dialogs) {
            open.insert(entry.first);
        }
        std::set<HWND> ending;
        // Maps a host window to the index of its pending entry in creates.
        std::map<HWND, size_t> making;
        size_t createAt = 0;
        size_t destroyAt = 0;
        for (const bool create : m_order) {
            DialogRequest& request = create ? m_createQueue[createAt++] : m_destroyQueue[destroyAt++];
            const HWND parent = request.parent;
            if (create) {
                // A request to make a dialog is dropped when one is already due for that host
                // window, or is open and not about to end. With A open, end A then make A passes,
                // and the dialog is replaced.
                if (making.count(parent) || (open.count(parent) && !ending.count(parent))) {
                    continue;
                }
                making[parent] = creates.size();
                creates.push_back(request);
            } else if (const auto made = making.find(parent); made != making.end()) {
                // The cancelled entry is blanked, not erased, so the indexes in making stay valid:
                // with A at 0 and B at 1, ending A leaves B at 1. The second loop below skips it.
                creates[made->second].parent = nullptr;
                making.erase(made);
            } else if (open.count(parent) && !ending.count(parent)) {
                ending.insert(parent);
                destroys.push_back(m_dialogs[parent]);
            }
        }
        m_createQueue.clear();
        m_destroyQueue.clear();
        m_order.clear();
    }
    // Endings come first: when a dialog is replaced, its old record must be gone before emplace,
    // which would keep an existing entry for the same host window.
    for (const DialogRequest& entry : destroys) {
        if (entry.dialog) {
            DestroyWindow(entry.dialog);
        }
        std::lock_guard<std::recursive_mutex> lock(RPCLock());
        m_dialogs.erase(entry.parent);
    }
    for (DialogRequest& request : creates) {
        if (!request.parent) {
            continue;
        }
        PrintSettings settings;
        PrintSettings::FromJSON(request.settings, settings);
        // Recorded before it is shown: a client that sees the dialog and ends it at once gets
        // the dialog's record.
        const HWND dialog =
            CreatePrintDialog(settings, request.parent, m_instance, request.windowsPrinterName, request.title, false);
        // When no dialog could be made, nothing is recorded and the request is dropped, so
        // DialogOf gives null for that host window.
        if (dialog) {
            request.dialog = dialog;
            {
                std::lock_guard<std::recursive_mutex> lock(RPCLock());
                m_dialogs.emplace(request.parent, std::move(request));
            }
            ShowWindow(dialog, SW_SHOW);
        }
    }
}

void RPCServer::run()
{
    bool idle = IdleTest();
    while (!idle) {
        m_clock->Sleep(kWatchdogStepMs);
        {
            // Posts again while requests wait, since a wake-up dispatched by some other message
            // loop on the main thread would not reach ProcessQueues. Such requests are delayed by
            // about one watchdog step.
            std::lock_guard<std::recursive_mutex> lock(RPCLock());
            if (!m_order.empty() && m_window) {
                PostMessageW(m_window, kWakeMessage, 0, 0);
            }
        }
        idle = IdleTest();
    }
    PostMessageW(m_window, kEndLoopMessage, 0, 0);
    TraceMessage(u"Shutting down the application\n");
}

bool RPCServer::IdleTest()
{
    // Test and release happen under one hold of the lock, so a thread reading the current server
    // under it sees either a server still in use or null. A further call returns false, as there
    // is no server left to let go.
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    RPCServerImpl* server = RPCServerImpl::Current();
    if (!server || !server->IsIdle()) {
        return false;
    }
    RPCServerImpl::SetCurrent(nullptr);
    m_ended.reset(server);
    return true;
}
