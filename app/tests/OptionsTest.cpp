// Command-line processing of IPPTestApp, in process: which flags and values each option line selects,
// which options are bound to configuration keys, and how option errors end in the help.
#include "app/frame/FrameArguments.h"
#include "IPPTestApp.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kHelpHeader = "An IPP printing utility.";

struct Parsed {
    Poco::AutoPtr<IPPTestApp> app;
    std::string output;
};

Parsed Parse(const std::vector<std::string>& options)
{
    Parsed parsed{new IPPTestApp, {}};
    std::vector<std::string> args{"QMXPrint"};
    args.insert(args.end(), options.begin(), options.end());
    testing::internal::CaptureStdout();
    parsed.app->SafeInit(args);
    parsed.output = testing::internal::GetCapturedStdout();
    return parsed;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

enum Flag : unsigned {
    Help = 1 << 0,
    Print = 1 << 1,
    UI = 1 << 2,
    RPC = 1 << 3,
    Browse = 1 << 4,
    Txt = 1 << 5,
    Attributes = 1 << 6,
    CachedCredentials = 1 << 7,  // both the read and the keep flag
    Keep = 1 << 8,
};

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    unsigned flags;
    int input;
    int conversion;
    std::string browseType;
    std::vector<std::string> events;
    JobStatusSettings jobStatus;
    std::map<std::string, std::string> bound;
};

const OptionCase kOptionCases[] = {
    {"help", {"/help"}, Help | Print, 0, 0, "", {}, {}, {}},
    {"help as --help", {"--help"}, Help | Print, 0, 0, "", {}, {}, {}},
    {"help as -h", {"-h"}, Help | Print, 0, 0, "", {}, {}, {}},
    {"help stops processing", {"/help", "/keep", "/copies=0"}, Help | Print, 0, 0, "", {}, {}, {}},
    {"keep", {"/keep"}, Keep, 0, 0, "", {}, {}, {}},
    {"workgroups", {"/workgroups"}, Browse, 0, 0, "_workstation._tcp.", {}, {}, {}},
    {"printers", {"/printers"}, Browse, 0, 0, "_ipp._tcp.", {}, {}, {}},
    {"printers then workgroups", {"/printers", "/workgroups"}, Browse, 0, 0, "_workstation._tcp.", {}, {}, {}},
    {"workgroups then printers", {"/workgroups", "/printers"}, Browse, 0, 0, "_ipp._tcp.", {}, {}, {}},
    {"browse without type", {"/browse"}, Browse, 0, 0, "", {}, {}, {}},
    {"browse with type", {"/browse=_http._tcp."}, Browse, 0, 0, "_http._tcp.", {}, {}, {}},
    {"txtrecords", {"/txtrecords=_ipp._tcp."}, Browse | Txt, 0, 0, "_ipp._tcp.", {}, {}, {}},
    {"rpc alone", {"/rpc=PrinterSelectionEndpoint"}, RPC, 0, 0, "", {}, {}, {{"rpc", "PrinterSelectionEndpoint"}}},
    {"subscriptions in order",
     {"/subscription=printer-stopped", "/subscription=job-created", "/subscription=printer-stopped"}, 0, 0, 0, "",
     {"printer-stopped", "job-created", "printer-stopped"}, {}, {}},
    {"subscription bindings",
     {"/requesting-user-name=bob", "/notify-recipient-uri=mailto:bob", "/notify-lease-duration=60"}, 0, 0, 0, "", {},
     {},
     {{"requesting-user-name", "bob"}, {"notify-recipient-uri", "mailto:bob"}, {"notify-lease-duration", "60"}}},
    {"job settings of the driver",
     {"/jobstatus=JobID:1234", "/jobstatus=Printer:Office", "/jobstatus=EvtStatusReady:Global\\{42}",
      "/jobstatus=EvtFileReady:Global\\{43}"},
     Print, 0, 0, "", {},
     {{"JobID", "1234"}, {"Printer", "Office"}, {"EvtStatusReady", "Global\\{42}"}, {"EvtFileReady", "Global\\{43}"}},
     {}},
    {"later job setting replaces", {"/jobstatus=JobID:1", "/jobstatus=JobID:2"}, Print, 0, 0, "", {},
     {{"JobID", "2"}}, {}},
    {"job setting splits at the last colon", {"/jobstatus=Printer:HP:LaserJet"}, Print, 0, 0, "", {},
     {{"Printer:HP", "LaserJet"}}, {}},
    {"job setting with empty parts", {"/jobstatus=:", "/jobstatus=Printer:"}, Print, 0, 0, "", {},
     {{"", ""}, {"Printer", ""}}, {}},
    {"job setting without colon", {"/jobstatus=JobID1234"}, Print, 0, 0, "", {}, {}, {}},
    {"ps without value", {"/ps"}, Print, 1, 1, "", {}, {}, {{"ps", ""}}},
    {"ps Auto", {"/ps=Auto"}, Print, 1, 1, "", {}, {}, {}},
    {"ps DoConvert", {"/ps=DoConvert"}, Print, 1, 3, "", {}, {}, {}},
    {"ps NoConvert", {"/ps=NoConvert"}, Print, 1, 2, "", {}, {}, {}},
    {"pcl6 NoConvert", {"/pcl6=NoConvert"}, Print, 2, 2, "", {}, {}, {}},
    {"pcl6 without value", {"/pcl6"}, Print, 2, 1, "", {}, {}, {}},
    {"attributes", {"/attributes"}, Print | Attributes, 0, 0, "", {}, {}, {}},
    {"usecachedcreds", {"/usecachedcreds"}, Print | CachedCredentials, 0, 0, "", {}, {}, {}},
    {"ui without file", {"/ui"}, Print | UI, 0, 0, "", {}, {}, {{"ui", ""}}},
    {"ui with file", {"/ui=C:\\settings.json"}, Print | UI, 0, 0, "", {}, {}, {{"ui", "C:\\settings.json"}}},
    {"ui with rpc", {"/ui", "/rpc=RPCTestClient.dll"}, Print | UI | RPC, 0, 0, "", {}, {}, {}},
    {"secure without value", {"/secure"}, Print, 0, 0, "", {}, {}, {{"secure", ""}}},
    {"secure No", {"/secure=No"}, Print, 0, 0, "", {}, {}, {{"secure", "No"}}},
    {"lowest copies", {"/copies=1"}, Print, 0, 0, "", {}, {}, {{"copies", "1"}}},
    {"highest copies", {"/copies=9999"}, Print, 0, 0, "", {}, {}, {{"copies", "9999"}}},
    {"sides", {"/sides=two-sided-short-edge"}, Print, 0, 0, "", {}, {}, {{"sides", "two-sided-short-edge"}}},
    {"values keep their colons and equals signs",
     {"/job-name=Report: a=b", "/clean=C:\\Temp\\QMX_Printing\\*.qmx", "/registry"}, Print, 0, 0, "", {}, {},
     {{"job-name", "Report: a=b"}, {"clean", "C:\\Temp\\QMX_Printing\\*.qmx"}, {"registry", ""}}},
};

