/*
 * Sets up a printer in the spooler for a test: adds the driver, then the printer that names it,
 * and opens the printer. A step that fails is reported as a test failure and gives a null handle,
 * so the caller must check; an open handle is the caller's to close.
 */
#include "tests/support/SpoolPrinter.h"

#include "winspool.h"

#include <gtest/gtest.h>

namespace TestSupport {

HANDLE AddSpoolPrinter(const std::u16string& printer, const std::u16string& driver, const std::u16string& ppd,
                       const std::u16string& uiModule, const std::u16string& renderModule, const char16_t* port) {
    // An empty render module is passed as null, not as an empty name.
    if (!W32SpoolAddDriver(driver.c_str(), ppd.c_str(), uiModule.c_str(),
                           renderModule.empty() ? nullptr : renderModule.c_str())) {
        ADD_FAILURE() << "W32SpoolAddDriver: " << GetLastError();
        return nullptr;
    }
    if (!W32SpoolAddPrinter(printer.c_str(), port, driver.c_str())) {
        ADD_FAILURE() << "W32SpoolAddPrinter: " << GetLastError();
        return nullptr;
    }
    HANDLE handle = nullptr;
    // Asks for full access to the printer, with no data type or device mode of its own.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &handle, &defaults)) {
        ADD_FAILURE() << "OpenPrinterW: " << GetLastError();
        return nullptr;
    }
    return handle;
}

}  // namespace TestSupport
