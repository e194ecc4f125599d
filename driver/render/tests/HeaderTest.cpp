// The injection points: the job header parsed back as the monitor reads it, the settings'
// PostScript, EPS output and the settings the rendering side loads.
#include "CommandProcessor.h"
#include "DrvStatePSR.h"
#include "NoxPS.h"
#include "RenderFixture.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/Soup.h"
#include "driver/ui/PrintingDirs.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

using namespace rendertest;

namespace {

class Injection : public ::testing::Test {
protected:
    // Each test gets its own install directory, set before a device is enabled. Setting it again
    // here also undoes a test that has emptied it.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        install = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName("install");
        std::filesystem::create_directories(install);
        SetInstall(Wide(install.string()));
    }
    // Records are dropped while the cores they were enabled with still exist. Devices without a
    // record are skipped, and the error code keeps a failed removal from throwing out of the
    // teardown.
    void TearDown() override {
        for (Device& device : devices)
            if (device.Pdev())
                Drop(device);
        std::error_code ignored;
        std::filesystem::remove_all(install, ignored);
    }

    // A null services pointer enables the device as if the core had published no services.
    OemPDev* Enable(Device& device, HANDLE printer, IPrintOemDriverPS* services) {
        return MakePdev(device, printer, services);
    }
    // Cores and devices live until the end of the test, their records dropped first.
    FakeCore& NewCore() { return cores.emplace_back(); }
    Device& NewDevice() { return devices.emplace_back(); }
    // Runs an injection point as the core does; the result word.
    DWORD Inject(Device& device, DWORD index) {
        // Preset to a value that is neither ERROR_SUCCESS nor ERROR_NOT_SUPPORTED, so a call that
        // leaves the result word unset cannot pass for either.
        DWORD result = 0xFFFF;
        plugin.Command(&device.devobj, index, nullptr, 0, &result);
        return result;
    }

    std::filesystem::path install;
    // Deques, because emplace_back leaves references to earlier elements valid. Tests hold such
    // references, and devices are given the address of a core, while more are added.
    std::deque<FakeCore> cores;
    std::deque<Device> devices;
    INoxPS plugin;
};

// The defaults describe a job without an application process, on a printer whose name is known,
// with one copy. Each test changes only what its case differs in.
struct Expected {
    bool processId = false;
    std::string address;
    bool printerName = true;
    std::u16string printer;
    std::u16string jobName;  // as it reads back; empty: no argument
    bool auth = false;
    std::string sides;
    DWORD copies = 1;
};

// The arguments the printing application is to receive, in order.
std::vector<std::u16string> ExpectedArguments(const OemPDev& pdev, const Expected& e) {
    // The result is compared as a whole vector, so order and count matter as much as content. The
    // first five entries are always present, even when the address is empty.
    const CPrintingDirs dirs;
    const std::u16string file = Wide(pdev.Job().jobFile);
    std::vector<std::u16string> args = {dirs.GetDir(CPrintingDirs::kAppPath), Wide(e.address), file,
                                        u"/clean=" + file, u"/ps"};
    // Without a printer name the whole group of job status arguments is left out. With one, the
    // file-ready argument also needs a process id; since it comes first, it moves JobID from index
    // 5 to index 6.
    if (e.printerName) {
        if (e.processId)
            args.push_back(u"/jobstatus=EvtFileReady:" + Wide(pdev.Job().fileReadyEvent));
        args.push_back(u"/jobstatus=JobID:%s");
        args.push_back(u"/jobstatus=Printer:" + e.printer);
        args.push_back(u"/jobstatus=EvtStatusReady:" + Wide(pdev.Job().statusBuffer));
    }
    if (!e.jobName.empty())
        args.push_back(u"/job-name=" + e.jobName);
    if (e.auth) {
        args.push_back(u"/usecachedcreds");
        args.push_back(u"/secure");
    }
    if (!e.sides.empty())
        args.push_back(u"/sides=" + Wide(e.sides));
    // A count of 1 is still written as /copies=1; only 0 leaves the argument out.
    if (e.copies)
        args.push_back(u"/copies=" + Wide(std::to_string(e.copies)));
    return args;
}

