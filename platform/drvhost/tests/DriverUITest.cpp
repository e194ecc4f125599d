// The driver core's user-interface side with a fake plug-in: its PPD reading, its devmodes and
// the plug-in's section in them, IPrintCoreUI2, plug-in module lifetime, and the spooler's
// driver calls and events that reach the plug-in through the core's module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drvhost/CoreDevmode.h"
#include "platform/drvhost/DriverUI.h"
#include "win32.h"
#include "winddiui.h"
#include "tests/support/MachineRoot.h"

namespace {

namespace CD = DrvHost::CoreDevmode;

// Adjacent literals join and take the u prefix, so a plain string literal in the build's macro
// becomes UTF-16 here.
const std::u16string kPlugin = u"" W32_FAKE_UI_PLUGIN;
const DWORD kSection = 40;  // the fake plug-in's section
// Expected in the second DWORD of the plug-in's section, at 932, right after the section's own
// size field at 928.
const DWORD kFakeSignature = 0x454B4146;

// Widens byte by byte, which is right for ASCII only: each byte of a multi-byte UTF-8 character
// would become a unit of its own. Text beyond ASCII has to be given as a u"" literal instead.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
std::u16string Fixture(const char* name) {
    return Wide(std::string(DRVHOST_FIXTURES) + "/" + name);
}

// Opens the log afresh on each call, so it sees what has been written up to now. A log that does
// not exist yet reads as an empty string.
std::string PluginLog() {
    std::ifstream in(TestSupport::ScratchFolder() + "/fake-ui.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Empties the log before a step, so that a later search cannot match a line left by an earlier
// one. The temporary stream closes at the end of the statement.
void ClearPluginLog() { std::ofstream(TestSupport::ScratchFolder() + "/fake-ui.log", std::ios::trunc); }

// EXPECT_TRUE reports a failure but does not stop the test, so the result may be null; callers
// check it with ASSERT_TRUE before they use it.
std::unique_ptr<DrvHost::DriverUI> Open(const char* ppd = "small.ppd", bool plugin = true) {
    DWORD error = 0;
    auto ui = DrvHost::DriverUI::Open(Fixture(ppd), plugin ? kPlugin : u"", nullptr, &error);
    EXPECT_TRUE(ui) << "error " << error;
    return ui;
}

// Keeps the order of Features(), so comparing the result checks the order as well as the set.
// Option slots in the devmode follow that same order.
std::vector<std::string> Keywords(const DrvHost::PpdFeatures& f) {
    std::vector<std::string> out;
    for (const auto& feature : f.Features()) out.push_back(feature.keyword);
    return out;
}

TEST(PpdFeatures, DocumentFeaturesInFileOrderWithOptionsAndDefaults) {
    DrvHost::PpdFeatures f;
    std::string error;
    ASSERT_TRUE(f.Read(std::string(DRVHOST_FIXTURES) + "/small.ppd", &error)) << error;
    // As the settings framework files them: Option1 is an installable option; the commented
    // *OpenUI is no feature; Duplex, never closed, ends at the next *OpenUI; the JCL feature at
    // the top level is not the document's; OutputBin, a document keyword, is one wherever it
    // stands, here without options.
    EXPECT_EQ(Keywords(f),
              (std::vector<std::string>{"Resolution", "PageSize", "Duplex", "InputSlot", "OutputBin"}));
    // defaultOption is an index into options, with -1 for none: Resolution's 1 is 600dpi,
    // InputSlot's 1 is Tray2.
    struct {
        const char* feature;
        std::vector<std::string> options;
        int defaultOption;
    } cases[] = {
        {"Resolution", {"300dpi", "600dpi"}, 1},  // the default stands before the feature
        {"PageSize", {"Letter", "A4", "Legal"}, 1},
        {"Duplex", {"None", "DuplexNoTumble"}, 0},
        {"InputSlot", {"Tray1", "Tray2"}, 1},
        {"OutputBin", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        int i = f.Find(c.feature);
        // Stops here on a negative result, which the casts to size_t below would turn into a huge
        // index.
        ASSERT_GE(i, 0);
        // Find takes the keyword with or without its leading asterisk.
        EXPECT_EQ(f.Find(std::string("*") + c.feature), i);
        EXPECT_EQ(f.Features()[size_t(i)].options, c.options);
        EXPECT_EQ(f.Features()[size_t(i)].defaultOption, c.defaultOption);
    }
    EXPECT_FALSE(f.Read("/nonexistent.ppd", &error));
}

// A default whose keyword is the feature's in another case, as some makers write it, is the
// feature's, inside the feature or after it, and makes no feature of its own; one that names the
// feature exactly wins wherever it stands.
TEST(PpdFeatures, DefaultWrittenInAnotherCaseIsTheFeatures) {
    // Both texts leave their feature open, so that each case can put its default lines before or
    // after the *CloseUI. The options count from 0 in file order: CMYK is 0 and Gray 1, None is 0
    // and DuplexNoTumble 1.
    const std::string colorModel = "*OpenUI *ColorModel: PickOne\n*ColorModel CMYK: \"\"\n*ColorModel Gray: \"\"\n";
    const std::string duplex = "*OpenUI *Duplex: PickOne\n*Duplex None: \"\"\n*Duplex DuplexNoTumble: \"\"\n";
    struct {
        const char* name;
        std::string text;
        const char* feature;
        int defaultOption;
    } cases[] = {
        {"inside the feature",
         "*OpenUI *ColorModel: PickOne\n*DefaultColorMODEL: Gray\n*ColorModel CMYK: \"\"\n*ColorModel Gray: \"\"\n"
         "*?ColorMODEL: \"(Gray) = flush\"\n*CloseUI: *ColorModel\n",
         "ColorModel", 1},
        {"both forms, the exact one first",
         colorModel + "*DefaultColorModel: CMYK\n*DefaultColorMODEL: Gray\n*CloseUI: *ColorModel\n", "ColorModel", 0},
        {"both forms, the exact one last",
         colorModel + "*DefaultColorMODEL: Gray\n*DefaultColorModel: CMYK\n*CloseUI: *ColorModel\n", "ColorModel", 0},
        {"after the feature", duplex + "*CloseUI: *Duplex\n*DefaultDUPLEX: DuplexNoTumble\n", "Duplex", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrvHost::PpdFeatures f;
        f.Parse(c.text);
        // A list of exactly one keyword shows that neither the default nor the query line in the
        // other case was filed as a feature. With both default forms present the answer is 0
        // (CMYK) in either order, so it is not simply the last line that wins.
        EXPECT_EQ(Keywords(f), std::vector<std::string>{c.feature});
        const int i = f.Find(c.feature);
        ASSERT_GE(i, 0);
        EXPECT_EQ(f.Features()[size_t(i)].defaultOption, c.defaultOption);
    }
}

// Checks that parsing cut-off text comes to an end and that no feature gets an empty keyword,
// which "*OpenUI *:" would invite. How many features come out is left open.
TEST(PpdFeatures, MalformedTextReadsWhatItCan) {
    const char* texts[] = {"", "*", "*OpenUI", "*OpenUI *: PickOne", "*OpenUI *A: PickOne\n*A x: \"unterminated\n",
                           "*OpenUI *A\n*A\n*DefaultA\n", "\r\n\r\n*CloseUI: *A\n*CloseGroup\n"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        DrvHost::PpdFeatures f;
        f.Parse(t);
        for (const auto& feature : f.Features()) EXPECT_FALSE(feature.keyword.empty());
    }
}

TEST(DriverUI, DefaultDevmodeHasCorePartAndPluginSection) {
    auto ui = Open();
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->PluginSectionSize(), kSection);
    EXPECT_EQ(ui->CoreEnd(), 928u);
    ASSERT_EQ(ui->DevmodeSize(), 928u + kSection);
    // The 0xCC fill makes a field that WriteDefault leaves unwritten show up as a wrong value
    // instead of a plausible zero.
    std::vector<BYTE> dm(ui->DevmodeSize(), 0xCC);
    // A buffer one byte short is refused; the size must cover the core part and the plug-in's
    // section together.
    EXPECT_FALSE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size() - 1)));
    ASSERT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size())));
    const auto* pub = reinterpret_cast<const DEVMODEW*>(dm.data());
    EXPECT_EQ(pub->dmSize, 220);
    // The extra bytes are everything after the 220 public ones, the core's private part and the
    // plug-in's section alike: 928 - 220 + 40 = 748.
    EXPECT_EQ(pub->dmDriverExtra, 928 - 220 + kSection);
    EXPECT_EQ(pub->dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(std::u16string(pub->dmFormName), u"A4");
    EXPECT_EQ(CD::Get32(dm.data(), CD::kFeatureCountOffset), 5u);
    EXPECT_EQ(CD::Get32(dm.data(), CD::kPluginBytesOffset), kSection);
    // The PPD's defaults, in its feature order.
    const WORD defaults[] = {1, 1, 0, 1, CD::kNoOption};
    for (DWORD f = 0; f < 5; ++f) EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(f)), defaults[f]) << f;
    // Slot 5 is the first one past the five features; unused slots hold kNoOption, not 0, since 0
    // is a valid option.
    EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(5)), CD::kNoOption);
    // The section begins exactly where the core part ends.
    EXPECT_EQ(CD::Get32(dm.data(), 928), kSection);
    EXPECT_EQ(CD::Get32(dm.data(), 932), kFakeSignature);
    EXPECT_TRUE(ui->IsCoreOf(dm.data(), DWORD(dm.size())));
}

