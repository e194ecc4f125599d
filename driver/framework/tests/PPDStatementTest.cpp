// Reading PPD texts into statements: the statement grammar, extension prefixes, statuses,
// "*Include", languages and code pages, and the reading's behaviour on faulty texts.
#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"
#include "driver/framework/PPDSettings.h"
#include "driver/framework/PPDStatement.h"
#include "driver/framework/PPDText.h"
#include "PPDTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace PPDParser;
using ppdtest::Narrow;
using ppdtest::ReadFile;
using ppdtest::TextFolder;
using ppdtest::Wide;

// What one statement should hold. A keyword id of 0 means the table lacks the keyword.
struct StatementCase {
    // Also becomes the test's name through the generator below the table, so GoogleTest needs it
    // unique and free of blanks and punctuation.
    const char* title;
    std::string text;  // the whole text; the statement checked is its last one
    // The keyword as kept: "*%" shrinks to "*", and some prefixes behind it go too.
    // "*%NOXUI_StringSoup" is kept as "*StringSoup", while "*%NOXPropPage" keeps its full name as
    // "*NOXPropPage".
    std::u16string mainKeyword;
    // The main keyword with its "Default", "?" or "Param" taken off, which prefixClass records
    // instead: "*DefaultColorSpace" gives "*ColorSpace" with kPrefixDefault. Without such a prefix
    // both keywords are equal.
    std::u16string baseKeyword;
    // Ends at the first colon or at the "/" of its translation. Without a colon there is no
    // option: "*Duplex None" leaves it empty and gets kStatusOptionMissing, while "*Duplex None:"
    // yields "None".
    std::u16string option;
    std::u16string optionTranslation;
    // Held without its quotes or leading "^", but with the line ends inside a quoted value as they
    // were written. A raw value keeps its leading blanks, quotes, colons and slashes.
    std::u16string value;
    std::u16string valueTranslation;
    // Follows from how the value is written: plain text gives kValueString, "^" gives
    // kValueSymbol. Nothing at all after the colon gives kValueEmpty, but blanks alone give
    // kValueNone.
    int valueKind;
    int prefixClass;
    int category;
    // A fault marks the statement and leaves it in the list. A second "*ColorDevice" is kept with
    // its own value and kStatusDuplicate, whereas "*CloseUI" may repeat and stays sound.
    int status;
    // The number of source lines the value covers: 3 for a quoted value over three lines, 1 for an
    // empty pair of quotes, 0 where no value was written.
    int valuePieces;
    int keywordId;
};

// GoogleTest finds this by argument-dependent lookup and names the row by it in failure messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.title; }

// Carries no state of its own; it ties the test body to the row type, so each row runs as a
// separate test.
class StatementTable : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTable, ReadsTheStatement) {
    const StatementCase& c = GetParam();
    TextFolder folder;
    int result = 0;
    auto settings = ReadFile(folder.Write("case.ppd", c.text), &result);
    // A wrong kind, a missing option or a duplicate does not fail the reading, so the rows with a
    // faulty statement expect 1 as well.
    ASSERT_EQ(result, 1);
    ASSERT_FALSE(settings->Statements().empty());
    // The last statement is taken because some rows need earlier ones to set the scene, as
    // "Duplicate" does. In "DecoratedComment" the "*%=====" line yields no statement, so the last
    // one is still "*ModelName".
    const CPPDStatement& s = *settings->Statements().back();
    EXPECT_EQ(Narrow(s.m_mainKeyword), Narrow(c.mainKeyword));
    EXPECT_EQ(Narrow(s.m_baseKeyword), Narrow(c.baseKeyword));
    EXPECT_EQ(Narrow(s.m_option), Narrow(c.option));
    EXPECT_EQ(Narrow(s.m_optionTranslation), Narrow(c.optionTranslation));
    EXPECT_EQ(Narrow(s.m_value), Narrow(c.value));
    EXPECT_EQ(Narrow(s.m_valueTranslation), Narrow(c.valueTranslation));
    EXPECT_EQ(s.m_valueKind, c.valueKind);
    EXPECT_EQ(s.m_prefixClass, c.prefixClass);
    EXPECT_EQ(s.m_category, c.category);
    EXPECT_EQ(s.m_status, c.status);
    EXPECT_EQ(s.m_valuePieces, c.valuePieces);
    // m_info is null when the keyword has no row in the table. Ids in the table start at 1, so 0
    // cannot be mistaken for a known keyword.
    EXPECT_EQ(s.m_info ? s.m_info->id : 0, c.keywordId);
}

