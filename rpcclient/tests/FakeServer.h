// A PrinterSelectionRpc server for the tests: Serve runs the interface with a small session
// model and no windows, and a second interface of its own through which a test reads what the
// server saw. The test program serves it as its child "fake_server" (endpoint, mode); the
// program fake_qmxprint serves it as QMXPrint would, from "/rpc=<endpoint>" (mode from the
// environment variable FAKE_QMXPRINT_MODE).
//
// Modes:
//   plain   - sessions keep texts; EndPrinterDialog leaves the settings as they are;
//   ok      - ShowPrinterDialog also posts WM_COMMAND IDOK to the parent window, and
//             EndPrinterDialog sets the settings to "{\"chosen\":true}";
//   cancel  - as ok, with IDCANCEL;
//   refuse  - ShowPrinterDialog answers 0;
//   hold    - as plain: the dialog is shown and nothing ends it (the test does);
//   other   - as ok, after WM_COMMAND 3 and WM_COMMAND IDOK with notification code 1;
//   noresult- as ok, and GetSettings answers 0;
//   exit    - as plain, and the process ends a moment after ShowPrinterDialog answered (a
//             server that vanishes while its dialog shows).
#pragma once

#include <string>

#include "rpc.h"

#include <sys/types.h>

namespace fake_server {

// Serve's answer when another process serves the endpoint already.
constexpr int kAlreadyServed = 64;

// Serves until listening stops: 0, kAlreadyServed, or another failure.
int Serve(const std::string& endpoint, const std::string& mode);
const W32_RPC_INTERFACE* QueryInterface();

// The process at the other end of the endpoint's socket, 0 when none answers; EndServer kills
// it and waits for it to go.
pid_t ServerPid(const std::string& endpoint);
bool EndServer(const std::string& endpoint);

// An endpoint name no other test of this run uses.
std::string NewEndpoint();
// Binds *binding to the endpoint once its server listens (at most about 10 s).
bool BindWhenListening(const std::string& endpoint, RPC_BINDING_HANDLE* binding);
// What the server of the endpoint counted ("calls", "open", "show", "end", "get", "close",
// "rundowns") and the last texts it received ("request", "settings"); -1 / "?" when it does
// not answer.
long Count(const std::string& endpoint, const char* key);
std::string Text(const std::string& endpoint, const char* key);

}  // namespace fake_server
