// The print spooler: printers and their job queues.
//
// The spooler's state (printers and jobs with their status words) lives in one SQLite database
// under the machine root (W32_ROOT), so every process of the machine sees the same queues and a
// change made by one process is seen by the next call of any other. Printer names compare
// case-insensitively. Job ids are unique in the machine and never reused.
//
// Deleting a job (JOB_CONTROL_DELETE or JOB_CONTROL_CANCEL) marks it JOB_STATUS_DELETING; it
// stays readable until the holder of its port lets it go (W32SpoolRemoveJob), after which
// GetJobW fails with ERROR_INVALID_PARAMETER. A restart marks it JOB_STATUS_RESTART.
#pragma once

#include "w32types.h"

#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_PRINT_MONITOR_ALREADY_INSTALLED 3006L
#define ERROR_INVALID_PRINTER_STATE 1906L
#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_PRINT_CANCELLED 63L

// Access rights asked for in PRINTER_DEFAULTSW. They are kept with the handle; no call here
// refuses a handle for its rights.
#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define SERVER_ALL_ACCESS 0x000F0003u
#define PRINTER_ALL_ACCESS 0x000F000Cu

// Job status bits. SetJobW level 1 may set only those a port reports about its device
// (ERROR, OFFLINE, PAPEROUT, PRINTED, BLOCKED_DEVQ, USER_INTERVENTION); the others belong to the
// spooler and change through commands.
#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u

// SetJobW commands.
#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u
#define JOB_CONTROL_RESTART 4u
#define JOB_CONTROL_DELETE 5u

#define JOB_POSITION_UNSPECIFIED 0u
#define MIN_PRIORITY 1u
#define MAX_PRIORITY 99u
#define DEF_PRIORITY 1u

// Device settings: declared where the drawing calls are; only pointers to them appear here.
struct _devicemodeW;
typedef struct _devicemodeW DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;  // null when no status text is set
    DWORD Status;
    DWORD Priority;
    DWORD Position;  // 1 for the first job of its printer's queue
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;  // UTC
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

typedef struct _JOB_INFO_2W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pNotifyName;
    LPWSTR pDatatype;
    LPWSTR pPrintProcessor;
    LPWSTR pParameters;
    LPWSTR pDriverName;
    LPDEVMODEW pDevMode;  // always null here
    LPWSTR pStatus;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;  // always null here
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
} JOB_INFO_2W, *PJOB_INFO_2W, *LPJOB_INFO_2W;

// Ports. A port's status (level 3) is kept in the spooler's database, so that the holder of the
// port sets it and any process reads it back.
#define PORT_TYPE_WRITE 0x0001u
#define PORT_TYPE_READ 0x0002u
#define PORT_STATUS_TYPE_ERROR 1u
#define PORT_STATUS_TYPE_WARNING 2u
#define PORT_STATUS_TYPE_INFO 3u

typedef struct _PORT_INFO_1W {
    LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;

typedef struct _PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
} PORT_INFO_2W, *PPORT_INFO_2W, *LPPORT_INFO_2W;

typedef struct _PORT_INFO_3W {
    DWORD dwStatus;
    LPWSTR pszStatus;
    DWORD dwSeverity;
} PORT_INFO_3W, *PPORT_INFO_3W, *LPPORT_INFO_3W;

// Printers, as GetPrinterW reads them. The substitute keeps no share, comment, location,
// separator file or security settings: those texts are empty and those pointers null.
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u

typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;  // null: the local machine
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;  // always null here
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    PSECURITY_DESCRIPTOR pSecurityDescriptor;  // always null here
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;  // jobs in the printer's queue, those being deleted included
    DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// Change notifications: what a change notification handle waits for.
