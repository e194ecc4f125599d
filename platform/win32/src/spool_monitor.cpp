// Loading port monitors, and the administration calls that reach them: AddMonitorW, EnumPortsW
// and the configuration channel (XcvDataW). The monitors keep their ports in the registry, so a
// monitor loaded here for one call sees the same ports as the one the spooler host runs.
#include "spool_monitor.h"

#include <cstring>

#include "internal.h"
#include "libloaderapi.h"
#include "module.h"
#include "winreg.h"
#include "winspool.h"

namespace w32::spool {

// A name under the Monitors key becomes a live library here: its "Driver" value is loaded, its
// InitializePrintMonitor2 entry gets an open registry key and a set of registry callbacks, and the
// function table it returns is copied into the Monitor. Port listing, configuration handles and
// EnumPortsW go through that copy, whose entries may be null and are tested before use. Listing
// ports and finding a port's monitor load monitors for the one call, while a configuration handle
// keeps its monitor until it is released. AddMonitorW writes the registration alone; a library
// that cannot be loaded shows only when Monitor::Load is next asked for it.
const WCHAR kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";

namespace {

HKEY Key(HANDLE h) { return static_cast<HKEY>(h); }

// The monitor gets a key only on success and null otherwise. The last parameter, the spooler's
// handle, is ignored in this and the other callbacks, which is why Load can pass a null hSpooler.
LONG WINAPI RegCreate(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                      PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult, PDWORD pdwDisposition, HANDLE) {
    if (!phckResult) return ERROR_INVALID_PARAMETER;
    HKEY out = nullptr;
    LONG rc = RegCreateKeyExW(Key(hcKey), pszSubKey, 0, nullptr, dwOptions, samDesired, pSecurityAttributes, &out,
                              pdwDisposition);
    *phckResult = rc == ERROR_SUCCESS ? static_cast<HANDLE>(out) : nullptr;
    return rc;
}

LONG WINAPI RegOpen(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    HKEY out = nullptr;
    LONG rc = RegOpenKeyExW(Key(hcKey), pszSubKey, 0, samDesired, &out);
    *phkResult = rc == ERROR_SUCCESS ? static_cast<HANDLE>(out) : nullptr;
    return rc;
}

LONG WINAPI RegClose(HANDLE hcKey, HANDLE) { return RegCloseKey(Key(hcKey)); }

LONG WINAPI RegDelete(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE) { return RegDeleteKeyW(Key(hcKey), pszSubKey); }

// On entry *pcchName is the room in characters; on success it becomes the length without the
// terminator, so "LPT1" read into a buffer of 256 gives 4. After a failure it keeps its old value.
LONG WINAPI RegEnum(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName, PFILETIME pftLastWriteTime, HANDLE) {
    if (!pszName || !pcchName) return ERROR_INVALID_PARAMETER;
    LONG rc = RegEnumKeyW(Key(hcKey), dwIndex, pszName, *pcchName);
    if (rc == ERROR_SUCCESS) *pcchName = static_cast<DWORD>(WLen(pszName));
    // RegEnumKeyW reports no write time, so a monitor that asks for one gets zero.
    if (rc == ERROR_SUCCESS && pftLastWriteTime) *pftLastWriteTime = FILETIME{};
    return rc;
}

// The nulls stand for the key's class, its length, the reserved argument and the longest class
// length, none of which a monitor can ask for through this callback.
LONG WINAPI RegQueryInfo(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
                         PDWORD pcbData, PDWORD pcbSecurityDescriptor, PFILETIME pftLastWriteTime, HANDLE) {
    return RegQueryInfoKeyW(Key(hcKey), nullptr, nullptr, nullptr, pcSubKeys, pcbKey, nullptr, pcValues, pcbValue,
                            pcbData, pcbSecurityDescriptor, pftLastWriteTime);
}

LONG WINAPI RegSet(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData, HANDLE) {
    return RegSetValueExW(Key(hcKey), pszValue, 0, dwType, pData, cbData);
}

// The registry offers no value deletion here; no monitor of the system deletes values.
LONG WINAPI RegDeleteVal(HANDLE, LPCWSTR, HANDLE) { return ERROR_NOT_SUPPORTED; }

LONG WINAPI RegEnumVal(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pType, PBYTE pData,
                       PDWORD pcbData, HANDLE) {
    return RegEnumValueW(Key(hcKey), dwIndex, pszValue, pcbValue, nullptr, pType, pData, pcbData);
}

LONG WINAPI RegQuery(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData, HANDLE) {
    return RegQueryValueExW(Key(hcKey), pszValue, nullptr, pType, pData, pcbData);
}

// The entries are set by position, so their order must be that of MONITORREG's members. Every
// loaded monitor is given this one table, which is static and so outlives them.
MONITORREG g_registry = {sizeof(MONITORREG), RegCreate, RegOpen,    RegClose,   RegDelete, RegEnum,
                         RegQueryInfo,       RegSet,    RegDeleteVal, RegEnumVal, RegQuery};

// Lets an entry point set the last error and return FALSE in one statement.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

std::u16string MonitorKeyPath(const std::u16string& name) { return std::u16string(kMonitorsKey) + u"\\" + name; }

// A configuration handle: the monitor loaded for it and the monitor's own handle.
class XcvHandle : public Object {
public:
    // Takes over both: the monitor, and the open handle that the monitor gave out.
    XcvHandle(std::unique_ptr<Monitor> monitor, HANDLE xcv) : monitor_(std::move(monitor)), xcv_(xcv) {}
    // The body runs before the members go, so the monitor closes its handle while its library is
    // still loaded; monitor_ is destroyed after that.
    ~XcvHandle() override {
        if (monitor_->Table().pfnXcvClosePort) monitor_->Table().pfnXcvClosePort(xcv_);
    }
    const Monitor& Owner() const { return *monitor_; }
    HANDLE Xcv() const { return xcv_; }

private:
    std::unique_ptr<Monitor> monitor_;
    // Means something only to the monitor that made it, and is closed through that monitor's
    // pfnXcvClosePort.
    HANDLE xcv_;
};

// The registered monitor that lists the port, loaded; null when none does.
std::unique_ptr<Monitor> MonitorOfPort(const std::u16string& port) {
    const std::u16string folded = FoldCase(port);
    // Each monitor without the port is unloaded at the end of its pass, and the first match in
    // registry order wins. One that fails to load is skipped, so a broken registration does not
    // hide the ports of the others.
    for (const auto& name : RegisteredMonitors()) {
        std::unique_ptr<Monitor> monitor;
        if (Monitor::Load(name, &monitor) != ERROR_SUCCESS) continue;
        for (const auto& p : monitor->Ports())
            if (FoldCase(p) == folded) return monitor;
    }
    return nullptr;
}

}  // namespace

// All is built in a local object and handed over only at the end. An early return destroys it,
// which releases just what had been acquired, and leaves *monitor untouched.
DWORD Monitor::Load(const std::u16string& name, std::unique_ptr<Monitor>* monitor) {
    std::unique_ptr<Monitor> m(new Monitor());
    m->name_ = name;
    if (name.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &m->key_) !=
                            ERROR_SUCCESS) {
        // Keeps the destructor from closing a key that was never opened.
        m->key_ = nullptr;
        return ERROR_INVALID_NAME;
    }
    WCHAR driver[MAX_PATH + 1] = {};
    // The size offered leaves out the last WCHAR, which stays zero, so a value stored without its
    // terminator still ends: 261 characters are 522 bytes, of which 520 are offered. A longer
    // value fails the query and counts as an invalid name.
    DWORD type = 0, size = sizeof driver - sizeof(WCHAR);
    if (RegQueryValueExW(m->key_, u"Driver", nullptr, &type, reinterpret_cast<LPBYTE>(driver), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ || !driver[0])
        return ERROR_INVALID_NAME;
    // The value may be a bare file name, found as LoadLibraryW finds it; the monitor runs in the
    // spooler host (root) and in every process that administers ports.
    m->module_ = LoadJudgedLibrary(driver);
    // A refusal is told apart from a missing library because the host treats them differently: it
    // leaves a refused monitor alone for kRefusedMonitorPause, but tries any other failed one
    // again at each look.
    if (!m->module_) return ::GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
    auto entry = reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(m->module_, "InitializePrintMonitor2"));
    if (!entry) return ERROR_PROC_NOT_FOUND;
    // init_ is a member and not a local, so a monitor that keeps the pointer can use it, and the
    // registry key in it, for as long as it is loaded.
    m->init_.cbSize = sizeof(MONITORINIT);
    m->init_.hSpooler = nullptr;
    m->init_.hckRegistryRoot = static_cast<HANDLE>(m->key_);
    m->init_.pMonitorReg = &g_registry;
    m->init_.bLocal = TRUE;
    m->init_.pszServerName = nullptr;
    HANDLE handle = nullptr;
    LPMONITOR2 table = entry(&m->init_, &handle);
    if (!table) return ERROR_INVALID_FUNCTION;
    // A table shorter than ours leaves the missing entries null.
    std::memcpy(&m->table_, table, table->cbSize < sizeof(MONITOR2) ? table->cbSize : sizeof(MONITOR2));
    // Set only after the monitor has initialised, since the destructor calls pfnShutdown just when
    // there is a handle.
    m->handle_ = handle;
    // This export is optional: without it the monitor still loads, and the host does not give its
    // ports jobs to follow.
    m->follow_ = reinterpret_cast<PFN_W32FollowJobPort>(GetProcAddress(m->module_, "W32FollowJobPort"));
    *monitor = std::move(m);
    return ERROR_SUCCESS;
}

