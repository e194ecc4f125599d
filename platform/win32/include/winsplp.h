// The port monitor interface: what the spooler hands a port monitor library and what the library
// gives back from InitializePrintMonitor2.
//
// A monitor keeps its settings under its own registry key, which it reaches only through the
// MONITORREG functions with the key handles the spooler gives it (hckRegistryRoot and what
// CreateKey/OpenKey return). Every function takes the spooler's handle hSpooler last.
#pragma once

#include "w32types.h"
#include "winreg.h"
#include "winspool.h"

struct _COMMTIMEOUTS;
struct _BIDI_REQUEST_CONTAINER;
struct _BIDI_RESPONSE_CONTAINER;

typedef struct _MONITORREG {
    DWORD cbSize;
    LONG(WINAPI* fpCreateKey)(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                              PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult, PDWORD pdwDisposition,
                              HANDLE hSpooler);
    LONG(WINAPI* fpOpenKey)(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler);
    LONG(WINAPI* fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
    LONG(WINAPI* fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    LONG(WINAPI* fpEnumKey)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName, PFILETIME pftLastWriteTime,
                            HANDLE hSpooler);
    LONG(WINAPI* fpQueryInfoKey)(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
                                 PDWORD pcbData, PDWORD pcbSecurityDescriptor, PFILETIME pftLastWriteTime,
                                 HANDLE hSpooler);
    LONG(WINAPI* fpSetValue)(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
                             HANDLE hSpooler);
    LONG(WINAPI* fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG(WINAPI* fpEnumValue)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pType,
                              PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
    LONG(WINAPI* fpQueryValue)(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData,
                               HANDLE hSpooler);
} MONITORREG, *PMONITORREG;

typedef struct _MONITORINIT {
    DWORD cbSize;
    HANDLE hSpooler;
    HANDLE hckRegistryRoot;  // the monitor's own key
    PMONITORREG pMonitorReg;
    BOOL bLocal;
    LPCWSTR pszServerName;  // null for the local spooler
} MONITORINIT, *PMONITORINIT;

// The monitor's function table; a null entry is a function the monitor does not offer.
typedef struct _MONITOR2 {
    DWORD cbSize;
    BOOL(WINAPI* pfnEnumPorts)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                               LPDWORD pcbNeeded, LPDWORD pcReturned);
    BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL(WINAPI* pfnOpenPortEx)(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName,
                                PHANDLE pHandle, struct _MONITOR2* pMonitor2);
    BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
    BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
    BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                            DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                            LPDWORD lpcbReturned);
    BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, struct _COMMTIMEOUTS* lpCTO, DWORD reserved);
    BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                                  PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
    BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
    VOID(WINAPI* pfnShutdown)(HANDLE hMonitor);
    DWORD(WINAPI* pfnSendRecvBidiDataFromPort)(HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction,
                                               struct _BIDI_REQUEST_CONTAINER* pReqData,
                                               struct _BIDI_RESPONSE_CONTAINER** ppResData);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

// The entry every port monitor library exports (unmangled): the table, and the monitor handle
// that the spooler passes back to the table's monitor functions.
typedef LPMONITOR2(WINAPI* PFN_InitializePrintMonitor2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

// Extension of the substitute, an entry a port monitor library may export (unmangled) as
// "W32FollowJobPort": a job that a spooler host which is gone had handed to its application
// (W32SpoolSetJobApplication), while that application still runs. The next host opens the job's
// port (pfnOpenPort) and calls the entry on the port's thread, acting as the job's owner, with
// the application's process and the first bytes of the job's spooled data (up to 8192); it closes
// the port once the entry returns. The monitor does what its port would have done with the job
// after handing it over (relays what the application reports, and ends the job, or leaves it in
// error, as its port would) and returns TRUE when done; FALSE when it cannot follow the job, which
// the host then ends when the application ends. The job is not sent again.
typedef BOOL(WINAPI* PFN_W32FollowJobPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, HANDLE hProcess,
                                           LPBYTE pJobStart, DWORD cbJobStart);

// Spooler services for the drivers' modules, reached by name through the module "spoolss.dll"
// (LoadLibraryW gives the substitute itself).
W32_BEGIN_DECLS

// The calling thread stops impersonating the spooler's client and runs as the spooler itself;
// the result is the client's token (the process's own when the thread impersonated nobody),
// which ImpersonatePrinterClient takes back. Null on failure.
HANDLE WINAPI RevertToPrinterSelf(void);
// The calling thread impersonates the token of RevertToPrinterSelf again (none: it keeps
// running as its process); the token is closed.
BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken);

W32_END_DECLS