// The hexadecimal rows trace as follows. In "<41>bc" the byte 41 is "A", giving "Abc"; in "<4 1
// 6x2>" the blanks and the "x" are passed over, leaving 41 62, "Ab". An unclosed "x<414" gives
// "xA", its odd last digit dropped. In "<410042>z" the zero byte ends the substring, so 42 is
// lost, but the text after ">" still follows: "Az". In "Range" the bracketed numbers and the
// quoted invocation are joined into one value, with the quotes removed.
const StatementCase kStatementCases[] = {
    {"ExtensionDefault", "*%PS_Default%OutputFormat: Speed\r\n", u"*Default%OutputFormat", u"*%OutputFormat", u"",
     u"", u"Speed", u"", kValueString, kPrefixDefault, 4, kStatusSound, 1, 0},
    {"CommentPrefixDropped", "*%NOXPropPage DAKSettings/Options:True\r\n", u"*NOXPropPage", u"*NOXPropPage",
     u"DAKSettings", u"Options", u"True", u"", kValueString, kPrefixNone, 7, kStatusSound, 1, 0},
    {"StringSoupExtension", "*%NOXUI_StringSoup *NXLocalSoup:1000:\r\n", u"*StringSoup", u"*StringSoup",
     u"*NXLocalSoup", u"", u"1000:", u"", kValueString, kPrefixNone, 6, kStatusSound, 1, kKwStringSoup},
    {"JobNoteExtension", "*%JobNote *DAKTemplateName:256:\n", u"*JobNote", u"*JobNote", u"*DAKTemplateName", u"",
     u"256:", u"", kValueString, kPrefixNone, 0, kStatusSound, 1, kKwJobNote},
    {"MakerDefaultUnknownKeyword", "*%NOXDefaultDAKTemplateName: \"\"\n", u"*DefaultDAKTemplateName",
     u"*DAKTemplateName", u"", u"", u"", u"", kValueQuoted, kPrefixDefault, 0, kStatusSound, 1, 0},
    {"QuotedOverThreeLines", "*JCLBegin: \"first\r\nsecond\r\nthird\"\r\n", u"*JCLBegin", u"*JCLBegin", u"", u"",
     u"first\r\nsecond\r\nthird", u"", kValueQuoted, kPrefixNone, 0, kStatusSound, 3, 61},
    {"QuotedWithLfCrLineEnds", "*JCLBegin: \"a\n\rb\"\n\r", u"*JCLBegin", u"*JCLBegin", u"", u"", u"a\n\rb", u"",
     kValueQuoted, kPrefixNone, 0, kStatusSound, 2, 61},
    {"OrderDependency", "*OrderDependency: 10 AnySetup *PageSize\n", u"*OrderDependency", u"*OrderDependency",
     u"", u"", u"10 AnySetup *PageSize", u"", kValueString, kPrefixNone, 0, kStatusSound, 1, 8},
    {"KeywordAloneMissesOption", "*PageSize\n", u"*PageSize", u"*PageSize", u"", u"", u"", u"", kValueEmpty,
     kPrefixNone, 0, kStatusOptionMissing, 0, 109},
    {"LowerCaseKeyword", "*pagesize Letter: \"x\"\n", u"*pagesize", u"*pagesize", u"Letter", u"", u"x", u"",
     kValueQuotedOption, kPrefixNone, 0, kStatusSound, 1, 109},
    {"HexadecimalOption", "*InputSlot <41>bc/Tray <4 1 6x2>: \"\"\n", u"*InputSlot", u"*InputSlot", u"Abc",
     u"Tray Ab", u"", u"", kValueQuotedOption, kPrefixNone, 5, kStatusSound, 1, 103},
    {"HexadecimalUnclosedAndOdd", "*InputSlot x<414: \"\"\n", u"*InputSlot", u"*InputSlot", u"xA", u"", u"", u"",
     kValueQuotedOption, kPrefixNone, 5, kStatusSound, 1, 103},
    {"HexadecimalStopsAtZeroByte", "*InputSlot <410042>z: \"\"\n", u"*InputSlot", u"*InputSlot", u"Az", u"", u"",
     u"", kValueQuotedOption, kPrefixNone, 5, kStatusSound, 1, 103},
    {"Range", "*%Range *NXScale/Scale: (25;400;100;100;1):\"/s exch def\"\n", u"*Range", u"*Range", u"*NXScale",
     u"Scale", u"(25;400;100;100;1):/s exch def", u"", kValueRange, kPrefixNone, 0, kStatusSound, 1, kKwRange},
    {"RangeWithoutInvocation", "*Range *NXScale: (1;2;3;4;5):\n", u"*Range", u"*Range", u"*NXScale", u"",
     u"(1;2;3;4;5):", u"", kValueNone, kPrefixNone, 0, kStatusWrongKind, 1, kKwRange},
    {"Query", "*?PageSize: \"save\"\n", u"*?PageSize", u"*PageSize", u"", u"", u"save", u"", kValueQuotedOption,
     kPrefixQuery, 0, kStatusWrongKind, 1, 111},
    {"Parameter", "*ParamCustomPageSize Width: 1 points 72 1000\n", u"*ParamCustomPageSize", u"*CustomPageSize",
     u"Width", u"", u"1 points 72 1000", u"", kValueString, kPrefixParam, 0, kStatusSound, 1, 131},
    {"Symbol", "*Password: ^PasswordCode\n", u"*Password", u"*Password", u"", u"", u"PasswordCode", u"", kValueSymbol,
     kPrefixNone, 0, kStatusWrongKind, 1, 47},
    {"StringWithTranslation", "*DefaultColorSpace: CMYK/Four Colours\n", u"*DefaultColorSpace",
     u"*ColorSpace", u"", u"", u"CMYK", u"Four Colours", kValueString, kPrefixDefault, 0, kStatusSound, 1, 27},
    {"QuotedWithTranslation", "*Duplex DuplexNoTumble/Long Edge: \"d\" /Long\n", u"*Duplex", u"*Duplex",
     u"DuplexNoTumble", u"Long Edge", u"d", u"Long", kValueQuotedOption, kPrefixNone, 5, kStatusSound, 1, 155},
    {"OptionWithoutColon", "*Duplex None\n", u"*Duplex", u"*Duplex", u"", u"", u"", u"", kValueNone, kPrefixNone, 5,
     kStatusOptionMissing, 0, 155},
    {"OptionColonAtLineEnd", "*Duplex None:\n", u"*Duplex", u"*Duplex", u"None", u"", u"", u"", kValueEmpty,
     kPrefixNone, 5, kStatusWrongKind, 0, 155},
    {"ColonAndBlanksOnly", "*Product:   \n", u"*Product", u"*Product", u"", u"", u"", u"", kValueNone, kPrefixNone, 0,
     kStatusWrongKind, 0, 23},
    {"BlanksBeforeOptionDropped", "*Duplex \t None/Off: \"\"\n", u"*Duplex", u"*Duplex", u"None", u"Off", u"", u"",
     kValueQuotedOption, kPrefixNone, 5, kStatusSound, 1, 155},
    {"RawValue", "*NOXKey:  a b: c/d \"e\r\n", u"*NOXKey", u"*NOXKey", u"", u"", u"  a b: c/d \"e", u"", kValueRaw,
     kPrefixNone, 0, kStatusSound, 1, 248},
    {"RawExtensionCategory", "*%NOXFlags: UTF8 NoMin\n", u"*NOXFlags", u"*NOXFlags", u"", u"", u" UTF8 NoMin", u"",
     kValueRaw, kPrefixNone, 7, kStatusSound, 1, 253},
    {"DecoratedComment", "*ModelName: \"M\"\n*%=====\n", u"*ModelName", u"*ModelName", u"", u"", u"M", u"",
     kValueQuoted, kPrefixNone, 0, kStatusSound, 1, 20},
    {"StringValueTrailingBlanks", "*DefaultMediaType: Plain \t/Plain Paper\n", u"*DefaultMediaType", u"*MediaType",
     u"", u"", u"Plain", u"Plain Paper", kValueString, kPrefixDefault, 5, kStatusSound, 1, 115},
    {"WrongKind", "*ColorDevice: \"True\"\n", u"*ColorDevice", u"*ColorDevice", u"", u"", u"True", u"", kValueQuoted,
     kPrefixNone, 0, kStatusWrongKind, 1, 26},
    {"Duplicate", "*ColorDevice: True\n*ColorDevice: False\n", u"*ColorDevice", u"*ColorDevice", u"", u"",
     u"False", u"", kValueString, kPrefixNone, 0, kStatusDuplicate, 1, 26},
    {"RepeatableStructureKeyword", "*CloseUI: *A\n*CloseUI: *B\n", u"*CloseUI", u"*CloseUI", u"", u"", u"*B", u"",
     kValueString, kPrefixNone, 0, kStatusSound, 1, kKwCloseUI},
    {"CommentsAndContinuationSkipped", "*% comment\n*%\n\nloose text\n*\n*ModelName: \"M\"\n", u"*ModelName",
     u"*ModelName", u"", u"", u"M", u"", kValueQuoted, kPrefixNone, 0, kStatusSound, 1, 20},
    {"NoLineEndAtTheEnd", "*ModelName: \"M\"", u"*ModelName", u"*ModelName", u"", u"", u"M", u"", kValueQuoted,
     kPrefixNone, 0, kStatusSound, 1, 20},
};

