#include "IPPTestApp.h"

#include "monitor/CSharedBuffer.h"
#include "ipp/Client.h"
#include "ConsoleText.h"
#include "Conversion.h"
#include "discovery/DNSBrowser.h"
#include "discovery/DNSInterrogator.h"
#include "discovery/DNSServiceRecord.h"
#include "discovery/FindPrinterByURI.h"
#include "app/frame/FrameArguments.h"
#include "app/frame/SlashHelp.h"
#include "ipp/ClientSettings.h"
#include "IPPAppUpdater.h"
#include "JobStatus.h"
#include "PrintDocument.h"
#include "PrintSettings.h"
#include "QTInitializator.h"
#include "QTPrintDlg.h"
#include "RPCServer.h"
#include "RunFailure.h"
#include "SelectThroughRPCClient.h"
#include "StoredSettings.h"
#include "driver/support/StrConvert.h"
#include "TLSIdentity.h"
#include "UtilityModes.h"
#include "win32.h"

#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Glob.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>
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
#include <cstring>
#include <algorithm>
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

// The job working folder that the driver writes its job files into: "QMX_Printing" in the
// temporary folder, as the platform names it.
std::filesystem::path JobWorkingFolder()
{
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    const StrUtil<char, WCHAR> folder(buffer, CP_UTF8, 0);
    return folder.GetStr() ? std::filesystem::path(folder.GetStr()) / "QMX_Printing" : std::filesystem::path();
}

// Whether the clean-up may delete the path: a plain file (not a folder, not a link) directly in
// the job working folder whose name ends in ".qmx". The clean-up's wildcard and document come
// from the command line, which the spooled job's data can shape, so nothing else is touched.
bool IsJobFile(const std::filesystem::path& path, const std::filesystem::path& workingFolder)
{
    std::error_code error;
    if (workingFolder.empty() || path.extension() != ".qmx" ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), error);
    if (error) {
        return false;
    }
    const std::filesystem::path working = std::filesystem::canonical(workingFolder, error);
    return !error && folder == working;
}

// Paths in the command line may be written with either separator.
std::string WithSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The options that become IPP attributes of the print: (name, job attribute or operation
// attribute, value from the configuration). Made the first time the print mode runs and kept
// for the life of the process.
struct OptionAttribute {
    std::string name;
    bool jobAttribute;
    Value value;
};

const std::vector<OptionAttribute>& OptionAttributeTable(const Poco::Util::AbstractConfiguration& config)
{
    static const std::vector<OptionAttribute> table = {
        {"sides", true, Value(config.getString("sides", ""))},
        {"media", true, Value(config.getString("media", ""))},
        {"copies", true, Value(Poco::NumberParser::parse(config.getString("copies", "1")))},
        {"document-format", false, Value(config.getString("document-format", "application/octet-stream"))},
        {"job-name", false, Value(config.getString("job-name", ""))},
        {"requesting-user-name", false, Value(config.getString("requesting-user-name", ""))},
    };
    return table;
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

// A printer argument is a URI when it parses as one of the printing schemes with a host; any
// other text names a DNS-SD service.
bool IsPrinterURI(const std::string& text)
{
    try {
        const Poco::URI uri(text);
        const std::string scheme = uri.getScheme();
        return (scheme == "ipp" || scheme == "ipps" || scheme == "http" || scheme == "https") &&
               !uri.getHost().empty();
    } catch (...) {
        return false;
    }
}

// Why the document cannot be printed (it is missing, unreadable, no regular file or empty), in
// words that show the path as it was given; empty when it can be.
std::string DocumentProblem(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return "the document " + path + " does not exist";
    }
    if (std::filesystem::is_directory(status)) {
        return "the document " + path + " is a folder, not a file";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "the document " + path + " is not a regular file";
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return "the document " + path + " cannot be read (" + std::strerror(errno) + ")";
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0) {
        return "the document " + path + " is empty";
    }
    return std::string();
}

// The request limits of the IPP client from the settings "ipp.readTimeout" and
// "ipp.requestDeadline" (seconds); a missing or non-positive one keeps its default.
void ApplyRequestLimits(const Poco::Util::AbstractConfiguration& config)
{
    IPP::Client::RequestLimits limits;
    const int read = config.getInt("ipp.readTimeout", static_cast<int>(limits.readTimeout.totalSeconds()));
    const int deadline = config.getInt("ipp.requestDeadline", static_cast<int>(limits.deadline.totalSeconds()));
    if (read > 0) {
        limits.readTimeout = Poco::Timespan(read, 0);
    }
    if (deadline > 0) {
        limits.deadline = Poco::Timespan(deadline, 0);
    }
    IPP::Client::SetRequestLimits(limits);
}

const char* const kUsageLine = "[\"IPP printer\"] [\"Document Filepath\"] OPTIONS";
// The document's place among the positional arguments: after the printer.
const size_t kDocumentPlace = 1;

}  // namespace

