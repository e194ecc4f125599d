#include "IPPTestApp.h"

#include "Client.h"
#include "DNSBrowser.h"
#include "DNSInterrogator.h"
#include "DNSServiceRecord.h"
#include "FindPrinterByURI.h"
#include "IPPAppUpdater.h"
#include "PrintSettings.h"
#include "QTInitializator.h"
#include "StoredSettings.h"
#include "UtilityModes.h"

#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Glob.h>
#include <Poco/RegularExpression.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/RegExpValidator.h>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

using Poco::Util::Option;
using Poco::Util::OptionSet;

namespace {

const char* const kSecureValues = "(^$)|(Auto)|(No)|(Yes)";
const char* const kSidesValues = "(one-sided)|(two-sided-long-edge)|(two-sided-short-edge)";
const char* const kConversionValues = "(^$)|(Auto)|(DoConvert)|(NoConvert)";
const char* const kNotifyEvents =
    "(job-config-changed)|(job-created)|(job-progress)|(job-state-changed)|(job-stopped)|"
    "(printer-added)|(printer-changed)|(printer-config-changed)|(printer-deleted)|"
    "(printer-finishings-changed)|(printer-media-changed)|(printer-modified)|(printer-restarted)|"
    "(printer-shutdown)|(printer-state-changed)|(printer-stopped)|(server-audit)|"
    "(server-restarted)|(server-started)|(server-stopped)";

// Removes a path that the clean-up collected: a folder with all it holds, a link without what it
// points to. The glob names folders with a trailing "/", which would lead through a link into
// its target, so that is dropped first. A path that is already gone (the port monitor deletes
// the job file itself when the Windows job was deleted) is not an error.
void DeletePath(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::filesystem::remove_all(path);
}

// The help formatter writes the Unix option prefix on this platform, but the options are
// written "/name=value" here as everywhere.
std::string WithSlashPrefix(const std::string& help)
{
    std::string result;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--", 0) == 0) {
            line.replace(0, 2, "/");
            // keeps the descriptions in their column
            const std::string::size_type nameEnd = line.find("  ");
            if (nameEnd != std::string::npos) {
                line.insert(nameEnd, 1, ' ');
            }
        }
        result += line;
        result += '\n';
    }
    return result;
}

// Waits for one key press on the console, unbuffered and without echo. Standard input that is
// not a terminal (a pipe) gives its next byte; its end counts as a key press, since nothing
// could press one any more.
void WaitForKeyPress()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

