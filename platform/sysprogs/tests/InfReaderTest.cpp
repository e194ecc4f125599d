// The INF reader of the printer set-up command: a package's INF read into the model's install
// data, and malformed INFs (cut at every byte, sections missing, names that leave the package)
// refused with a message that says where.
#include "platform/sysprogs/InfReader.h"

#include <gtest/gtest.h>

#include <string>

using sysprogs::FindModel;
using sysprogs::Inf;
using sysprogs::InfModel;

namespace {

// One well-formed INF that the cases below edit or cut. It holds the forms the reader has to cope
// with: a comment line and a comment after an entry, a quoted model name, %Maker% and %Disk% used
// before [Strings] defines them, two file lists that both name test.ppd, a source folder with a
// leading backslash, and doubled quotes inside a quoted string. [Strings] has to stay last,
// because the test that cuts the text relies on it.
const std::string kGood =
    "; a package\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Provider=%Maker%\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Maker%=Models,NTamd64\r\n"
    "\r\n"
    "[Models.NTamd64]\r\n"
    "\"Test Model\" = Test.Install ; the model\r\n"
    "\r\n"
    "[Test.Install]\r\n"
    "CopyFiles=Test.Files, More.Files\r\n"
    "DataFile=test.ppd\r\n"
    "UIPlugin=libui.so\r\n"
    "\r\n"
    "[Test.Files]\r\n"
    "test.ppd\r\n"
    "test.UI\r\n"
    "[More.Files]\r\n"
    "libui.so\r\n"
    "test.ppd\r\n"
    "\r\n"
    "[SourceDisksNames.amd64]\r\n"
    "1 = %Disk%,,,\\amd64\r\n"
    "\r\n"
    "[Strings]\r\n"
    "Maker=\"NOX\"\r\n"
    "Disk=\"The \"\"test\"\" disk\"\r\n";

// Parses and looks the model up in one step. When the parse fails the lookup is not tried, so
// *error keeps the parser's message.
bool Read(const std::string& text, const std::string& model, InfModel* out, std::string* error) {
    Inf inf;
    return inf.Parse(text, error) && FindModel(inf, model, out, error);
}

// Changes the first place where `from` occurs. A text that is not found fails the test, because
// the case would otherwise run on the unchanged INF and prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(InfReader, APackagesModelIsReadWithEveryFileToCopy) {
    InfModel model;
    std::string error;
    ASSERT_TRUE(Read(kGood, "Test Model", &model, &error)) << error;
    EXPECT_EQ(model.installSection, "Test.Install");
    EXPECT_EQ(model.dataFile, "test.ppd");
    EXPECT_EQ(model.uiPlugin, "libui.so");
    EXPECT_EQ(model.renderPlugin, "");
    // test.ppd stands in both lists but is expected once, at its first place: Test.Files gives
    // test.ppd and test.UI, then More.Files adds libui.so and its second test.ppd is dropped.
    EXPECT_EQ(model.files, (std::vector<std::string>{"test.ppd", "test.UI", "libui.so"}));
    // The INF gives the folder as \amd64; the leading backslash is not part of the result.
    EXPECT_EQ(model.sourceFolder, "amd64");
    Inf inf;
    ASSERT_TRUE(inf.Parse(kGood, &error));
    // Section names match whatever their case: the text has [Strings] and [Version], asked for
    // here as "strings" and "VERSION".
    ASSERT_NE(inf.Section("strings"), nullptr);
    // Entries count from 0, so at(1) is the Disk line, whose doubled quotes each become one. In
    // [Version], at(1) is Provider, where %Maker% has been replaced by its string.
    EXPECT_EQ(inf.Section("Strings")->at(1).values.at(0), "The \"test\" disk");
    EXPECT_EQ(inf.Section("VERSION")->at(1).values.at(0), "NOX");
}

