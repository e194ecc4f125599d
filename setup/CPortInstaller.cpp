/*
 * Installs a print monitor with its libraries and a port, and removes them again. Check must run
 * before Install: it learns whether the monitor is registered and opens the package's libraries,
 * and Install copies from those open descriptors. Install then works in the order files, monitor,
 * record, port, since each port is added through its monitor, and hands undo steps to the caller's
 * change list. The registry record names the libraries copied for each monitor; RemoveMonitor
 * reads it to choose which files to delete.
 */
#include "CPortInstaller.h"

#include "RunCommand.h"
#include "app/frame/TraceMessage.h"
#include "platform/sysprogs/InfReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Where the libraries each monitor's installations copied are recorded: a value "Libraries"
// (REG_MULTI_SZ) under the monitor's name.
const char16_t kRecordKey[] = u"SOFTWARE\\NOX\\DriverSetupApp\\Monitors";

// Each monitor has its own subkey, which lets RecordedMonitors find the names by listing subkeys.
std::u16string RecordKey(const std::u16string& monitorName)
{
    return std::u16string(kRecordKey) + u"\\" + monitorName;
}

// Writes the record, or removes it when `libraries` is empty.
bool WriteRecord(const std::u16string& monitorName, const std::vector<std::string>& libraries)
{
    const std::u16string path = RecordKey(monitorName);
    if (libraries.empty()) {
        const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
        // A record that is already gone counts as removed, so an undo or a repeated removal does
        // not fail here.
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    // A REG_MULTI_SZ value ends each string with a null and the list with one more: "a.so" and
    // "b.so" become 5 + 5 + 1 = 11 characters, written as 22 bytes.
    std::u16string list;
    for (const auto& library : libraries) {
        list += Wide(library) + u'\0';
    }
    list += u'\0';
    const LONG rc = RegSetValueExW(key, u"Libraries", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                   static_cast<DWORD>(list.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The monitors that have a record.
std::vector<std::u16string> RecordedMonitors()
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    // Without the key nothing has been recorded yet, so the list is empty.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    // Registry key names have at most 255 characters, so 256 with the null is enough. The loop
    // ends at the first index that has no subkey.
    WCHAR name[256];
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) {
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

std::string Utf8(const std::u16string& text)
{
    return Narrow(text);
}

// Reads a level 2 list of monitors or ports into `buffer`. The entries hold pointers to strings
// inside that same buffer, so it must outlive any use of them. On false the last error tells why.
template <class Info>
bool Enumerate(BOOL(WINAPI* call)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD), std::vector<BYTE>* buffer,
               DWORD* count)
{
    DWORD needed = 0;
    *count = 0;
    // The list may grow between the size query and the read.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first try has room for one bare entry; a try that is too small sets `needed`, which
        // sizes the next one. After five tries the list is given up.
        buffer->assign(needed ? needed : sizeof(Info), 0);
        if (call(nullptr, 2, buffer->data(), static_cast<DWORD>(buffer->size()), &needed, count)) {
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
    }
    return false;
}

// Name fields of an entry may be null; they are compared as empty strings.
std::u16string Text(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

// Gives an empty list when there is no record, when the value has another type or when it cannot
// be read, so callers cannot tell these cases apart.
std::vector<std::string> RecordedLibraries(const std::u16string& monitorName)
{
    std::vector<std::string> libraries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RecordKey(monitorName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return libraries;
    }
    DWORD type = 0, size = 0;
    std::u16string list;
    if (RegQueryValueExW(key, u"Libraries", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        // One character more than the stored size, so the text ends in a null even if the stored
        // value does not, and an odd byte count still fits: 5 bytes get 3 characters, which is 6
        // bytes.
        list.assign(size / sizeof(WCHAR) + 1, u'\0');
        if (RegQueryValueExW(key, u"Libraries", nullptr, &type, reinterpret_cast<LPBYTE>(list.data()), &size) !=
            ERROR_SUCCESS) {
            list.clear();
        }
    }
    RegCloseKey(key);
    // Splits at the nulls and skips empty pieces. For "a.so", "b.so" and the closing null, pieces
    // start at 0 and 5; the ones at 10 and 11 are empty and add nothing.
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(u'\0', at);
        if (end == std::u16string::npos) {
            end = list.size();
        }
        if (end > at) {
            libraries.push_back(Utf8(list.substr(at, end - at)));
        }
        at = end + 1;
    }
    return libraries;
}

CPortInstaller::CPortInstaller(const std::string& infPath) : m_infPath(Wide(infPath)) {}

// Owns the descriptors that Check opened. They stay open until here, so that Install copies the
// very files that were judged, even if a path names another file by then.
CPortInstaller::~CPortInstaller()
{
    for (const auto& library : m_libraries) {
        if (library.fd >= 0) {
            ::close(library.fd);
        }
    }
}

// Compares whole names and their case: "net" matches, "Net" and "net.so" do not. RemoveMonitor
// asks this before it deletes a recorded file.
bool CPortInstaller::IsSystemFile(const std::string& name)
{
    static const char* const kSystemFiles[] = {"rundll32",  "net",       "taskkill",     "cmd",
                                               "w32spoold", "libw32.so", "libw32psui.so"};
    for (const char* system : kSystemFiles) {
        if (name == system) {
            return true;
        }
    }
    return false;
}

// Changes nothing on the system, but leaves m_registered and m_libraries for Install. A monitor of
// that name with another library stops the installation here, before any file is copied.
bool CPortInstaller::Check(const std::string& monitorName, const std::string& monitorDll,
                           const std::string& monitorUiDll)
{
    const std::u16string monitor = Wide(monitorName);
    std::u16string registered;
    switch (CheckMonitor(monitor, Wide(monitorDll), &registered)) {
    case kPresent:
        m_registered = true;
        break;
    case kAbsent:
        m_registered = false;
        break;
    case kDifferent:
        m_log.DebugError(u"The monitor " + monitor + u" is registered with the library " + registered + u", not " +
                         Wide(monitorDll) + u": remove it first (/uninstall) or name its library.");
        return false;
    default:
        m_log.DebugError(u"The registered monitors cannot be listed (error " + Wide(std::to_string(GetLastError())) +
                         u").");
        return false;
    }
    // The libraries as the package holds them, judged as code that root loads and held open; a
    // user-interface library the package lacks is not copied.
    const std::u16string source = GetSourceDir();
    for (const std::string& name : {monitorDll, monitorUiDll}) {
        // An empty name means that the monitor has no such library.
        if (name.empty()) {
            continue;
        }
        const std::u16string path = source + Wide(name);
        std::string refused;
        const int fd = sysprogs::OpenPackageFile(Narrow(path), u"the library", &refused);
        if (fd < 0) {
            // Tested before the case of a lacking file, so that a refused user-interface library
            // fails the check and is not passed over as absent.
            if (GetLastError() == ERROR_ACCESS_DENIED) {
                m_log.DebugError(refused.empty()
                                     ? u"The package's library " + path + u" is refused (see the line above)."
                                     : Wide(refused) + u".");
                return false;
            }
            if (name == monitorUiDll) {
                continue;
            }
            m_log.DebugError(u"The package lacks the monitor's library " + path + u".");
            return false;
        }
        m_libraries.push_back({name, fd});
    }
    return true;
}

// Relies on a successful Check. On failure, the steps done so far remain in `changes`, and undoing
// them is left to the caller.
bool CPortInstaller::Install(const std::string& monitorName, const std::string& monitorDll, const std::string&,
                             const std::string& portName, sysprogs::Changes* changes)
{
    const std::u16string monitor = Wide(monitorName);
    PVOID redirection = nullptr;
    const bool wow64 = IsWow64();
    // Under WOW64 a 32-bit process has its system folder redirected; with this turned off the
    // copies go to the real one. A failure is logged and the installation goes on.
    if (wow64 && !Wow64DisableWow64FsRedirection(&redirection)) {
        m_log.DebugPrint(u"Wow64DisableWow64FsRedirection () failed.");
    }
    const std::string system = Utf8(SystemDirectory());
    bool ok = !system.empty();
    if (!ok) {
        m_log.DebugError(u"The system folder cannot be made (error " + Wide(std::to_string(GetLastError())) + u").");
    }
    // Each library afresh from the judged file: a monitor registered on it gets the package's.
    std::vector<std::string> copied;
    for (const auto& library : m_libraries) {
        std::string error;
        // Stops at the first library that fails, and copies none when there is no system folder.
        if (!ok) {
            break;
        }
        ok = sysprogs::PlaceCopy(library.fd, system, library.name, 0755, changes, &error);
        if (ok) {
            copied.push_back(library.name);
        } else {
            m_log.DebugError(u"The monitor's library cannot be copied: " + Wide(error) + u".");
        }
    }
    // Done before the return on failure, so that this thread does not go on with redirection
    // turned off.
    if (wow64 && !Wow64RevertWow64FsRedirection(redirection)) {
        m_log.DebugPrint(u"Wow64RevertWow64FsRedirection () failed.");
    }
    if (!ok) {
        return false;
    }
    if (m_registered) {
        m_log.Note(u"The monitor " + monitor + u" is registered already: its library is replaced by the package's.");
    } else {
        // The structure takes pointers to writable text, so the names are copied into local
        // strings that live through the call.
        std::u16string name = monitor;
        std::u16string dll = Wide(monitorDll);
        MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
            m_log.DebugError(u"The monitor " + monitor + u" cannot be registered (error " +
                             Wide(std::to_string(GetLastError())) + u").");
            return false;
        }
        m_log.DebugPrint(u"AddMonitor succeeded");
        // Added only when this run registered the monitor, so undoing leaves one that was there
        // before. The name is captured by value because the local is gone when the step runs.
        changes->Add([monitor] {
            std::u16string name = monitor;
            DeleteMonitorW(nullptr, nullptr, name.data());
        });
    }
    // The record: what this installation copied, with what earlier ones did.
    const std::vector<std::string> before = RecordedLibraries(monitor);
    std::vector<std::string> after = before;
    for (const auto& name : copied) {
        if (std::find(after.begin(), after.end(), name) == after.end()) {
            after.push_back(name);
        }
    }
    if (!WriteRecord(monitor, after)) {
        m_log.DebugError(u"The libraries of the monitor " + monitor + u" cannot be recorded.");
        return false;
    }
    // Puts the former record back. If there was none, `before` is empty and WriteRecord removes
    // the key.
    changes->Add([monitor, before] { WriteRecord(monitor, before); });
    return InstallPort(Wide(portName), monitor, changes);
}

// The port goes first, because it is deleted through the monitor, which must still be registered.
// If that fails the monitor stays, and the removal can be tried again.
bool CPortInstaller::Uninstall(const std::string& portName, const std::string& monitorName, const std::string&,
                               const std::string&)
{
    const std::u16string monitor = Wide(monitorName);
    bool ok = RemovePort(Wide(portName), monitor);
    if (ok) {
        ok = RemoveMonitor(monitor);
    }
    m_log.DebugPrint(ok ? u"Remove all succeeded" : u"Remove all failed");
    return ok;
}

// Gives kPresent when an entry has both the name and the library, kDifferent when only the name
// matches, and kAbsent when no entry has the name. `registered` may be null; otherwise it receives
// the library found.
int CPortInstaller::CheckMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                                 std::u16string* registered)
{
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!Enumerate<MONITOR_INFO_2W>(&EnumMonitorsW, &buffer, &count)) {
        return kEnumFailed;
    }
    int result = kAbsent;
    for (DWORD i = 0; i < count; ++i) {
        const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(buffer.data()) + i;
        if (Text(info->pName) != monitorName) {
            continue;
        }
        if (registered) {
            *registered = Text(info->pDLLName);
        }
        if (Text(info->pDLLName) == dllName) {
            return kPresent;
        }
        // The search goes on, since a later entry of the same name may still have the expected
        // library.
        result = kDifferent;
    }
    return result;
}

// Tells whether the port exists and whose it is. An entry whose monitor field repeats the port's
// name gives kPresent; the same port with any other monitor field gives kDifferent.
int CPortInstaller::CheckPort(const std::u16string& portName)
{
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (!Enumerate<PORT_INFO_2W>(&EnumPortsW, &buffer, &count)) {
        return kEnumFailed;
    }
    int result = kAbsent;
    for (DWORD i = 0; i < count; ++i) {
        const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data()) + i;
        if (Text(info->pPortName) != portName) {
            continue;
        }
        // The system's monitor names its own port in the monitor field of its entries.
        if (Text(info->pMonitorName) == portName) {
            return kPresent;
        }
        result = kDifferent;
    }
    return result;
}

