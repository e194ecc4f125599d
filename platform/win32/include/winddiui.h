// What the spooler asks of a printer driver's user-interface module (its configuration file,
// DRIVER_INFO_2W.pConfigFile): the entries it exports unmangled, found by GetProcAddress, and
// their events. The substitute's own PostScript driver core (platform/drvhost) is such a module.
#pragma once

#include "compstui.h"
#include "wingdi.h"

// DrvPrinterEvent events.
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_CACHE_DELETE 6
#define PRINTER_EVENT_ATTRIBUTES_CHANGED 7

// DrvDriverEvent events.
#define DRIVER_EVENT_INITIALIZE 0x00000001u
#define DRIVER_EVENT_DELETE 0x00000002u

// DocumentPropertiesW's request as the driver module receives it (DrvDocumentPropertySheets
// with no property-sheet record): fMode is DocumentPropertiesW's; with no output devmode or a
// mode of 0 the module answers the devmode's whole size.
typedef struct _DOCUMENTPROPERTYHEADER {
    WORD cbSize;
    WORD Reserved;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
    PDEVMODEW pdmIn;
    PDEVMODEW pdmOut;
    DWORD cbOut;
    DWORD fMode;
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;

#define ERR_CPSUI_GETLASTERROR (-1)

// The module's exports.
typedef BOOL(WINAPI* PFN_DrvPrinterEvent)(LPWSTR pPrinterName, int DriverEvent, DWORD Flags, LPARAM lParam);
typedef BOOL(WINAPI* PFN_DrvDriverEvent)(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
typedef LONG(WINAPI* PFN_DrvDocumentPropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