#define PRINTER_CHANGE_ADD_PRINTER 0x00000001u
#define PRINTER_CHANGE_SET_PRINTER 0x00000002u
#define PRINTER_CHANGE_DELETE_PRINTER 0x00000004u
#define PRINTER_CHANGE_PRINTER 0x000000FFu
#define PRINTER_CHANGE_ADD_JOB 0x00000100u
#define PRINTER_CHANGE_SET_JOB 0x00000200u
#define PRINTER_CHANGE_DELETE_JOB 0x00000400u
#define PRINTER_CHANGE_WRITE_JOB 0x00000800u
#define PRINTER_CHANGE_JOB 0x0000FF00u

// Kinds of data in a notification request and its answer.
#define PRINTER_NOTIFY_TYPE 0x00
#define JOB_NOTIFY_TYPE 0x01

// Printer fields.
#define PRINTER_NOTIFY_FIELD_PRINTER_NAME 0x01
#define PRINTER_NOTIFY_FIELD_PORT_NAME 0x03
#define PRINTER_NOTIFY_FIELD_DRIVER_NAME 0x04
#define PRINTER_NOTIFY_FIELD_COMMENT 0x05
#define PRINTER_NOTIFY_FIELD_LOCATION 0x06
#define PRINTER_NOTIFY_FIELD_DEVMODE 0x07
#define PRINTER_NOTIFY_FIELD_STATUS 0x12
#define PRINTER_NOTIFY_FIELD_CJOBS 0x14

// Job fields.
#define JOB_NOTIFY_FIELD_USER_NAME 0x03
#define JOB_NOTIFY_FIELD_DEVMODE 0x09
#define JOB_NOTIFY_FIELD_STATUS 0x0A
#define JOB_NOTIFY_FIELD_DOCUMENT 0x0D
#define JOB_NOTIFY_FIELD_PRIORITY 0x0E
#define JOB_NOTIFY_FIELD_POSITION 0x0F
#define JOB_NOTIFY_FIELD_PAGES_PRINTED 0x15

// PRINTER_NOTIFY_OPTIONS.Flags: asks FindNextPrinterChangeNotification for the current value of
// every requested field rather than for what changed.
#define PRINTER_NOTIFY_OPTIONS_REFRESH 0x01u
// PRINTER_NOTIFY_INFO.Flags: changes were lost; only a refresh brings the data back.
#define PRINTER_NOTIFY_INFO_DISCARDED 0x01u

typedef struct _PRINTER_NOTIFY_OPTIONS_TYPE {
    WORD Type;  // PRINTER_NOTIFY_TYPE or JOB_NOTIFY_TYPE
    WORD Reserved0;
    DWORD Reserved1;
    DWORD Reserved2;
    DWORD Count;
    WORD* pFields;
} PRINTER_NOTIFY_OPTIONS_TYPE, *PPRINTER_NOTIFY_OPTIONS_TYPE, *LPPRINTER_NOTIFY_OPTIONS_TYPE;

typedef struct _PRINTER_NOTIFY_OPTIONS {
    DWORD Version;  // 2
    DWORD Flags;
    DWORD Count;
    PPRINTER_NOTIFY_OPTIONS_TYPE pTypes;
} PRINTER_NOTIFY_OPTIONS, *PPRINTER_NOTIFY_OPTIONS, *LPPRINTER_NOTIFY_OPTIONS;

typedef struct _PRINTER_NOTIFY_INFO_DATA {
    WORD Type;
    WORD Field;
    DWORD Reserved;
    DWORD Id;  // the job, for job fields
    union {
        DWORD adwData[2];  // numbers: the value in adwData[0]
        struct {
            DWORD cbBuf;  // bytes, the terminating NUL of a text included
            LPVOID pBuf;
        } Data;
    } NotifyData;
} PRINTER_NOTIFY_INFO_DATA, *PPRINTER_NOTIFY_INFO_DATA, *LPPRINTER_NOTIFY_INFO_DATA;

typedef struct _PRINTER_NOTIFY_INFO {
    DWORD Version;  // 2
    DWORD Flags;
    DWORD Count;
    PRINTER_NOTIFY_INFO_DATA aData[1];
} PRINTER_NOTIFY_INFO, *PPRINTER_NOTIFY_INFO, *LPPRINTER_NOTIFY_INFO;

