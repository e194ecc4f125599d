/*
 * Installs and removes the printer by running the system's set-up programs as child processes,
 * then asks the spooler what is really there. Installation looks for a printer in the way, notes
 * the state of the driver and the folders, runs the command, and either undoes a failed run or
 * confirms a finished one. Removal takes the printer first and the driver second, listing again
 * after each attempt and restarting the spooler, then the shell, only while something still
 * stands. Messages gather in m_log for the caller to take, and m_leftSomething tells it that a
 * failed installation could not be cleared completely.
 */
#include "CPrinterInstaller.h"

#include "CPortInstaller.h"
#include "RunCommand.h"
#include "app/frame/TraceMessage.h"
#include "platform/sysprogs/CutCopies.h"
#include "platform/sysprogs/PrintUiEntry.h"
#include "w32spoolhost.h"

#include <algorithm>

namespace {

// A spooler structure may hold a null pointer for a text it does not have; as an empty string it
// can be compared and joined without further tests.
std::u16string Text(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

// The port a printer is moved to before its deletion, so that it no longer holds the
// installation's own port.
const char16_t kFilePort[] = u"FILE:";

// "a", "a and b", "a, b and c".
std::u16string Joined(const std::vector<std::u16string>& items)
{
    std::u16string all;
    for (size_t i = 0; i < items.size(); ++i) {
        // The test for the first item must come before the one for the last: a single item is
        // both, and would otherwise be given a leading " and ".
        all += (i == 0 ? u"" : i + 1 == items.size() ? u" and " : u", ") + items[i];
    }
    return all;
}

// The folders the printer set-up command writes in (the driver folder, the INF store, the system
// folder, where starting it may place the system programs), as they are before it runs: what a
// command that was killed left there is told from them and undone.
class CommandFolders {
public:
    // The folders' entries are read here, in the constructor, so the object has to exist before
    // the command starts. Built later, it would take the command's files for old ones.
    CommandFolders()
        : m_drivers(sysprogs::DriverFolder()), m_store(sysprogs::InfFolder()), m_system(sysprogs::SystemFolder())
    {
    }

    // Undoes what the command left: its cut copies go (what it put aside back at its name), and
    // so do the files it made in the driver folder and the INF store; the system folder keeps
    // all but its cut copies. The paths that still differ from before afterwards, but for the
    // system folder's own programs, which any process may place afresh.
    std::vector<std::string> UndoKilledRun() const
    {
        std::vector<std::string> left;
        // The loop goes over addresses, not copies, because the comparison with &m_system is what
        // tells the system folder from the other two.
        for (const auto* folder : {&m_drivers, &m_store, &m_system}) {
            sysprogs::UndoKilledRun(*folder, folder != &m_system);
            // A second reading, taken after the undo, is compared with the one from the
            // constructor, so what the undo managed to restore is not reported.
            for (const auto& name : folder->ChangedIn(sysprogs::FolderEntries(folder->Folder()))) {
                if (folder != &m_system || !CPortInstaller::IsSystemFile(name)) {
                    left.push_back(folder->Folder() + "/" + name);
                }
            }
        }
        return left;
    }

private:
    sysprogs::FolderEntries m_drivers, m_store, m_system;
};

}  // namespace

CPrinterInstaller::CPrinterInstaller(const std::string& infPath) : m_infPath(Wide(infPath)) {}

CPrinterInstaller::~CPrinterInstaller() = default;

bool CPrinterInstaller::Check(const std::string& printerName, const std::string& driverName,
                              const std::string& portName)
{
    const std::u16string printer = Wide(printerName), driver = Wide(driverName), port = Wide(portName);
    std::vector<PrinterEntry> printers;
    // Without a list a conflicting printer cannot be ruled out, so a failed listing refuses the
    // installation as a conflict does.
    if (!ListPrinters(&printers)) {
        m_log.DebugError(u"The printers cannot be listed (error " + Wide(std::to_string(GetLastError())) + u").");
        return false;
    }
    for (const auto& p : printers) {
        // Only a printer with the same name and another driver or port is in the way. One that
        // matches in all three passes, and InstallPrinter later treats it as an installation to be
        // renewed.
        if (p.name == printer && (p.driver != driver || p.port != port)) {
            m_log.DebugError(u"The printer " + printer + u" exists with the driver " + p.driver + u" on the port " +
                             p.port + u".");
            return false;
        }
    }
    return true;
}

bool CPrinterInstaller::Install(const std::string& printerName, const std::string& driverName,
                                const std::string& portName)
{
    return InstallPrinter(m_infPath, Wide(portName), Wide(driverName), Wide(printerName));
}

bool CPrinterInstaller::Uninstall(const std::string& printerName, const std::string& driverName)
{
    return RemovePrinterAndDriver(Wide(driverName), m_infPath, Wide(printerName));
}

int CPrinterInstaller::Run(const std::u16string& program, const std::vector<std::u16string>& arguments)
{
    std::u16string line;
    // The refusal comes back as -1, which callers see as a failed command because it is not zero.
    // No process has been started by then.
    if (!MakeCommandLine(program, arguments, &line)) {
        m_log.DebugError(u"A value for " + program + u" holds a double quote; the command is not run.");
        return -1;
    }
    const int exitCode = RunCommand(line);
    // A failing exit code is only noted here. Whether it matters is left to the caller:
    // InstallPrinter acts on it, while the deletions ignore it and list again.
    if (exitCode != 0) {
        m_log.DebugPrint(line + u" ended with " + Wide(std::to_string(exitCode)));
    }
    return exitCode;
}

bool CPrinterInstaller::ListPrinters(std::vector<PrinterEntry>* printers)
{
    printers->clear();
    DWORD needed = 0;
    DWORD count = 0;
    std::vector<BYTE> buffer;
    // The first pass offers room for one bare structure, and the spooler answers with the size it
    // needs. If that is 4000 bytes, the second pass offers 4000. Further passes serve a list that
    // grew between two calls, and the limit of five keeps a list that goes on changing from
    // holding the loop for ever.
    for (int attempt = 0; attempt < 5; ++attempt) {
        buffer.assign(needed ? needed : sizeof(PRINTER_INFO_2W), 0);
        if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                          &count)) {
            for (DWORD i = 0; i < count; ++i) {
                const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data()) + i;
                // The structure's pointers lead into the buffer, which ends with this function, so
                // the texts are copied into the entry.
                printers->push_back({Text(info->pPrinterName), Text(info->pPortName), Text(info->pDriverName)});
            }
            return true;
        }
        // Another error would not go away with a larger buffer. Callers read GetLastError right
        // after a false result, so nothing that could change it belongs between here and the
        // return.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
    }
    return false;
}

