/*
 * Implements a print monitor that the spooler drives through a MONITOR2 function table returned by
 * InitializePrintMonitor2. That call builds a MonitorRecord, which goes back to the spooler as the
 * monitor handle and ties together the registry accessor, the port list in memory and the open
 * configuration handles. Enumeration reads the registry, while the AddPort and DeletePort commands
 * change registry and list together under the record's lock, registry first. Job calls use a
 * separate handle, a DocFilePort made by Nx_OpenPort, and pass straight through to it. NX_ShutDown
 * ends the record's life.
 */
#include "PortMonitor.h"

#include "DocPort.h"
#include "driver/support/EntryGuard.h"

#include <cstring>
#include <new>

namespace {

constexpr REGSAM kKeyRead = 0x20019;
constexpr REGSAM kKeyAllAccess = 0xF003F;
constexpr const WCHAR* kPortsKey = u"Ports";
constexpr DWORD kServerAccessAdminister = 1;

// Each string of an EnumPorts answer has a slot of this many characters at the buffer's end.
constexpr DWORD kSlotChars = 128;
// A slot is 128 * 2 = 256 bytes. kSlotChars must not fall below kMaxPortName, or a name accepted
// by AddPort could be too long for its slot when the ports are enumerated.
constexpr DWORD kSlotBytes = kSlotChars * sizeof(WCHAR);
constexpr DWORD kLevel1Strings = 1;
constexpr DWORD kLevel2Strings = 3;

bool SameNameIgnoringCase(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a, b) == 0; }

// A wide text of at most limit characters, read from a configuration command's input bytes: the
// input need not carry its NUL within its length.
bool InputName(const BYTE* input, DWORD bytes, WCHAR* name, DWORD limit) {
    // Null input counts as an empty name, not as a failure; CommandAddPort turns that into the
    // default port name.
    name[0] = 0;
    if (!input) return true;
    // An odd last byte is dropped by the division, so half a character is never read.
    const DWORD count = bytes / sizeof(WCHAR);
    DWORD n = 0;
    while (n < count) {
        WCHAR c;
        // Copied bytewise because the input is a plain byte buffer that need not be aligned for
        // WCHAR.
        std::memcpy(&c, input + n * sizeof(WCHAR), sizeof c);
        if (c == 0) break;
        // Leaves room for the NUL: with limit 128 a text of 127 characters passes, and a 128th
        // character before any NUL is refused rather than cut off.
        if (n + 1 >= limit) return false;
        name[n++] = c;
    }
    name[n] = 0;
    return true;
}

// Turns the spooler's opaque handle back into a record. The signature tells a monitor record from
// another kind of object, and callers treat the null result as a bad handle.
MonitorRecord* RecordOf(HANDLE monitor) {
    auto* record = static_cast<MonitorRecord*>(monitor);
    return record && record->signature == MonitorRecord::kSignature ? record : nullptr;
}

// Appends a port entry at the tail of the list. ERROR_INVALID_NAME for a name that does not fit
// the entry.
DWORD AppendPort(MonitorRecord* record, LPCWSTR name) {
    // The length is checked first because lstrcpynW would silently shorten the name, and the entry
    // would then no longer match its registry subkey.
    if (lstrlenW(name) >= PortEntry::kMaxName) return ERROR_INVALID_NAME;
    auto* entry = new (std::nothrow) PortEntry;
    if (!entry) return ERROR_NOT_ENOUGH_MEMORY;
    lstrcpynW(entry->name, name, PortEntry::kMaxName);
    entry->monitor = record;
    PortEntry** tail = &record->ports;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return ERROR_SUCCESS;
}

// Returns the link that points at the entry, not the entry itself, so that the caller can unhook
// it without a second walk and without a special case for the head. The link stays good only while
// the record's lock is held.
PortEntry** FindPort(MonitorRecord* record, LPCWSTR name) {
    for (PortEntry** link = &record->ports; *link; link = &(*link)->next) {
        if (SameNameIgnoringCase((*link)->name, name)) return link;
    }
    return nullptr;
}