typedef struct _DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;

typedef struct _MONITOR_INFO_2W {
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;

// Drivers. A driver of the substitute is the PostScript driver core (platform/drvhost) with a
// printer's PPD (pDataFile) and the core's plug-ins; pConfigFile names the core's
// user-interface module, which the spooler asks for driver and printer events and devmodes.
typedef struct _DRIVER_INFO_2W {
    DWORD cVersion;  // 3
    LPWSTR pName;
    LPWSTR pEnvironment;  // "Windows x64"
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

// Level 3 adds the plug-ins: pDependentFiles lists the user-interface plug-in, then the
// rendering plug-in (an empty name where there is none), as terminated texts ended by an empty one.
typedef struct _DRIVER_INFO_3W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;

#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_PRINTER_DRIVER_ALREADY_INSTALLED 1795L

W32_BEGIN_DECLS

// A null or empty name opens the local print server (which holds no queue of its own: job calls
// on it fail with ERROR_INVALID_HANDLE). An unknown printer gives ERROR_INVALID_PRINTER_NAME and
// a null handle. The defaults are accepted; their data type and device settings are not used.
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);

// Levels 1 and 2. The record comes first in pJob, its texts after it; *pcbNeeded always receives
// the size the record needs, and a smaller cbBuf (or a null pJob) fails with
// ERROR_INSUFFICIENT_BUFFER. A job that is not in the printer's queue gives ERROR_INVALID_PARAMETER;
// another level ERROR_INVALID_LEVEL.
BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);

// Levels 1 and 2: at most NoJobs jobs of the queue (oldest first) after skipping its first FirstJob,
// records first and all their texts after them; *pcReturned receives how many. The size rule of
// GetJobW applies to the whole list.
BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned);

// Level 2 only (another level: ERROR_INVALID_LEVEL), on a printer's handle (the print server's
// gives ERROR_INVALID_HANDLE). Size rule of GetJobW: *pcbNeeded always receives the size, and a
// null or small buffer fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);

// A change notification on a printer or on the print server (OpenPrinterW with a null name); a
// handle that the wait functions wait on, or INVALID_HANDLE_VALUE on failure (ERROR_INVALID_HANDLE
// for a bad printer handle; ERROR_INVALID_PARAMETER for neither a filter nor a request, or a
// request whose version is not 2). fdwOptions is reserved (0).
//
// The handle becomes signalled, in any process of the machine, when a change of the filter's kind
// happens or one that touches a requested field: a job of the printer added, deleted (taken out
// of its queue) or set (PRINTER_CHANGE_ADD_JOB, _DELETE_JOB, _SET_JOB; adding or deleting also
// changes the printer's job count, PRINTER_CHANGE_SET_PRINTER), or on the server a printer added
// (PRINTER_CHANGE_ADD_PRINTER). It stays signalled until FindNextPrinterChangeNotification.
// SetEvent on the handle signals it too, as a change that reports nothing: the owner of a watch
// uses that to end its own wait.
//
// Of a request, the printer fields PRINTER_NAME, PORT_NAME, DRIVER_NAME, COMMENT, LOCATION,
// DEVMODE (always empty), STATUS and CJOBS of a printer's watch are reported; other printer
// fields, the job type and any request on the print server are accepted and never reported. The
// watch is signalled by changes made by processes of the same user (and by root). A watch whose
// process ends without closing it costs its writers nothing: the next changes find it gone and
// forget it.
HANDLE WINAPI FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                                 LPVOID pPrinterNotifyOptions);