bool IsValidURI(const std::string& text)
{
    try {
        Poco::URI uri(text);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

IPPTestApp::IPPTestApp()
{
    setUnixOptions(false);
}

IPPTestApp::~IPPTestApp() = default;

void IPPTestApp::SafeInit(const std::vector<std::string>& args)
{
    try {
        init(args);
    } catch (...) {
        // The caller learns nothing but the help; the run then skips every mode but the RPC part.
        if (!_help) {
            _help = true;
            DisplayHelp();
        }
    }
}

void IPPTestApp::initialize(Poco::Util::Application& self)
{
    loadConfiguration();
    Poco::Util::Application::initialize(self);
}

void IPPTestApp::defineOptions(OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);

    options.addOption(Option("help", "h", "display help information on command line arguments")
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<IPPTestApp>(this, &IPPTestApp::HandleHelp)));
    options.addOption(Option("attributes", "a", "Query Printer Attributes").required(false).repeatable(false));
    options.addOption(
        Option("subscription", "",
               "Adds an IPP/DBus subscription (job-config-changed | job-created | job-progress | "
               "job-state-changed | job-stopped | printer-added | printer-changed | printer-config-changed | "
               "printer-deleted | printer-finishings-changed | printer-media-changed | printer-modified | "
               "printer-restarted | printer-shutdown | printer-state-changed | printer-stopped | server-audit | "
               "server-restarted | server-started | server-stopped)")
            .required(false)
            .repeatable(true)
            .argument("value")
            .validator(new Poco::Util::RegExpValidator(kNotifyEvents))
            .binding("subscription"));
    options.addOption(Option("secure", "", "Specifies IPP secure connection (Auto|No|Yes")
                          .required(false)
                          .repeatable(false)
                          .argument("option", false)
                          .validator(new Poco::Util::RegExpValidator(kSecureValues))
                          .binding("secure"));
    options.addOption(Option("copies", "c", "Specifies the copy count (1-9999)")
                          .required(false)
                          .repeatable(false)
                          .argument("value")
                          .validator(new Poco::Util::IntValidator(1, 9999))
                          .binding("copies"));
    options.addOption(
        Option("sides", "s", "Specifies the duplex mode (one-sided | two-sided-long-edge | two-sided-short-edge)")
            .required(false)
            .repeatable(false)
            .argument("value")
            .validator(new Poco::Util::RegExpValidator(kSidesValues))
            .binding("sides"));
    options.addOption(
        Option("media", "m",
               "Specifies the media selection (na_letter_8.5x11in, na_ledger_11x17in, na_legal_8.5x14in, etc.)")
            .required(false)
            .repeatable(false)
            .argument("value")
            .binding("media"));
    options.addOption(Option("requesting-user-name", "u", "Specifies the username to be associated with the job")
                          .required(false)
                          .repeatable(false)
                          .argument("value")
                          .binding("requesting-user-name"));
    options.addOption(
        Option("notify-recipient-uri", "", "Subscription notifaction uri (e.g. dbus://, mailto:email, rss://name)")
            .required(false)
            .repeatable(false)
            .argument("value")
            .binding("notify-recipient-uri"));
    options.addOption(
        Option("notify-lease-duration", "", "Subscription notifaction duration in seconds (zero indicates forever)")
            .required(false)
            .repeatable(false)
            .argument("value")
            .binding("notify-lease-duration"));
    options.addOption(Option("username", "", "Specifies the username for HTTP credentials")
                          .required(false)
                          .repeatable(false)
                          .argument("value")
                          .binding("username"));
    options.addOption(Option("password", "", "Specifies the password for HTTP credentials")
                          .required(false)
                          .repeatable(false)
                          .argument("value")
                          .binding("password"));
    options.addOption(
        Option("document-format", "f",
               "Specifies the document format (application/pdf, application/octet-stream, etc)")
            .required(false)
            .repeatable(false)
            .argument("value")
            .binding("document-format"));
    options.addOption(Option("job-name", "n", "Specifies the job name")
                          .required(false)
                          .repeatable(false)
                          .argument("value")
                          .binding("job-name"));
    options.addOption(
        Option("workgroups", "", "Browse for Zero-config workgroups (_workstation._tcp.) (press any key to stop)")
            .required(false)
            .repeatable(false));
    options.addOption(Option("printers", "", "Browse for Zero-config printers (_ipp._tcp.) (press any key to stop)")
                          .required(false)
                          .repeatable(false));
    options.addOption(Option("browse", "b", "Browse for Zero-config devices (press any key to stop)")
                          .required(false)
                          .repeatable(false)
                          .argument("option", false));
    options.addOption(
        Option("txtrecords", "", "Browse and display txtrecords for Zero-config devices (press any key to stop)")
            .required(false)
            .repeatable(false)
            .argument("option", false));
    options.addOption(Option("ui", "", "Display the printing UI and, optionally, save to file")
                          .required(false)
                          .repeatable(false)
                          .argument("value", false)
                          .binding("ui"));
    options.addOption(Option("usecachedcreds", "", "Use cached user credentials on a secure connection")
                          .required(false)
                          .repeatable(false));
    options.addOption(Option("registry", "", "Use and save settings to the user registry using optional key")
                          .required(false)
                          .repeatable(false)
                          .argument("key", false)
                          .binding("registry"));
    options.addOption(Option("ps", "", "Input document is PostScript (Auto|DoConvert|NoConvert)")
                          .required(false)
                          .repeatable(false)
                          .argument("option", false)
                          .validator(new Poco::Util::RegExpValidator(kConversionValues))
                          .binding("ps"));
    options.addOption(Option("pcl6", "", "Input document is PCL6 (Auto|DoConvert|NoConvert)")
                          .required(false)
                          .repeatable(false)
                          .argument("option", false)
                          .validator(new Poco::Util::RegExpValidator(kConversionValues))
                          .binding("pcl6"));
    options.addOption(Option("keep", "", "Keep temporary files").required(false).repeatable(false));
    options.addOption(Option("clean", "", "Delete the input file and optionally, the specified wildcard path")
                          .required(false)
                          .repeatable(false)
                          .argument("path", false)
                          .binding("clean"));
    options.addOption(Option("rpc", "", "Enable the RPC server using the given identifier")
                          .required(false)
                          .repeatable(false)
                          .argument("ID")
                          .binding("rpc"));
    options.addOption(Option("jobstatus", "",
                             "Enabled and configures the Job Status feature. Needs a JobID, Printer, "
                             "EvtStatusReady or EvtFileReady\nExample: /jobstatus=JobID:1234")
                          .required(false)
                          .repeatable(true)
                          .argument("job setting"));
}

