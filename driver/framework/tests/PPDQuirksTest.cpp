// PPDs as makers really write them: features never closed, comments that look like statements,
// defaults with trailing blanks, single broken statements, and texts that would never end. Each
// is read as the file says, skipping only what is broken and saying so; what cannot be read
// within the reader's limits fails with a problem that says which limit.
#include "driver/framework/CfgSettings.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace PPDParser;
using ppdtest::Narrow;
using ppdtest::TextFolder;
using ppdtest::Wide;

// Every entry of that name, in category order, as "options[default]"; the constraints; the
// features reported as never closed.
std::string Summary(CPPDSettings& settings, std::initializer_list<const char*> features) {
    std::string out;
    for (const char* feature : features) {
        out += std::string(feature) + "=";
        bool first = true;
        for (int category = 0; category < kCategoryCount; ++category) {
            for (const auto& entry : settings.Entries(category)) {
                if (entry->m_name != Wide(feature) || entry->m_kind != kEntryOption)
                    continue;
                out += first ? "" : "|";
                first = false;
                std::string options;
                for (const CPPDStatement* option : entry->m_options)
                    options += (options.empty() ? "" : ",") + Narrow(option->m_option);
                out += options + "[" + (entry->m_default ? Narrow(entry->m_default->m_value) : "") + "]";
            }
        }
        out += " ";
    }
    const CPPDEntry* constraints = settings.StructureEntry(kKwUIConstraints);
    out += "constraints=" + std::to_string(constraints ? constraints->m_others.size() : 0);
    for (const PPDReadProblem& problem : settings.Problems()) {
        if (problem.code == PPDReadProblem::kUnclosedFeature)
            out += " unclosed=" + Narrow(problem.subject);
    }
    return out;
}