// Resets the handle and tells what changed since the last call: *pdwChange (may be null) the
// changes of the filter's kind; with a request given to FindFirstPrinterChangeNotification,
// *ppPrinterNotifyInfo (may be null) a new PRINTER_NOTIFY_INFO, to be freed with
// FreePrinterNotifyInfo, holding the requested fields that changed (CJOBS, with the job count in
// adwData[0], after jobs were added or deleted), or all of them when pPrinterNotifyOptions carries
// PRINTER_NOTIFY_OPTIONS_REFRESH. Without a request *ppPrinterNotifyInfo is null.
//
// A watch keeps at most W32_PRINTER_NOTIFY_MAX_PENDING changes that nobody took; at the next one
// it discards them: from then on it is not signalled again and its answers carry
// PRINTER_NOTIFY_INFO_DISCARDED and no data, until a call with PRINTER_NOTIFY_OPTIONS_REFRESH.
#define W32_PRINTER_NOTIFY_MAX_PENDING 64u
BOOL WINAPI FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pPrinterNotifyOptions,
                                              LPVOID* ppPrinterNotifyInfo);
BOOL WINAPI FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo);
BOOL WINAPI FindClosePrinterChangeNotification(HANDLE hChange);

// Level 0 carries only a command (pJob is not read). Level 1 sets the document name and the data
// type (each when not null), the status text (null clears it), the priority (MIN_PRIORITY to
// MAX_PRIORITY, else ERROR_INVALID_PARAMETER) and the device status bits named above. JobId, the
// printer, machine and user names, the page counts and the submission time are not changed;
// Position must be JOB_POSITION_UNSPECIFIED or the job's own position (reordering is not
// offered: ERROR_NOT_SUPPORTED). A command given with level 1 applies after the record. Writing
// back a record just read with GetJobW, with command 0, changes nothing. A refused call changes
// nothing either.
BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);

// --- Extension of the substitute: making printers and jobs without the spooler host ---------

// Adds a printer with its port and driver names. ERROR_PRINTER_ALREADY_EXISTS when the name is
// taken; ERROR_INVALID_PRINTER_NAME for an empty name or one holding ',' or '\'. When the driver
// is registered (W32SpoolAddDriver), its user-interface module then receives
// PRINTER_EVENT_INITIALIZE for the new printer.
BOOL WINAPI W32SpoolAddPrinter(LPCWSTR pPrinterName, LPCWSTR pPortName, LPCWSTR pDriverName);
// Queues a job on the printer as submitted now by user (null: the calling process's user); its
// id, or 0 on failure (ERROR_INVALID_PRINTER_NAME for an unknown printer).
DWORD WINAPI W32SpoolAddJob(LPCWSTR pPrinterName, LPCWSTR pDocument, LPCWSTR pUserName);
// Takes a job out of its queue for good, as the spooler does once its port lets go of a job
// being deleted. ERROR_INVALID_PARAMETER when there is no such job.
BOOL WINAPI W32SpoolRemoveJob(DWORD JobId);

// Extension of the substitute, for a port monitor: the application running as hProcess prints
// the job (of the queue of hPrinter). With bHandedOver the job has reached it and it is to finish
// the job: the spooler then never sends the job again, also when it stops or a spooler host dies;
// when the application ends with no port to see it, the next spooler host ends the job, or leaves
// it in error when the application is gone before it looks. Without, the application was started
// ahead of the job's data: should the job have to be sent again after a spooler host died, that
// application is ended first. ERROR_PRINT_CANCELLED when the job is being deleted or restarted
// (its port is to let go of it instead); ERROR_INVALID_PARAMETER when no port holds the job.
BOOL WINAPI W32SpoolSetJobApplication(HANDLE hPrinter, DWORD JobId, HANDLE hProcess, BOOL bHandedOver);

// Extension of the substitute, for a port monitor that writes a job into a file of its own making
// for the application: records that file (its path, and its identity as the file system gives
// it: device, inode and birth time, 0 where none is kept) for the job (of the queue of hPrinter)
// that a port holds, replacing what an earlier sending of the job recorded.
// ERROR_INVALID_PARAMETER when no port holds the job.
BOOL WINAPI W32SpoolSetJobFile(HANDLE hPrinter, DWORD JobId, LPCWSTR pPath, ULONGLONG Device, ULONGLONG Inode,
                               ULONGLONG Birth);
