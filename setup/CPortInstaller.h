#pragma once

#include "InstallerLog.h"

#include <string>

// Adds the system's port monitor and its port through the spooler, and removes them again. The
// monitor's library (and its user-interface library, when the package has one) is copied from
// the package's "amd64" folder beside the INF into the system folder, from which the spooler
// loads it by its bare name.
class CPortInstaller {
public:
    explicit CPortInstaller(const std::string& infPath);
    virtual ~CPortInstaller();

    // The monitor, then (when that worked) its port.
    bool Install(const std::string& monitorName, const std::string& monitorDll, const std::string& monitorUiDll,
                 const std::string& portName);
    // The port, then (when that worked) the monitor with its libraries.
    bool Uninstall(const std::string& portName, const std::string& monitorName, const std::string& monitorDll,
                   const std::string& monitorUiDll);

    InstallerLog& Log() { return m_log; }

    // Results of CheckMonitor and CheckPort.
    enum Check { kPresent = 0, kAbsent = 1, kDifferent = 2, kEnumFailed = 3 };
    int CheckMonitor(const std::u16string& monitorName, const std::u16string& dllName);
    int CheckPort(const std::u16string& portName);
    // The package folder the libraries are copied from, with a final separator.
    std::u16string GetSourceDir();

private:
    bool InstallMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                        const std::u16string& uiDllName);
    bool CopyMonitorDlls(const std::u16string& dllName, const std::u16string& uiDllName);
    bool InstallPort(const std::u16string& portName, const std::u16string& monitorName);
    bool RemovePort(const std::u16string& portName, const std::u16string& monitorName);
    bool RemoveMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                       const std::u16string& uiDllName);
    static bool IsWow64();
    static std::u16string SystemDirectory();

    std::u16string m_infPath;
    InstallerLog m_log;
};
