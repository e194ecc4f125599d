#pragma once

#include "InstallerLog.h"

#include <string>
#include <vector>

// Installs the printer driver and the printer from the INF through the printer set-up command,
// and removes them with an escalation that restarts the spooler and then the desktop shell, each
// at most once per removal. Success is judged by what the spooler lists afterwards.
class CPrinterInstaller {
public:
    explicit CPrinterInstaller(const std::string& infPath);
    virtual ~CPrinterInstaller();

    // Before any change: a printer of that name on another driver or port is refused.
    bool Check(const std::string& printerName, const std::string& driverName, const std::string& portName);
    // Installs the driver from the INF and adds the printer; installing again copies the driver's
    // files afresh and keeps the printer. A failed set-up command undoes what it did.
    bool Install(const std::string& printerName, const std::string& driverName, const std::string& portName);
    bool Uninstall(const std::string& printerName, const std::string& driverName);

    InstallerLog& Log() { return m_log; }
    // Whether a failed installation left something of its own that it could not remove.
    bool LeftSomething() const { return m_leftSomething; }

    bool IsPrinterInstalled(const std::u16string& name);
    bool IsDriverInstalled(const std::u16string& name);

private:
    struct PrinterEntry {
        std::u16string name, port, driver;
    };
    bool ListPrinters(std::vector<PrinterEntry>* printers);
    bool InstallPrinter(const std::u16string& infPath, const std::u16string& port, const std::u16string& driver,
                        const std::u16string& printer);
    bool RemovePrinterAndDriver(const std::u16string& driver, const std::u16string& infPath,
                                const std::u16string& printer);
    // This installation's printer when it is there; the number listed.
    size_t CollectPrinters(std::vector<std::u16string>* list, const std::u16string& printer);
    // The printers on the driver other than this installation's.
    std::vector<std::u16string> OtherPrinters(const std::u16string& driver, const std::u16string& printer);
    bool SetPrinterPortToFile(const std::u16string& printer);
    void ResetPortsToFile(const std::vector<std::u16string>& list);
    void DeletePrinters(const std::vector<std::u16string>& list);
    void DeleteDriver(const std::u16string& driver);
    void RemoveOemInf(const std::u16string& infPath);
    void RestartSpooler();
    void RestartShell();
    // Runs a system program with these arguments; a value the command line cannot carry is
    // refused and reported.
    int Run(const std::u16string& program, const std::vector<std::u16string>& arguments);

    std::u16string m_infPath;
    InstallerLog m_log;
    bool m_leftSomething = false;
};