TEST(IPPTestAppOptions, OptionLinesSelectFlagsAndValues)
{
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = Parse(c.options);
        const IPPTestApp& app = *parsed.app;
        EXPECT_EQ(app.HelpFlag(), (c.flags & Help) != 0);
        EXPECT_EQ(Count(parsed.output, kHelpHeader), (c.flags & Help) ? 1u : 0u);
        EXPECT_EQ(app.PrintFlag(), (c.flags & Print) != 0);
        EXPECT_EQ(app.UIFlag(), (c.flags & UI) != 0);
        EXPECT_EQ(app.RPCFlag(), (c.flags & RPC) != 0);
        EXPECT_EQ(app.BrowseFlag(), (c.flags & Browse) != 0);
        EXPECT_EQ(app.TxtDisplayFlag(), (c.flags & Txt) != 0);
        EXPECT_EQ(app.AttributesFlag(), (c.flags & Attributes) != 0);
        EXPECT_EQ(app.ReadCachedCredentialsFlag(), (c.flags & CachedCredentials) != 0);
        EXPECT_EQ(app.KeepEnteredCredentialsFlag(), (c.flags & CachedCredentials) != 0);
        EXPECT_EQ(app.KeepFlag(), (c.flags & Keep) != 0);
        EXPECT_EQ(app.Input(), c.input);
        EXPECT_EQ(app.Conversion(), c.conversion);
        EXPECT_EQ(app.BrowseServiceType(), c.browseType);
        EXPECT_EQ(app.SubscriptionEvents(), c.events);
        EXPECT_EQ(app.JobStatus(), c.jobStatus);
        for (const auto& [key, value] : c.bound) {
            EXPECT_EQ(app.config().getString(key, "<absent>"), value) << key;
        }
    }
}