// The order matters: pfnShutdown is code in the library and may still use the key, so it runs
// first, then the library is unloaded, and the key is closed last.
Monitor::~Monitor() {
    if (handle_ && table_.pfnShutdown) table_.pfnShutdown(handle_);
    if (module_) FreeLibrary(module_);
    if (key_) RegCloseKey(key_);
}

std::vector<std::u16string> Monitor::Ports() const {
    std::vector<std::u16string> ports;
    if (!table_.pfnEnumPorts) return ports;
    DWORD needed = 0, returned = 0;
    // Asks for the size alone; this call is expected to fail for want of a buffer, so its result
    // is not looked at.
    table_.pfnEnumPorts(handle_, nullptr, 1, nullptr, 0, &needed, &returned);
    if (needed == 0) return ports;
    std::vector<BYTE> buffer(needed);
    // Should the list have grown since it was sized, this fails and no ports are returned. The
    // host's ListPorts only adds ports, so one empty answer takes none away from it.
    if (!table_.pfnEnumPorts(handle_, nullptr, 1, buffer.data(), needed, &needed, &returned)) return ports;
    // The names are pointers, possibly into the buffer, so they are copied out before it goes.
    const auto* info = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
        if (info[i].pName) ports.emplace_back(info[i].pName);
    return ports;
}