TEST_F(Injection, HeaderWithTheApplicationsProcess) {
    TestPrinter printer("hdr");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    OemPDev* pdev = Enable(device, printer.Handle(), &core);
    pdev->SetDocumentName(u"Quarterly");
    // No uri is given in the options below, so the process id alone is what makes the header
    // appear.
    pdev->Job().processId = 0x1A2B;
    pdev->Job().options = "{\"sides\":\"two-sided-long-edge\"}";
    ASSERT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(ERROR_SUCCESS));
    const ParsedHeader header = ParseHeader(core.stream);
    ASSERT_EQ(header.state, 0) << core.stream;
    // The id is written as eight upper-case hex digits, padded with zeros.
    EXPECT_EQ(header.keys.at(u"%%QMXProcessID"), u"00001A2B");
    EXPECT_EQ(header.keys.at(u"%%QMXStripHeader"), u"False");
    EXPECT_EQ(header.keys.at(u"%%QMXProcessWait"), u"True");
    EXPECT_EQ(header.keys.at(u"%%QMXFile"), Wide(pdev->Job().jobFile));
    EXPECT_EQ(header.keys.at(u"%%QMXEvtFileReady"), Wide(pdev->Job().fileReadyEvent));
    EXPECT_EQ(header.keys.at(u"%%QMXEvtStatusReady"), Wide(pdev->Job().statusBuffer));
    EXPECT_EQ(header.keys.at(u"%%QMXStatusSize"), u"2048");
    EXPECT_EQ(header.keys.at(u"%%QMXCopyCount"), u"1");
    // The argument count is in hex: five fixed arguments, four for the job status, then job name,
    // sides and copies make 12, which is c.
    EXPECT_EQ(header.keys.at(u"%%QMXArgc"), u"c");
    ASSERT_EQ(header.arguments.size(), 12u);
    // An empty address keeps its place as a pair of quotes. Left out, it would shift every later
    // argument, and the index named by the job id key with them.
    EXPECT_EQ(header.arguments[1], u"\"\"");
    EXPECT_EQ(header.arguments[5], u"\"/jobstatus=EvtFileReady:" + Wide(pdev->Job().fileReadyEvent) + u"\"");
    // The value is the key of the argument that holds the %s placeholder, not an id. It has to
    // follow the argument list: index 6 here, behind the file-ready argument.
    EXPECT_EQ(header.keys.at(u"%%QMXJobId"), u"%%QMXArg6");
    EXPECT_EQ(header.arguments[6], u"\"/jobstatus=JobID:%s\"");
    Expected e;
    e.processId = true;
    e.printer = printer.Name();
    e.jobName = u"Quarterly";
    e.sides = "two-sided-long-edge";
    // header.arguments keeps the quotes as written, while commandLine is compared with the plain
    // text the application gets.
    EXPECT_EQ(header.commandLine, ExpectedArguments(*pdev, e));
}

TEST_F(Injection, HeaderWithoutAPrinterName) {
    TestPrinter printer("hdr", "", 300);
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    OemPDev* pdev = Enable(device, printer.Handle(), &core);
    // Guards the premise: if the printer's name could be read, the missing keys below would prove
    // nothing.
    ASSERT_EQ(pdev->GetPrinterName(), nullptr);
    pdev->Job().processId = 7;
    ASSERT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(ERROR_SUCCESS));
    const ParsedHeader header = ParseHeader(core.stream);
    ASSERT_EQ(header.state, 0);
    for (const char16_t* key : {u"%%QMXJobId", u"%%QMXEvtStatusReady", u"%%QMXStatusSize", u"%%QMXEvtFileReady"})
        EXPECT_EQ(header.keys.count(key), 0u) << Narrow(key);
    Expected e;
    e.processId = true;
    e.printerName = false;
    // What remains is the application, the empty address, the file, /clean, /ps and /copies=1.
    EXPECT_EQ(header.commandLine, ExpectedArguments(*pdev, e));
}

