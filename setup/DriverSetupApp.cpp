/*
 * Turns the command line into an installation, a removal, or both in that order, and reports each
 * through the logger. The framework fills the options during InitApplication, and main then
 * gathers their values, refuses unusable ones and calls Install and Uninstall. Installation checks
 * everything before its first change, then adds the port before the printer and undoes its changes
 * if either fails. Removal goes the other way, printer before port. CPortInstaller and
 * CPrinterInstaller do the work and keep their messages in their logs, from which they are passed
 * to Outcome.
 */
#include "DriverSetupApp.h"

#include "CPortInstaller.h"
#include "CPrinterInstaller.h"
#include "RunCommand.h"
#include "app/frame/FrameArguments.h"
#include "app/frame/SlashHelp.h"
#include "platform/sysprogs/CutCopies.h"
#include "platform/sysprogs/InfReader.h"
#include "platform/sysprogs/PrintUiEntry.h"
#include "w32spoolhost.h"

#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <utility>

using Poco::Util::Option;
using Poco::Util::OptionSet;

namespace {

const char* const kUsage = "\"INF file Path\" OPTIONS";

struct ValueOption {
    const char* name;
    const char* description;
};

// Each name is used twice: as the option on the command line and, through the binding in
// defineOptions, as the configuration key that main reads. A name changed here must be changed in
// main as well.
const ValueOption kValueOptions[] = {
    {"port-name", "Specifies the port name (e.g. CorvaniMobile:)"},
    {"monitor-name", "Specifies the monitor name (e.g. Corvani Mobile Monitor)"},
    {"monitor-dll", "Specifies the primary monitor DLL (e.g. CorvaniMobileMon.dll)"},
    {"monitor-uidll", "Specifies the monitor UI DLL (e.g. CorvaniMobileMonUI.dll)"},
    {"printer-name", "Specifies the printer name (e.g. CorvaniMobile)"},
    {"printer-driver-name", "Specifies the printer driver name (e.g. CorvaniMobile)"},
};

}  // namespace

DriverSetupApp::DriverSetupApp()
{
    // Switches the option parser to the slash style, as in /install. It has to be set before init
    // parses the arguments.
    setUnixOptions(false);
}

DriverSetupApp::~DriverSetupApp() = default;

// No exception leaves this method. A bad command line, such as a missing required option, becomes
// m_usageError, and main can still be called afterwards.
void DriverSetupApp::InitApplication(const std::vector<std::string>& args)
{
    try {
        init(args);
    } catch (const Poco::Exception& e) {
        std::cerr << commandName() << ": " << e.displayText() << std::endl;
        m_usageError = true;
    } catch (const std::exception& e) {
        std::cerr << commandName() << ": " << e.what() << std::endl;
        m_usageError = true;
    } catch (...) {
        m_usageError = true;
    }
    if (m_usageError) {
        // Marks the help as shown, so that main returns at once with EXIT_USAGE and does not act
        // on half-read options.
        m_helpRequested = true;
        displayHelp();
    }
}

void DriverSetupApp::initialize(Poco::Util::Application& self)
{
    // The configuration is loaded before the base class starts its subsystems, because they,
    // logging included, take their settings from it.
    loadConfiguration(PRIO_DEFAULT);
    Poco::Util::Application::initialize(self);
}

void DriverSetupApp::uninitialize()
{
    Poco::Util::Application::uninitialize();
}

void DriverSetupApp::reinitialize(Poco::Util::Application& self)
{
    Poco::Util::Application::reinitialize(self);
}

void DriverSetupApp::defineOptions(OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);
    options.addOption(Option("help", "h", "display help information on command line arguments")
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<DriverSetupApp>(this, &DriverSetupApp::HandleHelp)));
    options.addOption(Option("install", "", "install port monitor and printer driver").required(false).repeatable(false));
    options.addOption(
        Option("uninstall", "", "uninstall port monitor and printer driver").required(false).repeatable(false));
    for (const auto& value : kValueOptions) {
        // Required holds for removal as much as for installation. The framework checks for missing
        // options once parsing is over, and skips that check when the help has stopped it.
        options.addOption(Option(value.name, "", value.description)
                              .required(true)
                              .repeatable(false)
                              .argument("value")
                              .binding(value.name));
    }
}