// The generator returns the title as the test name. GoogleTest stops the program at start-up if
// two rows share a name or a name holds a character other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statements, StatementTable, ::testing::ValuesIn(kStatementCases),
                         [](const ::testing::TestParamInfo<StatementCase>& info) { return info.param.title; });

// The rows, sorted with A to Z folded, each found by its keyword in any case.
TEST(PpdKeywordTable, HoldsEveryKeywordOnceInSortedOrder) {
    const PpdKeyword* rows = CPPDStmtInfo::Rows();
    int known = 0;
    for (int i = 0; i < CPPDStmtInfo::kRowCount; ++i) {
        // Unused rows have an empty keyword. Find answers nullptr for an empty text, so the
        // look-ups below would fail on them.
        if (!rows[i].keyword[0])
            continue;
        ++known;
        // Strictly less, so two rows that differ only in case fail here as well as rows out of
        // order.
        if (i > 0) {
            EXPECT_LT(CompareFoldedAscii(rows[i - 1].keyword, rows[i].keyword), 0) << Narrow(rows[i].keyword);
        }
        std::u16string upper(rows[i].keyword);
        // Folds a to z by hand, as the table does, so the process locale plays no part: "p" (0x70)
        // less 32 is "P" (0x50).
        for (char16_t& c : upper)
            c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
        // Compares addresses, not ids, because two keywords may share an id, as "*NOXRange" and
        // "*Range" do further down; the look-up must land on this very row.
        EXPECT_EQ(CPPDStmtInfo::Find(upper), &rows[i]);
        EXPECT_EQ(CPPDStmtInfo::Find(rows[i].keyword), &rows[i]) << Narrow(rows[i].keyword);
        EXPECT_GE(rows[i].id, 1);
        // Ids have to stay below kKeywordSlots because LastStatement answers nullptr from that
        // number on.
        EXPECT_LT(rows[i].id, kKeywordSlots);
    }
    // Together with the loop below, this shows that the filled rows are exactly the first 272,
    // without a gap. Adding a keyword means raising both numbers.
    EXPECT_EQ(known, 272);
    for (int i = 272; i < CPPDStmtInfo::kRowCount; ++i)
        EXPECT_EQ(rows[i].keyword[0], u'\0') << "empty rows sort last";
    EXPECT_EQ(CPPDStmtInfo::Find(u"*NOXRange")->id, CPPDStmtInfo::Find(u"*Range")->id);
    EXPECT_EQ(CPPDStmtInfo::Find(u"*NOXFlags")->id, 253);
    EXPECT_EQ(CPPDStmtInfo::Find(u"*UIProxy")->id, 274);
    EXPECT_EQ(CPPDStmtInfo::Find(u"*OPENUI")->category, 5);
    // A query keyword has a row of its own, apart from the plain keyword's: the statement table
    // above expects id 111 for "*?PageSize" but 109 for "*PageSize".
    EXPECT_EQ(CPPDStmtInfo::Find(u"*?Booklet")->valueKind, kValueQuoted);
    EXPECT_EQ(CPPDStmtInfo::Find(u"*NXUnknown"), nullptr);
    EXPECT_EQ(CPPDStmtInfo::Find(u""), nullptr);
}

