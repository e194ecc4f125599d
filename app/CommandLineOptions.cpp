#include "IPPTestApp.h"

#include "app/frame/FrameArguments.h"
#include "app/frame/SlashHelp.h"
#include "RunFailure.h"

#include <Poco/RegularExpression.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/RegExpValidator.h>

#include <algorithm>
#include <iostream>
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

// The document's place among the positional arguments: after the printer.
const size_t kDocumentPlace = 1;

// The conversion mode that "/ps" and "/pcl6" select with their value.
IPPTestApp::ConversionMode ConversionOf(const std::string& value)
{
    if (value == "DoConvert") {
        return IPPTestApp::ConvertDo;
    }
    return value == "NoConvert" ? IPPTestApp::ConvertNo : IPPTestApp::ConvertAuto;
}

}  // namespace

// One option of the command line: what the help shows of it, how its value is checked and kept,
// and what it selects. The table of these rows is the one list of the options: it defines them
// for the parser and the help, and handles each one that the parser meets.
struct IPPTestApp::OptionRow {
    const char* name;
    const char* shortName;
    const char* description;
    // The argument's name in the help; none when the option takes no argument.
    const char* argument;
    bool argumentRequired;
    bool repeatable;
    // The value goes into the configuration under the option's name.
    bool bound;
    // Makes the option's validator; none when any value is taken.
    Poco::Util::Validator* (*validator)();
    // What the option selects in the application, once the parser has checked and bound it.
    void (*handle)(IPPTestApp& app, const std::string& value);
};