// Frees a monitor record with its registry accessor and port list. Configuration handles still
// open belong to the spooler, which closes them itself; they lose their monitor so that a late
// command on one is refused rather than using freed state.
void FreeRecord(MonitorRecord* record) {
    // Copes with a half-built record: registry may still be null, which delete accepts, and both
    // lists may be empty.
    delete record->registry;
    for (PortEntry* entry = record->ports; entry;) {
        // The successor is read before the entry is deleted, since next lives inside it.
        PortEntry* next = entry->next;
        delete entry;
        entry = next;
    }
    for (XcvEntry* entry = record->handles; entry; entry = entry->next) entry->monitor = nullptr;
    record->signature = 0;
    delete record;
}

// Answers in the usual two steps: a call with no buffer or a short one gets
// ERROR_INSUFFICIENT_BUFFER and the size, then a second call gets the text. The size includes the
// NUL: 22 characters make (22 + 1) * 2 = 46 bytes. It needs neither the monitor nor any access
// right.
DWORD CommandMonitorUi(PBYTE output, DWORD outputBytes, PDWORD needed) {
    const DWORD bytes = static_cast<DWORD>((lstrlenW(kMonitorUiName) + 1) * sizeof(WCHAR));
    if (needed) *needed = bytes;
    if (!output || outputBytes < bytes) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(output, kMonitorUiName, bytes);
    return ERROR_SUCCESS;
}

DWORD CommandAddPort(XcvEntry* xcv, const BYTE* input, DWORD inputBytes) {
    if (!xcv->monitor) return ERROR_INVALID_HANDLE;
    // The right was fixed when the handle was opened, and only the commands that change ports ask
    // for it.
    if (!(xcv->access & kServerAccessAdminister)) return ERROR_ACCESS_DENIED;
    WCHAR name[kMaxPortName];
    if (!InputName(input, inputBytes, name, kMaxPortName)) return ERROR_INVALID_NAME;
    if (name[0] == 0) lstrcpyW(name, kDefaultPortName);
    MonitorRecord* record = xcv->monitor;
    // Held from the existence check to the append, so two threads adding the same name cannot both
    // find it absent.
    std::lock_guard<std::mutex> hold(record->lock);
    // This check is what reports a duplicate: creating a registry key that already exists simply
    // opens it and succeeds.
    if (record->registry->HasPort(name)) return ERROR_ALREADY_EXISTS;
    // The registry goes first, so a failed write leaves the list without a port that was never
    // stored. The append cannot fail over length, as names here stay below 128 characters and an
    // entry holds 247.
    if (const DWORD error = record->registry->AddPort(name); error != ERROR_SUCCESS) return error;
    return AppendPort(record, name);
}

DWORD CommandDeletePort(XcvEntry* xcv, const BYTE* input, DWORD inputBytes) {
    MonitorRecord* record = xcv->monitor;
    if (!record) return ERROR_INVALID_HANDLE;
    if (!(xcv->access & kServerAccessAdminister)) return ERROR_ACCESS_DENIED;
    WCHAR name[PortEntry::kMaxName];
    // No list entry can have a name too long for this buffer, which has the size of
    // PortEntry::name, so such a name is reported as not found.
    if (!InputName(input, inputBytes, name, PortEntry::kMaxName)) return ERROR_FILE_NOT_FOUND;
    std::lock_guard<std::mutex> hold(record->lock);
    // The list and the registry are checked by the same rule before either changes, so that a
    // refused deletion leaves both as they were.
    PortEntry** link = FindPort(record, name);
    if (!link) return ERROR_FILE_NOT_FOUND;
    if (!record->registry->HasPort(name)) return ERROR_NOACCESS;
    // The entry is unlinked only after the registry deletion succeeded; on an error the port stays
    // in the list.
    if (const DWORD error = record->registry->DeletePort(name); error != ERROR_SUCCESS) return error;
    PortEntry* entry = *link;
    *link = entry->next;
    delete entry;
    return ERROR_SUCCESS;
}

}  // namespace

// --- Registry accessor --------------------------------------------------------------------