TEST_F(Injection, HeaderFromTheJobOptions) {
    TestPrinter printer("hdr");
    ASSERT_TRUE(printer.Ok());
    struct Case {
        const char* what;
        std::string options;
        bool header;
        std::string address;
        bool auth;
        std::string sides;
    };
    // No case sets a process id, so the uri decides. It must parse, carry an accepted scheme and
    // hold no line end, and a bad sides value refuses the header even beside a good uri. Double
    // quotes are not refused but turned into apostrophes, so the text stays one argument and its
    // /clean= never becomes another. In the line-end row the JSON holds the escapes \r\n, which
    // become real control characters only when parsed.
    const Case cases[] = {
        {"uri, auth, sides", R"({"uri":"ipps://printer.local:631/ipp/print","auth":true,"sides":"two-sided-long-edge"})",
         true, "ipps://printer.local:631/ipp/print", true, "two-sided-long-edge"},
        {"uri only", R"({"uri":"ipp://10.0.0.5/ipp/print"})", true, "ipp://10.0.0.5/ipp/print", false, ""},
        {"no uri", R"({"auth":true,"sides":"one-sided"})", false, "", false, ""},
        {"nothing", "", false, "", false, ""},
        {"malformed", "{\"uri\":", false, "", false, ""},
        {"uri of another scheme", R"({"uri":"http://printer/ipp"})", false, "", false, ""},
        {"uri with a line end", "{\"uri\":\"ipp://p/x\\r\\n%%QMXArg0: /bin/sh\"}", false, "", false, ""},
        {"sides with blanks", R"({"uri":"ipp://p/x","sides":"one-sided /secure"})", false, "", false, ""},
        {"sides unknown", R"({"uri":"ipp://p/x","sides":"two-sided"})", false, "", false, ""},
        {"uri with quotes", R"({"uri":"ipp://p/x\" /clean=/ \"","auth":false})", true, "ipp://p/x' /clean=/ '", false,
         ""},
    };
    for (const Case& c : cases) {
        // A fresh core for each case, so its stream starts empty and a refused header can be
        // checked as "nothing written".
        FakeCore& core = NewCore();
        Device& device = NewDevice();
        OemPDev* pdev = Enable(device, printer.Handle(), &core);
        pdev->Job().options = c.options;
        EXPECT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(c.header ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED))
            << c.what;
        if (!c.header) {
            EXPECT_EQ(core.stream, "") << c.what;
            continue;
        }
        const ParsedHeader header = ParseHeader(core.stream);
        ASSERT_EQ(header.state, 0) << c.what;
        EXPECT_EQ(header.keys.count(u"%%QMXProcessID"), 0u) << c.what;
        EXPECT_EQ(header.keys.count(u"%%QMXEvtFileReady"), 0u) << c.what;
        // Without a process id there is no file-ready argument, so JobID follows the five fixed
        // arguments directly, at index 5.
        EXPECT_EQ(header.keys.at(u"%%QMXJobId"), u"%%QMXArg5") << c.what;
        Expected e;
        e.address = c.address;
        e.printer = printer.Name();
        e.auth = c.auth;
        e.sides = c.sides;
        EXPECT_EQ(header.commandLine, ExpectedArguments(*pdev, e)) << c.what;
    }
}

TEST_F(Injection, HostileDocumentNames) {
    TestPrinter printer("hdr");
    ASSERT_TRUE(printer.Ok());
    struct Case {
        std::u16string name;
        std::u16string reads;  // as the application receives it
    };
    // Control characters and 0x7F are dropped, and double quotes become apostrophes. Backslashes
    // stay, also at the end, where one could otherwise swallow the closing quote. So x\"y arrives
    // as x\'y. Text that looks like a header key is harmless once its line ends are gone and is
    // kept as it is. A name of only CR and LF ends up empty and yields no job name argument.
    const Case cases[] = {
        {u"line\r\nbreak", u"linebreak"},
        {u"say \"hi\"", u"say 'hi'"},
        {u"trailing\\", u"trailing\\"},
        {u"trailing\\\\", u"trailing\\\\"},
        {u"x\\\"y", u"x\\'y"},
        {u"\" /clean=/ \"", u"' /clean=/ '"},
        {u"%%QMXArg0: /bin/sh", u"%%QMXArg0: /bin/sh"},
        {u"\r\n%%QMXArg0: x\r\n", u"%%QMXArg0: x"},
        {u"tab\there\x7f", u"tabhere"},
        {u"Gr\u00fc\u00dfe \u65e5\u672c", u"Gr\u00fc\u00dfe \u65e5\u672c"},
        {u"\r\n", u""},
    };
    for (const Case& c : cases) {
        FakeCore& core = NewCore();
        Device& device = NewDevice();
        OemPDev* pdev = Enable(device, printer.Handle(), &core);
        pdev->SetDocumentName(c.name.c_str());
        // The uri is what brings the header about here, as no process id is set.
        pdev->Job().options = R"({"uri":"ipp://p/x"})";
        ASSERT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(ERROR_SUCCESS)) << Narrow(c.name);
        const ParsedHeader header = ParseHeader(core.stream);
        ASSERT_EQ(header.state, 0) << Narrow(c.name);
        Expected e;
        e.address = "ipp://p/x";
        e.printer = printer.Name();
        e.jobName = c.reads;
        EXPECT_EQ(header.commandLine, ExpectedArguments(*pdev, e)) << Narrow(c.name);

        // The title comment carries the same name, in UTF-8, on one line.
        core.stream.clear();
        Inject(device, PSINJECT_COMMENTS);
        std::u16string shown;
        for (const char16_t ch : c.name)
            if (ch >= 0x20 && ch != 0x7F)
                shown += ch;
        const std::string title = "%%NXTitle: " + Narrow(shown) + "\r\n%%N-Up: 1\r\n";
        // Only the beginning is compared; whatever the comments hold after the %%N-Up line is left
        // open.
        EXPECT_EQ(core.stream.substr(0, title.size()), title) << Narrow(c.name);
    }
}

TEST_F(Injection, HeaderHoldsNoEmptyValue) {
    TestPrinter printer("hdr");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    OemPDev* pdev = Enable(device, printer.Handle(), &core);
    // The process id keeps the header coming although everything else is emptied.
    pdev->Job().processId = 1;
    // Cleared after Enable, since other tests read these fields without setting them and so rely
    // on Enable having filled them.
    pdev->Job().jobFile.clear();
    pdev->Job().statusBuffer.clear();
    pdev->Job().fileReadyEvent.clear();
    SetInstall(u"");
    ASSERT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(ERROR_SUCCESS));
    const ParsedHeader header = ParseHeader(core.stream);
    ASSERT_EQ(header.state, 0);
    for (const auto& [key, value] : header.keys)
        EXPECT_FALSE(value.empty()) << Narrow(key);
    // A key without a value is left out altogether, not written with nothing behind it.
    for (const char16_t* key : {u"%%QMXFile", u"%%QMXLaunchDir", u"%%QMXEvtStatusReady", u"%%QMXEvtFileReady"})
        EXPECT_EQ(header.keys.count(key), 0u) << Narrow(key);
}

TEST_F(Injection, CopyCountTravelsInTheHeader) {
    TestPrinter printer("hdr");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    // Set before Enable, so that the device is enabled with this count already in its devmode.
    device.devmode.dmCopies = 2;
    Enable(device, printer.Handle(), &core)->Job().processId = 5;
    ASSERT_EQ(Inject(device, PSINJECT_BEGINSTREAM), DWORD(ERROR_SUCCESS));
    const ParsedHeader header = ParseHeader(core.stream);
    EXPECT_EQ(header.keys.at(u"%%QMXCopyCount"), u"2");
    // The copies argument comes last and is written without quotes, unlike the job status
    // arguments.
    EXPECT_EQ(header.arguments.back(), u"/copies=2");
}

TEST_F(Injection, EpsOutputGetsNothingAtAll) {
    TestPrinter printer("eps");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    OemPDev* pdev = Enable(device, printer.Handle(), &core);
    // The job's settings say EPS (as a stored setting or the private devmode would).
    CDrvStatePSR* state = pdev->GetDrvState();
    ASSERT_TRUE(state);
    const CKeySettingsUtility settings(state);
    // The clone belongs to this pointer, which keeps it alive through all the injections below.
    std::unique_ptr<CKeySetting> eps(settings.CloneWithOption(state->GetSoup()->GetWellKnown(5010, TRUE),
                                                              state->GetSoup()->GetWellKnown(5031, TRUE)));
    ASSERT_TRUE(eps);
    state->GetCurrent()->Set(eps.get());
    // A process id and a uri are both set. Either alone brings a header in other tests, so the
    // refusals can only come from the EPS setting.
    pdev->Job().processId = 9;
    pdev->Job().options = R"({"uri":"ipp://p/x"})";
    for (DWORD index : {1, 2, 8, 11, 16, 17, 18, 19, 20, 21, 100, 101, 102, 105, 107, 200, 201}) {
        SetLastError(0);
        EXPECT_EQ(Inject(device, index), DWORD(ERROR_NOT_SUPPORTED)) << index;
    }
    EXPECT_EQ(core.stream, "");
}

TEST_F(Injection, OrientationLinesWhereTheOrientationChanges) {
    TestPrinter printer("orient");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& portrait = NewDevice();
    Device& landscape = NewDevice();
    // 2 is DMORIENT_LANDSCAPE.
    landscape.devmode.dmOrientation = 2;
    Enable(portrait, printer.Handle(), &core);
    const std::string landscapeLine = "globaldict /NOX_LandscapeDoc true put\r\n";
    const std::string portraitLine = "globaldict /NOX_LandscapeDoc false put\r\n";
    std::vector<std::string> pages;
    // The first page states the orientation, since nothing has been written yet; the second has
    // the same one and must stay silent.
    for (int page = 1; page <= 2; ++page) {
        core.stream.clear();
        EXPECT_EQ(Inject(portrait, PSINJECT_BEGINPAGESETUP), DWORD(ERROR_SUCCESS));
        pages.push_back(core.stream);
    }
    // The devmode changes between pages: the core enables a new device for the job.
    Enable(landscape, printer.Handle(), &core);
    // Hands the job's state from the old device to the new one, so it has to come after the new
    // one is enabled and before its first page. Without it the landscape device would count its
    // page as the first.
    EXPECT_EQ(plugin.ResetPDEV(&portrait.devobj, &landscape.devobj), S_OK);
    core.stream.clear();
    EXPECT_EQ(Inject(landscape, PSINJECT_BEGINPAGESETUP), DWORD(ERROR_SUCCESS));
    pages.push_back(core.stream);
    EXPECT_NE(pages[0].find(portraitLine), std::string::npos) << pages[0];
    // Searches for the bare name, so that neither the true nor the false line gets by.
    EXPECT_EQ(pages[1].find("NOX_LandscapeDoc"), std::string::npos) << pages[1];
    EXPECT_NE(pages[2].find(landscapeLine), std::string::npos) << pages[2];
    // Two pages carried over from the portrait device and one of its own.
    EXPECT_EQ(landscape.Pdev()->GetPageCount(), 3u);
}

// The current option of a keyword in the device's settings.
std::u16string Selected(OemPDev* pdev, const char16_t* keyword) {
    CDrvStatePSR* state = pdev->GetDrvState();
    if (!state)
        return u"(no state)";
    const SoupSlotID key = state->GetSoup()->Find(keyword);
    const CKeySettingsUtility settings(state);
    const SoupSlotID option = settings.GetSelectedOptionOfSlot(key);
    const WCHAR* text = option.IsValid() ? state->GetSoup()->GetString(option) : nullptr;
    return text ? text : u"(none)";
}

TEST_F(Injection, SettingsTakeTheCoresKnownSelections) {
    TestPrinter printer("psr");
    ASSERT_TRUE(printer.Ok());
    struct Case {
        const char* what;
        std::string answer;  // empty: a reply without NUL
        std::u16string selected;
    };
    // Only an option the PPD lists is taken from the core. An unknown name or an unterminated
    // reply leaves the selection at None, and the settings must be ready all the same.
    const Case cases[] = {
        {"listed option", "DuplexNoTumble", u"DuplexNoTumble"},
        {"option the PPD does not list", "Sideways", u"None"},
        {"reply without NUL", "", u"None"},
    };
    for (const Case& c : cases) {
        FakeCore& core = NewCore();
        // The reply fills the whole buffer with 'D' and no terminator, so reading it as a string
        // without a bound would run past its end.
        if (c.answer.empty())
            core.rawAnswers["Duplex"] = std::vector<char>(OEM_DRIVER_SETTING_SIZE, 'D');
        else
            core.features["Duplex"] = c.answer;
        Device& device = NewDevice();
        // No private devmode: defaults, the core's selections, the stored settings and the public
        // devmode only.
        ASSERT_EQ(device.devobj.pOEMDM, nullptr);
        OemPDev* pdev = Enable(device, printer.Handle(), &core);
        ASSERT_TRUE(pdev->GetDrvState() && pdev->GetDrvState()->IsReady()) << c.what;
        EXPECT_EQ(Selected(pdev, u"*Duplex"), c.selected) << c.what;
    }
}

TEST_F(Injection, UnpublishedServicesInjectNothing) {
    TestPrinter printer("nopub");
    ASSERT_TRUE(printer.Ok());
    Device& device = NewDevice();
    OemPDev* pdev = Enable(device, printer.Handle(), nullptr);
    // With services this id would be enough for a header, so the refusal below comes from their
    // absence.
    pdev->Job().processId = 3;
    EXPECT_EQ(pdev->GetDrvState(), nullptr);
    for (DWORD index : {PSINJECT_BEGINSTREAM, PSINJECT_COMMENTS, PSINJECT_BEGINSETUP, PSINJECT_BEGINPAGESETUP,
                        PSINJECT_SHOWPAGE})
        EXPECT_EQ(Inject(device, index), DWORD(ERROR_NOT_SUPPORTED)) << index;
}

TEST_F(Injection, SetupHoldsTheSettingsCodeAndNoPlugInData) {
    TestPrinter printer("setup");
    ASSERT_TRUE(printer.Ok());
    FakeCore& core = NewCore();
    Device& device = NewDevice();
    device.devmode.dmCopies = 3;
    Enable(device, printer.Handle(), &core);
    EXPECT_EQ(Inject(device, PSINJECT_BEGINSETUP), DWORD(ERROR_SUCCESS));
    // The copies are only named in a comment: the printer is asked for them once, by the header.
    EXPECT_NE(core.stream.find("%%BeginFeature: *num copies 3\r\n  %%EmptyOption"), std::string::npos)
        << core.stream;
    // The overrides buffer's name is flagged as no set-up text: it is the plug-ins' data.
    EXPECT_EQ(core.stream.find("{32DF2FD9"), std::string::npos) << core.stream;
}

}  // namespace