const std::vector<IPPTestApp::OptionRow>& IPPTestApp::OptionTable()
{
    using App = IPPTestApp;
    // Most options only ask for the print mode, with their value in the configuration.
    const auto print = [](App& app, const std::string&) { app._print = true; };
    const auto bindingOnly = [](App&, const std::string&) {};
    static const std::vector<OptionRow> table = {
        // name, short name, description,
        //     argument, argument required, repeatable, bound, validator, handler
        {"help", "h", "display help information on command line arguments",
            nullptr, false, false, false, nullptr,
            [](App& app, const std::string& value) {
                app.HandleHelp("help", value);
                app._print = true;
            }},
        {"attributes", "a", "Query Printer Attributes",
            nullptr, false, false, false, nullptr,
            [](App& app, const std::string&) {
                app._attributes = true;
                app._print = true;
            }},
        {"subscription", "",
            "Adds an IPP/DBus subscription (job-config-changed | job-created | job-progress | "
            "job-state-changed | job-stopped | printer-added | printer-changed | printer-config-changed | "
            "printer-deleted | printer-finishings-changed | printer-media-changed | printer-modified | "
            "printer-restarted | printer-shutdown | printer-state-changed | printer-stopped | server-audit | "
            "server-restarted | server-started | server-stopped)",
            "value", true, true, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::RegExpValidator(kNotifyEvents); },
            [](App& app, const std::string& value) { app._subscriptionEvents.push_back(value); }},
        {"secure", "", "Specifies IPP secure connection (Auto|No|Yes",
            "option", false, false, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::RegExpValidator(kSecureValues); }, print},
        {"copies", "c", "Specifies the copy count (1-9999)",
            "value", true, false, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::IntValidator(1, 9999); }, print},
        {"sides", "s", "Specifies the duplex mode (one-sided | two-sided-long-edge | two-sided-short-edge)",
            "value", true, false, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::RegExpValidator(kSidesValues); }, print},
        {"media", "m",
            "Specifies the media selection (na_letter_8.5x11in, na_ledger_11x17in, na_legal_8.5x14in, etc.)",
            "value", true, false, true, nullptr, print},
        {"requesting-user-name", "u", "Specifies the username to be associated with the job",
            "value", true, false, true, nullptr, bindingOnly},
        {"notify-recipient-uri", "", "Subscription notifaction uri (e.g. dbus://, mailto:email, rss://name)",
            "value", true, false, true, nullptr, bindingOnly},
        {"notify-lease-duration", "", "Subscription notifaction duration in seconds (zero indicates forever)",
            "value", true, false, true, nullptr, bindingOnly},
        {"username", "", "Specifies the username for HTTP credentials",
            "value", true, false, true, nullptr, print},
        {"password", "", "Specifies the password for HTTP credentials",
            "value", true, false, true, nullptr, print},
        {"document-format", "f", "Specifies the document format (application/pdf, application/octet-stream, etc)",
            "value", true, false, true, nullptr, print},
        {"job-name", "n", "Specifies the job name",
            "value", true, false, true, nullptr, print},
        {"workgroups", "", "Browse for Zero-config workgroups (_workstation._tcp.) (press any key to stop)",
            nullptr, false, false, false, nullptr,
            [](App& app, const std::string&) {
                app._browse = true;
                app._browseServiceType = "_workstation._tcp.";
            }},
        {"printers", "", "Browse for Zero-config printers (_ipp._tcp.) (press any key to stop)",
            nullptr, false, false, false, nullptr,
            [](App& app, const std::string&) {
                app._browse = true;
                app._browseServiceType = "_ipp._tcp.";
            }},
        {"browse", "b", "Browse for Zero-config devices (press any key to stop)",
            "option", false, false, false, nullptr,
            [](App& app, const std::string& value) {
                app._browse = true;
                app._browseServiceType = value;
            }},
        {"txtrecords", "", "Browse and display txtrecords for Zero-config devices (press any key to stop)",
            "option", false, false, false, nullptr,
            [](App& app, const std::string& value) {
                app._browse = true;
                app._txtDisplay = true;
                app._browseServiceType = value;
            }},
        {"ui", "", "Display the printing UI and, optionally, save to file",
            "value", false, false, true, nullptr,
            [](App& app, const std::string&) {
                app._ui = true;
                app._print = true;
            }},
        {"usecachedcreds", "", "Use cached user credentials on a secure connection",
            nullptr, false, false, false, nullptr,
            [](App& app, const std::string&) {
                app._readCachedCredentials = true;
                app._keepEnteredCredentials = true;
                app._print = true;
            }},
        {"registry", "", "Use and save settings to the user registry using optional key",
            "key", false, false, true, nullptr, print},
        {"ps", "", "Input document is PostScript (Auto|DoConvert|NoConvert)",
            "option", false, false, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::RegExpValidator(kConversionValues); },
            [](App& app, const std::string& value) {
                app._inputKind = InputPostScript;
                app._conversionMode = ConversionOf(value);
                app._print = true;
            }},
        {"pcl6", "", "Input document is PCL6 (Auto|DoConvert|NoConvert)",
            "option", false, false, true,
            []() -> Poco::Util::Validator* { return new Poco::Util::RegExpValidator(kConversionValues); },
            [](App& app, const std::string& value) {
                app._inputKind = InputPCL6;
                app._conversionMode = ConversionOf(value);
                app._print = true;
            }},
        {"keep", "", "Keep temporary files",
            nullptr, false, false, false, nullptr, [](App& app, const std::string&) { app._keep = true; }},
        {"clean", "", "Delete the input file and optionally, the specified wildcard path",
            "path", false, false, true, nullptr, print},
        {"rpc", "", "Enable the RPC server using the given identifier",
            "ID", true, false, true, nullptr, [](App& app, const std::string&) { app._rpc = true; }},
        {"jobstatus", "",
            "Enabled and configures the Job Status feature. Needs a JobID, Printer, "
            "EvtStatusReady or EvtFileReady\nExample: /jobstatus=JobID:1234",
            "job setting", true, true, false, nullptr,
            [](App& app, const std::string& value) {
                app.SplitJobSetting(value);
                app._print = true;
            }},
    };
    return table;
}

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

void IPPTestApp::defineOptions(OptionSet& options)
{
    Poco::Util::Application::defineOptions(options);

    for (const OptionRow& row : OptionTable()) {
        Option option(row.name, row.shortName, row.description);
        option.required(false).repeatable(row.repeatable);
        if (row.argument) {
            option.argument(row.argument, row.argumentRequired);
        }
        if (row.validator) {
            option.validator(row.validator());
        }
        if (row.bound) {
            option.binding(row.name);
        }
        options.addOption(option);
    }
}

void IPPTestApp::handleOption(const std::string& name, const std::string& value)
{
    Poco::Util::Application::handleOption(name, value);

    const std::vector<OptionRow>& table = OptionTable();
    const auto row = std::find_if(table.begin(), table.end(), [&name](const OptionRow& r) { return name == r.name; });
    if (row != table.end()) {
        row->handle(*this, value);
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