TEST(DriverUI, WithoutPluginTheDevmodeEndsAtTheCorePart) {
    auto ui = Open("small.ppd", false);
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->Plugin(), nullptr);
    EXPECT_EQ(ui->DevmodeSize(), 928u);
    std::vector<BYTE> dm(ui->DevmodeSize());
    EXPECT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size())));
    // With no plug-in to pass it to, the event is answered with S_FALSE, which still counts as
    // success for a caller using SUCCEEDED.
    EXPECT_EQ(ui->PrinterEvent(nullptr, PRINTER_EVENT_INITIALIZE, 0, 0), S_FALSE);
}

// What the plug-in is handed for the input devmode's section, by how the input is cut.
TEST(DriverUI, PluginGetsItsInputSectionOnlyWhenWhollyInside) {
    auto ui = Open();
    ASSERT_TRUE(ui);
    const DWORD size = ui->DevmodeSize();
    std::vector<BYTE> good(size);
    ASSERT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(good.data()), size));
    // The plug-in's default has 0x1111 at this place, so 0x2222 in the output can only have come
    // from the input's section.
    CD::Put32(good.data(), 928 + 12, 0x2222);  // the plug-in's own value in its section

    // With size 968, the whole case has dmDriverExtra 748. One less ends the devmode at 967,
    // before the section does; a declared section of 41 would end at 969. A declared 20 does fit,
    // so the plug-in gets to see it and judges it invalid itself, whereas in the "in=none" cases
    // the core hands over nothing.
    struct Case {
        const char* name;
        DWORD driverExtra;      // dmDriverExtra of the input
        DWORD inSize;           // bytes the caller has
        DWORD declaredSection;  // the section's own size field
        const char* seen;
    } cases[] = {
        {"whole", size - 220, size, kSection, "in=valid"},
        {"section past dmDriverExtra", size - 220 - 1, size, kSection, "in=none"},
        {"section past the caller's bytes", size - 220, size - 1, kSection, "in=none"},
        {"size field past the devmode", size - 220, size, kSection + 1, "in=none"},
        {"size field below a header", size - 220, size, 4, "in=none"},
        {"shorter section, inside", size - 220, size, 20, "in=invalid"},
        {"no private part", 0, 220, kSection, "in=none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, since the two patches below would otherwise carry over. The
        // vector keeps its full length; just the size passed to Convert is cut.
        std::vector<BYTE> in = good;
        CD::Put16(in.data(), offsetof(DEVMODEW, dmDriverExtra), WORD(c.driverExtra));
        CD::Put32(in.data(), 928, c.declaredSection);
        // Merge and convert reach the plug-in as different requests, seen by the word in its log,
        // but treat the input section alike.
        for (bool merge : {false, true}) {
            ClearPluginLog();
            std::vector<BYTE> out(size);
            ASSERT_TRUE(ui->Convert(reinterpret_cast<DEVMODEW*>(in.data()), c.inSize,
                                    reinterpret_cast<DEVMODEW*>(out.data()), size, merge));
            std::string log = PluginLog();
            EXPECT_NE(log.find(std::string(merge ? "devmode merge " : "devmode convert ") + c.seen), std::string::npos)
                << log;
            // A valid section is taken over; otherwise the plug-in's default stands.
            EXPECT_EQ(CD::Get32(out.data(), 928 + 12), std::string(c.seen) == "in=valid" ? 0x2222u : 0x1111u);
            // The output section has the plug-in's full size even where the input declared 4, 20
            // or 41.
            EXPECT_EQ(CD::Get32(out.data(), 928), kSection);
        }
    }
}