// Features, defaults and comments: the text read and grouped as the model builder does it.
TEST(PPDQuirks, FeaturesDefaultsAndComments) {
    struct Case {
        const char* name;
        std::string text;
        std::initializer_list<const char*> features;
        std::string expected;
    };
    const std::string duplex =
        "*OpenUI *Duplex/Duplex: PickOne\n*DefaultDuplex: None\n*Duplex None/Off: \"\"\n"
        "*Duplex DuplexNoTumble/On: \"\"\n*CloseUI: *Duplex\n";
    const Case cases[] = {
        // A feature never closed keeps its own statements only: another feature's default, the
        // next feature and the constraints are read as themselves.
        {"feature never closed",
         "*PPD-Adobe: \"4.3\"\n*OpenUI *UserId/User: PickOne\n*DefaultUserId: None\n*UserId None/None: \"\"\n"
         "*UserId Guest/Guest: \"\"\n*DefaultColorSep: ProcessBlack\n" +
             duplex + "*UIConstraints: *Duplex DuplexNoTumble *UserId Guest\n*UIConstraints: *UserId Guest *Duplex\n",
         {"*UserId", "*Duplex"},
         "*UserId=None,Guest[None] *Duplex=None,DuplexNoTumble[None] constraints=2 unclosed=*UserId"},
        {"never closed, the next feature opens at once",
         "*OpenUI *A: PickOne\n*DefaultA: X\n*A X: \"\"\n*OpenUI *B: PickOne\n*DefaultB: Y\n*B Y: \"\"\n*CloseUI: *B\n"
         "*A Z: \"\"\n",
         {"*A", "*B"},
         "*A=X,Z[X] *B=Y[Y] constraints=0 unclosed=*A"},
        {"never closed before a group",
         "*OpenUI *A: PickOne\n*A X: \"\"\n*OpenGroup: InstallableOptions\n*OpenUI *B: PickOne\n*B Y: \"\"\n"
         "*CloseUI: *B\n*CloseGroup: InstallableOptions\n*DefaultA: X\n",
         {"*A", "*B"},
         "*A=X[X] *B=Y[] constraints=0 unclosed=*A"},
        {"never closed at the end of the text", "*OpenUI *A: PickOne\n*A X: \"\"\n*DefaultA: X\n", {"*A"},
         "*A=X[X] constraints=0 unclosed=*A"},
        {"closed features are not reported", duplex, {"*Duplex"}, "*Duplex=None,DuplexNoTumble[None] constraints=0"},
        // A constraint inside a feature that is closed later is still read as a constraint.
        {"constraint inside a closed feature",
         "*OpenUI *A: PickOne\n*DefaultA: X\n*A X: \"\"\n*UIConstraints: *A X *B Y\n*A Z: \"\"\n*CloseUI: *A\n", {"*A"},
         "*A=X,Z[X] constraints=1"},
        // Comments that begin with a feature's keyword stay comments.
        {"comment lines that look like statements",
         duplex + "*%Duplex Constraints==\n*%Duplex - PageSize==\n*%Duplex: on both sides\n*%=====\n", {"*Duplex"},
         "*Duplex=None,DuplexNoTumble[None] constraints=0"},
        // Blanks after a default are not part of it.
        {"default with trailing blanks",
         "*OpenUI *MediaType: PickOne\n*DefaultMediaType: Plain \t\n*MediaType Plain/Plain: \"\"\n"
         "*MediaType Glossy/Glossy: \"\"\n*CloseUI: *MediaType\n",
         {"*MediaType"}, "*MediaType=Plain,Glossy[Plain] constraints=0"},
        {"trailing blanks before CR LF",
         "*OpenUI *MediaType: PickOne\r\n*DefaultMediaType: Glossy  \r\n*MediaType Plain: \"\"\r\n"
         "*MediaType Glossy: \"\"\r\n*CloseUI: *MediaType\r\n",
         {"*MediaType"}, "*MediaType=Plain,Glossy[Glossy] constraints=0"},
        // A default whose keyword is the feature's in another case is the feature's, as some
        // makers write it; only defaults are matched so, not queries. One that names the
        // feature exactly wins wherever it stands, and one that names another entry exactly
        // stays with it.
        {"default keyword in another case",
         "*OpenUI *ColorModel/Color: PickOne\n*OrderDependency: 10 AnySetup *ColorModel\n*DefaultColorMODEL: CMYK\n"
         "*ColorModel CMYK/CMYK: \"\"\n*ColorModel Gray/Gray: \"\"\n*?ColorMODEL: \"(CMYK) = flush\"\n"
         "*CloseUI: *ColorModel\n",
         {"*ColorModel", "*ColorMODEL"}, "*ColorModel=CMYK,Gray[CMYK] *ColorMODEL=[] constraints=0"},
        {"both forms, the exact one first",
         "*OpenUI *ColorModel: PickOne\n*DefaultColorModel: Gray\n*DefaultColorMODEL: CMYK\n*ColorModel CMYK: \"\"\n"
         "*ColorModel Gray: \"\"\n*CloseUI: *ColorModel\n",
         {"*ColorModel", "*ColorMODEL"}, "*ColorModel=CMYK,Gray[Gray] *ColorMODEL= constraints=0"},
        {"both forms, the exact one last",
         "*OpenUI *ColorModel: PickOne\n*DefaultColorMODEL: CMYK\n*ColorModel CMYK: \"\"\n*ColorModel Gray: \"\"\n"
         "*DefaultColorModel: Gray\n*CloseUI: *ColorModel\n",
         {"*ColorModel", "*ColorMODEL"}, "*ColorModel=CMYK,Gray[Gray] *ColorMODEL= constraints=0"},
        {"default in another case after the feature",
         "*OpenUI *Duplex: PickOne\n*Duplex None: \"\"\n*Duplex DuplexNoTumble: \"\"\n*CloseUI: *Duplex\n"
         "*DefaultDUPLEX: DuplexNoTumble\n",
         {"*Duplex", "*DUPLEX"}, "*Duplex=None,DuplexNoTumble[DuplexNoTumble] *DUPLEX= constraints=0"},
        {"default naming another feature exactly",
         "*OpenUI *DUPLEX: PickOne\n*DUPLEX On: \"\"\n*CloseUI: *DUPLEX\n*OpenUI *Duplex: PickOne\n"
         "*DefaultDUPLEX: On\n*Duplex None: \"\"\n*CloseUI: *Duplex\n",
         {"*Duplex", "*DUPLEX"}, "*Duplex=None[] *DUPLEX=On[On] constraints=0"},
    };
    TextFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPPDSettings settings;
        ASSERT_EQ(settings.Read(Wide(folder.Write("quirk.ppd", c.text)).c_str()), 1);
        settings.BuildEntries(settings.Statements(), 1);
        EXPECT_EQ(Summary(settings, c.features), c.expected);
    }
}