LONG MonitorRegistry::OpenPorts(REGSAM access, HANDLE* key, bool create) const {
    const MONITORINIT* init = m_record->init;
    *key = nullptr;
    // With create set, a missing "Ports" key is made and an existing one is opened; the
    // disposition that tells the two apart is not needed. Without it a missing key is an error,
    // which CountPorts and HasPort take to mean that there are no ports.
    if (create) {
        DWORD disposition = 0;
        return init->pMonitorReg->fpCreateKey(init->hckRegistryRoot, kPortsKey, 0, access, nullptr, key,
                                              &disposition, init->hSpooler);
    }
    return init->pMonitorReg->fpOpenKey(init->hckRegistryRoot, kPortsKey, access, key, init->hSpooler);
}

void MonitorRegistry::ClosePorts(HANDLE key) const {
    const MONITORINIT* init = m_record->init;
    // A failed close is tried once more. The outcome is not returned, so callers keep the result
    // of the work they did with the key.
    if (init->pMonitorReg->fpCloseKey(key, init->hSpooler) != ERROR_SUCCESS) {
        SetLastError(ERROR_REGISTRY_IO_FAILED);
        init->pMonitorReg->fpCloseKey(key, init->hSpooler);
    }
}

// Counts by asking for index 0, 1, 2 and so on until the registry reports the end; with three
// subkeys the fourth call ends the loop and the count is 3.
DWORD MonitorRegistry::CountPorts() const {
    HANDLE key;
    if (OpenPorts(kKeyRead, &key, false) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    for (;;) {
        WCHAR name[256];
        DWORD chars = 256;
        const LONG result = m_record->init->pMonitorReg->fpEnumKey(key, count, name, &chars, nullptr,
                                                                   m_record->init->hSpooler);
        if (result == ERROR_NO_MORE_ITEMS) break;
        ++count;
        // A name too long for the buffer is still a port, so ERROR_MORE_DATA does not stop the
        // walk.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
    }
    ClosePorts(key);
    return count;
}

// Opens and closes "Ports" on each call, so an index is only meaningful as long as no subkey is
// added or removed between calls.
LONG MonitorRegistry::PortName(DWORD index, LPWSTR name, DWORD capacity) const {
    HANDLE key;
    name[0] = 0;
    LONG result = OpenPorts(kKeyRead, &key, false);
    if (result != ERROR_SUCCESS) return result;
    DWORD chars = capacity;
    result = m_record->init->pMonitorReg->fpEnumKey(key, index, name, &chars, nullptr, m_record->init->hSpooler);
    // A failed enumeration may have left something in the buffer; callers get an empty string
    // instead.
    if (result != ERROR_SUCCESS) name[0] = 0;
    ClosePorts(key);
    return result;
}

bool MonitorRegistry::HasPort(LPCWSTR name) const {
    HANDLE key;
    if (OpenPorts(kKeyRead, &key, false) != ERROR_SUCCESS) return false;
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        WCHAR subkey[256];
        DWORD chars = 256;
        // Any result but success ends the search, the normal end of the list included, and the
        // name then counts as absent.
        if (m_record->init->pMonitorReg->fpEnumKey(key, index, subkey, &chars, nullptr, m_record->init->hSpooler) !=
            ERROR_SUCCESS) {
            break;
        }
        found = SameNameIgnoringCase(subkey, name);
    }
    ClosePorts(key);
    return found;
}