// The name is compared exactly. A failed listing also gives false, so false means that the printer
// was not seen, not that it is proved absent.
bool CPrinterInstaller::IsPrinterInstalled(const std::u16string& name)
{
    std::vector<PrinterEntry> printers;
    if (!ListPrinters(&printers)) {
        return false;
    }
    for (const auto& p : printers) {
        if (p.name == name) {
            return true;
        }
    }
    return false;
}

// Asks for the drivers of the local machine's own environment, with the same growing buffer as
// ListPrinters. As with the printers, false covers both a driver that is not listed and a listing
// that failed.
bool CPrinterInstaller::IsDriverInstalled(const std::u16string& name)
{
    DWORD needed = 0;
    DWORD count = 0;
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < 5; ++attempt) {
        buffer.assign(needed ? needed : sizeof(DRIVER_INFO_2W), 0);
        if (EnumPrinterDriversW(nullptr, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                                &count)) {
            for (DWORD i = 0; i < count; ++i) {
                const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data()) + i;
                if (Text(info->pName) == name) {
                    return true;
                }
            }
            return false;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
    }
    return false;
}

// Returns true only when the spooler lists the printer on the driver and port asked for, and the
// driver too. The failures before the command runs leave m_leftSomething alone, since nothing has
// been changed yet.
bool CPrinterInstaller::InstallPrinter(const std::u16string& infPath, const std::u16string& port,
                                       const std::u16string& driver, const std::u16string& printer)
{
    // A printer of that name already there is the installation when it has the driver and
    // port asked for (installing again copies the driver's files afresh); with others it is in
    // the way.
    std::vector<PrinterEntry> printers;
    bool printerThere = false;
    if (ListPrinters(&printers)) {
        for (const auto& p : printers) {
            if (p.name != printer) {
                continue;
            }
            if (p.driver == driver && p.port == port) {
                m_log.DebugPrint(u"Printer already exists: the driver's files are copied again.");
                printerThere = true;
                break;
            }
            m_log.DebugError(u"The printer " + printer + u" exists with the driver " + p.driver + u" on the port " +
                             p.port + u".");
            return false;
        }
    }
    if (infPath.empty() || port.empty() || driver.empty() || printer.empty()) {
        m_log.DebugError(u"The INF path, port, driver and printer names are all needed.");
        return false;
    }
    std::u16string line;
    const std::vector<std::u16string> arguments = {u"printui.dll,PrintUIEntry", u"/if", u"/f", infPath, u"/r", port,
                                                   u"/m", driver, u"/b", printer};
    // This line is built for the trace alone. Run builds its own from the same arguments, and it
    // is Run that reports a value which cannot be quoted.
    if (MakeCommandLine(u"rundll32", arguments, &line)) {
        TraceMessage(u"Command for printer installation: %s\n", line.c_str());
    }
    // Has to be asked before the command runs. The answer decides later whether a failed run may
    // delete the driver: one that was there already belongs to an earlier installation and stays.
    const bool driverThere = IsDriverInstalled(driver);
    const CommandFolders before;
    const int exitCode = Run(u"rundll32", arguments);
    if (exitCode != 0) {
        // A command that ended on its own undid what it did; one that was killed did not. What it
        // left is removed here, and the outcome says only what is so, as found afterwards.
        std::vector<std::u16string> left;
        // Only a printer that was not there before is taken away. It goes ahead of the driver
        // because the spooler does not delete a driver that a printer still uses.
        if (!printerThere && IsPrinterInstalled(printer)) {
            DeletePrinters({printer});
            // DeletePrinters reports nothing, so only a new look at the spooler tells whether the
            // printer is gone.
            if (IsPrinterInstalled(printer))
                left.push_back(u"the printer " + printer);
        }
        if (!driverThere && IsDriverInstalled(driver)) {
            // The empty name leaves no printer out of the search. Thus this installation's own
            // printer, if its deletion failed, keeps the driver from being deleted as any other
            // printer on it would.
            if (OtherPrinters(driver, u"").empty()) {
                DeleteDriver(driver);
            }
            if (IsDriverInstalled(driver))
                left.push_back(u"the driver " + driver);
        }
        // Its files after the driver's deletion, which would take what is put back under the
        // driver's names.
        const std::vector<std::string> files = before.UndoKilledRun();
        std::vector<std::u16string> named;
        for (const auto& file : files) {
            named.push_back(Wide(file));
        }
        // Printers, drivers and files all count. DriverSetupApp reads this through LeftSomething
        // to choose its closing line.
        m_leftSomething = !left.empty() || !files.empty();
        std::u16string what;
        if (!left.empty()) {
            // With the printer P and the driver D both left, this gives "; the printer P and the
            // driver D are left (remove them with /uninstall)".
            what = u"; " + Joined(left) + (left.size() > 1 ? u" are" : u" is") + u" left (remove them with /uninstall)";
        }
        if (!named.empty()) {
            // Files get a clause of their own because /uninstall is not what removes them. One
            // file F gives "; the file F is left: check it, then remove it".
            what += u"; " + std::u16string(named.size() > 1 ? u"the files " : u"the file ") + Joined(named) +
                    (named.size() > 1 ? u" are" : u" is") + u" left: check " + (named.size() > 1 ? u"them" : u"it") +
                    u", then remove " + (named.size() > 1 ? u"them" : u"it");
        }
        m_log.DebugError(u"The printer set-up command ended with " + Wide(std::to_string(exitCode)) +
                         u" (its line above says why)" + (what.empty() ? u"; what it did is undone." : what + u"."));
        return false;
    }
    // The exit code was zero, but only the spooler's list settles the result. If that cannot be
    // had, nothing is undone, since the installation may well be whole; the caller is told that it
    // was left.
    if (!ListPrinters(&printers)) {
        m_leftSomething = true;
        m_log.DebugError(u"The printers cannot be listed after the installation (error " +
                         Wide(std::to_string(GetLastError())) + u"); the printer " + printer + u" and the driver " +
                         driver + u" are left as the set-up command installed them (remove them with /uninstall).");
        return false;
    }
    for (const auto& p : printers) {
        if (p.name == printer) {
            // All three must hold. A printer with the right name on another port, say, is reported
            // and left in place, not deleted.
            const bool whole = p.driver == driver && p.port == port && IsDriverInstalled(driver);
            if (!whole) {
                m_leftSomething = true;
                m_log.DebugError(u"The printer " + printer + u" is not on the driver and port asked for; it is left, " +
                                 u"with the driver " + driver + u" (remove them with /uninstall).");
            }
            return whole;
        }
    }
    // Reached when the list was read to its end without the printer's name.
    m_leftSomething = true;
    m_log.DebugError(u"The printer " + printer + u" is not there after its installation; the driver " + driver +
                     u" is left (remove it with /uninstall).");
    return false;
}