// The settings model of a PPD that writes its feature's default with the keyword in another
// case holds that default, and no key of the default's own spelling.
TEST(PPDQuirks, ModelTakesADefaultWrittenInAnotherCase) {
    TextFolder folder;
    const std::string ppd = folder.Write(
        "case.ppd", "*PPD-Adobe: \"4.3\"\n*LanguageVersion: English\n*OpenUI *ColorModel/Color Mode: PickOne\n"
                    "*OrderDependency: 10 AnySetup *ColorModel\n*DefaultColorMODEL: CMYK\n"
                    "*ColorModel CMYK/Color: \"<< /ProcessColorModel /DeviceCMYK >> setpagedevice\"\n"
                    "*ColorModel Gray/Gray: \"<< /ProcessColorModel /DeviceGray >> setpagedevice\"\n"
                    "*CloseUI: *ColorModel\n");
    CFileIOPlugIn prototype;
    CFileIOPlugIn cacheFile;
    cacheFile.Init(Wide(ppd + ".PBJ").c_str());
    CfgSettings model(Wide(ppd).c_str(), &prototype, &cacheFile, nullptr, nullptr);
    ASSERT_EQ(model.Build(), 1);
    KVCache* defaults = model.GetDefaults();
    ASSERT_NE(defaults, nullptr);
    CBaseSoup* soup = model.GetSoup();
    const CKeySetting* colorModel = defaults->Find(soup->Find(u"*ColorModel"));
    ASSERT_NE(colorModel, nullptr);
    EXPECT_EQ(colorModel->GetOptionID(), soup->Find(u"CMYK"));
    EXPECT_EQ(defaults->Find(soup->Find(u"*ColorMODEL")), nullptr);
    EXPECT_TRUE(model.LastBuildError().problems.empty());
}

// The maker's own statements hidden in "*%" lines are still read, in the PPD as in the extension
// text; other "*%" lines are not.
TEST(PPDQuirks, MakerStatementsInCommentLines) {
    TextFolder folder;
    CPPDSettings settings;
    ASSERT_EQ(settings.Read(Wide(folder.Write("maker.ppd",
                                              "*%NOXPropPage DAKSettings/Options:True\n*%PS_DefaultOutputOrder: Normal\n"
                                              "*%NXShortcut: Fast\n*%Booklet Constraints==\n*%OKControl:2\n"))
                                .c_str()),
              1);
    std::vector<std::string> keywords;
    for (const CPPDStatement* statement : settings.Statements())
        keywords.push_back(Narrow(statement->m_mainKeyword) + "/" + std::to_string(statement->m_category));
    EXPECT_EQ(keywords, (std::vector<std::string>{"*NOXPropPage/7", "*DefaultOutputOrder/4", "*NXShortcut/7"}));
}

// One broken statement costs only itself, with a problem at its place; a broken statement of a
// UI feature fails the reading.
TEST(PPDQuirks, BrokenStatementsAreSkipped) {
    struct Case {
        const char* name;
        std::string broken;  // the line that does not read, written after the head
        int result;
    };
    const Case cases[] = {
        {"font without its encoding", "*Font Garamond-KursivHalbfett: \"(501.008)\" ExtendedRoman ROM", 1},
        {"translation of a choice with text after its value",
         "*de.LXBookletFold SaddleStitch/Falten und heften: \"\"<< /Fold 2 >>\"", 1},
        {"header statement", "*NickName: \"N\" trailing", 1},
        {"choice of a feature", "*Duplex DuplexTumble/Tumble: \"\" trailing", 0},
        {"default of a feature", "*DefaultDuplex: \"None\" trailing", 0},
        {"feature opening", "*OpenUI *Collate: \"PickOne\" trailing", 0},
    };
    const std::string head = "*PPD-Adobe: \"4.3\"\n*OpenUI *Duplex/Duplex: PickOne\n*Duplex None/Off: \"\"\n";
    const std::string tail = "\n*Duplex DuplexNoTumble/On: \"\"\n*CloseUI: *Duplex\n*ModelName: \"M\"\n";
    TextFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = head + c.broken + tail;
        int result = -1;
        auto settings = ppdtest::ReadFile(folder.Write("broken.ppd", text), &result);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(settings->Problems().size(), 1u);
        EXPECT_EQ(settings->Problems()[0].code, PPDReadProblem::kBadStatement);
        EXPECT_EQ(settings->Problems()[0].position, int(head.size()));
        if (c.result == 1) {
            // Every other statement is there, the broken one is not.
            ASSERT_EQ(settings->Statements().size(), 6u);
            EXPECT_EQ(settings->Statements()[3]->m_position, int((head + c.broken).size() + 1));
            EXPECT_EQ(settings->Statements().back()->m_value, u"M");
        }
    }
}

