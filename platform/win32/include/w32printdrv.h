// Extension of the substitute: the printer driver's rendering module as a printer device context
// drives it. The module (a printer driver's pDriverPath) exports DrvEnableDriver, which fills a
// DRVENABLEDATA with its functions by index (winddi.h); the device context then calls, in this
// order: DrvEnablePDEV, DrvCompletePDEV, DrvEnableSurface; per document DrvStartDoc, per page
// DrvStartPage ... DrvSendPage, then DrvEndDoc; drawing calls on the surface in between; and at
// the end DrvDisableSurface and DrvDisablePDEV. ResetDCW enables a new device and hands the old
// one's job state over with DrvResetPDEV before the old one is disabled.
#pragma once

#include "winddi.h"

#define INDEX_DrvResetPDEV 7L

// The module's entry: its function table into pded (cj bytes); FALSE when it does not fit or
// the version is not served.
typedef BOOL (*PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
#define DDI_DRIVER_VERSION 0x00030000u

// A device for the printer (hDriver: the printer handle the device context opened) with the
// job's devmode (null: the printer's defaults). The geometry goes to pGdiInfo, the
// capabilities to pDevInfo. Null on failure, with the last error set.
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                                    ULONG cjGdiInfo, GDIINFO* pGdiInfo, ULONG cjDevInfo, DEVINFO* pDevInfo,
                                    HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
// hdev is the engine's handle of the device context (the HDC).
typedef void (*PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef void (*PFN_DrvDisablePDEV)(DHPDEV dhpdev);
// The device's surface: a SURFOBJ* whose dhpdev is the device, passed as the HSURF.
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef void (*PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);

// The driver's user-interface module (pConfigFile) takes the document events of a printer device
// context: DrvDocumentEvent (printer handle, HDC, DOCUMENTEVENT_* code, input, output) answers
// DOCUMENTEVENT_SUCCESS, DOCUMENTEVENT_UNSUPPORTED or DOCUMENTEVENT_FAILURE. After StartDoc the
// device context sends DOCUMENTEVENT_STARTDOCPOST with the job id (a DWORD) as input.
typedef int (*PFN_DrvDocumentEvent)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                                    PVOID pvOut);

// A table's function in its own type, and a function as a table row's PFN (through the one
// function type that stands for any).
template <class F>
inline F DdiFunction(PFN pfn) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(pfn));
}
template <class F>
inline PFN DdiEntry(F function) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(function));
}