DWORD MonitorRegistry::AddPort(LPCWSTR name) const {
    HANDLE ports;
    if (OpenPorts(kKeyAllAccess, &ports, true) != ERROR_SUCCESS) return ERROR_REGISTRY_IO_FAILED;
    const MONITORINIT* init = m_record->init;
    HANDLE port = nullptr;
    DWORD disposition = 0;
    const LONG result =
        init->pMonitorReg->fpCreateKey(ports, name, 0, kKeyAllAccess, nullptr, &port, &disposition, init->hSpooler);
    // The subkey's existence is all that records a port: no values are written, so its handle is
    // closed at once.
    if (result == ERROR_SUCCESS) ClosePorts(port);
    ClosePorts(ports);
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

DWORD MonitorRegistry::DeletePort(LPCWSTR name) const {
    HANDLE ports;
    if (OpenPorts(kKeyAllAccess, &ports, true) != ERROR_SUCCESS) return ERROR_REGISTRY_IO_FAILED;
    const MONITORINIT* init = m_record->init;
    const LONG result = init->pMonitorReg->fpDeleteKey(ports, name, init->hSpooler);
    ClosePorts(ports);
    return result == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// --- Entries --------------------------------------------------------------------------------

extern "C" BOOL WINAPI Nx_EnumPorts(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                                    LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return GuardBool("Nx_EnumPorts", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_EnumPorts\n");
        MonitorRecord* record = RecordOf(hMonitor);
        // A server name in pName is refused; only null or an empty string, meaning this machine,
        // is accepted.
        if (!record || !pcbNeeded || !pcReturned || (pName && pName[0])) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *pcbNeeded = 0;
        *pcReturned = 0;
        const DWORD count = record->registry->CountPorts();
        DWORD recordBytes, strings;
        if (Level == 1) {
            recordBytes = sizeof(PORT_INFO_1W);
            strings = kLevel1Strings;
        } else if (Level == 2) {
            recordBytes = sizeof(PORT_INFO_2W);
            strings = kLevel2Strings;
        } else {
            SetLastError(ERROR_INVALID_LEVEL);
            return FALSE;
        }
        // Fixed-size slots let the size be worked out from the count alone, before any name is
        // read. For two ports at level 2 the strings take 2 * 3 * 256 = 1536 bytes, and two
        // 32-byte records bring the need to 1600.
        const DWORD stringBytes = count * strings * kSlotBytes;
        *pcbNeeded = count * recordBytes + stringBytes;
        // The size query ends here too: a null buffer gets the needed size and
        // ERROR_INSUFFICIENT_BUFFER.
        if (!pPorts || cbBuf < *pcbNeeded) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *pcReturned = count;
        std::memset(pPorts, 0, cbBuf);
        // Records grow from the front of the buffer and the strings fill its tail, even when the
        // buffer is larger than needed. In the 1600-byte example the slots start at offset 64, and
        // the second port's three strings at 64 + 768 = 832.
        auto* slots = reinterpret_cast<WCHAR*>(pPorts + cbBuf - stringBytes);
        for (DWORD i = 0; i < count; ++i) {
            WCHAR* first = slots + i * strings * kSlotChars;
            if (record->registry->PortName(i, first, kSlotChars) != ERROR_SUCCESS) {
                first[0] = 0;
                return FALSE;
            }
            if (Level == 1) {
                // The pointers lead into the caller's own buffer, so there is nothing extra to
                // free, but they hold only while the buffer stays where it is.
                reinterpret_cast<PORT_INFO_1W*>(pPorts)[i].pName = first;
            } else {
                WCHAR* second = first + kSlotChars;
                WCHAR* third = second + kSlotChars;
                // The monitor name and the description repeat the port name, each in a slot of its
                // own.
                lstrcpyW(second, first);
                lstrcpyW(third, first);
                PORT_INFO_2W& info = reinterpret_cast<PORT_INFO_2W*>(pPorts)[i];
                info.pPortName = first;
                info.pMonitorName = second;
                info.pDescription = third;
                info.fPortType = PORT_TYPE_WRITE;
                info.Reserved = 0;
            }
        }
        return TRUE;
    });
}

// The monitor handle is ignored: a port object is not linked to the record, and the returned
// handle is simply the address of the new DocFilePort. The caller owns it until Nx_ClosePort.
extern "C" BOOL WINAPI Nx_OpenPort(HANDLE, LPWSTR pName, PHANDLE pHandle) {
    return GuardBool("Nx_OpenPort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_OpenPort\n");
        if (!pHandle) return FALSE;
        auto* port = new (std::nothrow) DocFilePort(pName);
        *pHandle = port;
        return port ? TRUE : FALSE;
    });
}