TEST(DriverUI, ConvertKeepsPublicFieldsAndTheOptionsOfTheSamePpd) {
    auto ui = Open();
    ASSERT_TRUE(ui);
    const DWORD size = ui->DevmodeSize();
    std::vector<BYTE> in(size);
    ASSERT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(in.data()), size));
    auto* pub = reinterpret_cast<DEVMODEW*>(in.data());
    pub->dmOrientation = DMORIENT_LANDSCAPE;
    pub->dmCopies = 3;
    // The custom size is the index just past the listed options: Letter 0, A4 1 and Legal 2 make
    // it 3.
    CD::Put16(in.data(), CD::OptionOffset(1), 3);  // PageSize: the custom size
    CD::Put32(in.data(), CD::kCustomWidthOffset, 215900);
    std::vector<BYTE> out(size);
    ASSERT_TRUE(ui->Convert(pub, size, reinterpret_cast<DEVMODEW*>(out.data()), size, true));
    // Points into out, which is not resized afterwards, so it also shows the result of the second
    // Convert below.
    const auto* o = reinterpret_cast<const DEVMODEW*>(out.data());
    EXPECT_EQ(o->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(o->dmCopies, 3);
    EXPECT_EQ(CD::Get16(out.data(), CD::OptionOffset(1)), 3);
    EXPECT_EQ(CD::Get32(out.data(), CD::kCustomWidthOffset), 215900u);

    // A devmode of another PPD keeps its public fields, not its options.
    auto other = Open("other.ppd");
    ASSERT_TRUE(other);
    std::vector<BYTE> foreign(other->DevmodeSize());
    ASSERT_TRUE(other->WriteDefault(reinterpret_cast<DEVMODEW*>(foreign.data()), DWORD(foreign.size())));
    reinterpret_cast<DEVMODEW*>(foreign.data())->dmCopies = 5;
    // Differs from this PPD's default of 1, so an option wrongly carried over would be seen in the
    // output.
    CD::Put16(foreign.data(), CD::OptionOffset(1), 0);
    // The input size is the other PPD's own devmode size, which need not equal this one's.
    ASSERT_TRUE(ui->Convert(reinterpret_cast<DEVMODEW*>(foreign.data()), DWORD(foreign.size()),
                            reinterpret_cast<DEVMODEW*>(out.data()), size, false));
    EXPECT_EQ(o->dmCopies, 5);
    EXPECT_EQ(CD::Get16(out.data(), CD::OptionOffset(1)), 1);  // A4, this PPD's default
    EXPECT_FALSE(ui->IsCoreOf(foreign.data(), DWORD(foreign.size())));
}

