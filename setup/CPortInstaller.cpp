#include "CPortInstaller.h"

#include "RunCommand.h"
#include "app/frame/TraceMessage.h"

#include <vector>

namespace {

// A library name as the package and the system folder hold it: a plain file name.
bool IsPlainName(const std::u16string& name)
{
    return !name.empty() && name.find_first_of(u"/\\:") == std::u16string::npos && name != u"." &&
           name.find(u"..") == std::u16string::npos;
}

template <class Info>
bool Enumerate(BOOL(WINAPI* call)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD), std::vector<BYTE>* buffer,
               DWORD* count)
{
    DWORD needed = 0;
    *count = 0;
    // The list may grow between the size query and the read.
    for (int attempt = 0; attempt < 5; ++attempt) {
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

std::u16string Text(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

CPortInstaller::CPortInstaller(const std::string& infPath) : m_infPath(Wide(infPath)) {}

CPortInstaller::~CPortInstaller() = default;

bool CPortInstaller::Install(const std::string& monitorName, const std::string& monitorDll,
                             const std::string& monitorUiDll, const std::string& portName)
{
    const std::u16string monitor = Wide(monitorName);
    if (!InstallMonitor(monitor, Wide(monitorDll), Wide(monitorUiDll))) {
        return false;
    }
    return InstallPort(Wide(portName), monitor);
}

bool CPortInstaller::Uninstall(const std::string& portName, const std::string& monitorName,
                               const std::string& monitorDll, const std::string& monitorUiDll)
{
    const std::u16string monitor = Wide(monitorName);
    bool ok = RemovePort(Wide(portName), monitor);
    if (ok) {
        ok = RemoveMonitor(monitor, Wide(monitorDll), Wide(monitorUiDll));
    }
    m_log.DebugResult(ok, GetLastError(), u"Remove all");
    return ok;
}

int CPortInstaller::CheckMonitor(const std::u16string& monitorName, const std::u16string& dllName)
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
        if (Text(info->pDLLName) == dllName) {
            return kPresent;
        }
        result = kDifferent;
    }
    return result;
}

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

bool CPortInstaller::InstallMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                                    const std::u16string& uiDllName)
{
    switch (CheckMonitor(monitorName, dllName)) {
    case kPresent:
        m_log.DebugPrint(u"Monitor already exists. Skipping...");
        return true;
    case kAbsent:
        break;
    default:
        m_log.DebugError(u"Error installing port monitor.");
        return false;
    }
    if (!CopyMonitorDlls(dllName, uiDllName)) {
        m_log.DebugResult(false, GetLastError(), u"Can't copy DLLs to system dir");
        return false;
    }
    std::u16string name = monitorName;
    std::u16string dll = dllName;
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    const BOOL added = AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    m_log.DebugResult(added != FALSE, GetLastError(), u"AddMonitor");
    return added != FALSE;
}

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

bool CPortInstaller::CopyMonitorDlls(const std::u16string& dllName, const std::u16string& uiDllName)
{
    if (!IsPlainName(dllName) || (!uiDllName.empty() && !IsPlainName(uiDllName))) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    PVOID redirection = nullptr;
    const bool wow64 = IsWow64();
    if (wow64 && !Wow64DisableWow64FsRedirection(&redirection)) {
        m_log.DebugPrint(u"Wow64DisableWow64FsRedirection () failed.");
    }
    bool ok = false;
    const std::u16string system = SystemDirectory();
    if (!system.empty()) {
        const std::u16string source = GetSourceDir();
        ok = CopyFileW((source + dllName).c_str(), (system + u"\\" + dllName).c_str(), FALSE) != FALSE;
        // The user-interface library is not part of every package: one the package lacks is
        // not copied.
        if (ok && !uiDllName.empty() && GetFileAttributesW((source + uiDllName).c_str()) != INVALID_FILE_ATTRIBUTES) {
            ok = CopyFileW((source + uiDllName).c_str(), (system + u"\\" + uiDllName).c_str(), FALSE) != FALSE;
        }
    }
    const DWORD error = GetLastError();
    if (wow64 && !Wow64RevertWow64FsRedirection(redirection)) {
        m_log.DebugPrint(u"Wow64RevertWow64FsRedirection () failed.");
    }
    SetLastError(error);
    return ok;
}