// A model builds from a PPD with a broken statement and a feature never closed, and tells both
// with their lines; a broken statement of a feature fails the build and says where.
TEST(PPDQuirks, ModelBuildKeepsTheProblems) {
    TextFolder folder;
    const std::string text =
        "*PPD-Adobe: \"4.3\"\n*LanguageVersion: English\n*Font Courier: \"(001.004)\" Standard ROM\n"
        "*OpenUI *UserId: PickOne\n*DefaultUserId: None\n*UserId None: \"\"\n"
        "*OpenUI *Duplex: PickOne\n*DefaultDuplex: None\n*Duplex None: \"\"\n*CloseUI: *Duplex\n";
    const std::string ppd = folder.Write("model.ppd", text);
    auto byte = [](const std::string& in, const char* what) { return std::to_string(in.find(what)); };
    CFileIOPlugIn prototype;
    CFileIOPlugIn cacheFile;
    cacheFile.Init(Wide(ppd + ".PBJ").c_str());
    CfgSettings model(Wide(ppd).c_str(), &prototype, &cacheFile, nullptr, nullptr);
    ASSERT_EQ(model.Build(), 1);
    std::vector<std::string> problems;
    for (const std::u16string& problem : model.LastBuildError().problems)
        problems.push_back(Narrow(problem));
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "a statement of " + ppd + " did not read at line 3 (byte " + byte(text, "*Font") + ")",
                            "the UI feature *UserId of " + ppd + " is never closed at line 4 (byte " +
                                byte(text, "*OpenUI *UserId") + ")",
                        }));

    const std::string broken = "*PPD-Adobe: \"4.3\"\n*OpenUI *Duplex: PickOne\n*Duplex None: \"\" x\n*CloseUI: *Duplex\n";
    folder.Write("model.ppd", broken);
    EXPECT_EQ(model.Build(), 0);
    EXPECT_EQ(model.LastBuildError().code, CfgBuildError::kPPDReadFailed);
    EXPECT_EQ(Narrow(model.LastBuildError().text),
              "a statement of " + ppd + " did not read at line 3 (byte " + byte(broken, "*Duplex None") + ")");
}

// Texts that would never end, or end far too late: each fails or is skipped with a problem
// naming the limit, and quickly.
TEST(PPDQuirks, ReadingHasLimits) {
    TextFolder folder;
    struct Outcome {
        int result;
        std::vector<int> problems;
    };
    auto read = [](const std::string& path) {
        int result = -1;
        auto settings = ppdtest::ReadFile(path, &result);
        Outcome outcome{result, {}};
        for (const PPDReadProblem& problem : settings->Problems())
            outcome.problems.push_back(problem.code);
        return outcome;
    };
    auto expect = [](const Outcome& outcome, int result, std::vector<int> problems) {
        SCOPED_TRACE(::testing::Message() << "expecting " << result << " and " << problems.size() << " problems");
        EXPECT_EQ(outcome.result, result);
        EXPECT_EQ(outcome.problems, problems);
    };
    using P = PPDReadProblem;

    // Only regular files are included: a device that never ends, a folder.
    folder.Write("folder/x.ppd", "");
    expect(read(folder.Write("device.ppd", "*Include: \"/dev/zero\"\n*ModelName: \"M\"\n")), 1, {P::kNotRegularFile});
    expect(read(folder.Write("dir.ppd", "*Include: \"" + folder.Path("") + "\"\n")), 1, {P::kNotRegularFile});
    // Named as the text itself, a device still ends at the read's limit.
    expect(read("/dev/zero"), 0, {P::kReadTooLarge});

    // Eight texts each including the next six times: large texts meet the read's limit, tiny
    // ones the count of included texts.
    std::string filler;
    for (int n = 0; n < 2000; ++n)
        filler += "*% " + std::string(96, '.') + "\n";
    for (int i = 0; i < 8; ++i) {
        std::string text = "*ModelName: \"M" + std::to_string(i) + "\"\n" + filler;
        for (int n = 0; n < 6 && i < 7; ++n)
            text += "*Include: \"chain" + std::to_string(i + 1) + ".ppd\"\n";
        folder.Write("chain" + std::to_string(i) + ".ppd", text);
    }
    expect(read(folder.Path("chain0.ppd")), 0, {P::kReadTooLarge});
    for (int i = 0; i < 8; ++i) {
        std::string text = "*ModelName: \"M\"\n";
        for (int n = 0; n < 6 && i < 7; ++n)
            text += "*Include: \"tiny" + std::to_string(i + 1) + ".ppd\"\n";
        folder.Write("tiny" + std::to_string(i) + ".ppd", text);
    }
    expect(read(folder.Path("tiny0.ppd")), 0, {P::kTooManyIncludes});

    // A quoted value over many lines, past the statement limit.
    const std::string line(99, 'q');
    std::string huge = "*ModelName: \"M\"\n*JCLBegin: \"";
    while (huge.size() < CPPDSettings::kMaxStatementUnits + 1000)
        huge += line + "\n";
    expect(read(folder.Write("statement.ppd", huge + "\"\n")), 0, {P::kStatementTooLarge});

    // One line of 40 MB: past the read's limit.
    std::string oneLine = "*ModelName: \"M\"\n*JCLBegin: \"";
    oneLine.append(size_t(40) << 20, 'x');
    expect(read(folder.Write("line.ppd", oneLine + "\"\n")), 0, {P::kReadTooLarge});
}

}  // namespace