// A devmode of this PPD whose feature count claims more features than the PPD has: only the
// PPD's own features take the input's options; the rest of the array keeps "none".
TEST(DriverUI, ConvertReadsOnlyTheOptionsOfThePpdsFeatures) {
    auto ui = Open("small.ppd", false);
    ASSERT_TRUE(ui);
    const DWORD size = ui->DevmodeSize();
    const DWORD features = DWORD(ui->Features().Features().size());
    // Without at least one slot beyond the PPD's features the test would have nothing to show.
    ASSERT_LT(features, CD::kMaxFeatures);
    std::vector<BYTE> in(size);
    ASSERT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(in.data()), size));
    CD::Put32(in.data(), CD::kFeatureCountOffset, CD::kMaxFeatures);
    // Zero in every slot differs both from kNoOption and from the PPD's defaults of 1, so each
    // slot of the output tells whether it was copied.
    for (DWORD f = 0; f < CD::kMaxFeatures; ++f) CD::Put16(in.data(), CD::OptionOffset(f), 0);
    // The inflated count does not stop the devmode from being recognised as this PPD's, so Convert
    // does take its options and has to limit the number itself.
    ASSERT_TRUE(ui->IsCoreOf(in.data(), size));
    std::vector<BYTE> out(size);
    for (bool merge : {false, true}) {
        ASSERT_TRUE(ui->Convert(reinterpret_cast<DEVMODEW*>(in.data()), size, reinterpret_cast<DEVMODEW*>(out.data()),
                                size, merge));
        // For small.ppd slots 0 to 4 take the input's 0 and those from 5 on stay at kNoOption.
        for (DWORD f = 0; f < CD::kMaxFeatures; ++f)
            EXPECT_EQ(CD::Get16(out.data(), CD::OptionOffset(f)), f < features ? 0 : CD::kNoOption) << f;
    }
}