void DriverSetupApp::handleOption(const std::string& name, const std::string& value)
{
    // The base class stores the bound values and calls the help callback, so it must be called.
    // The install and uninstall switches have neither binding nor callback, and are noted in the
    // flags below.
    Poco::Util::Application::handleOption(name, value);
    if (name == "install") {
        m_install = true;
    } else if (name == "uninstall") {
        m_uninstall = true;
    }
}

void DriverSetupApp::HandleHelp(const std::string&, const std::string&)
{
    m_helpRequested = true;
    displayHelp();
    // Ends the parsing, so that asking for help alone is not answered with a complaint about
    // missing options. m_usageError stays false, and main returns EXIT_OK.
    stopOptionsProcessing();
}

void DriverSetupApp::displayHelp()
{
    Poco::Util::HelpFormatter formatter(options());
    formatter.setUnixStyle(false);
    formatter.setAutoIndent();
    formatter.setCommand(commandName());
    formatter.setUsage(kUsage);
    formatter.setHeader("A print driver installer utility.");
    std::ostringstream help;
    formatter.format(help);
    std::cout << WithSlashPrefix(help.str()) << std::flush;
}

void DriverSetupApp::Outcome(bool ok, const char* success, const char* failure, const std::vector<std::string>& details,
                             const std::vector<std::string>& notes)
{
    // The headline comes first, then the notes as information, then the details as errors. Only
    // the text that matches ok is used, which is why callers that report a certain failure pass an
    // empty success text.
    logger().information(ok ? success : failure);
    for (const auto& line : notes) {
        logger().information(line);
    }
    for (const auto& line : details) {
        logger().error(line);
    }
}

namespace {

// The INF's name as an absolute path (a relative one from the working folder), so that every
// line names it whole.
std::string AbsolutePath(const std::string& path)
{
    // No parts of the path are resolved: "pkg/a.inf" in "/work" becomes "/work/pkg/a.inf", and
    // "../a.inf" keeps its dots. If the working folder cannot be read, the path is used as it was
    // given.
    if (path.empty() || path[0] == '/') {
        return path;
    }
    char here[4096];
    if (!::getcwd(here, sizeof here)) {
        return path;
    }
    return std::string(here) + "/" + path;
}

struct Values {
    std::string inf, port, monitor, monitorDll, monitorUiDll, printer, driver;
};

// Why a value of the command line is refused; empty when every value may be used.
std::string RefusedValue(const Values& v)
{
    auto named = [](const char* option, const std::string& value) {
        return std::string("the value \"") + value + "\" of /" + option;
    };
    // The user-interface library is not in this table because it may be empty, for a package that
    // has none. The other five must have a value.
    const std::pair<const char*, const std::string*> texts[] = {
        {"port-name", &v.port},       {"monitor-name", &v.monitor},       {"monitor-dll", &v.monitorDll},
        {"printer-name", &v.printer}, {"printer-driver-name", &v.driver},
    };
    if (v.inf.empty()) {
        return "the INF's path is empty";
    }
    for (const auto& [option, value] : texts) {
        if (value->empty()) {
            return std::string("/") + option + " is empty";
        }
        // CPrinterInstaller cannot put a double quote on a command line. Refusing it here stops
        // the run before anything has been changed.
        if (value->find('"') != std::string::npos) {
            return named(option, *value) + " holds a double quote";
        }
    }
    // The spooler keeps its monitors in the registry under keys of their names, where a backslash
    // would split one name into two levels.
    if (v.monitor.find('\\') != std::string::npos) {
        return named("monitor-name", v.monitor) + " holds a backslash";
    }
    const std::pair<const char*, const std::string*> libraries[] = {{"monitor-dll", &v.monitorDll},
                                                                    {"monitor-uidll", &v.monitorUiDll}};
    for (const auto& [option, value] : libraries) {
        if (value->empty()) {
            continue;
        }
        if (!sysprogs::IsPlainFileName(*value)) {
            return named(option, *value) +
                   " is not a plain file name (the package's amd64 folder and the system "
                   "folder hold it by that name)";
        }
        if (CPortInstaller::IsSystemFile(*value)) {
            return named(option, *value) +
                   " names a file of the system folder's own, which the installer never "
                   "replaces or removes";
        }
    }
    // The monitor's library is known not to be empty here, so a missing user-interface library
    // never matches it.
    if (v.monitorDll == v.monitorUiDll) {
        return named("monitor-uidll", v.monitorUiDll) + " is the monitor's library itself";
    }
    return {};
}

}  // namespace

