// Drivers, printer data and the events the spooler sends a driver's user-interface module.
#pragma once

#include <string>

#include "w32types.h"

namespace w32::spool {

// Hands the printer's event to the user-interface module of its driver (DrvPrinterEvent), in
// the calling process. Nothing happens when the printer has no registered driver or the module
// cannot be loaded. Called outside any spooler transaction: the module calls the spooler back.
void SendPrinterEvent(const std::u16string& printerName, int event);

}  // namespace w32::spool
