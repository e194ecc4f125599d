// One client session of the printer-selection server, behind the client's context handle: the
// settings text it last gave or got back, and the host windows it asked a printer dialog for.
#pragma once

#include "RPCSession.h"

#include "win32.h"
#include "rpc.h"

#include <set>
#include <string>

class IPPUISession {
public:
    IPPUISession() = default;
    // Ends every dialog the session asked for and not yet ended (queued or open).
    ~IPPUISession();
    IPPUISession(const IPPUISession&) = delete;
    IPPUISession& operator=(const IPPUISession&) = delete;

    // ShowPrinterDialog: 1 when the dialog for the host window was queued, else 0.
    long ShowPrinterDialog(HWND parent, const char* requestText, const char* settingsText);
    // EndPrinterDialog: the open dialog's record becomes the settings text, the credentials it
    // accepted on Print are stored, and the dialog is queued to end; 1 when queued.
    long EndPrinterDialog(HWND parent);
    // GetSettings: a copy of the settings text from midl_user_allocate, or null when it is empty.
    char* CopySettings() const;

    const std::string& Settings() const { return m_settings; }

private:
    RPCSession m_guard;
    // UTF-8 JSON text of a PrintSettings record.
    std::string m_settings;
    std::set<HWND> m_parents;
};

// The interface the server registers: PrinterSelectionRpc with the procedures below.
RPC_IF_HANDLE PrinterSelectionServerInterface();

// The window a client passed as a 32-bit long.
HWND WindowFromLong(long window);