int DriverSetupApp::main(const std::vector<std::string>& framedArgs)
{
    const std::vector<std::string> args = UnframeArguments(framedArgs);
    // Without any argument there is no INF to work on, which is a usage error unless the help was
    // what was asked for.
    if (args.empty() && !m_helpRequested) {
        m_helpRequested = true;
        m_usageError = true;
        displayHelp();
    }
    // Help that was asked for, a command line that could not be parsed and a missing INF all end
    // here, before any work. Only the first gives EXIT_OK.
    if (m_helpRequested) {
        return m_usageError ? EXIT_USAGE : EXIT_OK;
    }
    if (!m_install && !m_uninstall) {
        std::cerr << commandName() << ": nothing to do: give /install, /uninstall or both" << std::endl;
        displayHelp();
        return EXIT_USAGE;
    }
    Values values;
    values.inf = AbsolutePath(args.front());
    values.port = config().getString("port-name", "");
    values.monitor = config().getString("monitor-name", "");
    values.monitorDll = config().getString("monitor-dll", "");
    values.monitorUiDll = config().getString("monitor-uidll", "");
    values.printer = config().getString("printer-name", "");
    values.driver = config().getString("printer-driver-name", "");
    if (const std::string refused = RefusedValue(values); !refused.empty()) {
        std::cerr << commandName() << ": " << refused << std::endl;
        displayHelp();
        return EXIT_USAGE;
    }

    bool allWorked = true;
    if (m_install) {
        // The call stands to the left of && so that it runs whatever came before. With both
        // switches given, the removal below is carried out even after a failed installation.
        allWorked = Install(values.inf, values.port, values.monitor, values.monitorDll, values.monitorUiDll,
                            values.printer, values.driver) &&
                    allWorked;
    }
    if (m_uninstall) {
        allWorked = Uninstall(values.inf, values.port, values.monitor, values.monitorDll, values.monitorUiDll,
                              values.printer, values.driver) &&
                    allWorked;
    }
    // Failed work ends with 1, which is kept apart from EXIT_USAGE for a command line that was
    // refused.
    return allWorked ? EXIT_OK : 1;
}