// Texts that do not parse: a quoted value followed by something else fails the reading, one
// left open at the end is dropped; what came before stays.
TEST(StatementReading, FaultyQuotedValues) {
    struct Case {
        const char* text;
        // Read answers 1 for these texts too; the fault shows only in Problems and in the number
        // of statements.
        int result;
        size_t statements;
        int problem;  // 0 for none
    };
    // In the first text the statement with trailing words is left out and "*Product" after it is
    // still read, giving 2. In the second the open quote runs on to the end of the text, so just
    // "*ModelName" remains. In the third, blanks and tabs after the closing quote are no fault.
    const Case cases[] = {
        {"*ModelName: \"M\"\n*NickName: \"N\" trailing\n*Product: \"P\"\n", 1, 2, PPDReadProblem::kBadStatement},
        {"*ModelName: \"M\"\n*NickName: \"open\nand never closed\n", 1, 1, PPDReadProblem::kOpenQuote},
        {"*ModelName: \"M\"   \n*NickName: \"N\"\t\n", 1, 2, 0},
    };
    TextFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no case expects, so a result that was never set cannot pass for 1.
        int result = -1;
        auto settings = ReadFile(folder.Write("faulty.ppd", c.text), &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(settings->Statements().size(), c.statements);
        const size_t problems = c.problem ? 1 : 0;
        // An assertion that ends the test, since the first problem is indexed below.
        ASSERT_EQ(settings->Problems().size(), problems);
        if (problems) {
            EXPECT_EQ(settings->Problems()[0].code, c.problem);
        }
    }
}

