// Follows the job count of a Windows printer queue through the spooler's change notifications,
// on a thread of its own, for the printer dialogs.
#pragma once

#include "w32types.h"

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>

// Holds the spooler handles of one watched printer (or of the local print server when the name is
// empty). The destructor closes both.
class WinEventAgent {
public:
    explicit WinEventAgent(const std::string& printerName);
    virtual ~WinEventAgent();
    WinEventAgent(const WinEventAgent&) = delete;
    WinEventAgent& operator=(const WinEventAgent&) = delete;

    // Opens the printer and its change notification; only when both are closed. Any failure
    // leaves both closed.
    void Open();
    void Close();

    HANDLE PrinterHandle() const { return _printer; }
    HANDLE ChangeHandle() const { return _change; }

private:
    std::string _printerName;
    HANDLE _printer = nullptr;
    HANDLE _change = INVALID_HANDLE_VALUE;
};

class WinPrinterUpdater : public Poco::Runnable {
public:
    // Called with the user pointer and the printer's job count: once from the constructor, then on
    // the watch thread at every change. Must be cheap and thread-safe.
    typedef void (*Callback)(void* user, int32_t jobCount);

    // A printer that cannot be opened or watched leaves the watch idle: no callback, no thread.
    WinPrinterUpdater(const std::string& printerName, Callback callback, void* user);
    // Stops and joins the watch thread, then closes the handles.
    ~WinPrinterUpdater() override;
    WinPrinterUpdater(const WinPrinterUpdater&) = delete;
    WinPrinterUpdater& operator=(const WinPrinterUpdater&) = delete;

    void run() override;

private:
    Callback _callback;
    void* _user;
    WinEventAgent _agent;
    HANDLE _change = INVALID_HANDLE_VALUE;
    HANDLE _printer = nullptr;
    std::atomic<bool> _stop{false};
    bool _started = false;  // the thread was started and is joined by the destructor
    Poco::Thread _thread;
};
