// A request of the printer-selection server's main thread to make or to end the printer dialog
// of one host window, and, once made, the open dialog's entry. It counts as server activity for
// as long as any copy of it lives.
#pragma once

#include "RPCSession.h"

#include "win32.h"

#include <string>

struct DialogRequest {
    RPCSession guard;
    // The Windows printer whose queue the dialog would follow: always empty on this road.
    std::string windowsPrinterName;
    // The document's title (the client's request text) and the settings JSON text to start from;
    // both empty in a request to end the dialog.
    std::string title;
    std::string settings;
    // The client's host window, the dialog's parent.
    HWND parent = nullptr;
    // The dialog, once made.
    HWND dialog = nullptr;
};