TEST(DriverUI, CoreOptionsAreSizedByOutOfMemoryAndWrittenBack) {
    auto ui = Open();
    ASSERT_TRUE(ui);
    IPrintCoreUI2* core = ui->Core();
    POEMUIOBJ session = ui->Session();
    std::vector<BYTE> dm(ui->DevmodeSize());
    ASSERT_TRUE(ui->WriteDefault(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size())));
    // Binds the session to this buffer: GetOptions reads from it and SetOptions writes into it,
    // which is why dm can be examined directly below. It must stay alive and in place until it is
    // detached.
    ui->Attach(reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()));

    // Each name and value is a literal of its own because "\0600dpi" in one piece would be read as
    // the octal escape \060 followed by "0dpi". OutputBin is missing from the list, as it has no
    // option selected.
    static const char kAll[] = "Resolution\0" "600dpi\0" "PageSize\0" "A4\0" "Duplex\0" "None\0"
                               "InputSlot\0" "Tray2\0";
    const std::string expected(kAll, sizeof kAll);  // the closing NUL included
    DWORD needed = 0;
    // Asking with no buffer gives the size: the four pairs take 58 bytes and the closing NUL makes
    // 59.
    EXPECT_EQ(core->GetOptions(session, 0, nullptr, 0, nullptr, 0, &needed), E_OUTOFMEMORY);
    ASSERT_EQ(needed, expected.size());
    std::vector<char> buf(needed);
    // One byte short is refused too, and needed must come back as the full size, since the next
    // call passes it on as the buffer's size.
    EXPECT_EQ(core->GetOptions(session, 0, nullptr, 0, buf.data(), needed - 1, &needed), E_OUTOFMEMORY);
    ASSERT_EQ(core->GetOptions(session, 0, nullptr, 0, buf.data(), needed, &needed), S_OK);
    EXPECT_EQ(std::string(buf.data(), needed), expected);
    // An object other than the driver's own session is turned away, even though its size field is
    // right.
    OEMUIOBJ stranger{sizeof(OEMUIOBJ), nullptr};
    EXPECT_EQ(core->GetOptions(&stranger, 0, nullptr, 0, buf.data(), needed, &needed), E_INVALIDARG);

    // Requested features only; unknown names and options are passed over.
    const char request[] = "Duplex\0NoSuch\0";
    ASSERT_EQ(core->GetOptions(session, 0, request, sizeof request, buf.data(), DWORD(buf.size()), &needed), S_OK);
    // The explicit length keeps the embedded NULs in the string: 7 bytes for the name, 5 for the
    // value and 1 to close the list make 13.
    EXPECT_EQ(std::string(buf.data(), needed), std::string("Duplex\0None\0\0", 13));

    // One list mixes two valid settings with an unknown option and an unknown feature. The call
    // succeeds, and the unknown entries do not keep the valid ones from being applied.
    const char set[] = "Duplex\0DuplexNoTumble\0PageSize\0CustomPageSize\0InputSlot\0Tray9\0NoSuch\0x\0";
    // Starts at a value that is not the expected one, so the check below proves that SetOptions
    // filled it in.
    DWORD result = 99;
    ASSERT_EQ(core->SetOptions(session, SETOPTIONS_FLAG_KEEP_CONFLICT, set, sizeof set, &result), S_OK);
    EXPECT_EQ(result, DWORD(SETOPTIONS_RESULT_NO_CONFLICT));
    EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(2)), 1);
    EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(1)), 3);
    EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(3)), 1);  // Tray9 unknown: unchanged
    // The 10 bytes are the name's eight, its NUL and the literal's own NUL, which closes the list.
    ASSERT_EQ(core->GetOptions(session, 0, "PageSize\0", 10, buf.data(), DWORD(buf.size()), &needed), S_OK);
    EXPECT_EQ(std::string(buf.data(), needed), std::string("PageSize\0CustomPageSize\0\0", 25));
    // A list that runs past its bytes changes nothing.
    EXPECT_EQ(core->SetOptions(session, SETOPTIONS_FLAG_KEEP_CONFLICT, "Duplex\0None", 11, &result), E_INVALIDARG);
    EXPECT_EQ(CD::Get16(dm.data(), CD::OptionOffset(2)), 1);
    // After detaching there is no devmode to write to, and SetOptions fails although the session
    // itself is still valid.
    ui->Attach(nullptr, 0);
    EXPECT_EQ(core->SetOptions(session, SETOPTIONS_FLAG_KEEP_CONFLICT, set, sizeof set, &result), E_FAIL);
}