void IPPTestApp::handleOption(const std::string& name, const std::string& value)
{
    Poco::Util::Application::handleOption(name, value);

    if (name == "keep") {
        _keep = true;
    } else if (name == "workgroups") {
        _browse = true;
        _browseServiceType = "_workstation._tcp.";
    } else if (name == "printers") {
        _browse = true;
        _browseServiceType = "_ipp._tcp.";
    } else if (name == "browse") {
        _browse = true;
        _browseServiceType = value;
    } else if (name == "txtrecords") {
        _browse = true;
        _txtDisplay = true;
        _browseServiceType = value;
    } else if (name == "rpc") {
        _rpc = true;
    } else if (name == "subscription") {
        _subscriptionEvents.push_back(value);
    } else if (name == "requesting-user-name" || name == "notify-recipient-uri" || name == "notify-lease-duration") {
        // the binding is all these options do
    } else if (name == "jobstatus") {
        SplitJobSetting(value);
        _print = true;
    } else if (name == "ps" || name == "pcl6") {
        _inputKind = name == "ps" ? InputPostScript : InputPCL6;
        if (value == "DoConvert") {
            _conversionMode = ConvertDo;
        } else if (value == "NoConvert") {
            _conversionMode = ConvertNo;
        } else {
            _conversionMode = ConvertAuto;
        }
        _print = true;
    } else if (name == "attributes") {
        _attributes = true;
        _print = true;
    } else if (name == "usecachedcreds") {
        _readCachedCredentials = true;
        _keepEnteredCredentials = true;
        _print = true;
    } else if (name == "ui") {
        _ui = true;
        _print = true;
    } else {
        _print = true;
    }
}

// "Key:Value"; both groups are greedy, so the split is at the last colon.
void IPPTestApp::SplitJobSetting(const std::string& value)
{
    Poco::RegularExpression expression("^(.*):(.*)");
    std::vector<std::string> parts;
    if (expression.split(value, parts) > 2) {
        _jobStatusSettings[parts[1]] = parts[2];
    }
}

void IPPTestApp::HandleHelp(const std::string&, const std::string&)
{
    _help = true;
    DisplayHelp();
    stopOptionsProcessing();
}

void IPPTestApp::DisplayHelp()
{
    Poco::Util::HelpFormatter formatter(options());
    formatter.setUnixStyle(false);
    formatter.setAutoIndent();
    formatter.setCommand(commandName());
    formatter.setUsage("[\"IPP printer\"] [\"Document Filepath\"] OPTIONS");
    formatter.setHeader("An IPP printing utility.");
    std::ostringstream help;
    formatter.format(help);
    std::cout << WithSlashPrefix(help.str()) << std::flush;
}

int IPPTestApp::main(const std::vector<std::string>& args)
{
    int exitCode = EXIT_USAGE;
    // Names for the two files of the TLS client identity, which the print mode writes.
    const std::string identityFiles[2] = {Poco::TemporaryFile::tempName(), Poco::TemporaryFile::tempName()};

    _qt = std::make_unique<QTInitializator>(commandName());

    if (!args.empty() && _subscriptionEvents.empty()) {
        _print = true;
    }
    // Printing and subscriptions need a printer; without one the caller gets the usage, unless the
    // run serves RPC (which may choose the printer) or browses.
    if (args.empty() && (_print || !_subscriptionEvents.empty()) && !_browse && !_rpc && !_help) {
        _help = true;
        DisplayHelp();
    }
    if (_rpc && !_ui) {
        StartRPCServer();
    }
    OpenStatusBuffer();

    if (!_help) {
        if (_print) {
            exitCode = RunPrintMode(args);
        }
        RunSubscriptions(args);
        if (_browse) {
            RunBrowseMode();
        }
        if (config().hasProperty("clean")) {
            CleanUp(args);
        }
    }

    _qt.reset();
    _printer.reset();
    for (const std::string& path : identityFiles) {
        Poco::File file(path);
        if (file.exists()) {
            file.remove();
        }
    }
    return exitCode;
}

