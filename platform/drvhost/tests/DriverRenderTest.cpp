// The driver core's rendering side with a fake rendering plug-in: the hook table (each hooked
// call reaches the plug-in and then the core's own function), the document bracket of a printer
// device context, the injection points in the stream and what the core writes there.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drvhost/DriverRender.h"
#include "platform/drvhost/PpdFeatures.h"
#include "win32.h"

namespace {

// The empty u"" literal in front makes the compiler join the narrow macro string to it as one
// UTF-16 literal.
const std::u16string kRender = u"" W32_FAKE_RENDER_PLUGIN;
// The tests send this escape with a DWORD as output buffer; they expect 42 back and the length of
// the current document name in the DWORD, 4 for "Name".
const ULONG kFakeEscape = 0x7777;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The fake plug-in's own counters, read from the module the core loaded.
struct Fake {
    // Loading the same path again yields the module already in the process, so these entries see
    // the very counters that the core's calls change. The handle is not closed, so the module and
    // its state outlive each test.
    void* module = ::dlopen(W32_FAKE_RENDER_PLUGIN, RTLD_NOW);
    template <class F>
    F Entry(const char* name) {
        // dlsym gives an untyped pointer, so the type named by the caller must match the exported
        // function exactly; the compiler cannot check it.
        return reinterpret_cast<F>(::dlsym(module, name));
    }
    unsigned HookCalls(ULONG index) { return Entry<unsigned (*)(ULONG)>("FakeRenderHookCalls")(index); }
    void Reset() { Entry<void (*)()>("FakeRenderReset")(); }
    // The setting stays in the module until it is changed, so a test that passes 1 relies on the
    // next SetUp to put it back to 0.
    void Refuse(int refuse) { Entry<void (*)(int)>("FakeRenderRefuse")(refuse); }
    int Resets() { return Entry<int (*)()>("FakeRenderResets")(); }
    int NullNames() { return Entry<int (*)()>("FakeRenderNullNames")(); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A printer of a driver with the render fixture PPD and the fake rendering plug-in.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        // Driver and printer carry the test's name, so that each test registers its own pair and
        // works on a queue that no other test fills.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        driver_ = Wide("Render Driver " + test);
        printer_ = Wide("Render " + test);
        std::u16string ppd = Wide(std::string(DRVHOST_FIXTURES) + "/render.ppd");
        ASSERT_TRUE(W32SpoolAddDriver(driver_.c_str(), ppd.c_str(), nullptr, kRender.c_str())) << GetLastError();
        ASSERT_TRUE(W32SpoolAddPrinter(printer_.c_str(), u"FILE:", driver_.c_str())) << GetLastError();
        // The plug-in's state belongs to the process, not to the fixture. Clearing it here lets
        // the tests expect absolute counts such as 1, whatever ran before them.
        fake_.Reset();
        fake_.Refuse(0);
    }

    // The devmode of the printer with the given duplex and orientation.
    std::vector<BYTE> Devmode(short duplex, short orientation = DMORIENT_PORTRAIT) {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(printer_.data(), &h, nullptr));
        // The size has to be asked for, because the core's part and the plug-in's section follow
        // the public part of the devmode.
        LONG size = DocumentPropertiesW(nullptr, h, printer_.data(), nullptr, nullptr, 0);
        std::vector<BYTE> dm(size_t(size > 0 ? size : 0));
        EXPECT_EQ(DocumentPropertiesW(nullptr, h, printer_.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                      DM_OUT_BUFFER),
                  1);
        ClosePrinter(h);
        auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
        pub->dmDuplex = duplex;
        pub->dmOrientation = orientation;
        // Both bits are needed for the two members just set to be honoured; the other members keep
        // the driver's defaults.
        pub->dmFields |= DM_DUPLEX | DM_ORIENTATION;
        return dm;
    }