TEST(IPPTestAppOptions, BoundOptionsStoreTheirValues)
{
    Parsed parsed = Parse({"/subscription=job-progress", "/secure=Auto", "/copies=3", "/sides=one-sided",
                           "/media=iso_a4_210x297mm", "/requesting-user-name=u", "/notify-recipient-uri=rss://n",
                           "/notify-lease-duration=0", "/username=name", "/password=secret",
                           "/document-format=application/pdf", "/job-name=j", "/ui=f", "/registry=k", "/ps=Auto",
                           "/pcl6=Auto", "/clean=c", "/rpc=r"});
    ASSERT_FALSE(parsed.app->HelpFlag()) << parsed.output;
    const std::map<std::string, std::string> bound = {
        {"subscription", "job-progress"}, {"secure", "Auto"}, {"copies", "3"}, {"sides", "one-sided"},
        {"media", "iso_a4_210x297mm"}, {"requesting-user-name", "u"}, {"notify-recipient-uri", "rss://n"},
        {"notify-lease-duration", "0"}, {"username", "name"}, {"password", "secret"},
        {"document-format", "application/pdf"}, {"job-name", "j"}, {"ui", "f"}, {"registry", "k"}, {"ps", "Auto"},
        {"pcl6", "Auto"}, {"clean", "c"}, {"rpc", "r"}};
    for (const auto& [key, value] : bound) {
        EXPECT_EQ(parsed.app->config().getString(key, "<absent>"), value) << key;
    }
}

TEST(IPPTestAppOptions, UnboundOptionsActOnlyThroughTheHandler)
{
    Parsed parsed = Parse({"/attributes", "/workgroups", "/printers", "/browse", "/txtrecords", "/usecachedcreds",
                           "/keep", "/jobstatus=JobID:7"});
    ASSERT_FALSE(parsed.app->HelpFlag()) << parsed.output;
    for (const char* key : {"help", "attributes", "workgroups", "printers", "browse", "txtrecords", "usecachedcreds",
                            "keep", "jobstatus"}) {
        EXPECT_FALSE(parsed.app->config().hasProperty(key)) << key;
    }
}

TEST(IPPTestAppOptions, OptionErrorsShowTheHelpOnce)
{
    const std::vector<std::vector<std::string>> errors = {
        {"/copies=0"},
        {"/copies=10000"},
        {"/copies=many"},
        {"/secure=Maybe"},
        {"/secure=yes"},
        {"/sides=x"},
        {"/sides=one-sided-long-edge"},
        {"/ps=Convert"},
        {"/pcl6=DoConvertNow"},
        {"/subscription=job-done"},
        {"/nosuchoption"},
        {"/rpc"},              // needs its value
        {"/jobstatus"},        // needs its value
        {"/keep=1"},           // takes no value
        {"/keep", "/keep"},    // not repeatable
        {"/p"},                // abbreviates several options
        {"/keep", "/copies=0", "/help"},
    };
    for (const auto& options : errors) {
        SCOPED_TRACE(options.front());
        Parsed parsed = Parse(options);
        // The run goes no further, and its one failure line points at the help instead of showing it.
        EXPECT_TRUE(parsed.app->HelpFlag());
        EXPECT_EQ(Count(parsed.output, kHelpHeader), 0u) << parsed.output;
    }
}