// Lines longer than the 254 bytes of the first read are read whole; a line too long for any
// buffer is skipped with a report, and the reading goes on with the next line.
TEST(StatementReading, LongLinesDoNotEndTheReading) {
    TextFolder folder;
    // 300 bytes overrun the first read but still fit a larger buffer; the 20000 below fit none.
    const std::string longValue(300, 'v');
    const std::string hugeValue(20000, 'h');
    const std::string text = "*ModelName: \"" + longValue + "\"\r\n" + "*NickName: \"" + hugeValue + "\"\r\n" +
                             "*JCLBegin: \"start\n" + longValue + "\nend\"\n" + "*Product: \"(P)\"\n";
    int result = 0;
    auto settings = ReadFile(folder.Write("long.ppd", text), &result);
    EXPECT_EQ(result, 1);
    // Four statements are written but the huge "*NickName" is lost, so index 1 is already
    // "*JCLBegin".
    ASSERT_EQ(settings->Statements().size(), 3u);
    EXPECT_EQ(settings->Statements()[0]->m_value, Wide(longValue));
    EXPECT_EQ(settings->Statements()[1]->m_value, Wide("start\n" + longValue + "\nend"));
    // Pieces count source lines, not reads: the middle line is longer than the first read and
    // still counts once.
    EXPECT_EQ(settings->Statements()[1]->m_valuePieces, 3);
    EXPECT_EQ(settings->Statements()[2]->m_value, u"(P)");
    // The bytes of the skipped line are counted as well, so positions after it stay true offsets
    // into the text.
    EXPECT_EQ(settings->Statements()[2]->m_position, int(text.find("*Product")));
    ASSERT_EQ(settings->Problems().size(), 1u);
    EXPECT_EQ(settings->Problems()[0].code, PPDReadProblem::kLineSkipped);
    // The report points at the start of the skipped line, not at the place where the buffer ran
    // out.
    EXPECT_EQ(settings->Problems()[0].position, int(text.find("*NickName")));
}

// Values that run to the end of their line, in lines from a little below to a little above the
// 254 bytes of the first read: each is read whole, whatever its form.
TEST(StatementReading, ValuesUpToTheLineEnd) {
    TextFolder folder;
    for (size_t length = 244; length <= 266; ++length) {
        // Subtracting the fixed part makes each line exactly `length` bytes before its line end:
        // at 244 the fixed 13 bytes leave 231 for the value.
        const std::string quoted(length - std::strlen("*NickName: \"\""), 'q');
        const std::string string(length - std::strlen("*ColorSpace: /T"), 's');
        const std::string symbol(length - std::strlen("*Password: ^"), 'y');
        const std::string translation(length - std::strlen("*DefaultColorSpace: Gray/"), 't');
        // The line ends differ on purpose of coverage: LF, CR LF, LF, and none at the end of the
        // text. At length 253 the CR is byte 254 and the LF byte 255, so the pair straddles the
        // first read's limit.
        const std::string text = "*NickName: \"" + quoted + "\"\n*ColorSpace: " + string + "/T\r\n*Password: ^" +
                                 symbol + "\n*DefaultColorSpace: Gray/" + translation;
        int result = 0;
        auto settings = ReadFile(folder.Write("edge.ppd", text), &result);
        ASSERT_EQ(result, 1) << length;
        ASSERT_EQ(settings->Statements().size(), 4u) << length;
        EXPECT_EQ(settings->Statements()[0]->m_value, Wide(quoted)) << length;
        EXPECT_EQ(settings->Statements()[1]->m_value, Wide(string)) << length;
        EXPECT_EQ(settings->Statements()[1]->m_valueTranslation, u"T") << length;
        EXPECT_EQ(settings->Statements()[2]->m_value, Wide(symbol)) << length;
        EXPECT_EQ(settings->Statements()[3]->m_valueTranslation, Wide(translation)) << length;
    }
}

