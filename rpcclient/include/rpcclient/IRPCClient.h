// The printer-selection plug-in's interface to its host (libCorvaniMobileUIX.so).
//
// A host loads the library by file name, looks up Create_IRPCClient, creates one client with
// its settings text and asks it for a printer choice: QMXPrint, started as a local RPC server,
// shows its printer dialog inside the plug-in's host dialog and hands back the chosen settings.
// Texts are UTF-8; the plug-in never looks inside them.
#pragma once

#include <cstdint>

namespace NOXRPCClientLib {

class IRPCClient {
public:
    // Shows the printer choice of the QMXPrint at applicationPath (an absolute path) and waits
    // for it. reserved is unused (0). requestText goes to the server unchanged (null: empty);
    // settingsText gives the starting settings. True only when the user confirmed a printer;
    // the held text is then the server's, otherwise the settingsText of this call (false without
    // a module, a path or a settings text: nothing started, the held text unchanged).
    virtual bool ShowPrinterSelectionUI(const char* applicationPath, intptr_t reserved, const char* requestText,
                                        const char* settingsText) = 0;
    // The held text; valid until the next ShowPrinterSelectionUI or Release.
    virtual const char* GetSettingsText() = 0;
    // Destroys the object.
    virtual void Release() = 0;

protected:
    virtual ~IRPCClient() = default;
};

}  // namespace NOXRPCClientLib

// The library's one export: a new client holding a copy of settingsText; null for a null text.
extern "C" NOXRPCClientLib::IRPCClient* Create_IRPCClient(const char* settingsText);
using Create_IRPCClient_t = NOXRPCClientLib::IRPCClient* (*)(const char* settingsText);