// The job file last recorded for the job: its path (cchPath units, the terminating null
// included; *pcchNeeded receives what it needs, and a buffer too small gets nothing and
// ERROR_INSUFFICIENT_BUFFER) and identity. ERROR_FILE_NOT_FOUND when none is recorded. A port
// that sends a job again finds there the file that a sending cut short left behind.
BOOL WINAPI W32SpoolGetJobFile(HANDLE hPrinter, DWORD JobId, LPWSTR pPath, DWORD cchPath, LPDWORD pcchNeeded,
                               ULONGLONG* pDevice, ULONGLONG* pInode, ULONGLONG* pBirth);

// --- Ports and monitors ------------------------------------------------------------------------

// Level 3 only (another level: ERROR_INVALID_LEVEL), on the local server (pName null or empty,
// else ERROR_INVALID_NAME). A null or empty status text with code 0 clears the port's status.
BOOL WINAPI SetPortW(LPWSTR pName, LPWSTR pPortName, DWORD dwLevel, LPBYTE pPortInfo);

// Registers a port monitor (level 2): its library is loaded by the spooler host from then on.
// The monitor's key "SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>" receives the
// value "Driver" naming the library. ERROR_PRINT_MONITOR_ALREADY_INSTALLED when the name is taken.
BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);

// Lists the ports of every registered monitor, levels 1 and 2, by asking each monitor.
BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned);

// Runs a configuration command of a monitor on a handle that OpenPrinterW opened with the name
// ",XcvMonitor <monitor>" or ",XcvPort <port>"; the command's own result goes to *pdwStatus.
BOOL WINAPI XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                     DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus);

// Extension of the substitute: queues a job whose spooled data is the file pSpoolFile, as
// W32SpoolAddJob does; the data is copied into the spooler's own folder at once, and the
// spooler host prints the job on its printer's port, acting as the job's owner. Only a caller
// running as root may name an owner other than itself (else ERROR_ACCESS_DENIED). Its id, or 0
// on failure (the errors of W32SpoolAddJob; ERROR_FILE_NOT_FOUND and the like when the file
// cannot be read).
DWORD WINAPI W32SpoolSubmitJob(LPCWSTR pPrinterName, LPCWSTR pDocument, LPCWSTR pUserName, LPCWSTR pSpoolFile);

// Extension of the substitute: the status text of a port as last set by SetPortW, into
// pszStatus (cchStatus characters, NUL included); an empty text when none is set. FALSE with
// ERROR_INSUFFICIENT_BUFFER (and *pcchNeeded set) when it does not fit.
BOOL WINAPI W32SpoolGetPortStatus(LPCWSTR pPortName, LPWSTR pszStatus, DWORD cchStatus, LPDWORD pcchNeeded,
                                  LPDWORD pdwSeverity);

// --- Drivers, printer data and device settings ------------------------------------------------

// Levels 2 and 3 of the printer's driver (pEnvironment is not used); the size rule of GetJobW.
// ERROR_UNKNOWN_PRINTER_DRIVER when the printer's driver is not registered.
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded);

// A printer's own named values, kept in the spooler's database with their type and bytes; names
// compare case-insensitively. Both return a Win32 error. GetPrinterDataW: *pcbNeeded receives
// the size; a smaller nSize (a null pData included) gives ERROR_MORE_DATA, a missing value
// ERROR_FILE_NOT_FOUND; pType may be null.
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded);
DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);

// Deletes the printer with its printer data and queue, after its driver's user-interface module
// received PRINTER_EVENT_DELETE (while the printer and its data still exist). The handle stays
// to be closed; calls on it then fail.
BOOL WINAPI DeletePrinter(HANDLE hPrinter);