extern "C" BOOL WINAPI Nx_StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
    return GuardBool("Nx_StartDocPort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_StartDocPort\n");
        if (!hPort) return FALSE;
        return static_cast<DocFilePort*>(hPort)->StartDoc(pPrinterName, JobId, Level, pDocInfo);
    });
}

extern "C" BOOL WINAPI Nx_WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
    return GuardBool("Nx_WritePort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_WritePort\n");
        if (!hPort) return FALSE;
        // The handle holds the address of a DocFilePort, so reading it as a DocPort requires both
        // to share the same address. The same goes for Nx_ReadPort.
        return static_cast<DocPort*>(hPort)->WritePort(pBuffer, cbBuf, pcbWritten);
    });
}

extern "C" BOOL WINAPI Nx_ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
    return GuardBool("Nx_ReadPort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_ReadPort\n");
        if (!hPort) return FALSE;
        return static_cast<DocPort*>(hPort)->ReadPort(pBuffer, cbBuffer, pcbRead);
    });
}

extern "C" BOOL WINAPI Nx_EndDocPort(HANDLE hPort) {
    return GuardBool("Nx_EndDocPort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_EndDocPort\n");
        if (!hPort) return FALSE;
        return static_cast<DocFilePort*>(hPort)->EndDoc();
    });
}

// Exported by name and not placed in the MONITOR2 table, which has no slot for it. It takes a
// handle from Nx_OpenPort, like the other job calls.
extern "C" BOOL WINAPI W32FollowJobPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, HANDLE hProcess,
                                        LPBYTE pJobStart, DWORD cbJobStart) {
    return GuardBool("W32FollowJobPort", [&]() -> BOOL {
        OutputDebugStringW(u"W32FollowJobPort\n");
        if (!hPort) return FALSE;
        return static_cast<DocFilePort*>(hPort)->FollowJob(pPrinterName, JobId, hProcess, pJobStart, cbJobStart);
    });
}

extern "C" BOOL WINAPI Nx_ClosePort(HANDLE hPort) {
    return GuardBool("Nx_ClosePort", [&]() -> BOOL {
        OutputDebugStringW(u"Nx_ClosePort\n");
        if (!hPort) return FALSE;
        // Deletes the object behind the handle, so no other port call may use that handle
        // afterwards.
        delete static_cast<DocFilePort*>(hPort);
        return TRUE;
    });
}

extern "C" BOOL WINAPI Nx_XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv) {
    return GuardBool("Nx_XcvOpenPort", [&]() -> BOOL {
        MonitorRecord* record = RecordOf(hMonitor);
        if (!record || !phXcv) return FALSE;
        auto* entry = new (std::nothrow) XcvEntry;
        if (!entry) return FALSE;
        // An object name of more than 255 characters is cut to fit the entry, and a null one
        // leaves it empty.
        if (pszObject) lstrcpynW(entry->object, pszObject, XcvEntry::kMaxObject);
        entry->access = GrantedAccess;
        entry->monitor = record;
        // The entry is filled in before the lock is taken, so the lock covers only the linking and
        // other threads never see an unfinished entry in the list.
        std::lock_guard<std::mutex> hold(record->lock);
        XcvEntry** tail = &record->handles;
        while (*tail) tail = &(*tail)->next;
        *tail = entry;
        *phXcv = entry;
        return TRUE;
    });
}

extern "C" DWORD WINAPI Nx_XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                                       PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded) {
    // Dispatches on the command name, which must match in case. Only "MonitorUI" produces output
    // or sets the needed size; the others answer through the return code alone.
    return GuardError("Nx_XcvDataPort", [&]() -> DWORD {
        auto* xcv = static_cast<XcvEntry*>(hXcv);
        if (!xcv || !pszDataName) return ERROR_INVALID_PARAMETER;
        if (lstrcmpW(pszDataName, u"MonitorUI") == 0) return CommandMonitorUi(pOutputData, cbOutputData, pcbOutputNeeded);
        if (lstrcmpW(pszDataName, u"AddPort") == 0) return CommandAddPort(xcv, pInputData, cbInputData);
        // Only tells whether the handle still has its monitor; no settings are written to the
        // output.
        if (lstrcmpW(pszDataName, u"GetPortSettings") == 0) return xcv->monitor ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
        if (lstrcmpW(pszDataName, u"DeletePort") == 0) return CommandDeletePort(xcv, pInputData, cbInputData);
        if (lstrcmpW(pszDataName, u"PortIsValid") == 0) return ERROR_SUCCESS;
        return ERROR_INVALID_PARAMETER;
    });
}