bool DriverSetupApp::Install(const std::string& inf, const std::string& port, const std::string& monitor,
                             const std::string& monitorDll, const std::string& monitorUiDll, const std::string& printer,
                             const std::string& driver)
{
    CPortInstaller ports(inf);
    // Everything is read and checked before the first change: the INF, every file the driver
    // copies and the monitor's libraries (each judged as code that root loads), what the machine
    // root holds of those names. The set-up command installs the driver from the judged files'
    // copies, never from the package's names again.
    std::vector<std::string> refusals;
    // Declared in this scope because the set-up command reads the staged INF and files during
    // printers.Install; they have to last until that is over.
    sysprogs::StagedPackage staged;
    bool checked = CheckPackage(inf, driver, &staged, &refusals);
    // Built only after CheckPackage, since staged.Inf() has to name the staged copy by now. If the
    // package was refused, the object does no work and merely has an empty log to give.
    CPrinterInstaller printers(staged.Inf());
    // Each check runs only if those before it passed, so the refusals come from the first stage
    // that failed and not from all of them.
    checked = checked && ports.Check(monitor, monitorDll, monitorUiDll);
    checked = checked && printers.Check(printer, driver, port);
    if (!checked) {
        for (auto& line : ports.Log().TakeErrors()) {
            refusals.push_back(std::move(line));
        }
        for (auto& line : printers.Log().TakeErrors()) {
            refusals.push_back(std::move(line));
        }
        // The reasons go under the first headline alone, as they apply to both halves, and the
        // second is reported without details.
        Outcome(false, "", "Port installation failed", refusals);
        Outcome(false, "", "Printer installation failed", {});
        logger().information("Nothing was installed: the refusal came before any change.");
        return false;
    }
    // Must come before the snapshot below. Files put back from an earlier killed run would
    // otherwise look like changes made by this one.
    ClearLeftovers();
    // The system folder as it is before the monitor's libraries are copied, to tell what an undo
    // left there.
    const std::string system = sysprogs::SystemFolder();
    const sysprogs::FolderEntries systemBefore(system);
    sysprogs::Changes changes;
    const bool portOk = ports.Install(monitor, monitorDll, monitorUiDll, port, &changes);
    Outcome(portOk, "Port installation successful", "Port installation failed", ports.Log().TakeErrors(),
            ports.Log().TakeNotes());
    bool printerOk = false;
    // The printer needs its port, so without the port it is not tried. It is still reported as
    // failed, with no lines of its own.
    if (portOk) {
        printerOk = printers.Install(printer, driver, port);
    }
    Outcome(printerOk, "Printer installation successful", "Printer installation failed", printers.Log().TakeErrors());
    if (!portOk || !printerOk) {
        // The undo comes before the log is read again, so that its own complaints are among the
        // lines collected next.
        changes.Undo();
        // What the undo could not take: its own lines, a monitor it had registered, a file of the
        // system folder it had copied or put aside.
        std::vector<std::string> left = ports.Log().TakeErrors();
        // A monitor that was registered before this run is not a leftover. For a new one, every
        // answer but kAbsent counts as left, including kEnumFailed: when the monitors cannot be
        // listed, its removal is not claimed.
        if (!ports.WasRegistered() && ports.CheckMonitor(Wide(monitor), Wide(monitorDll)) != CPortInstaller::kAbsent) {
            left.push_back("The monitor " + monitor + " is left (remove it with /uninstall).");
        }
        // The folder is read again after the undo and compared with the snapshot. The system's own
        // programs are passed over, as they may be placed afresh by others in the meantime.
        for (const auto& name : systemBefore.ChangedIn(sysprogs::FolderEntries(system))) {
            if (!CPortInstaller::IsSystemFile(name)) {
                left.push_back("The file " + system + "/" + name +
                               " is left as this run's undo found it: check it, then remove it or put back what it "
                               "replaced.");
            }
        }
        for (const auto& line : left) {
            logger().error(line);
        }
        logger().information(printers.LeftSomething() || !left.empty()
                                 ? "What this run had installed was undone, but for what the lines above name."
                                 : "What this run had installed was undone.");
        return false;
    }
    // Reached only when both the port and the printer are in place, so there is nothing left to
    // undo.
    changes.Keep();
    return true;
}

void DriverSetupApp::ClearLeftovers()
{
    // Both Install and Uninstall call this after their checks and before their own changes, so a
    // refused run leaves even old leftovers as they were.
    for (const auto& folder : sysprogs::RemoveStagedLeftovers()) {
        logger().information("The package that a killed run staged in " + folder + " was removed.");
    }
    for (const std::string& folder : {sysprogs::DriverFolder(), sysprogs::SystemFolder(), sysprogs::InfFolder()}) {
        if (folder.empty()) {
            continue;
        }
        const sysprogs::ClearedCutCopies cleared = sysprogs::ClearCutCopies(folder);
        // The order within the pairs differs: putBack holds the restored name first and the copy
        // second, while superseded and kept hold the copy first.
        for (const auto& [name, copy] : cleared.putBack) {
            logger().information(name + " was put back from " + copy + ", where a killed run had put it aside.");
        }
        for (const auto& [copy, name] : cleared.superseded) {
            logger().information(copy + " was removed: what stands at " + name +
                                 " is newer than what a killed run had put aside there.");
        }
        for (const auto& [copy, name] : cleared.kept) {
            logger().information(copy + " is kept: it holds what a killed run replaced at " + name +
                                 ". Move it back to that name to restore it, or remove it once " + name +
                                 " is as it should be.");
        }
    }
}