// The printer's devmodes, made by its driver's user-interface module (DrvDocumentPropertySheets
// with a DOCUMENTPROPERTYHEADER; no dialog is ever shown, DM_IN_PROMPT is ignored). fMode 0: the
// size of the driver's whole devmode (public part and dmDriverExtra). DM_OUT_BUFFER: the driver's
// defaults, merged with pDevModeInput when DM_IN_BUFFER is given, written to pDevModeOutput (which
// must hold that size). IDOK (1) on success, a negative number on failure.
LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode);

// Extension of the substitute: registers a driver of the PostScript core: its PPD and its
// user-interface and rendering plug-ins (full paths; either may be null). The core's
// user-interface module (the substitute's own, as the system folder holds it: a link into a build
// closed to other users, else the system folder's copy) becomes its pConfigFile and receives
// DRIVER_EVENT_INITIALIZE with the driver's DRIVER_INFO_3W (level 3).
// ERROR_PRINTER_DRIVER_ALREADY_INSTALLED when the name is taken; ERROR_INVALID_PARAMETER without
// a name or PPD; ERROR_ACCESS_DENIED, after the judge's line, when the module is refused.
BOOL WINAPI W32SpoolAddDriver(LPCWSTR pDriverName, LPCWSTR pDataFile, LPCWSTR pUiPlugin, LPCWSTR pRenderPlugin);

// --- Documents written by a client ------------------------------------------------------------

// Starts a document on the printer (level 1, DOC_INFO_1W; pOutputFile and pDatatype are not
// used): the job is queued at once, spooling, and its id returned (0 on failure:
// ERROR_INVALID_HANDLE for a handle that is not a printer's, ERROR_INVALID_PRINTER_STATE when a
// document is already open on the handle). WritePrinter adds bytes to its data; EndDocPrinter
// makes them the job's spooled data, which the spooler host then prints on the printer's port;
// AbortPrinter drops the job. Without an open document they fail with ERROR_SPL_NO_STARTDOC.
DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
BOOL WINAPI AbortPrinter(HANDLE hPrinter);

W32_END_DECLS

// --- Spooler administration: monitors, printers and drivers listed, changed and removed ----------

#define PRINTER_ENUM_LOCAL 0x00000002u
// A printer deleted while jobs were left in its queue: it stays, refusing nothing, until its
// queue is empty or the spooler host stops, and is then gone.
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u

#define ERROR_UNKNOWN_PORT 1796L
#define ERROR_UNKNOWN_PRINT_MONITOR 3000L
#define ERROR_PRINTER_DRIVER_IN_USE 3001L
#define ERROR_PRINT_MONITOR_IN_USE 3008L

typedef struct _MONITOR_INFO_1W {
    LPWSTR pName;
} MONITOR_INFO_1W, *PMONITOR_INFO_1W, *LPMONITOR_INFO_1W;

W32_BEGIN_DECLS

// The registered monitors, levels 1 and 2 (pEnvironment "Windows x64", pDLLName the library as
// registered), in the registry's order; the size rule of EnumJobsW. Local server only.
BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);
// Unregisters a monitor: ERROR_UNKNOWN_PRINT_MONITOR when none has that name,
// ERROR_PRINT_MONITOR_IN_USE while a printer prints to one of its ports. A running spooler host
// lets go of it at its next look at the monitors. pEnvironment is not used.
BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);
// The local printers (PRINTER_ENUM_LOCAL; other flags add nothing), level 2, in the order they
// were added; the size rule of EnumJobsW.
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned);
// The registered drivers, levels 2 and 3, as GetPrinterDriverW reads them; pEnvironment is not used.
BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);
// Level 2 with command 0 changes the printer's port: one a registered monitor lists or the
// built-in "FILE:", else ERROR_UNKNOWN_PORT. The record's other fields are not changed.
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// Unregisters a driver: ERROR_UNKNOWN_PRINTER_DRIVER when there is none of that name,
// ERROR_PRINTER_DRIVER_IN_USE while a printer uses it. Its files stay where they are.
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName);

W32_END_DECLS