// The list is empty both when no monitor is registered and when the key cannot be opened.
std::vector<std::u16string> RegisteredMonitors() {
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    // Room for the longest key name the registry allows, 255 characters, and its terminator.
    WCHAR name[256];
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) names.emplace_back(name);
    RegCloseKey(key);
    return names;
}

// The result says whether the name was a configuration name at all, not whether it opened: on true
// the outcome is in *error, on false neither *handle nor *error was touched. ",XcvMonitor Local
// Port" loads the monitor "Local Port"; ",XcvPort LPT1:" loads whichever monitor lists "LPT1:".
bool OpenXcv(LPCWSTR name, ACCESS_MASK access, HANDLE* handle, DWORD* error) {
    static const std::u16string kMonitor = u",XcvMonitor ";
    static const std::u16string kPort = u",XcvPort ";
    if (!name) return false;
    std::u16string text(name);
    std::unique_ptr<Monitor> monitor;
    std::u16string object;
    if (text.rfind(kMonitor, 0) == 0) {
        object = text.substr(kMonitor.size());
        *error = Monitor::Load(object, &monitor);
        if (*error != ERROR_SUCCESS) return true;
    } else if (text.rfind(kPort, 0) == 0) {
        object = text.substr(kPort.size());
        monitor = MonitorOfPort(object);
        if (!monitor) {
            *error = ERROR_INVALID_PRINTER_NAME;
            return true;
        }
    } else {
        return false;
    }
    HANDLE xcv = nullptr;
    if (!monitor->Table().pfnXcvOpenPort ||
        !monitor->Table().pfnXcvOpenPort(monitor->Handle(), object.c_str(), access, &xcv)) {
        *error = monitor->Table().pfnXcvOpenPort ? ::GetLastError() : ERROR_NOT_SUPPORTED;
        // A monitor may fail without setting an error; the caller must not read that as success
        // when there is no handle.
        if (*error == ERROR_SUCCESS) *error = ERROR_INVALID_FUNCTION;
        return true;
    }
    *handle = NewHandle(std::make_shared<XcvHandle>(std::move(monitor), xcv));
    *error = *handle ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    return true;
}

// False means the handle is of another kind and was left alone. Otherwise the XcvHandle's
// destructor closes the monitor's side once its last reference goes.
bool CloseXcv(HANDLE handle) {
    if (!LookupHandleAs<XcvHandle>(handle)) return false;
    ReleaseHandle(handle);
    return true;
}

}  // namespace w32::spool