TEST(StatementReading, PositionsAndLastStatements) {
    TextFolder folder;
    // Six lines give five statements, since "*% c" is a comment. The two "*OpenUI" stand at 1 and
    // 2, the two "*ModelName" at 3 and 4.
    const std::string text = "*PPD-Adobe: \"4.3\"\r\n*% c\r\n*OpenUI *PageSize: PickOne\r\n*OpenUI *InputSlot: PickOne\r\n"
                             "*ModelName: \"A\"\r\n*ModelName: \"B\"\r\n";
    auto settings = ReadFile(folder.Write("positions.ppd", text));
    const auto& statements = settings->Statements();
    ASSERT_EQ(statements.size(), 5u);
    // Positions are byte offsets of the leading "*". Counting CR LF as one byte, or leaving out
    // the comment line, would make them point elsewhere.
    for (const auto& statement : statements)
        EXPECT_EQ(text.compare(size_t(statement->m_position), 1, "*"), 0);
    EXPECT_EQ(statements[2]->m_position, int(text.find("*OpenUI *InputSlot")));
    // Repeatable keywords stand for their last statement, others for their first.
    EXPECT_EQ(settings->LastStatement(kKwOpenUI), statements[2]);
    // 20 is the id of "*ModelName". Its second statement is a duplicate: it stays in the list, but
    // the first one answers for the keyword.
    EXPECT_EQ(settings->LastStatement(20), statements[3]);
    EXPECT_EQ(settings->LastStatement(1), statements[0]);
    // A valid keyword that the text does not use and ids outside 0 to kKeywordSlots - 1 get the
    // same answer, nullptr.
    EXPECT_EQ(settings->LastStatement(kKwInclude), nullptr);
    EXPECT_EQ(settings->LastStatement(-1), nullptr);
    EXPECT_EQ(settings->LastStatement(kKeywordSlots), nullptr);
}

