#include "IPPTestApp.h"

#include "discovery/DNSServiceRecord.h"
#include "discovery/FindPrinterByURI.h"
#include "ipp/Client.h"
#include "ipp/ClientSettings.h"
#include "CommandLinePath.h"
#include "ConsoleText.h"
#include "Conversion.h"
#include "JobStatus.h"
#include "PrintDocument.h"
#include "PrintSettings.h"
#include "QTPrintDlg.h"
#include "RunFailure.h"
#include "SelectThroughRPCClient.h"
#include "StoredSettings.h"
#include "TLSIdentity.h"
#include "UtilityModes.h"

#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/URI.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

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

}  // namespace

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