TEST(DriverUI, PluginModuleStaysWhileItCannotUnload) {
    {
        auto ui = Open();
        ASSERT_TRUE(ui);
        EXPECT_TRUE(DrvHost::IsModuleLoaded(kPlugin));
        // Looked up in the loaded module by name, since the test does not link to the plug-in.
        // While hold is 1 the module has to survive its driver.
        auto hold = reinterpret_cast<void (*)(int)>(GetProcAddress(GetModuleHandleW(kPlugin.c_str()), "FakeUiHold"));
        ASSERT_NE(hold, nullptr);
        hold(1);
    }
    EXPECT_TRUE(DrvHost::IsModuleLoaded(kPlugin));
    // The return value is the number of plug-in modules still loaded afterwards.
    EXPECT_EQ(DrvHost::ReleaseUnusedModules(), 1u);
    // Fetched again because the first pointer went out of scope with the block that closed the
    // driver.
    auto hold = reinterpret_cast<void (*)(int)>(GetProcAddress(GetModuleHandleW(kPlugin.c_str()), "FakeUiHold"));
    ASSERT_NE(hold, nullptr);
    hold(0);
    EXPECT_EQ(DrvHost::ReleaseUnusedModules(), 0u);
    EXPECT_FALSE(DrvHost::IsModuleLoaded(kPlugin));
    // Two drivers share one module; it stays while either lives.
    auto a = Open();
    auto b = Open();
    a.reset();
    EXPECT_EQ(DrvHost::ReleaseUnusedModules(), 1u);
    b.reset();
    // Closing the last driver does not unload the module; that happens in the next
    // ReleaseUnusedModules call.
    EXPECT_TRUE(DrvHost::IsModuleLoaded(kPlugin));
    EXPECT_EQ(DrvHost::ReleaseUnusedModules(), 0u);
    EXPECT_FALSE(DrvHost::IsModuleLoaded(kPlugin));
}

TEST(DriverUI, MissingPpdOrPluginFails) {
    DWORD error = 0;
    // The plug-in named here does exist, so the error can only be the PPD's; the second call turns
    // that round.
    EXPECT_FALSE(DrvHost::DriverUI::Open(u"/nonexistent.ppd", kPlugin, nullptr, &error));
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DrvHost::DriverUI::Open(Fixture("small.ppd"), u"/nonexistent/plugin.so", nullptr, &error));
    EXPECT_EQ(error, DWORD(ERROR_MOD_NOT_FOUND));
}

// A PPD path with a character beyond U+FFFF (a surrogate pair in UTF-16) names the file whose
// UTF-8 name holds that character's four bytes.
TEST(DriverUI, PpdPathBeyondTheBasicPlaneIsFound) {
    const std::string folder = TestSupport::ScratchFolder() + "/ppd-\xF0\x9F\x96\xA8";
    // mkdir also fails if the folder is already there, so the scratch folder must not hold one
    // from an earlier run.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    {
        // The inner block closes both streams, so the copy is completely written before the driver
        // opens it.
        std::ifstream in(std::string(DRVHOST_FIXTURES) + "/small.ppd", std::ios::binary);
        std::ofstream out(folder + "/small.ppd", std::ios::binary);
        out << in.rdbuf();
    }
    DWORD error = 0;
    // Wide handles the scratch folder's plain path; the character itself comes from the u literal,
    // where U+1F5A8 is the pair D83D DDA8.
    const std::u16string path = Wide(TestSupport::ScratchFolder()) + u"/ppd-\U0001F5A8/small.ppd";
    auto ui = DrvHost::DriverUI::Open(path, u"", nullptr, &error);
    ASSERT_TRUE(ui) << "error " << error;
    // Comparing the feature counts with the ordinary path shows that the file's content was read,
    // not merely that opening succeeded.
    EXPECT_EQ(Keywords(ui->Features()).size(), Keywords(Open("small.ppd", false)->Features()).size());
}

