// QMXPrint's printer-selection server mode ("/rpc=<endpoint>" without "/ui"): the procedures of
// PrinterSelectionRpc run on the RPC run-time's threads and only queue work; the main thread owns
// every window. A hidden window wakes its message loop, which makes and ends the printer dialogs
// (dialog 106 inside each client's host window); a watchdog thread ends the loop once the server
// has been idle for five minutes. One process serves an endpoint; another started for it ends at
// the watchdog's first test and leaves the endpoint to the first.
#pragma once

#include "DialogRequest.h"
#include "RPCServerImpl.h"

#include "win32.h"
#include "winuser.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RPCServer : public Poco::Runnable {
public:
    // The hidden window's messages: end the loop, and only wake it.
    static constexpr UINT kEndLoopMessage = WM_USER + 1;
    static constexpr UINT kWakeMessage = WM_USER + 2;
    // The watchdog's step.
    static constexpr unsigned kWatchdogStepMs = 5000;

    // With an instance: the hidden window "WND" and, when the process has no server yet and the
    // endpoint is not empty, the server of the endpoint (serving or not). The clock times the
    // idle rule and the watchdog (null: the system's).
    RPCServer(HINSTANCE instance, const std::string& endpoint, std::shared_ptr<RPCServerClock> clock = nullptr);
    // Runs the server: when this object made the process's server, the watchdog starts and the
    // message loop runs until the server has ended itself. Then the hidden window goes.
    ~RPCServer() override;
    RPCServer(const RPCServer&) = delete;
    RPCServer& operator=(const RPCServer&) = delete;

    // The watchdog (its own thread): tests at once and then every kWatchdogStepMs until the
    // server is idle, then ends the message loop.
    void run() override;

    // The process's server mode, or null; read under the RPC lock.
    static RPCServer* Current();

    // Whether this object made the process's server.
    bool Started() const { return m_started; }
    HWND HiddenWindow() const { return m_window; }

    // Queue a request for the main thread and wake it (any thread). False without a hidden window.
    bool QueueCreate(HWND parent, const std::string& title, const std::string& settings);
    bool QueueDestroy(HWND parent);

    // The open dialog in that host window, or null.
    HWND DialogOf(HWND parent);

    // The idle test: true once the server is idle; it is then let go (no new guard reaches it)
    // and its endpoint is given up when the loop has ended.
    bool IdleTest();

private:
    void RunMessageLoop();
    void ProcessQueues();
    bool Queue(DialogRequest request, bool create);

    HINSTANCE m_instance = nullptr;
    std::shared_ptr<RPCServerClock> m_clock;
    bool m_started = false;
    HWND m_window = nullptr;
    Poco::Thread m_watchdog;
    // Guarded by the RPC lock.
    std::map<HWND, DialogRequest> m_dialogs;
    std::deque<DialogRequest> m_createQueue;
    std::deque<DialogRequest> m_destroyQueue;
    // The kinds of the queued requests (true: make a dialog) in the order they came.
    std::deque<bool> m_order;
    // The server the idle test let go; it stops listening and frees the endpoint on the main
    // thread, which holds its single-instance lock.
    std::unique_ptr<RPCServerImpl> m_ended;
};