IPPTestApp::IPPTestApp()
{
    setUnixOptions(false);
}

IPPTestApp::~IPPTestApp() = default;

void IPPTestApp::SafeInit(const std::vector<std::string>& args)
{
    _noArguments = args.size() <= 1;
    // The usual spellings of the help on other systems ask for the help here too, never for a
    // printer of that name.
    std::vector<std::string> framed = args;
    for (size_t i = 1; i < framed.size(); ++i) {
        if (framed[i] == "--help" || framed[i] == "-h" || framed[i] == "-?") {
            framed[i] = "/help";
        }
    }
    // In the document's place, whatever is not an option is the document, a path at the top of
    // the file system included.
    OptionSet known;
    defineOptions(known);
    FramePositionalArgument(framed, known, kDocumentPlace);
    try {
        init(framed);
    } catch (...) {
        // One line names what was refused and where to read about it; the run then skips every
        // mode but the RPC part.
        ReportFailure(logger(), RunFailure::kUsage, "The command line",
                      DescribeCause(std::current_exception()) + " (/help lists the options)");
        _help = true;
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
    formatter.setUsage(kUsageLine);
    formatter.setHeader("An IPP printing utility.");
    std::ostringstream help;
    formatter.format(help);
    std::cout << WithSlashPrefix(help.str()) << std::flush;
}

int IPPTestApp::main(const std::vector<std::string>& framedArgs)
{
    const std::vector<std::string> args = UnframeArguments(framedArgs);
    int exitCode = EXIT_USAGE;
    if (_noArguments) {
        std::cerr << "usage: " << commandName() << " " << kUsageLine << " (/help lists the options)" << std::endl;
        return exitCode;
    }
    // The document is ready only when the port monitor says so for the job on its printer; the
    // event alone names no job to wait for.
    if (!_jobStatusSettings["EvtFileReady"].empty() &&
        (_jobStatusSettings["JobID"].empty() || _jobStatusSettings["Printer"].empty())) {
        return ReportFailure(logger(), RunFailure::kUsage, "The command line",
                             "/jobstatus=EvtFileReady needs /jobstatus=JobID and /jobstatus=Printer "
                             "(/help lists the options)");
    }
    // The two files of the TLS client identity, which the print mode writes: deleted on every
    // way out of main, an escaping exception included.
    struct IdentityScope {
        std::unique_ptr<TLSIdentityFiles>& files;
        ~IdentityScope() { files.reset(); }
    } identityScope{_identityFiles};
    _identityFiles = std::make_unique<TLSIdentityFiles>();

    // The step that runs, for the failure line when one throws.
    const char* step = "The start";
    try {
        _qt = std::make_unique<QTInitializator>(commandName());

        if (!args.empty() && _subscriptionEvents.empty()) {
            _print = true;
        }
        // Printing and subscriptions need a printer; without one the caller gets the usage, unless
        // the run serves RPC (which may choose the printer) or browses.
        if (args.empty() && (_print || !_subscriptionEvents.empty()) && !_browse && !_rpc && !_help) {
            _help = true;
            DisplayHelp();
        }
        if (_rpc && !_ui) {
            step = "The RPC server";
            StartRPCServer();
        }
        step = "The status buffer";
        OpenStatusBuffer();

        if (!_help) {
            if (_print) {
                if (args.empty() && !_ui) {
                    logger().information("No printer given: the print mode is skipped");
                } else {
                    step = "The print mode";
                    exitCode = RunPrintMode(args);
                }
            }
            step = "The subscriptions";
            RunSubscriptions(args);
            if (_browse) {
                step = "The browse mode";
                RunBrowseMode();
            }
            if (config().hasProperty("clean")) {
                step = "The clean-up";
                CleanUp(args);
            }
        }
    } catch (...) {
        exitCode = ReportFailure(logger(), RunFailure::kMode, step, std::current_exception());
    }

    _qt.reset();
    _printer.reset();
    _identityFiles->Remove();
    // The RPC server mode serves until it ends itself, before the status buffer goes.
    _rpcServer.reset();
    _statusBuffer.reset();
    return exitCode;
}

void IPPTestApp::StartRPCServer()
{
    _rpcServer = std::make_unique<RPCServer>(GetModuleHandleW(nullptr), config().getString("rpc", ""));
    // The Print command of a served dialog may log in to its printer, which takes TLS and so
    // this run's client identity; the key is loaded here, before its files go at the run's end.
    if (_rpcServer->Started()) {
        SetUpTLSIdentity(*this, _identityFiles->KeyPath(), _identityFiles->CertificatePath());
    }
}

void IPPTestApp::OpenStatusBuffer()
{
    // The look-up leaves an empty entry behind when the key was not given.
    const std::string& name = _jobStatusSettings["EvtStatusReady"];
    if (name.empty()) {
        return;
    }
    const StrUtil<WCHAR, char> wide(name.c_str(), CP_UTF8, 0);
    if (wide.GetStr()) {
        _statusBuffer = std::make_shared<CSharedBuffer>(wide.GetStr(), nullptr, CSharedBuffer::kDefaultSize);
    }
}

int IPPTestApp::RunPrintMode(const std::vector<std::string>& args)
{
    PrinterChoice choice;
    choice.jobName = config().getString("job-name", "");
    choice.userName = config().getString("username", "");
    choice.password = config().getString("password", "");
    choice.uiFile = config().getString("ui", "");
    choice.registryKey = config().getString("registry", "");
    // With "/ui" the printer argument may be missing (the dialog chooses the printer); it then
    // counts as empty, like the empty argument of the driver's command line.
    const std::string printer = args.empty() ? std::string() : args.front();
    const std::vector<OptionAttribute>& optionAttributes = OptionAttributeTable(config());

    const std::string secureText = config().hasProperty("secure") ? config().getString("secure", "Yes") : "Auto";
    choice.secureMode = PrintSettings::SecureYes;
    if (secureText == "Auto") {
        choice.secureMode = PrintSettings::SecureAuto;
    } else if (secureText == "No") {
        choice.secureMode = PrintSettings::SecureNo;
    }
    if (config().hasProperty("registry") && choice.registryKey.empty()) {
        choice.registryKey = "HKEY_CURRENT_USER\\Software\\NOX\\IppPrinting";
    }
    // Credentials go only over TLS: a user name with "/secure=No" could only be sent in clear.
    if (choice.secureMode == PrintSettings::SecureNo && !choice.userName.empty()) {
        return ReportFailure(logger(), RunFailure::kMode, "The print mode",
                             "the printer must be reached over TLS to authenticate: /username cannot be used with "
                             "/secure=No");
    }
    // A document that cannot be printed is told before any printer is contacted; one that the
    // port monitor is still writing is checked once it is ready.
    const bool documentGiven = args.size() >= 2;
    if (documentGiven && _jobStatusSettings["EvtFileReady"].empty()) {
        const std::string problem = DocumentProblem(args[1]);
        if (!problem.empty()) {
            return ReportFailure(logger(), RunFailure::kMode, "The print mode", problem);
        }
    }
    ApplyRequestLimits(config());
    if (choice.secureMode != PrintSettings::SecureNo) {
        SetUpTLSIdentity(*this, _identityFiles->KeyPath(), _identityFiles->CertificatePath());
    }

    IPP::Client::AttributeMap operationAttributes;
    IPP::Client::AttributeMap jobAttributes;
    bool tls = true;
    if (_ui) {
        choice.printerName = printer;
        if (!ChoosePrinterByDialog(choice, jobAttributes)) {
            return ReportFailure(logger(), RunFailure::kMode, "The print mode", "no printer was chosen");
        }
    } else if (!ChoosePrinterDirectly(printer, choice.secureMode, choice.printerURI, choice.printerName)) {
        return ReportFailure(logger(), RunFailure::kMode, "The print mode",
                             printer.empty() ? std::string("no printer was given")
                                             : "no printer named \"" + EscapeForConsole(printer) +
                                                   "\" was found by DNS-SD");
    }
    const std::string& printerURI = choice.printerURI;
    std::string& userName = choice.userName;
    std::string& password = choice.password;

    try {
        for (const OptionAttribute& row : optionAttributes) {
            if (!row.value.IsNil() && !row.value.ToString().empty()) {
                (row.jobAttribute ? jobAttributes : operationAttributes)[row.name] = row.value;
            }
        }
        ReportJobStatus(_jobStatusSettings["JobID"], _jobStatusSettings["EvtStatusReady"], StatusText("drvPrint"));
        if (_readCachedCredentials) {
            ReadStoredCredentials(userName, password, printerURI);
        }
        if (choice.secureMode == PrintSettings::SecureAuto) {
            tls = !userName.empty() || !password.empty();
        } else if (choice.secureMode == PrintSettings::SecureNo) {
            tls = false;
        }
        _printer = std::make_unique<IPP::Client::Printer>(printerURI, tls, userName, password);
    } catch (...) {
        logger().information(Poco::format("Unable to contact printer (%s)", EscapeForConsole(printerURI)));
        return ReportFailure(logger(), RunFailure::kMode, "The print mode", std::current_exception());
    }
    if (!tls && !userName.empty()) {
        return ReportFailure(logger(), RunFailure::kMode, "The print mode",
                             "the printer must be reached over TLS to authenticate: the stored credentials are not "
                             "sent with /secure=No");
    }

    // A listing or a print that met an exception fails the mode with its cause; the print's
    // cause is the later one and wins.
    std::string cause;
    if (_attributes) {
        PrintPrinterAttributes(*this, printerURI, _printer.get(), &cause);
    }
    if (documentGiven) {
        std::string printCause;
        if (!WaitForFileReady(_jobStatusSettings)) {
            printCause = "the document was never ready: the job was deleted, or its printer or event cannot be opened";
        } else if (!(printCause = DocumentProblem(args[1])).empty()) {
            ReportPrintFailure(_jobStatusSettings);
        } else {
            printCause = PrintJobFile(printerURI, args[1], operationAttributes, jobAttributes, userName);
        }
        if (!printCause.empty()) {
            cause = printCause;
        }
    }
    return cause.empty() ? EXIT_OK : ReportFailure(logger(), RunFailure::kMode, "The print mode", cause);
}

bool IPPTestApp::ChoosePrinterByDialog(PrinterChoice& choice, IPP::Client::AttributeMap& jobAttributes)
{
    const std::string windowsPrinter = _jobStatusSettings["Printer"];
    PrintSettings settings;
    settings.printerName = choice.printerName;
    settings.copies = 1;
    settings.userName = choice.userName;
    settings.password = choice.password;
    ReportJobStatus(_jobStatusSettings["JobID"], _jobStatusSettings["EvtStatusReady"], StatusText("drvWaitInput"));
    if (!choice.registryKey.empty()) {
        LoadCurrentSettings(choice.registryKey, settings);
    }
    if (!choice.printerName.empty()) {
        settings.printerName = choice.printerName;
    }
    settings.secureMode = choice.secureMode;
    settings.rememberDisabled = config().getString("disableRemember", "0") == "1";

    // With "/rpc=" the choice through the RPC client library comes first; the Qt dialog then
    // offers what it chose.
    if (_rpc && !SelectThroughRPCClient(choice.jobName, config().getString("rpc", ""), settings)) {
        logger().information("No printer was chosen through the RPC client");
        return false;
    }
    if (!ShowPrintDialog(settings, windowsPrinter, choice.jobName)) {
        logger().information("No printer was chosen in the printer dialog");
        return false;
    }
    if (settings.printerURI.empty() || settings.printerName.empty()) {
        logger().information("The printer dialog gave no printer");
        return false;
    }
    choice.printerURI = settings.printerURI;
    choice.printerName = settings.printerName;

    const std::string json = PrintSettings::ToJSON(settings);
    std::map<std::string, Value> chosen;
    if (json.empty() || !SettingsTextToMap(json, chosen)) {
        return false;
    }
    if (!choice.uiFile.empty() && !WriteSettingsFile(json, choice.uiFile)) {
        logger().information(Poco::format("Unable to write the printer settings (%s)", choice.uiFile));
        return false;
    }
    if (!choice.registryKey.empty()) {
        SaveCurrentSettings(choice.registryKey, settings);
    }
    // A printer that asked for nothing leaves the record without credentials; that must not wipe
    // the pair the user stored for it. The empty pair is stored only when the user chose not to
    // remember.
    if (!_keepEnteredCredentials && settings.reqcreds) {
        StoreCredentials("", "", settings.printerURI);
    } else if (!settings.userName.empty()) {
        StoreCredentials(settings.userName, settings.password, settings.printerURI);
    }
    ApplySettingsSides(chosen, jobAttributes);
    if (choice.secureMode == PrintSettings::SecureAuto && settings.serviceRecord.NeedsCredentials()) {
        choice.secureMode = PrintSettings::SecureYes;
    }
    choice.userName = settings.userName;
    choice.password = settings.password;
    _readCachedCredentials = false;
    return true;
}

std::string IPPTestApp::PrintJobFile(const std::string& printerURI, const std::string& documentPath,
                                     IPP::Client::AttributeMap& operationAttributes,
                                     IPP::Client::AttributeMap& jobAttributes, const std::string& userName)
{
    IPPJobAbort abort(_jobStatusSettings["Printer"], _jobStatusSettings["JobID"], _jobStatusSettings["EvtStatusReady"]);
    std::string document = documentPath;
    int conversion = _conversionMode;
    bool converted = true;
    std::string cause;
    // Without a name of its own the job is named after the document's file.
    const auto jobName = operationAttributes.find("job-name");
    if (jobName == operationAttributes.end() || jobName->second.IsNil() || jobName->second.ToString().empty()) {
        operationAttributes["job-name"] = Value(std::filesystem::path(WithSlashes(documentPath)).filename().string());
    }
    // The interpreter is ended at its time limit, or as soon as the job is deleted.
    ConversionSetting conversionSetting = ConversionSettingOf(*this);
    conversionSetting.aborted = [&abort] { return abort.IsAborted(); };
    conversionSetting.failure = &cause;
    // An interpreter that cannot start fails the print like one that produced nothing; either
    // way nothing is sent.
    try {
        if (_inputKind == InputPCL6) {
            if (conversion == ConvertAuto) {
                conversion = ConvertDo;
            }
            if (conversion == ConvertDo) {
                document = ConvertPCLToPDF(conversionSetting, document);
                converted = !document.empty();
            } else {
                operationAttributes["document-format"] = Value("application/pclxl");
            }
        } else if (_inputKind == InputPostScript) {
            ApplyHeaderCopies(document, jobAttributes);
            if (conversion == ConvertAuto) {
                conversion = SupportsPostScript(*this, printerURI, _printer.get(), &abort) ? ConvertNo : ConvertDo;
            }
            if (conversion == ConvertDo) {
                document = ConvertPostScriptToPDF(conversionSetting, document);
                converted = !document.empty();
            } else {
                operationAttributes["document-format"] = Value("application/postscript");
            }
        }
    } catch (...) {
        const std::string caught = DescribeCause(std::current_exception());
        logger().error(Poco::format("Conversion failed: %s", caught));
        cause = "the conversion failed: " + caught;
        document.clear();
        converted = false;
    }
    if (!converted) {
        logger().error(Poco::format("The document could not be converted (%s)", documentPath));
        if (cause.empty()) {
            cause = "the conversion failed";
        } else if (cause.rfind("the conversion", 0) != 0) {
            cause = "the conversion failed: " + cause;
        }
        ReportPrintFailure(_jobStatusSettings);
        return cause;
    }

    const auto user = operationAttributes.find("requesting-user-name");
    if ((user == operationAttributes.end() || user->second.IsNil()) && userName.empty()) {
        operationAttributes["requesting-user-name"] = Value(GetProcessUserName());
    }
    if (!PrintDocument(_printer.get(), *this, printerURI, document, operationAttributes, jobAttributes, abort,
                       &cause)) {
        if (cause.empty()) {
            cause = "the job did not complete";
        }
        ReportPrintFailure(_jobStatusSettings);
    }
    // Only the conversion's own file; the job file itself goes with the clean-up.
    if (conversion == ConvertDo && !_keep && !document.empty()) {
        RemovePath(document, false);
    }
    return cause;
}

bool IPPTestApp::ChoosePrinterDirectly(const std::string& printer, int& secureMode, std::string& printerURI,
                                       std::string& printerName)
{
    if (IsPrinterURI(printer)) {
        printerURI = printer;
        printerName.clear();
        const std::string scheme = Poco::URI(printer).getScheme();
        if (secureMode == PrintSettings::SecureAuto && (scheme == "ipps" || scheme == "https")) {
            secureMode = PrintSettings::SecureYes;
        }
        return true;
    }
    // No printer argument (the print mode runs without one beside browsing or the RPC server)
    // names no printer: nothing to wait for.
    DNSServiceRecord record;
    if (printer.empty() || !FindPrinterByURI(printer, record)) {
        logger().information(Poco::format("Bonjour device not found (%s)", EscapeForConsole(printer)));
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
    const std::string pattern = WithSlashes(config().getString("clean", ""));
    std::set<std::string> found;
    if (!pattern.empty()) {
        Poco::Glob::glob(pattern, found);
    }
    if (args.size() >= 2 && !args[1].empty()) {
        found.insert(WithSlashes(args[1]));
    }
    // The glob may answer relative forms: one form per file, so that each is deleted once.
    std::set<std::string> paths;
    for (const std::string& path : found) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        paths.insert(error ? path : absolute.lexically_normal().string());
    }
    const std::filesystem::path workingFolder = JobWorkingFolder();
    for (const std::string& path : paths) {
        if (!IsJobFile(path, workingFolder)) {
            logger().information(Poco::format("Not deleted, not a job file: %s", path));
            continue;
        }
        logger().information(Poco::format("Deleting: %s", path));
        std::filesystem::remove(path);
    }
}