// The spooler's side: the driver is registered, printers are added and deleted, devmodes made,
// and each step reaches the plug-in through the core's module.
TEST(SpoolerDriver, EventsReachThePluginAndDevmodesComeFromTheCore) {
    ClearPluginLog();
    ASSERT_TRUE(W32SpoolAddDriver(u"Core Test", Fixture("small.ppd").c_str(), kPlugin.c_str(), nullptr));
    // Driver names are compared without regard to case, so this one counts as installed already,
    // even though it is registered without a plug-in.
    EXPECT_FALSE(W32SpoolAddDriver(u"core test", Fixture("small.ppd").c_str(), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED));
    EXPECT_NE(PluginLog().find("driver-event 1 3 Core Test"), std::string::npos) << PluginLog();

    ASSERT_TRUE(W32SpoolAddPrinter(u"Core Printer", u"LPT1:", u"Core Test"));
    EXPECT_NE(PluginLog().find("printer-event Core Printer 3 open"), std::string::npos) << PluginLog();

    HANDLE h = nullptr;
    // A modifiable string, because OpenPrinterW and DocumentPropertiesW take the name through a
    // non-const pointer.
    std::u16string name = u"Core Printer";
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DWORD needed = 0;
    // The usual two calls: the first fails but gives the size, the second fills a buffer of that
    // size.
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, info.data(), needed, &needed));
    DRIVER_INFO_2W d2;
    // Copied out because a byte buffer has no guaranteed alignment for the structure. Its string
    // pointers still lead into info, which has to outlive them.
    std::memcpy(&d2, info.data(), sizeof d2);
    EXPECT_EQ(std::u16string(d2.pName), u"Core Test");
    EXPECT_EQ(std::u16string(d2.pDataFile), Fixture("small.ppd"));
    EXPECT_NE(std::u16string(d2.pConfigFile).find(u"libw32psui.so"), std::u16string::npos);
    EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 1, info.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));

    // With mode 0 nothing is written and the result is the size to allocate, 928 + 40 = 968; the
    // calls with DM_OUT_BUFFER return 1, that is IDOK.
    LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
    ASSERT_EQ(size, LONG(928 + kSection));
    std::vector<BYTE> dm(static_cast<size_t>(size)), merged(static_cast<size_t>(size));
    ASSERT_EQ(DocumentPropertiesW(nullptr, h, name.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                  DM_OUT_BUFFER),
              1);
    EXPECT_EQ(std::u16string(reinterpret_cast<DEVMODEW*>(dm.data())->dmDeviceName), u"Core Printer");
    // Changes a public field alone, so the plug-in's section stays as it was written and must be
    // reported as valid in the merge.
    reinterpret_cast<DEVMODEW*>(dm.data())->dmCopies = 4;
    ClearPluginLog();
    ASSERT_EQ(DocumentPropertiesW(nullptr, h, name.data(), reinterpret_cast<DEVMODEW*>(merged.data()),
                                  reinterpret_cast<DEVMODEW*>(dm.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
              1);
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(merged.data())->dmCopies, 4);
    EXPECT_NE(PluginLog().find("devmode merge in=valid"), std::string::npos) << PluginLog();

    ClearPluginLog();
    // Deleting reaches the plug-in as event 4, where adding was event 3. The handle remains to be
    // closed afterwards, and the name can no longer be opened.
    ASSERT_TRUE(DeletePrinter(h));
    EXPECT_NE(PluginLog().find("printer-event Core Printer 4 open"), std::string::npos) << PluginLog();
    ClosePrinter(h);
    EXPECT_FALSE(OpenPrinterW(name.data(), &h, nullptr));
}

}  // namespace
