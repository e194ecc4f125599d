// A printer of the test's own on the substitute's spooler, for the tests that load the driver's
// plug-ins through the driver core.
#pragma once

#include "win32.h"

#include <string>

namespace TestSupport {

// Adds the driver (the PPD with the user-interface plug-in and, unless empty, the rendering
// plug-in) and a printer of it on the port, then opens the printer with all access. The handle,
// or null with a test failure that names the call that failed.
HANDLE AddSpoolPrinter(const std::u16string& printer, const std::u16string& driver, const std::u16string& ppd,
                       const std::u16string& uiModule, const std::u16string& renderModule, const char16_t* port);

}  // namespace TestSupport
