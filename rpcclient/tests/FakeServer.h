// A PrinterSelectionRpc server for the tests: the child "fake_server" of the test program
// serves the interface with a small session model and no windows, and a second interface of
// its own through which a test reads what the server saw.
//
// Child arguments: the endpoint, then the mode:
//   plain   - sessions keep texts; EndPrinterDialog leaves the settings as they are;
//   ok      - ShowPrinterDialog also posts WM_COMMAND IDOK to the parent window, and
//             EndPrinterDialog sets the settings to "{\"chosen\":true}";
//   cancel  - as ok, with IDCANCEL;
//   refuse  - ShowPrinterDialog answers 0;
//   noresult- as ok, and GetSettings answers 0;
//   exit    - as plain, and the process ends in ShowPrinterDialog (a server that vanishes
//             while its dialog shows).
#pragma once

#include <string>

#include "rpc.h"

namespace fake_server {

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