extern "C" BOOL WINAPI Nx_XcvClosePort(HANDLE hXcv) {
    return GuardBool("Nx_XcvClosePort", [&]() -> BOOL {
        auto* xcv = static_cast<XcvEntry*>(hXcv);
        if (!xcv || !xcv->monitor) return FALSE;
        MonitorRecord* record = xcv->monitor;
        std::lock_guard<std::mutex> hold(record->lock);
        // The entry is deleted only when it is found in its monitor's list. The lock belongs to
        // the record, not to the entry, so it can still be released after the delete.
        for (XcvEntry** link = &record->handles; *link; link = &(*link)->next) {
            if (*link == xcv) {
                *link = xcv->next;
                delete xcv;
                return TRUE;
            }
        }
        return FALSE;
    });
}

extern "C" VOID WINAPI NX_ShutDown(HANDLE hMonitor) {
    GuardVoid("NX_ShutDown", [&] {
        OutputDebugStringW(u"NX_ShutDown\n");
        // Port handles from Nx_OpenPort are not affected, since the record does not know them.
        if (MonitorRecord* record = RecordOf(hMonitor)) FreeRecord(record);
    });
}

namespace {

// Filled by position, so the order must follow MONITOR2 exactly; a null slot is a function this
// monitor does not offer. One static table serves every record, and the handle passed to each call
// tells the monitors apart.
MONITOR2 g_monitor2 = {
    sizeof(MONITOR2), Nx_EnumPorts,   Nx_OpenPort, nullptr,        Nx_StartDocPort, Nx_WritePort,
    Nx_ReadPort,      Nx_EndDocPort,  Nx_ClosePort, nullptr,       nullptr,         nullptr,
    nullptr,          nullptr,        nullptr,      Nx_XcvOpenPort, Nx_XcvDataPort, Nx_XcvClosePort,
    NX_ShutDown,      nullptr,
};
// Twenty slots of 8 bytes make 160: the size field padded to a pointer's width, then 19 function
// pointers. The check therefore also demands a 64-bit build.
static_assert(sizeof(MONITOR2) == 160, "the spooler checks the table's size field");

}  // namespace

extern "C" LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
    return GuardPointer<LPMONITOR2>("InitializePrintMonitor2", [&]() -> LPMONITOR2 {
        OutputDebugStringW(u"InitializePrintMonitor2\n");
        if (!pMonitorInit || !pMonitorInit->pMonitorReg || !phMonitor) return nullptr;
        auto* record = new (std::nothrow) MonitorRecord;
        if (!record) return nullptr;
        // A record left half made by a failure on the way is freed whole.
        struct Unfinished {
            MonitorRecord* record;
            ~Unfinished() {
                if (record) FreeRecord(record);
            }
        } unfinished{record};
        // Must be set before the registry is used, because the accessor reaches the spooler's
        // functions through record->init. Only the pointer is kept, so the structure has to
        // outlive the record.
        record->init = pMonitorInit;
        record->registry = new (std::nothrow) MonitorRegistry(record);
        if (!record->registry) return nullptr;
        const DWORD count = record->registry->CountPorts();
        for (DWORD i = 0; i < count; ++i) {
            WCHAR name[kMaxPortName];
            // A stored name that cannot be read or does not fit is left out of the list without
            // failing the start. No lock is needed, as no other thread has the record yet.
            if (record->registry->PortName(i, name, kMaxPortName) == ERROR_SUCCESS) AppendPort(record, name);
        }
        // Disarms the guard: from here the spooler owns the record, and NX_ShutDown frees it.
        unfinished.record = nullptr;
        *phMonitor = record;
        return &g_monitor2;
    });
}
