// The rendering side of the substitute's PostScript driver core: what the Windows driver's
// rendering module does for a printer device context. The module's DrvEnableDriver
// (w32printdrv.h) gives the device context the core's functions. DrvEnablePDEV reads the
// printer's driver (its PPD and rendering plug-in), loads the plug-in through its
// DllGetClassObject (class CLSID_OEMRENDER, interface IPrintOemPS), publishes IPrintOemDriverPS to
// it, takes its hook table (EnableDriver) and enables the plug-in's device (EnablePDEV, which
// receives the core's own functions). From then on a call of a hooked index goes to the plug-in's
// hook, which calls the core's own function back; other calls go to the core's own at once.
//
// The core writes the job as DSC-conforming PostScript to the printer handle (WritePrinter):
// at the first page the stream start (PSINJECT_BEGINSTREAM, then "%!PS-Adobe-3.0", the header
// comments, the prolog and the set-up with the PPD's code of the job's options), then each page,
// then the trailer and "%%EOF" at the end of the document. At each injection point it asks the
// plug-in (IPrintOemPS::Command); what the plug-in writes with DrvWriteSpoolBuf goes into the
// stream there. The core writes no copy request of its own: the printer is asked for copies once,
// by whoever reads the plug-in's job header.
#pragma once

#include <string>

#include "w32printdrv.h"

namespace DrvHost {

// The core's functions as the device context gets them: every hooked index goes to the plug-in's
// hook when it has one.
const DRVENABLEDATA& EngineFunctions();
// The core's own functions (what the plug-in receives in EnablePDEV).
const DRVENABLEDATA& CoreFunctions();
// The engine's function of an index, null when the core has none.
PFN EngineFunction(ULONG index);

// How many times the core's own function of that index ran for the device (for tests).
unsigned CoreCalls(DHPDEV device, ULONG index);

// The PostScript code of the option chosen for each feature that the PPD gives code, in the
// order of their sections' place in the stream (set-up sections, by their order numbers):
// what the device's set-up holds. For tests and benchmarks.
std::string SetupCode(DHPDEV device);

}  // namespace DrvHost