// A missing file is not an error: the result is 1 with no statements, so a caller cannot tell it
// from an empty text by the result.
TEST(StatementReading, MissingTextReadsAsEmpty) {
    TextFolder folder;
    int result = 0;
    auto settings = ReadFile(folder.Path("absent.ppd"), &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(settings->Statements().empty());
}

// Numbers are read whatever the process locale, which reading leaves alone.
TEST(StatementReading, FileVersionAndLanguageDefaults) {
    TextFolder folder;
    // With nullptr setlocale only asks. The answer is copied because a later setlocale call may
    // overwrite the string it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    auto settings = ReadFile(folder.Write("version.ppd", "*FileVersion: \"1.25\"\n*LanguageVersion: Klingon\n"));
    EXPECT_DOUBLE_EQ(settings->FileVersion(), 1.25);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    // A language name that is not known falls back to id 0, code "en" and code page 3.
    EXPECT_EQ(settings->LanguageId(), 0);
    EXPECT_EQ(settings->LanguageCode(), u"en");
    EXPECT_EQ(settings->CodePage(), 3u);
}

// The language and encoding statements change the code page from the next line on.
TEST(StatementReading, CodePagesOfJapaneseAndUtf8Texts) {
    TextFolder folder;
    // "*Resolution 600dpi/<Japanese>:" in Shift-JIS before and after the language statement.
    const std::string sjis = "\x89\xf0\x91\x9c\x93\x78";  // resolution, in Japanese
    const std::u16string japanese = u"\u89e3\u50cf\u5ea6";
    const std::string japaneseText = "*Resolution 300dpi/" + sjis + ": \"\"\r\n*LanguageVersion: Japanese\r\n" +
                                     "*Resolution 600dpi/" + sjis + ": \"\"\r\n";
    auto settings = ReadFile(folder.Write("japanese.ppd", japaneseText));
    ASSERT_EQ(settings->Statements().size(), 3u);
    // This line comes before the language statement, so its bytes are converted with the starting
    // code page. The test just requires that the result is not the Japanese text, not what it is
    // instead.
    EXPECT_NE(settings->Statements()[0]->m_optionTranslation, japanese);
    EXPECT_EQ(Narrow(settings->Statements()[2]->m_optionTranslation), Narrow(japanese));
    EXPECT_EQ(settings->CodePage(), 932u);
    EXPECT_EQ(settings->LanguageId(), 0x0411);
    EXPECT_EQ(settings->LanguageCode(), u"ja");

    // UTF-8 wins over the language's code page, before or after it.
    const std::string utf8 = "\xc3\x89" "cran";  // "Ecran" with an acute E
    // The second order also writes "utf-8" in small letters, so the encoding's name has to be
    // matched whatever its case.
    for (const std::string& order : {std::string("*LanguageEncoding: UTF-8\n*LanguageVersion: French\n"),
                                     std::string("*LanguageVersion: French\n*LanguageEncoding: utf-8\n")}) {
        SCOPED_TRACE(order);
        auto french = ReadFile(folder.Write("utf8.ppd", order + "*InputSlot Tray/" + utf8 + ": \"\"\n"));
        ASSERT_EQ(french->Statements().size(), 3u);
        EXPECT_EQ(french->Statements()[2]->m_optionTranslation, u"\u00c9cran");
        EXPECT_EQ(french->CodePage(), 65001u);
        EXPECT_EQ(french->LanguageCode(), u"fr");
    }
    // Another encoding gives the language back its own code page.
    auto latin = ReadFile(folder.Write("latin.ppd", "*LanguageEncoding: UTF-8\n*LanguageEncoding: ISOLatin1\n"
                                                    "*LanguageVersion: German\n*InputSlot Fach/\xc4: \"\"\n"));
    // The later ISOLatin1 cancels UTF-8, so German brings in its own page, 1252. There the single
    // byte C4 is U+00C4; in UTF-8 it would be an incomplete sequence.
    EXPECT_EQ(latin->CodePage(), 1252u);
    EXPECT_EQ(latin->Statements().back()->m_optionTranslation, u"\u00c4");
}

// An included text's statements stand where its "*Include" stood; cycles and deep nesting are
// cut with a report and keep what was read.
TEST(StatementReading, Include) {
    TextFolder folder;
    folder.Write("inner.ppd", "*ModelName: \"inner\"\n");
    folder.Write("cycle-a.ppd", "*ModelName: \"a\"\n*Include: \"cycle-b.ppd\"\n");
    folder.Write("cycle-b.ppd", "*NickName: \"b\"\n*Include: \"cycle-a.ppd\"\n*Product: \"(b)\"\n");
    // Makes a chain of twelve includes, deep0 to deep12, which is longer than the nesting limit.
    // The one ordinary statement sits at its far end.
    for (int i = 0; i < 12; ++i)
        folder.Write("deep" + std::to_string(i) + ".ppd", "*Include: \"deep" + std::to_string(i + 1) + ".ppd\"\n");
    folder.Write("deep12.ppd", "*ModelName: \"bottom\"\n");

    // The same text is included twice, by bare name and by full path. That is no cycle, because
    // the first inclusion has ended before the second begins.
    auto plain = ReadFile(folder.Write(
        "outer.ppd", "*PPD-Adobe: \"4.3\"\n*Include: \"inner.ppd\"\n*Include: \"" + folder.Path("inner.ppd") +
                         "\"\n*Include: \"missing.ppd\"\n*NickName: \"outer\"\n"));
    std::vector<std::u16string> values;
    for (const auto& s : plain->Statements())
        values.emplace_back(s->m_value);
    // The "*Include" statements themselves do not appear in the list, and the missing file adds
    // neither a statement nor a problem.
    EXPECT_EQ(values, (std::vector<std::u16string>{u"4.3", u"inner", u"inner", u"outer"}));
    EXPECT_TRUE(plain->Problems().empty());

    int result = 0;
    auto cycle = ReadFile(folder.Path("cycle-a.ppd"), &result);
    EXPECT_EQ(result, 1);
    values.clear();
    for (const auto& s : cycle->Statements())
        values.emplace_back(s->m_value);
    // "a" comes from the first text, "b" from the second. The second's include of the first, which
    // is still being read, is cut, and reading goes on behind it with "(b)".
    EXPECT_EQ(values, (std::vector<std::u16string>{u"a", u"b", u"(b)"}));
    ASSERT_EQ(cycle->Problems().size(), 1u);
    EXPECT_EQ(cycle->Problems()[0].code, PPDReadProblem::kIncludeCycle);

    auto deep = ReadFile(folder.Path("deep0.ppd"), &result);
    EXPECT_EQ(result, 1);
    // Empty because the cut comes before the bottom text is reached and the texts above it hold
    // nothing but includes.
    EXPECT_TRUE(deep->Statements().empty());
    ASSERT_EQ(deep->Problems().size(), 1u);
    EXPECT_EQ(deep->Problems()[0].code, PPDReadProblem::kIncludeDepth);
}

// A source whose reading breaks off after its first block: the statements before stay, but the
// text does not count as read.
class BrokenSource : public CBaseFileIOPlugIn {
public:
    explicit BrokenSource(std::string data) : m_data(std::move(data)) {}
    // Accepts reading only; another mode is refused.
    BOOL Open(int mode) override { return mode == kRead; }
    BOOL Close() override { return TRUE; }
    int Read(void* buffer, int size) override {
        // The inherited flag tells the two meanings of a 0 apart: with m_atEnd set it is the end
        // of the text, without it a failure.
        m_atEnd = false;
        if (m_done)
            return 0;  // a failure: nothing read and not at the end
        m_done = true;
        // Hands over no more than the caller's buffer holds; whatever is left of the data is never
        // delivered, as m_done blocks the next call.
        const int n = std::min(size, int(m_data.size()));
        std::memcpy(buffer, m_data.data(), size_t(n));
        return n;
    }
    int Write(const void*, int) override { return 0; }
    BOOL Seek(int) override { return FALSE; }
    // The new object starts with m_done false, so it delivers its first block even if the
    // prototype has already been read.
    CBaseFileIOPlugIn* Create(const WCHAR*, WORD) const override { return new BrokenSource(m_data); }
    void Release() override {}

private:
    std::string m_data;
    bool m_done = false;
};

TEST(StatementReading, BrokenOffReadFails) {
    std::string text;
    // Three windows of text, so that one block cannot hold it all and the reader has to come back
    // for more. Each line is 16 bytes long.
    while (text.size() < 3 * CFunctIO::kWindowSize)
        text += "*ModelName: \"M\"\n";
    BrokenSource prototype(text);
    CPPDSettings settings;
    // A source that fails in the middle is the case that answers 0, unlike a missing text or a
    // faulty statement, which both answer 1.
    EXPECT_EQ(settings.Read(u"broken", &prototype), 0);
    EXPECT_GT(settings.Statements().size(), 100u);
    // Size divided by 16 is the number of lines written. Repeated "*ModelName" statements are all
    // kept, so a shorter list means that the rest of the text was not read.
    EXPECT_LT(settings.Statements().size(), text.size() / 16);
}

// The extension text is read from its resource module after the PPD, into the same list.
TEST(StatementReading, ExtensionResourceAfterThePpd) {
    CPPDSettings settings;
    ASSERT_EQ(settings.Read(Wide(PPD_FIXTURE_MODEL_DIR "/fixture.ppd").c_str()), 1);
    // A second Read adds to the list instead of clearing it, so this count is also the index of
    // the first extension statement.
    const size_t ppdStatements = settings.Statements().size();
    CResIOPlugIn prototype;
    ASSERT_TRUE(prototype.Init(Wide(PPD_FIXTURE_MODEL_DIR "/fixture.UI").c_str(), nullptr, u"PPD", nullptr, 0));
    ASSERT_EQ(settings.Read(u"IDR_PPDEXTENSIONS", &prototype), 1);
    // Must hold before the index below is used; if the resource added nothing, that index would
    // lie past the end.
    ASSERT_GT(settings.Statements().size(), ppdStatements);
    const CPPDStatement& first = *settings.Statements()[ppdStatements];
    EXPECT_EQ(first.m_mainKeyword, u"*OpenGroup");
    EXPECT_EQ(first.m_category, 6);
    EXPECT_EQ(settings.Statements().back()->m_mainKeyword, u"*UIActions");

    // Fresh settings, since those above already hold statements. A missing resource is treated
    // like a missing file: result 1 and an empty list.
    CPPDSettings none;
    EXPECT_EQ(none.Read(u"IDR_MISSING", &prototype), 1);
    EXPECT_TRUE(none.Statements().empty());
}

}  // namespace
