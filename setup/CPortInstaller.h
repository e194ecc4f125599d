#pragma once

#include "InstallerLog.h"
#include "platform/sysprogs/PrintUiEntry.h"

#include <string>
#include <vector>

// Adds the system's port monitor and its port through the spooler, and removes them again. The
// monitor's library (and its user-interface library, when the package has one) is copied from
// the package's "amd64" folder beside the INF into the system folder, from which the spooler
// loads it by its bare name. What root copies there becomes root's, so each library is judged as
// code that root loads before anything is changed (Check), and copied afresh from the very file
// that was judged. The libraries an installation copied are recorded with the monitor, and its
// removal removes those and nothing else.
class CPortInstaller {
public:
    explicit CPortInstaller(const std::string& infPath);
    virtual ~CPortInstaller();
    CPortInstaller(const CPortInstaller&) = delete;
    CPortInstaller& operator=(const CPortInstaller&) = delete;

    // Before any change: the package's libraries judged and held open (a refused one after the
    // judge's line), and a monitor of that name registered on another library refused.
    bool Check(const std::string& monitorName, const std::string& monitorDll, const std::string& monitorUiDll);
    // After Check: the libraries copied (replacing those of a monitor registered on the same
    // library), the monitor registered when it is not, then (when that worked) its port. Each
    // change goes into *changes, to be undone when the installation fails later.
    bool Install(const std::string& monitorName, const std::string& monitorDll, const std::string& monitorUiDll,
                 const std::string& portName, sysprogs::Changes* changes);
    // The port, then the monitor with the libraries its installation copied. A monitor whose
    // library does not start takes its port with it.
    bool Uninstall(const std::string& portName, const std::string& monitorName, const std::string& monitorDll,
                   const std::string& monitorUiDll);

    InstallerLog& Log() { return m_log; }
    // Whether the monitor was registered on its library at the check, before this installation.
    bool WasRegistered() const { return m_registered; }

    // Results of CheckMonitor and CheckPort.
    enum Check { kPresent = 0, kAbsent = 1, kDifferent = 2, kEnumFailed = 3 };
    // *registered (when given) receives the library of a monitor of that name.
    int CheckMonitor(const std::u16string& monitorName, const std::u16string& dllName,
                     std::u16string* registered = nullptr);
    int CheckPort(const std::u16string& portName);
    // The package folder the libraries are copied from, with a final separator.
    std::u16string GetSourceDir();

    // The files of the system folder that are never an installation's to replace or remove.
    static bool IsSystemFile(const std::string& name);

private:
    struct Library {
        std::string name;
        int fd = -1;
    };
    bool InstallPort(const std::u16string& portName, const std::u16string& monitorName, sysprogs::Changes* changes);
    bool RemovePort(const std::u16string& portName, const std::u16string& monitorName);
    bool RemoveMonitor(const std::u16string& monitorName);
    static bool IsWow64();
    static std::u16string SystemDirectory();

    std::u16string m_infPath;
    InstallerLog m_log;
    std::vector<Library> m_libraries;  // judged, open
    bool m_registered = false;         // the monitor was registered on its library at the check
};

// The record of the libraries that installations copied for each monitor (HKLM).
std::vector<std::string> RecordedLibraries(const std::u16string& monitorName);
