// The printer set-up command (rundll32 printui.dll,PrintUIEntry) in the forms the installer runs:
//
//   /if /f "<INF>" /r "<port>" /m "<model>" /b "<printer>"   installs the model's driver from the
//        INF (its files copied from the package into the driver folder, driver and INF
//        registered) and adds the printer on the port
//   /dl /n "<printer>" [/q]                                  deletes the printer
//   /dd /m "<driver>" [/q]                                   deletes the driver, refused while a
//        printer uses it, with the files it brought
//   /o /n "<printer>"                                        shows the printer's queue
//
// Every form answers 0, or 1 with a line on standard error saying what was refused.
#pragma once

#include <string>
#include <vector>

namespace sysprogs {

// Runs one form; arguments are those after "printui.dll,PrintUIEntry". A usage error is 2.
int PrintUIEntry(const std::vector<std::u16string>& arguments);

// The machine root's driver folder ("<root>/spool/drivers/x64/3"), made on first use; empty when
// it cannot be made.
std::string DriverFolder();

}  // namespace sysprogs
