// The port monitor's own state: the monitor record that the spooler holds as the monitor handle,
// its port list kept under the "Ports" registry key, and the configuration channel commands.
#pragma once

#include "win32.h"
#include "winsplp.h"

#include <mutex>

#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif

struct MonitorRecord;

// Reaches the monitor's "Ports" key only through the spooler's MONITORREG functions, over the
// registry root the spooler handed to InitializePrintMonitor2.
class MonitorRegistry {
public:
    explicit MonitorRegistry(MonitorRecord* record) : m_record(record) {}

    // Number of port subkeys; 0 when "Ports" cannot be opened.
    DWORD CountPorts() const;
    // The name of the port subkey at index into name (capacity characters with its NUL); the
    // registry's result (ERROR_MORE_DATA for a longer name, ERROR_NO_MORE_ITEMS past the end).
    LONG PortName(DWORD index, LPWSTR name, DWORD capacity) const;
    // True when a port subkey of that name exists (names compared ignoring case, as the
    // registry itself does).
    bool HasPort(LPCWSTR name) const;
    // Creates or deletes the port's subkey; ERROR_SUCCESS or ERROR_REGISTRY_IO_FAILED.
    DWORD AddPort(LPCWSTR name) const;
    DWORD DeletePort(LPCWSTR name) const;

private:
    LONG OpenPorts(REGSAM access, HANDLE* key, bool create) const;
    void ClosePorts(HANDLE key) const;

    MonitorRecord* m_record;
};

// A port of the list: the name is held inside the entry.
struct PortEntry {
    static constexpr int kMaxName = 248;
    PortEntry* next = nullptr;
    WCHAR name[kMaxName] = {};
    MonitorRecord* monitor = nullptr;
};

// A configuration handle of XcvOpenPort: the object name and the access the spooler granted.
struct XcvEntry {
    static constexpr int kMaxObject = 256;
    XcvEntry* next = nullptr;
    WCHAR object[kMaxObject] = {};
    ACCESS_MASK access = 0;
    MonitorRecord* monitor = nullptr;
};

struct MonitorRecord {
    static constexpr DWORD kSignature = 0x004D4C49;
    DWORD signature = kSignature;
    PMONITORINIT init = nullptr;
    PortEntry* ports = nullptr;
    XcvEntry* handles = nullptr;
    MonitorRegistry* registry = nullptr;
    // Serialises changes of the two lists: the spooler may run configuration commands on several
    // threads at once.
    std::mutex lock;
};

// Port names that the registry keeps: fewer than this many characters.
constexpr int kMaxPortName = 128;
// The name "AddPort" gives a port when it is passed an empty name.
constexpr const WCHAR* kDefaultPortName = u"NOXPortMon:";
// The file name of the monitor's user-interface library, answered by "MonitorUI".
constexpr const WCHAR* kMonitorUiName = u"CorvaniMobileMonUI.dll";

extern "C" {
BOOL WINAPI Nx_EnumPorts(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned);
BOOL WINAPI Nx_XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
DWORD WINAPI Nx_XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                            DWORD cbOutputData, PDWORD pcbOutputNeeded);
BOOL WINAPI Nx_XcvClosePort(HANDLE hXcv);
VOID WINAPI NX_ShutDown(HANDLE hMonitor);

// The library's entry, exported unmangled: builds a monitor record over the registry root of
// pMonitorInit, reads the port list and returns the function table.
// The spooler host's entry for a job that a host which is gone handed to its application
// (PFN_W32FollowJobPort): the port follows it as it would have after the hand-over.
__attribute__((visibility("default"))) BOOL WINAPI W32FollowJobPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId,
                                                                    HANDLE hProcess, LPBYTE pJobStart,
                                                                    DWORD cbJobStart);

__attribute__((visibility("default"))) LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit,
                                                                                  PHANDLE phMonitor);
}