extern "C" {

BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
    if (pName && *pName) return w32::spool::Fail(ERROR_INVALID_NAME);
    if (Level != 2) return w32::spool::Fail(ERROR_INVALID_LEVEL);
    const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(pMonitors);
    // The name becomes part of a key path, where a backslash would make it a key further down
    // instead of one directly under Monitors.
    if (!info || !info->pName || !*info->pName || !info->pDLLName || !*info->pDLLName ||
        std::u16string_view(info->pName).find(u'\\') != std::u16string_view::npos)
        return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    const std::u16string path = w32::spool::MonitorKeyPath(info->pName);
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return w32::spool::Fail(static_cast<DWORD>(rc));
    // An existing key counts as registered only if it has a "Driver" value; one without it is
    // completed below instead of refused.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        DWORD size = 0;
        bool registered = RegQueryValueExW(key, u"Driver", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        if (registered) {
            RegCloseKey(key);
            return w32::spool::Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
        }
    }
    const std::u16string_view dll(info->pDLLName);
    // The stored size counts the terminator: "mon.dll" is 7 characters, so (7 + 1) * 2 = 16 bytes.
    rc = RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.data()),
                        static_cast<DWORD>((dll.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return w32::spool::Fail(static_cast<DWORD>(rc));
    return TRUE;
}

BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
    if (pName && *pName) return w32::spool::Fail(ERROR_INVALID_NAME);
    if (!pcbNeeded || !pcReturned) return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1 && Level != 2) return w32::spool::Fail(ERROR_INVALID_LEVEL);
    *pcbNeeded = 0;
    *pcReturned = 0;
    struct Port {
        std::u16string name, monitor, description;
        DWORD type = 0;
    };
    // Everything is copied into strings of our own, since each monitor and its buffer are gone by
    // the end of its pass, before the total size is known.
    std::vector<Port> ports;
    for (const auto& monitorName : w32::spool::RegisteredMonitors()) {
        std::unique_ptr<w32::spool::Monitor> monitor;
        if (w32::spool::Monitor::Load(monitorName, &monitor) != ERROR_SUCCESS || !monitor->Table().pfnEnumPorts)
            continue;
        auto enumPorts = monitor->Table().pfnEnumPorts;
        DWORD needed = 0, returned = 0;
        enumPorts(monitor->Handle(), nullptr, Level, nullptr, 0, &needed, &returned);
        if (needed == 0) continue;
        std::vector<BYTE> buffer(needed);
        if (!enumPorts(monitor->Handle(), nullptr, Level, buffer.data(), needed, &needed, &returned)) continue;
        // A null text becomes an empty one, so no text pointer given to the caller is null.
        auto text = [](LPWSTR s) { return s ? std::u16string(s) : std::u16string(); };
        for (DWORD i = 0; i < returned; ++i) {
            Port p;
            if (Level == 1) {
                p.name = text(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
            } else {
                const auto& info = reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i];
                p = Port{text(info.pPortName), text(info.pMonitorName), text(info.pDescription), info.fPortType};
            }
            ports.push_back(std::move(p));
        }
    }
    const size_t record = Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    // The fixed records come first and the texts after them. At level 1 with 8-byte pointers, "A:"
    // and "LPT1:" need 2 * 8 + 6 + 12 = 34 bytes.
    size_t needed = record * ports.size();
    auto bytes = [](const std::u16string& s) { return (s.size() + 1) * sizeof(WCHAR); };
    for (const auto& p : ports) needed += bytes(p.name) + (Level == 2 ? bytes(p.monitor) + bytes(p.description) : 0);
    *pcbNeeded = static_cast<DWORD>(needed);
    // The size has been reported by now, so the caller can come back with a large enough buffer;
    // *pcReturned is still 0.
    if (!pPorts || cbBuf < needed) return w32::spool::Fail(ERROR_INSUFFICIENT_BUFFER);
    BYTE* texts = pPorts + record * ports.size();
    // Copies a text to the next free place in the caller's buffer and returns that address for the
    // record. It makes no check of its own: the total above counted the same texts by the same
    // measure.
    auto put = [&texts, &bytes](const std::u16string& s) {
        auto* at = reinterpret_cast<LPWSTR>(texts);
        std::memcpy(at, s.c_str(), bytes(s));
        texts += bytes(s);
        return at;
    };
    for (size_t i = 0; i < ports.size(); ++i) {
        if (Level == 1) {
            PORT_INFO_1W info{put(ports[i].name)};
            std::memcpy(pPorts + i * record, &info, sizeof info);
        } else {
            PORT_INFO_2W info{};
            info.pPortName = put(ports[i].name);
            info.pMonitorName = put(ports[i].monitor);
            info.pDescription = put(ports[i].description);
            info.fPortType = ports[i].type;
            std::memcpy(pPorts + i * record, &info, sizeof info);
        }
    }
    *pcReturned = static_cast<DWORD>(ports.size());
    return TRUE;
}

// TRUE means only that the monitor was asked. Its own answer is in *pdwStatus, so a caller has to
// look at both.
BOOL WINAPI XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                     DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
    auto xcv = w32::LookupHandleAs<w32::spool::XcvHandle>(hXcv);
    if (!xcv) return w32::spool::Fail(ERROR_INVALID_HANDLE);
    if (!pszDataName || !pcbOutputNeeded || !pdwStatus) return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    auto data = xcv->Owner().Table().pfnXcvDataPort;
    if (!data) return w32::spool::Fail(ERROR_NOT_SUPPORTED);
    *pcbOutputNeeded = 0;
    *pdwStatus = data(xcv->Xcv(), pszDataName, pInputData, cbInputData, pOutputData, cbOutputData, pcbOutputNeeded);
    return TRUE;
}

}  // extern "C"