// Apart from the first, which asks for a model the INF does not have, each case spoils one spot of
// the good INF, so the message can be tied to that spot. The control character case passes the
// length 7 (4 letters, the null, 2 letters), as the literal would otherwise end at the null.
TEST(InfReader, MalformedInfsAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        std::string text;
        const char* model;
        const char* message;  // a part of the message
    } cases[] = {
        {"unknown model", kGood, "Other Model", "no model named \"Other Model\""},
        {"no manufacturer", Replace(kGood, "[Manufacturer]", "[Makers]"), "Test Model", "[Manufacturer]"},
        {"no models section", Replace(kGood, "[Models.NTamd64]", "[Modelle]"), "Test Model", "[Models.NTamd64] is missing"},
        {"no install section", Replace(kGood, "[Test.Install]", "[Other]"), "Test Model", "[Test.Install]"},
        {"no file list", Replace(kGood, "[More.Files]", "[Less.Files]"), "Test Model", "[More.Files] is missing"},
        {"no data file", Replace(kGood, "DataFile=test.ppd\r\n", ""), "Test Model", "no DataFile"},
        {"no copy files", Replace(kGood, "CopyFiles=Test.Files, More.Files\r\n", ""), "Test Model", "no CopyFiles"},
        {"parent in file list", Replace(kGood, "test.UI", "../test.UI"), "Test Model", "not a plain file name"},
        {"dot dot in file list", Replace(kGood, "test.UI", ".."), "Test Model", "not a plain file name"},
        {"folder in file list", Replace(kGood, "test.UI", "sub\\test.UI"), "Test Model", "not a plain file name"},
        {"absolute data file", Replace(kGood, "DataFile=test.ppd", "DataFile=/etc/passwd"), "Test Model",
         "not a plain file name"},
        {"data file not copied", Replace(kGood, "DataFile=test.ppd", "DataFile=other.ppd"), "Test Model",
         "not among the files"},
        {"plug-in not copied", Replace(kGood, "UIPlugin=libui.so", "UIPlugin=libother.so"), "Test Model",
         "not among the files"},
        {"source folder leaves", Replace(kGood, ",,,\\amd64", ",,,..\\..\\x"), "Test Model", "not a plain folder name"},
        {"unclosed section", Replace(kGood, "[Strings]", "[Strings"), "Test Model", "not closed by ']'"},
        {"entry outside sections", "Key=Value\r\n" + kGood, "Test Model", "line 1: an entry outside any section"},
        {"unclosed quote", Replace(kGood, "Maker=\"NOX\"", "Maker=\"NOX"), "Test Model", "quote is not closed"},
        {"unknown string", Replace(kGood, "%Disk%", "%Disc%"), "Test Model", "%Disc%"},
        {"control character", Replace(kGood, "test.UI", std::string("test\0UI", 7)), "Test Model", "control character"},
    };
    // The checks do not stop the loop, so one run reports all the cases that fail, each by its
    // name.
    for (const auto& c : cases) {
        InfModel model;
        std::string error;
        EXPECT_FALSE(Read(c.text, c.model, &model, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Because [Strings] comes last, a cut before it leaves %Maker% without a string, which has to be
// refused; a shortened file list therefore cannot pass for a whole one. Inside [Strings] a cut can
// still leave readable text: after "The " the quote is closed, and Disk is merely shorter.
TEST(InfReader, AnInfCutAtAnyByteIsRefusedOrReadWhole) {
    InfModel whole;
    std::string error;
    ASSERT_TRUE(Read(kGood, "Test Model", &whole, &error));
    for (size_t cut = 0; cut < kGood.size(); ++cut) {
        InfModel model;
        // Cleared so that a message left by an earlier cut cannot stand in for one this cut failed
        // to give.
        error.clear();
        if (Read(kGood.substr(0, cut), "Test Model", &model, &error)) {
            // What a cut INF gives, it gives whole: only the trailing strings may be shorter.
            EXPECT_EQ(model.files, whole.files) << cut;
            EXPECT_EQ(model.dataFile, whole.dataFile) << cut;
        } else {
            EXPECT_FALSE(error.empty()) << cut;
        }
    }
}