    // The spooled data of a job.
    std::string JobData(DWORD job) {
        // Read this only after EndDoc, when the job's stream is complete. A missing file gives an
        // empty string, which then fails the caller's comparison.
        return ReadFile(std::string(std::getenv("W32_ROOT")) + "/spool/jobs/" + std::to_string(job) + ".spl");
    }

    std::u16string driver_, printer_;
    Fake fake_;
};

// Calls the driver entry points directly, without a device context. Each function is called first
// with a surface of no device, which must leave the device's core counters at 0, and then with the
// real surface, which must bring each of them to exactly 1.
TEST_F(Render, EveryHookedCallReachesTheCoresOwnFunctionOnceAndNoneWithoutADevice) {
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(printer_.data(), &printer, nullptr));
    auto enable = DdiFunction<PFN_DrvEnablePDEV>(DrvHost::EngineFunction(INDEX_DrvEnablePDEV));
    GDIINFO gdi{};
    DEVINFO info{};
    // The printer handle goes in as the last argument and stays open until the device has been
    // disabled at the end of the test.
    DHPDEV dev = enable(nullptr, nullptr, 0, nullptr, sizeof gdi, &gdi, sizeof info, &info, nullptr, nullptr, printer);
    ASSERT_NE(dev, nullptr) << GetLastError();
    auto surface = reinterpret_cast<SURFOBJ*>(
        DdiFunction<PFN_DrvEnableSurface>(DrvHost::EngineFunction(INDEX_DrvEnableSurface))(dev));
    ASSERT_NE(surface, nullptr);
    // A drawing call is given a surface and no device handle, so this link is how the device can
    // be found from it. The orphan below, being zeroed, has null here.
    EXPECT_EQ(surface->dhpdev, dev);

    SURFOBJ orphan{};  // a surface of no device
    const DRVENABLEDATA& engine = DrvHost::EngineFunctions();
    std::vector<ULONG> hooked;
    for (ULONG i = 0; i < engine.c; ++i) {
        const ULONG index = engine.pdrvfn[i].iFunc;
        // These functions create, complete, replace or remove the device and its surface. Calling
        // them in the loops below would upset the device under test, so they are left out.
        if (index == INDEX_DrvEnablePDEV || index == INDEX_DrvCompletePDEV || index == INDEX_DrvDisablePDEV ||
            index == INDEX_DrvEnableSurface || index == INDEX_DrvDisableSurface || index == INDEX_DrvResetPDEV)
            continue;
        hooked.push_back(index);
    }
    // Pins the number of functions under test. When the engine's table gains or loses one, this
    // stops the test, and the switch below must be checked for where the new function takes its
    // device.
    ASSERT_EQ(hooked.size(), 27u);

    // Every function takes its device as a surface or a DHPDEV in its first argument
    // (DrvRealizeBrush in its second); null for the rest reaches the function harmlessly.
    auto call = [&](ULONG index, SURFOBJ* s, DHPDEV d) {
        PFN f = DrvHost::EngineFunction(index);
        using Any = LONG_PTR (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                 void*);
        switch (index) {
        // These functions take the device handle itself as first argument, so the orphan pass
        // gives them a null handle instead of the orphan surface.
        case INDEX_DrvQueryFont: case INDEX_DrvQueryFontTree: case INDEX_DrvQueryFontData:
        case INDEX_DrvQueryAdvanceWidths: case INDEX_DrvGetGlyphMode: case INDEX_DrvIcmCreateColorTransform:
        case INDEX_DrvIcmDeleteColorTransform:
            DdiFunction<Any>(f)(d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
            break;
        // The first argument is the brush object; the device is reached through the target surface
        // in the second.
        case INDEX_DrvRealizeBrush:
            DdiFunction<Any>(f)(nullptr, s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
            break;
        default:
            DdiFunction<Any>(f)(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
        }
    };
    // The orphan pass must come first: only while no real call has been made does a count of 0
    // show that a call without a device stops short of the core's function.
    for (ULONG index : hooked) call(index, &orphan, nullptr);
    for (ULONG index : hooked) {
        SCOPED_TRACE(index);
        EXPECT_EQ(DrvHost::CoreCalls(dev, index), 0u);
    }
    for (ULONG index : hooked) call(index, surface, dev);
    // By now each function has been called twice, once in each pass, yet both counts are expected
    // to be 1: the orphan pass adds to neither.
    for (ULONG index : hooked) {
        SCOPED_TRACE(index);
        EXPECT_EQ(DrvHost::CoreCalls(dev, index), 1u);
        // The orphan's calls went to the hook too (the plug-in answers them without a device).
        EXPECT_EQ(fake_.HookCalls(index), 1u);
    }
    // Taken down in reverse order of creation: the surface before the device it belongs to, and
    // the printer handle last.
    DdiFunction<PFN_DrvDisableSurface>(DrvHost::EngineFunction(INDEX_DrvDisableSurface))(dev);
    DdiFunction<PFN_DrvDisablePDEV>(DrvHost::EngineFunction(INDEX_DrvDisablePDEV))(dev);
    ClosePrinter(printer);
}

// A refusal by the plug-in has to surface as a failed CreateDCW with its own error code. SetUp
// cleared the counters, so zero for each index shows that no hook ran for the device that was not
// made.
TEST_F(Render, ADeviceThePluginRefusesIsNotMade) {
    fake_.Refuse(1);
    EXPECT_EQ(CreateDCW(nullptr, printer_.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    for (ULONG index = 0; index < INDEX_LAST; ++index) EXPECT_EQ(fake_.HookCalls(index), 0u) << index;
}

// The injection markers and DSC lines of a stream, in order.
std::vector<std::string> Structure(const std::string& stream) {
    std::vector<std::string> out;
    // Keeps just the lines that begin with "%%" or "%!"; rfind with position 0 compares at the
    // start of the line only. PostScript code between them is dropped, so the expected list need
    // not follow changes in the procset or feature code.
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("%%", 0) == 0 || line.rfind("%!", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(Render, ADocumentIsDscWithTheInjectionPointsInPlace) {
    auto dm = Devmode(DMDUP_VERTICAL);
    HDC dc = CreateDCW(nullptr, printer_.c_str(), nullptr, reinterpret_cast<DEVMODEW*>(dm.data()));
    ASSERT_NE(dc, nullptr) << GetLastError();
    // A line break would end the DSC comment early and leave "Report" as a stray line of
    // PostScript. The core drops both characters, hence "%%Title: QuarterlyReport" in the expected
    // list.
    DOCINFOW doc{sizeof(DOCINFOW), u"Quarterly\r\nReport", nullptr, nullptr, 0};
    int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0) << GetLastError();
    // The pages stay empty, since only the frame around them matters. Their number is unknown when
    // the header is written, so the header says "(atend)" and the trailer "%%Pages: 2".
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0) << GetLastError();

    const std::string stream = JobData(DWORD(job));
    // The injection numbers identify places and do not rise through the stream: 9 comes before 5,
    // and 107 before 101. The whole sequence is compared, so a marker that is moved, missing or
    // doubled fails the test. In the setup, Resolution (order 20 in the PPD) comes before Duplex
    // (order 50).
    const std::vector<std::string> expected = {
        "%%FakeInject: 1", "%!PS-Adobe-3.0", "%%FakeInject: 2", "%%Title: QuarterlyReport",
        "%%Creator: W32 PostScript driver core", "%%LanguageLevel: 2", "%%FakeInject: 9",
        "%%BoundingBox: 0 0 612 792", "%%FakeInject: 5",
        "%%DocumentNeededResources: font Helvetica Times-Roman Courier", "%%FakeInject: 6",
        "%%DocumentSuppliedResources: procset W32PSCore 1.0 0", "%%FakeInject: 8", "%%Orientation: Portrait",
        "%%FakeInject: 4", "%%Pages: (atend)", "%%FakeInject: 7", "%%PageOrder: Ascend", "%%FakeInject: 11",
        "%%EndComments", "%%FakeInject: 12", "%%FakeInject: 13", "%%BeginProlog", "%%FakeInject: 14",
        "%%BeginResource: procset W32PSCore 1.0 0", "%%EndResource", "%%FakeInject: 15", "%%EndProlog",
        "%%BeginSetup", "%%FakeInject: 16", "%%FakeDuplex: DuplexNoTumble", "%%BeginFeature: *PageSize Letter",
        "%%EndFeature", "%%BeginFeature: *Resolution 300dpi", "%%EndFeature",
        "%%BeginFeature: *Duplex DuplexNoTumble", "%%EndFeature", "%%FakeInject: 17", "%%EndSetup",
        // page 1
        "%%FakeInject: 100", "%%Page: 1 1", "%%FakeInject: 107", "%%BeginPageSetup", "%%FakeInject: 101",
        "%%FakeInject: 102", "%%EndPageSetup", "%%FakeInject: 105", "%%FakeInject: 103", "%%PageTrailer",
        // page 2
        "%%FakeInject: 100", "%%Page: 2 2", "%%FakeInject: 107", "%%BeginPageSetup", "%%FakeInject: 101",
        "%%FakeInject: 102", "%%EndPageSetup", "%%FakeInject: 105", "%%FakeInject: 103", "%%PageTrailer",
        "%%Trailer", "%%FakeInject: 18", "%%Pages: 2", "%%FakeInject: 19", "%%EOF", "%%FakeInject: 20"};
    EXPECT_EQ(Structure(stream), expected) << stream;
    // The duplex code of the PPD, over its two lines; no copy request of the core's own.
    EXPECT_NE(stream.find("<</Duplex true/Tumble false>>\nsetpagedevice"), std::string::npos);
    EXPECT_EQ(stream.find("#copies"), std::string::npos);
    EXPECT_EQ(stream.find("NumCopies"), std::string::npos);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(Render, EscapesReachTheHookAndTheNameOfTheDocumentStays) {
    HDC dc = CreateDCW(nullptr, printer_.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW doc{sizeof(DOCINFOW), u"Name", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &doc), 0);
    DWORD length = 0;
    // The answer proves two things: 42 that the call reached the plug-in's hook, and 4 that the
    // plug-in knows the document name "Name".
    EXPECT_EQ(ExtEscape(dc, int(kFakeEscape), 0, nullptr, sizeof length, reinterpret_cast<LPSTR>(&length)), 42);
    EXPECT_EQ(length, 4u);
    // The core's own escape answers QUERYESCSUPPORT; an unknown escape is not taken.
    DWORD asked = QUERYESCSUPPORT;
    // The input is the number of the escape being asked about, here QUERYESCSUPPORT itself; 1
    // means supported. The 0 for the next call is ExtEscape's answer for an escape that is not
    // implemented, as distinct from a negative error.
    EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, sizeof asked, reinterpret_cast<LPCSTR>(&asked), 0, nullptr), 1);
    EXPECT_EQ(ExtEscape(dc, 0x1234, 0, nullptr, 0, nullptr), 0);
    ASSERT_GT(EndDoc(dc), 0);

    // A document started without a name keeps the one given before, in the plug-in and the core.
    DOCINFOW unnamed{sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
    // The same device context is used again, because the remembered name belongs to it. The
    // plug-in counts one start without a name, while its answer to the escape still gives the
    // length 4.
    int job = StartDocW(dc, &unnamed);
    ASSERT_GT(job, 0);
    EXPECT_EQ(fake_.NullNames(), 1);
    EXPECT_EQ(ExtEscape(dc, int(kFakeEscape), 0, nullptr, sizeof length, reinterpret_cast<LPSTR>(&length)), 42);
    EXPECT_EQ(length, 4u);
    ASSERT_GT(EndDoc(dc), 0);
    // The newline in the searched text makes the match exact: a title that merely began with
    // "Name" would not pass.
    EXPECT_NE(JobData(DWORD(job)).find("%%Title: Name\n"), std::string::npos);

    // After ResetDCW between pages, the new device has the job and the plug-in's state.
    ASSERT_GT(StartDocW(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    // The page has been ended before this point, as ResetDCW is not allowed between StartPage and
    // EndPage. The document stays open across the change to landscape.
    auto dm = Devmode(DMDUP_SIMPLEX, DMORIENT_LANDSCAPE);
    ASSERT_EQ(ResetDCW(dc, reinterpret_cast<DEVMODEW*>(dm.data())), dc);
    EXPECT_EQ(fake_.Resets(), 1);
    // Cleared so that the 4 expected below must come from the device made by the reset and not
    // from the earlier answer.
    length = 0;
    EXPECT_EQ(ExtEscape(dc, int(kFakeEscape), 0, nullptr, sizeof length, reinterpret_cast<LPSTR>(&length)), 42);
    EXPECT_EQ(length, 4u);
    ASSERT_GT(StartPage(dc), 0);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
}

// Walks through the states in turn: with no document, StartPage and EndDoc fail; with a document
// open, a second StartDocW and an EndPage without a page fail; with a page open, another StartPage
// fails. AbortDoc is accepted even while the page is open.
TEST_F(Render, TheDocumentBracketRefusesCallsOutOfOrder) {
    HDC dc = CreateDCW(nullptr, printer_.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_EQ(EndDoc(dc), SP_ERROR);
    DOCINFOW doc{sizeof(DOCINFOW), u"A", nullptr, nullptr, 0};
    int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0);
    EXPECT_EQ(StartDocW(dc, &doc), SP_ERROR);
    EXPECT_EQ(EndPage(dc), SP_ERROR);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_GT(AbortDoc(dc), 0);
    // The aborted job left the queue.
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(printer_.data(), &printer, nullptr));
    DWORD needed = 0;
    // With no buffer GetJobW fails for a queued job as well, but then with
    // ERROR_INSUFFICIENT_BUFFER. Only the error code checked next shows that the job is gone.
    EXPECT_FALSE(GetJobW(printer, DWORD(job), 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ClosePrinter(printer);
    EXPECT_EQ(CreateDCW(nullptr, u"No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(PpdCode, OptionsKeepTheirCodeAndFeaturesTheirOrder) {
    DrvHost::PpdFeatures f;
    std::string error;
    ASSERT_TRUE(f.Read(std::string(DRVHOST_FIXTURES) + "/render.ppd", &error)) << error;
    int duplex = f.Find("Duplex");
    // Find gives -1 for a missing feature, which would turn into a huge index in the cast below,
    // so the test must stop here.
    ASSERT_GE(duplex, 0);
    const auto& d = f.Features()[size_t(duplex)];
    ASSERT_EQ(d.code.size(), 3u);
    EXPECT_EQ(d.code[0], "<</Duplex false>>setpagedevice");
    // The invocation value spans two lines in the PPD, and the line break must be kept as part of
    // the code.
    EXPECT_EQ(d.code[1], "<</Duplex true/Tumble false>>\nsetpagedevice");
    EXPECT_EQ(d.section, "AnySetup");
    // "AnySetup" is also the default section, so it is the order, 50 rather than the default 0,
    // that shows the feature's dependency statement was read. Resolution below differs from the
    // defaults in both fields.
    EXPECT_EQ(d.order, 50);
    const auto& r = f.Features()[size_t(f.Find("Resolution"))];
    EXPECT_EQ(r.section, "DocumentSetup");
    EXPECT_EQ(r.order, 20);
}

}  // namespace