void IPPTestApp::StartRPCServer()
{
    logger().information("The printer-selection RPC server is not available in this build");
}

void IPPTestApp::OpenStatusBuffer()
{
    // The job road creates or opens the named status buffer "EvtStatusReady" here.
}

int IPPTestApp::RunPrintMode(const std::vector<std::string>& args)
{
    std::string userName = config().getString("username", "");
    std::string password = config().getString("password", "");
    const std::string printer = args.empty() ? std::string() : args[0];
    int exitCode = EXIT_SOFTWARE;

    const std::string secureText = config().hasProperty("secure") ? config().getString("secure", "Yes") : "Auto";
    int secureMode = PrintSettings::SecureYes;
    if (secureText == "Auto") {
        secureMode = PrintSettings::SecureAuto;
    } else if (secureText == "No") {
        secureMode = PrintSettings::SecureNo;
    }

    std::string printerURI;
    std::string printerName;
    if (_ui) {
        logger().information("The printer dialog is not available in this build");
        return exitCode;
    }
    if (!ChoosePrinterDirectly(printer, secureMode, printerURI, printerName)) {
        return exitCode;
    }

    try {
        if (_readCachedCredentials) {
            ReadStoredCredentials(userName, password, printerURI);
        }
        bool tls = true;
        if (secureMode == PrintSettings::SecureAuto) {
            tls = !userName.empty() || !password.empty();
        } else if (secureMode == PrintSettings::SecureNo) {
            tls = false;
        }
        _printer = std::make_unique<IPP::Client::Printer>(printerURI, tls, userName, password);
    } catch (...) {
        logger().information(Poco::format("Unable to contact printer (%s)", printerURI));
        return exitCode;
    }

    if (_attributes) {
        PrintPrinterAttributes(*this, printerURI, _printer.get());
    }
    if (args.size() >= 2) {
        logger().information("Printing documents is not available in this build");
    }
    return EXIT_OK;
}

bool IPPTestApp::ChoosePrinterDirectly(const std::string& printer, int& secureMode, std::string& printerURI,
                                       std::string& printerName)
{
    if (secureMode != PrintSettings::SecureAuto && IsValidURI(printer)) {
        printerURI = printer;
        printerName.clear();
        return true;
    }
    // No printer argument (the print mode runs without one beside browsing or the RPC server)
    // names no printer: nothing to wait for.
    DNSServiceRecord record;
    if (printer.empty() || !FindPrinterByURI(printer, record)) {
        logger().information(Poco::format("Bonjour device not found (%s)", printer));
        return false;
    }
    if (secureMode == PrintSettings::SecureAuto && record.NeedsCredentials()) {
        secureMode = PrintSettings::SecureYes;
    }
    printerName = record.GetServiceName();
    printerURI = record.GetURI().toString();
    return true;
}

void IPPTestApp::RunSubscriptions(const std::vector<std::string>& args)
{
    // Without a printer there is nothing to subscribe to (the usage check lets that through
    // only together with browsing or the RPC server).
    if (_subscriptionEvents.empty() || args.empty()) {
        return;
    }
    const std::string userName = config().getString("requesting-user-name", "");
    const std::string recipient = config().getString("notify-recipient-uri", "dbus://");
    const std::string lease = config().getString("notify-lease-duration", "0");
    for (const std::string& event : _subscriptionEvents) {
        CreateSubscription(recipient, lease, args[0], event, userName);
    }
}

void IPPTestApp::RunBrowseMode()
{
    // The updater outlives the interrogator, whose thread calls it until it is joined.
    IPPAppUpdater updater(_txtDisplay);
    {
        DNSInterrogator interrogator;
        const std::string type = _browseServiceType.empty() ? "_ipp._tcp." : _browseServiceType;
        auto* browser = new DNSBrowser(&interrogator, type, "", &updater);
        if (!interrogator.AddRequest(browser)) {
            delete browser;
        }
        WaitForKeyPress();
        interrogator.Stop();
    }
}

void IPPTestApp::CleanUp(const std::vector<std::string>& args)
{
    const std::string pattern = config().getString("clean", "");
    std::set<std::string> paths;
    if (!pattern.empty()) {
        Poco::Glob::glob(pattern, paths);
    }
    if (args.size() >= 2 && !args[1].empty()) {
        paths.insert(args[1]);
    }
    for (const std::string& path : paths) {
        logger().information(Poco::format("Deleting: %s", path));
        DeletePath(path);
    }
}