TEST(IPPTestAppOptions, HelpListsUsageAndOptions)
{
    Parsed parsed = Parse({"/help"});
    const std::string& help = parsed.output;
    EXPECT_NE(help.find("[\"IPP printer\"] [\"Document Filepath\"] OPTIONS"), std::string::npos) << help;
    for (const char* line : {"/help", "/jobstatus=job setting", "/copies=value", "/secure[=option]", "/clean[=path]",
                             "Specifies IPP secure connection (Auto|No|Yes", "Keep temporary files"}) {
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    // Every description starts in one column, whatever the length of the option before it.
    const auto column = [&help](const std::string& option) {
        const std::string::size_type start = help.find("\n" + option + " ");
        return start == std::string::npos ? start : help.find_first_not_of(' ', start + 1 + option.size()) - start;
    };
    EXPECT_NE(column("/help"), std::string::npos);
    EXPECT_EQ(column("/help"), column("/jobstatus=job setting"));
    EXPECT_EQ(column("/help"), column("/notify-lease-duration=value"));
}

TEST(FrameArgumentsTest, AbsolutePathsStayPositional)
{
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path("/tmp");
    struct Case {
        const char* argument;
        const char* framed;
    } cases[] = {
        {"/tmp/QMX_Printing/job.qmx", "\x01/tmp/QMX_Printing/job.qmx"},
        {"/var/spool/job=1.qmx", "\x01/var/spool/job=1.qmx"},
        {"/etc/hostname", "\x01/etc/hostname"},
        {"/ui", "/ui"},
        {"/clean=/tmp/QMX_Printing/*.qmx", "/clean=/tmp/QMX_Printing/*.qmx"},
        {"/jobstatus=Printer:/x/y", "/jobstatus=Printer:/x/y"},
        {"/", "/"},
        {"ipp://printer/ipp/print", "ipp://printer/ipp/print"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char program[] = "QMXPrint";
        std::string argument = c.argument;
        char* argv[] = {program, argument.data()};
        const std::vector<std::string> framed = FrameArguments(2, argv);
        EXPECT_EQ(framed, (std::vector<std::string>{"QMXPrint", c.framed})) << c.argument;
        EXPECT_EQ(UnframeArguments(framed), (std::vector<std::string>{"QMXPrint", c.argument}));
    }
    std::filesystem::current_path(saved);
}

// Arguments after the program's name, and the index among them of the one taken for the document
// (-1: none).
struct DocumentCase {
    std::vector<std::string> arguments;
    int marked;
};

// Frames each case's arguments for the document's place and checks which one was marked, and that
// unframing gives the arguments back.
template <size_t N>
void ExpectDocumentMarked(const DocumentCase (&cases)[N], const Poco::Util::OptionSet& options)
{
    for (const DocumentCase& c : cases) {
        std::vector<std::string> arguments{"QMXPrint"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const std::vector<std::string> original = arguments;
        FramePositionalArgument(arguments, options, 1);
        std::vector<std::string> expected = original;
        if (c.marked >= 0) {
            expected[size_t(c.marked) + 1].insert(0, 1, '\x01');
        }
        EXPECT_EQ(arguments, expected) << c.arguments.back();
        EXPECT_EQ(UnframeArguments(arguments), original);
    }
}

// In the document's place, after the printer, an argument that names no option is the document,
// whatever it starts with; before and after that place the options are as they were.
TEST(FrameArgumentsTest, TheDocumentsPlaceHoldsAnyArgumentThatIsNoOption)
{
    Parsed parsed = Parse({});
    const Poco::Util::OptionSet& options = parsed.app->options();
    const DocumentCase cases[] = {
        {{"printer", "/tmp"}, 1},
        {{"printer", "/report.pdf"}, 1},
        {{"printer", "/"}, 1},
        {{"/secure=No", "printer", "/copies", "2", "/report.pdf", "/keep"}, 4},
        {{"/ui", "printer", "/tmp"}, 2},
        {{"printer", "/keep"}, -1},           // an option
        {{"printer", "/ke"}, -1},             // its abbreviation
        {{"printer", "/p"}, -1},              // abbreviates several options: refused as an option
        {{"printer", "/copies", "/tmp"}, -1}, // the value of the option before it
        {{"/tmp"}, -1},                       // the printer's place
        {{"printer", "report.pdf", "/tmp"}, -1},
    };
    ExpectDocumentMarked(cases, options);
}

// In the document's place an existing entry of the file system is the document, even when it
// spells an option ("/media" on most systems) or abbreviates one or several; an option's value
// given apart and the printer's place stay as they were. The options are named after folders that
// every system has.
TEST(FrameArgumentsTest, AnEntryOfTheFileSystemInTheDocumentsPlaceIsTheDocument)
{
    Poco::Util::OptionSet options;
    options.addOption(Poco::Util::Option("tmpfiles", ""));
    options.addOption(Poco::Util::Option("etc", "").argument("value"));
    options.addOption(Poco::Util::Option("usrone", ""));
    options.addOption(Poco::Util::Option("usrtwo", ""));
    const DocumentCase cases[] = {
        {{"printer", "/etc"}, 1},                 // the name of an option that needs a value
        {{"printer", "/tmp"}, 1},                 // abbreviates an option
        {{"printer", "/usr"}, 1},                 // abbreviates several options
        {{"/tmpfiles", "printer", "/etc"}, 2},
        {{"/etc", "/tmp", "printer", "/usr"}, 3}, // the value of the option before it, then the printer
        {{"printer", "/tmpf"}, -1},               // names no entry: the option
        {{"/tmp"}, -1},                           // the printer's place
    };
    ExpectDocumentMarked(cases, options);
}

}  // namespace
