#include "DriverSetupApp.h"

#include "CPortInstaller.h"
#include "CPrinterInstaller.h"
#include "app/frame/FrameArguments.h"
#include "app/frame/SlashHelp.h"

#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include <iostream>
#include <sstream>

using Poco::Util::Option;
using Poco::Util::OptionSet;

namespace {

const char* const kUsage = "\"INF file Path\" OPTIONS";

struct ValueOption {
    const char* name;
    const char* description;
};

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
    setUnixOptions(false);
}

DriverSetupApp::~DriverSetupApp() = default;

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
        m_helpRequested = true;
        displayHelp();
    }
}

void DriverSetupApp::initialize(Poco::Util::Application& self)
{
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
        options.addOption(Option(value.name, "", value.description)
                              .required(true)
                              .repeatable(false)
                              .argument("value")
                              .binding(value.name));
    }
}

void DriverSetupApp::handleOption(const std::string& name, const std::string& value)
{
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

void DriverSetupApp::Outcome(bool ok, const char* success, const char* failure,
                             const std::vector<std::string>& details)
{
    logger().information(ok ? success : failure);
    for (const auto& line : details) {
        logger().error(line);
    }
}

int DriverSetupApp::main(const std::vector<std::string>& framedArgs)
{
    const std::vector<std::string> args = UnframeArguments(framedArgs);
    if (args.empty() && !m_helpRequested) {
        m_helpRequested = true;
        m_usageError = true;
        displayHelp();
    }
    if (m_helpRequested) {
        return m_usageError ? EXIT_USAGE : EXIT_OK;
    }
    const std::string& infPath = args.front();
    const std::string portName = config().getString("port-name", "");
    const std::string monitorName = config().getString("monitor-name", "");
    const std::string monitorDll = config().getString("monitor-dll", "");
    const std::string monitorUiDll = config().getString("monitor-uidll", "");
    const std::string printerName = config().getString("printer-name", "");
    const std::string driverName = config().getString("printer-driver-name", "");

    CPortInstaller ports(infPath);
    CPrinterInstaller printers(infPath);
    bool allWorked = true;
    if (m_install) {
        const bool portOk = ports.Install(monitorName, monitorDll, monitorUiDll, portName);
        Outcome(portOk, "Port installation successful", "Port installation failed", ports.Log().TakeErrors());
        bool printerOk = false;
        if (portOk) {
            printerOk = printers.Install(printerName, driverName, portName);
        }
        Outcome(printerOk, "Printer installation successful", "Printer installation failed",
                printers.Log().TakeErrors());
        allWorked = allWorked && portOk && printerOk;
    }
    if (m_uninstall) {
        const bool printerOk = printers.Uninstall(printerName, driverName);
        Outcome(printerOk, "Printer removal successful", "Printer removal failed", printers.Log().TakeErrors());
        const bool portOk = ports.Uninstall(portName, monitorName, monitorDll, monitorUiDll);
        Outcome(portOk, "Port removal successful", "Port removal failed", ports.Log().TakeErrors());
        allWorked = allWorked && printerOk && portOk;
    }
    return allWorked ? EXIT_OK : 1;
}