bool DriverSetupApp::CheckPackage(const std::string& inf, const std::string& driver, sysprogs::StagedPackage* staged,
                                  std::vector<std::string>* refusals)
{
    std::string text, error;
    // An empty error means that the reason has already been printed, so the refusal points to that
    // line instead of repeating it.
    if (!sysprogs::ReadInf(inf, true, &text, &error)) {
        refusals->push_back(error.empty() ? "The INF " + inf + " is refused (see the line above)." : error + ".");
        return false;
    }
    sysprogs::Inf parsed;
    sysprogs::InfModel model;
    // The model is looked up only in an INF that could be parsed. Both steps write to the same
    // error text, so the message fits whichever of them failed.
    if (!parsed.Parse(text, &error) || !sysprogs::FindModel(parsed, driver, &model, &error)) {
        refusals->push_back("The INF " + inf + ": " + error + ".");
        return false;
    }
    // For "/p/a.inf" and the source folder "amd64" this gives "/p/amd64", and the loop adds the
    // slash before each file name. With no source folder it is "/p/", which needs no further
    // slash. A path without any slash gives an empty prefix.
    const std::string folder = inf.substr(0, inf.rfind('/') + 1) + model.sourceFolder;
    // Owns the descriptors and closes them on every way out, including the early returns in the
    // loop. They stay open until the package is staged, so that the copies come from the very
    // files that were judged.
    struct OpenFiles {
        std::vector<std::pair<std::string, int>> files;  // name, descriptor
        ~OpenFiles()
        {
            for (auto& file : files) {
                ::close(file.second);
            }
        }
    } open;
    for (const auto& file : model.files) {
        const std::string path = folder + (model.sourceFolder.empty() ? "" : "/") + file;
        const std::u16string what = file == model.dataFile ? u"the PPD" : u"the library";
        std::string refused;
        const int fd = sysprogs::OpenPackageFile(path, what, &refused);
        if (fd >= 0) {
            open.files.emplace_back(file, fd);
            continue;
        }
        // The last error tells a file that was refused from one that could not be found. It has to
        // be read before any other call that might set it.
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            refusals->push_back(refused.empty() ? "The package's file " + path + " is refused (see the line above)."
                                                : refused + ".");
        } else {
            refusals->push_back("The package lacks " + path + ", which the INF " + inf + " copies.");
        }
        return false;
    }
    // Staging takes the text already read and the descriptors already open, not the package's
    // paths, so a file exchanged after its check is not what gets installed.
    if (!staged->Make(inf, text, model.sourceFolder, open.files, &error)) {
        refusals->push_back("The package cannot be copied for its installation: " + error + ".");
        return false;
    }
    return true;
}

bool DriverSetupApp::Uninstall(const std::string& inf, const std::string& port, const std::string& monitor,
                               const std::string& monitorDll, const std::string& monitorUiDll,
                               const std::string& printer, const std::string& driver)
{
    // The INF is read only for its copy in the INF store; one that is there must be an INF's file.
    struct stat sb {};
    std::string text, error;
    std::string usedInf = inf;
    // lstat does not follow links, so a link that leads nowhere still counts as present and goes
    // on to ReadInf. A path that cannot be examined is treated as absent, and the removal
    // continues without it.
    if (::lstat(inf.c_str(), &sb) != 0) {
        logger().information("The INF " + inf + " is not there: its copy in the INF store is not looked for.");
        // The empty path makes RemoveOemInf return at once.
        usedInf.clear();
    } else if (!sysprogs::ReadInf(inf, false, &text, &error)) {
        // An INF that is present but unacceptable stops the whole removal, port included. The text
        // read here serves only as this check; RemoveOemInf reads the file for itself.
        Outcome(false, "", "Printer removal failed", {error + "."});
        Outcome(false, "", "Port removal failed", {});
        logger().information("Nothing was removed: the refusal came before any change.");
        return false;
    }
    CPrinterInstaller printers(usedInf);
    CPortInstaller ports(inf);
    ClearLeftovers();
    // A spooler host that the removal starts on its way (to let a deleted printer's jobs go with
    // it) is stopped again at its end; one that served before goes on serving.
    const bool served = W32SpoolHostHolder() != 0;
    // The printer goes first because the spooler does not give up a port that a printer still
    // uses. The port's removal is tried even if this fails, and both results count in the end.
    const bool printerOk = printers.Uninstall(printer, driver);
    Outcome(printerOk, "Printer removal successful", "Printer removal failed", printers.Log().TakeErrors(),
            printers.Log().TakeNotes());
    const bool portOk = ports.Uninstall(port, monitor, monitorDll, monitorUiDll);
    Outcome(portOk, "Port removal successful", "Port removal failed", ports.Log().TakeErrors(),
            ports.Log().TakeNotes());
    // Stops only a spooler that came up during this run. The command's exit code is not used,
    // since it says nothing about whether the printer and the port are gone.
    if (!served && W32SpoolHostHolder() != 0) {
        RunCommand(u"net stop spooler /yes");
    }
    return printerOk && portOk;
}