size_t CPrinterInstaller::CollectPrinters(std::vector<std::u16string>* list, const std::u16string& printer)
{
    // Only this installation's printer: another printer on the same driver belongs to another
    // installation, which keeps it.
    list->clear();
    // The list ends up with one name or none, so the returned number is 0 or 1. Removal uses it
    // both as the question whether the printer is still there and to fill the list for the next
    // deletion.
    if (!printer.empty() && IsPrinterInstalled(printer)) {
        list->push_back(printer);
    }
    return list->size();
}

std::vector<std::u16string> CPrinterInstaller::OtherPrinters(const std::u16string& driver,
                                                             const std::u16string& printer)
{
    std::vector<std::u16string> others;
    std::vector<PrinterEntry> printers;
    if (ListPrinters(&printers)) {
        for (const auto& p : printers) {
            if (p.driver == driver && p.name != printer) {
                others.push_back(p.name);
            }
        }
    }
    return others;
}

bool CPrinterInstaller::SetPrinterPortToFile(const std::u16string& printer)
{
    // OpenPrinterW takes a pointer to writable text, so it is given a copy of the constant name.
    std::u16string name = printer;
    HANDLE handle = nullptr;
    // Changing a printer's settings needs administrative access to it; the default access would
    // allow reading but not SetPrinterW.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &handle, &defaults)) {
        return false;
    }
    bool ok = false;
    DWORD needed = 0;
    // This call is meant to fail: with no buffer it only reports the size that the next one needs.
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : sizeof(PRINTER_INFO_2W));
    if (GetPrinterW(handle, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        if (Text(info->pPortName) == kFilePort) {
            ok = true;
        } else {
            // The structure will point at this string, so it must live until SetPrinterW has
            // returned. The other fields still point into the buffer and are written back as they
            // were read.
            std::u16string file = kFilePort;
            info->pPortName = file.data();
            ok = SetPrinterW(handle, 2, buffer.data(), 0) != FALSE;
        }
    }
    ClosePrinter(handle);
    return ok;
}