std::u16string CPortInstaller::GetSourceDir()
{
    // Every program here is 64-bit, as a 32-bit installer under WOW64 on 64-bit Windows is: the
    // libraries lie in the package's "amd64" folder.
    const std::u16string folderName = u"amd64";
    const size_t slash = m_infPath.find_last_of(u"/\\");
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : m_infPath.substr(0, slash + 1);
    return folder + folderName + u"/";
}

bool CPortInstaller::InstallPort(const std::u16string& portName, const std::u16string& monitorName)
{
    switch (CheckPort(portName)) {
    case kPresent:
        m_log.DebugPrint(u"Port already exists. Skipping...");
        return true;
    case kAbsent:
        break;
    default:
        m_log.DebugError(u"Error installing port.");
        return false;
    }
    std::u16string object = u",XcvMonitor " + monitorName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        m_log.DebugResult(false, GetLastError(), u"OpenPrinter");
        return false;
    }
    std::u16string port = portName;
    DWORD needed = 0;
    DWORD status = ERROR_INVALID_FUNCTION;
    const BOOL sent = XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(port.data()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
    const DWORD error = GetLastError();
    ClosePrinter(xcv);
    // The monitor's own answer decides: a port it refuses is not there.
    const bool ok = sent && (status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS);
    m_log.DebugResult(ok, sent ? status : error, u"AddPort");
    return ok;
}

bool CPortInstaller::RemovePort(const std::u16string& portName, const std::u16string& monitorName)
{
    // The monitor offers the port's deletion only through its configuration channel.
    std::u16string object = u",XcvMonitor " + monitorName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        const DWORD error = GetLastError();
        // A monitor the spooler does not know has no port left.
        const bool gone = error == ERROR_INVALID_NAME || error == ERROR_UNKNOWN_PRINT_MONITOR;
        m_log.DebugResult(gone, error, u"DeletePort");
        return gone;
    }
    std::u16string port = portName;
    DWORD needed = 0;
    DWORD status = ERROR_INVALID_FUNCTION;
    const BOOL sent = XcvDataW(xcv, u"DeletePort", reinterpret_cast<PBYTE>(port.data()),
                               static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
    const DWORD error = GetLastError();
    ClosePrinter(xcv);
    const bool ok = sent && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    m_log.DebugResult(ok, sent ? status : error, u"DeletePort");
    SetLastError(ok ? ERROR_SUCCESS : (sent ? status : error));
    return ok;
}

bool CPortInstaller::RemoveMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                                   const std::u16string& uiDllName)
{
    // The removal looks where the copy put the libraries (the copy turns no redirection off
    // here, and neither does this).
    const std::u16string system = SystemDirectory();
    if (system.empty() || !IsPlainName(dllName) || (!uiDllName.empty() && !IsPlainName(uiDllName))) {
        m_log.DebugResult(false, system.empty() ? GetLastError() : ERROR_INVALID_NAME, u"DeleteMonitor");
        return false;
    }
    const std::u16string dllPath = system + u"\\" + dllName;
    const std::u16string uiDllPath = uiDllName.empty() ? std::u16string() : system + u"\\" + uiDllName;
    SetFileAttributesW(dllPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!uiDllPath.empty()) {
        SetFileAttributesW(uiDllPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::u16string name = monitorName;
    BOOL removed = DeleteMonitorW(nullptr, nullptr, name.data());
    DWORD error = GetLastError();
    if (!removed && error != ERROR_UNKNOWN_PRINT_MONITOR) {
        m_log.DebugResult(false, error, u"Monitor removal failed. Resetting spooler and trying again.");
        RunCommand(u"net stop spooler /yes");
        RunCommand(u"net start spooler");
        removed = DeleteMonitorW(nullptr, nullptr, name.data());
        error = GetLastError();
    }
    m_log.DebugResult(removed != FALSE || error == ERROR_UNKNOWN_PRINT_MONITOR, error,
                      u"Second time deleting the monitor.");
    if (!removed && error != ERROR_UNKNOWN_PRINT_MONITOR) {
        m_log.DebugResult(false, error, u"DeleteMonitor");
        return false;
    }
    // The monitor is gone only with its library; a user-interface library that was never
    // copied is no failure.
    bool ok = DeleteFileW(dllPath.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    error = GetLastError();
    if (!ok) {
        m_log.DebugResult(false, error, u"DeleteMonitor");
        return false;
    }
    if (!uiDllPath.empty() && !DeleteFileW(uiDllPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = GetLastError();
        ok = false;
    }
    m_log.DebugResult(ok, error, u"DeleteMonitor");
    return ok;
}