// Looks the function up at run time, so the program also starts where kernel32 does not export it.
// The answer is then false, as it is when the call fails.
bool CPortInstaller::IsWow64()
{
    BOOL wow64 = FALSE;
    using IsWow64Call = BOOL(WINAPI*)(HANDLE, LPBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    auto query = kernel ? reinterpret_cast<IsWow64Call>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
    if (query && !query(GetCurrentProcess(), &wow64)) {
        TraceMessage(u"IsWow64Process () failed.\n");
        wow64 = FALSE;
    }
    return wow64 != FALSE;
}

// The first call gives the size with the closing null, the second the length without it: for a
// path of 19 characters, 20 and then 19. A length that is not below the size means the path no
// longer fits. Any failure gives an empty string.
std::u16string CPortInstaller::SystemDirectory()
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::u16string folder(size, u'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), size);
    if (length == 0 || length >= size) {
        return {};
    }
    folder.resize(length);
    return folder;
}

// The result ends in a slash, so a file name can be appended directly. "/pkg/driver.inf" gives
// "/pkg/amd64/", and a bare "driver.inf" gives "amd64/", relative to the current folder.
std::u16string CPortInstaller::GetSourceDir()
{
    // Every program here is 64-bit, as a 32-bit installer under WOW64 on 64-bit Windows is: the
    // libraries lie in the package's "amd64" folder.
    const std::u16string folderName = u"amd64";
    const size_t slash = m_infPath.find_last_of(u"/\\");
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : m_infPath.substr(0, slash + 1);
    return folder + folderName + u"/";
}

// Needs the monitor registered, since the port is added through it. A port that is already present
// counts as success and adds no undo step, so undoing will not remove it.
bool CPortInstaller::InstallPort(const std::u16string& portName, const std::u16string& monitorName,
                                 sysprogs::Changes* changes)
{
    switch (CheckPort(portName)) {
    case kPresent:
        m_log.DebugPrint(u"Port already exists. Skipping...");
        return true;
    case kAbsent:
        break;
    case kDifferent:
        m_log.DebugError(u"The port " + portName + u" is there on another monitor than " + monitorName + u".");
        return false;
    default:
        m_log.DebugError(u"The ports cannot be listed (error " + Wide(std::to_string(GetLastError())) + u").");
        return false;
    }
    // A name of this form opens the monitor's configuration channel instead of a printer. Adding a
    // port there requires administer access.
    std::u16string object = u",XcvMonitor " + monitorName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        m_log.DebugError(u"The monitor " + monitorName + u" does not start (error " +
                         Wide(std::to_string(GetLastError())) + u"), so its port " + portName + u" cannot be added.");
        return false;
    }
    std::u16string port = portName;
    DWORD needed = 0;
    // Starts as an error, so that a call which returns without setting the status is not taken for
    // success.
    DWORD status = ERROR_INVALID_FUNCTION;
    // The size is in bytes and includes the closing null: a port name of 3 characters is sent as 8
    // bytes.
    const BOOL sent = XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(port.data()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
    // Saved at once, because ClosePrinter may change the last error.
    const DWORD error = GetLastError();
    ClosePrinter(xcv);
    // The monitor's own answer decides: a port it refuses is not there.
    const bool ok = sent && (status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS);
    if (!ok) {
        // The status is meaningful only if the call got through; otherwise the call's own error is
        // reported.
        m_log.DebugError(u"The monitor " + monitorName + u" refuses the port " + portName + u" (error " +
                         Wide(std::to_string(sent ? status : error)) + u").");
        return false;
    }
    m_log.DebugPrint(u"AddPort succeeded");
    // ERROR_ALREADY_EXISTS means the port was not made by this run, so it gets no undo step. The
    // step captures `this`, so the installer must still exist when it runs.
    if (status == ERROR_SUCCESS) {
        changes->Add([this, portName, monitorName] { RemovePort(portName, monitorName); });
    }
    return true;
}

// Returns true also when the monitor cannot be opened, which lets Uninstall go on to
// RemoveMonitor. Install uses it as the undo of an added port.
bool CPortInstaller::RemovePort(const std::u16string& portName, const std::u16string& monitorName)
{
    // The monitor offers the port's deletion only through its configuration channel.
    std::u16string object = u",XcvMonitor " + monitorName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        const DWORD error = GetLastError();
        // A monitor the spooler does not know has no port left; one whose library does not start
        // keeps its ports in its own registration, which goes with it.
        if (error == ERROR_INVALID_NAME || error == ERROR_UNKNOWN_PRINT_MONITOR) {
            m_log.DebugPrint(u"No monitor " + monitorName + u": no port to remove.");
        } else {
            m_log.Note(u"The monitor " + monitorName + u"'s library does not start (error " +
                       Wide(std::to_string(error)) + u"): its port " + portName + u" goes with the monitor.");
        }
        return true;
    }
    std::u16string port = portName;
    DWORD needed = 0;
    DWORD status = ERROR_INVALID_FUNCTION;
    const BOOL sent = XcvDataW(xcv, u"DeletePort", reinterpret_cast<PBYTE>(port.data()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
    const DWORD error = GetLastError();
    ClosePrinter(xcv);
    // A port that is already gone counts as removed.
    const bool ok = sent && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    if (!ok) {
        m_log.DebugError(u"The monitor " + monitorName + u" does not remove the port " + portName + u" (error " +
                         Wide(std::to_string(sent ? status : error)) + u").");
    } else {
        m_log.DebugPrint(u"DeletePort succeeded");
    }
    // Closing the handle and logging may have changed the last error, so it is set again for the
    // caller.
    SetLastError(ok ? ERROR_SUCCESS : (sent ? status : error));
    return ok;
}

// Unregisters the monitor, then deletes the library files its record names, and drops the record
// last. A monitor that is already unknown is no failure, so a removal that stopped halfway can be
// run again to finish the files.
bool CPortInstaller::RemoveMonitor(const std::u16string& monitorName)
{
    std::u16string name = monitorName;
    BOOL removed = DeleteMonitorW(nullptr, nullptr, name.data());
    DWORD error = GetLastError();
    if (!removed && error != ERROR_UNKNOWN_PRINT_MONITOR) {
        m_log.DebugPrint(u"Monitor removal failed (error " + Wide(std::to_string(error)) +
                         u"). Resetting spooler and trying again.");
        // The results of both commands are not looked at; the second DeleteMonitorW decides.
        RunCommand(u"net stop spooler /yes");
        RunCommand(u"net start spooler");
        removed = DeleteMonitorW(nullptr, nullptr, name.data());
        error = GetLastError();
    }
    if (!removed && error != ERROR_UNKNOWN_PRINT_MONITOR) {
        m_log.DebugError(u"The monitor " + monitorName + u" cannot be removed (error " + Wide(std::to_string(error)) +
                         (error == ERROR_PRINT_MONITOR_IN_USE ? u": a printer uses its port)." : u")."));
        return false;
    }
    // The libraries its installations copied, and no other file: never a system program, nor one
    // that another monitor uses or another installation copied.
    const std::vector<std::string> recorded = RecordedLibraries(monitorName);
    // Names that must stay: those in the records of other monitors and those the spooler still
    // lists. The list is read after the monitor's deletion, so its own library is not held back by
    // its own entry.
    std::vector<std::string> kept;
    for (const auto& other : RecordedMonitors()) {
        if (other != monitorName) {
            for (const auto& library : RecordedLibraries(other)) {
                kept.push_back(library);
            }
        }
    }
    std::vector<BYTE> buffer;
    DWORD count = 0;
    if (Enumerate<MONITOR_INFO_2W>(&EnumMonitorsW, &buffer, &count)) {
        for (DWORD i = 0; i < count; ++i) {
            kept.push_back(Utf8(Text((reinterpret_cast<const MONITOR_INFO_2W*>(buffer.data()) + i)->pDLLName)));
        }
    }
    const std::string system = Utf8(SystemDirectory());
    bool ok = true;
    for (const auto& library : recorded) {
        // A recorded name is joined to the system folder below, so it has to be a plain file name
        // first. Skipped libraries are no failure, and the record can still be removed.
        if (system.empty() || !sysprogs::IsPlainFileName(library) || IsSystemFile(library) ||
            std::find(kept.begin(), kept.end(), library) != kept.end()) {
            continue;
        }
        const std::string path = system + "/" + library;
        struct stat sb {};
        // lstat does not follow a symbolic link, so a link put in the library's place is seen as
        // such and reported, not deleted. A file that cannot be found there needs no work.
        if (::lstat(path.c_str(), &sb) != 0) {
            continue;
        }
        if (!S_ISREG(sb.st_mode) || ::unlink(path.c_str()) != 0) {
            m_log.DebugError(u"The monitor's library " + Wide(path) + u" cannot be removed" +
                             (S_ISREG(sb.st_mode) ? u"." : u": it is no longer the file the installation copied."));
            // The loop goes on, so that one stubborn file does not keep the others from being
            // removed.
            ok = false;
        }
    }
    // The record stays if any file could not be removed, because a later run needs the names to
    // try again.
    if (ok && !WriteRecord(monitorName, {})) {
        m_log.DebugError(u"The record of the monitor " + monitorName + u"'s libraries cannot be removed.");
        ok = false;
    }
    if (ok) {
        m_log.DebugPrint(u"DeleteMonitor succeeded");
    }
    return ok;
}