void CPrinterInstaller::ResetPortsToFile(const std::vector<std::u16string>& list)
{
    for (const auto& printer : list) {
        // The result is not used: a printer that could not be moved is still put up for deletion.
        SetPrinterPortToFile(printer);
    }
}

void CPrinterInstaller::DeletePrinters(const std::vector<std::u16string>& list)
{
    for (const auto& printer : list) {
        // The exit code is dropped on purpose, as callers list the printers again afterwards. The
        // /q switch keeps the command from showing messages that would wait for an answer.
        Run(u"rundll32", {u"printui.dll,PrintUIEntry", u"/dl", u"/n", printer, u"/q"});
    }
}

void CPrinterInstaller::DeleteDriver(const std::u16string& driver)
{
    Run(u"rundll32", {u"printui.dll,PrintUIEntry", u"/dd", u"/m", driver, u"/q"});
}

void CPrinterInstaller::RemoveOemInf(const std::u16string& infPath)
{
    // An uninstallation whose INF is no longer on disk passes an empty path, which means that
    // there is nothing to look for.
    if (infPath.empty()) {
        return;
    }
    // The store knows its copy by the INF's bytes, read once through the file checked (a regular
    // file of an INF's size), never by its name again.
    std::string text, error;
    // An INF that cannot be read is noted but is not an error, and the removal of the driver goes
    // on.
    if (!sysprogs::ReadInf(Narrow(infPath), false, &text, &error)) {
        m_log.DebugPrint(Wide(error) + u": its copy in the INF store is not looked for.");
        return;
    }
    const sysprogs::InfImage image(text);
    const std::u16string source = image.Path();
    // With SP_COPY_REPLACEONLY the copy succeeds only if the store already holds this INF. A
    // failure therefore means that there is nothing to remove, and the method ends quietly.
    if (source.empty() ||
        !SetupCopyOEMInfW(source.c_str(), nullptr, SPOST_NONE, SP_COPY_REPLACEONLY, nullptr, 0, nullptr, nullptr)) {
        return;
    }
    WCHAR probe[1] = {};
    DWORD needed = 0;
    PWSTR component = nullptr;
    std::u16string stored;
    // The one-character buffer is too small by design: the call fails with
    // ERROR_INSUFFICIENT_BUFFER and reports the length of the stored path.
    if (!SetupCopyOEMInfW(source.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, probe, 1, &needed, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed != 0) {
        stored.assign(needed, u'\0');
        // With SP_COPY_NOOVERWRITE an INF that is already stored gives ERROR_FILE_EXISTS, yet its
        // path is filled in, so that error is the expected answer. For a path ending in
        // "\INF\oem5.inf", component points at "oem5.inf" inside stored, which must therefore not
        // change before its use.
        if (!SetupCopyOEMInfW(source.c_str(), nullptr, SPOST_NONE, SP_COPY_NOOVERWRITE, stored.data(), needed, &needed,
                              &component) &&
            GetLastError() != ERROR_FILE_EXISTS) {
            return;
        }
    }
    // SetupUninstallOEMInfW wants the bare file name, not the path. A null component means that
    // the name was not found, and is reported like a failed removal.
    if (!component || !SetupUninstallOEMInfW(component, SUOI_FORCEDELETE, nullptr)) {
        m_log.DebugError(u"The INF " + infPath + u"'s copy in the INF store cannot be removed (error " +
                         Wide(std::to_string(GetLastError())) + u").");
    }
}

void CPrinterInstaller::RestartSpooler()
{
    // A printer deleted while jobs were left goes with them when the spooler stops. A spooler that
    // serves is started again; with none serving, one is started only for its stop to take them.
    if (W32SpoolHostHolder() != 0) {
        Run(u"net", {u"stop", u"spooler", u"/yes"});
        Run(u"net", {u"start", u"spooler"});
    } else {
        Run(u"net", {u"start", u"spooler"});
        Run(u"net", {u"stop", u"spooler", u"/yes"});
    }
}

void CPrinterInstaller::RestartShell()
{
    // The shell is ended by force. The new one is begun through cmd because "start" is a command
    // of cmd itself, not a program; it returns without waiting for the shell to end.
    Run(u"taskkill", {u"/f", u"/im", u"explorer.exe"});
    Run(u"cmd", {u"/c", u"start explorer"});
}

bool CPrinterInstaller::RemovePrinterAndDriver(const std::u16string& driver, const std::u16string& infPath,
                                               const std::u16string& printer)
{
    // Asked before anything is removed. Without the driver there is no search for other printers
    // and no deletion, but the INF's copy is still looked for.
    const bool hadDriver = IsDriverInstalled(driver);
    std::vector<std::u16string> list;
    CollectPrinters(&list, printer);
    // The printer gives up its port before it is deleted, so that it does not hold the port that
    // CPortInstaller removes afterwards.
    ResetPortsToFile(list);
    DeletePrinters(list);
    bool spoolerRestarted = false;
    bool shellRestarted = false;
    // Zero means that the first deletion worked and the whole escalation is skipped. Otherwise
    // each stage fills the list again before it deletes, and goes further only if the printer is
    // still listed.
    if (CollectPrinters(&list, printer) != 0) {
        RestartSpooler();
        spoolerRestarted = true;
        CollectPrinters(&list, printer);
        DeletePrinters(list);
        if (CollectPrinters(&list, printer) != 0) {
            RestartShell();
            shellRestarted = true;
            CollectPrinters(&list, printer);
            DeletePrinters(list);
            if (CollectPrinters(&list, printer) != 0) {
                TraceMessage(u"Could not delete printer %s.\n", printer.c_str());
                m_log.DebugError(u"Could not delete printer " + list.front() + u".");
                // The driver is not touched while its printer stands. The list holds that one name
                // here, so front() above is valid.
                return false;
            }
        }
    }
    // The driver, its files and the INF's copy stay while another installation's printer uses them.
    const std::vector<std::u16string> others =
        hadDriver ? OtherPrinters(driver, printer) : std::vector<std::u16string>();
    if (!others.empty()) {
        std::u16string names;
        for (const auto& other : others) {
            names += (names.empty() ? u"" : u", ") + other;
        }
        m_log.Note(u"The driver " + driver + u" is left with its files: the printer" +
                   (others.size() > 1 ? u"s " : u" ") + names +
                   (others.size() > 1 ? u" still use it." : u" still uses it."));
        // Leaving a shared driver counts as a successful removal: this installation's printer is
        // gone, and the note says why the rest stays.
        return true;
    }
    // Runs whether or not the driver was installed, so a copy that stands alone in the store is
    // removed too.
    RemoveOemInf(infPath);
    if (hadDriver) {
        DeleteDriver(driver);
        // The flags carry over from the printer's removal. If the printer already cost a spooler
        // restart, a stubborn driver goes straight on to the shell restart below.
        if (IsDriverInstalled(driver) && !spoolerRestarted) {
            RestartSpooler();
            spoolerRestarted = true;
            DeleteDriver(driver);
        }
        if (IsDriverInstalled(driver) && !shellRestarted) {
            RestartShell();
            shellRestarted = true;
            DeleteDriver(driver);
        }
    }
    if (IsDriverInstalled(driver)) {
        TraceMessage(u"Could not delete driver %s.\n", driver.c_str());
        m_log.DebugError(u"Could not delete driver " + driver + u".");
        return false;
    }
    return true;
}
