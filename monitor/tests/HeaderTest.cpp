/*
 * Checks the job header's format by building header bytes by hand and comparing them with what the
 * header classes write and parse. Seal makes a block with a true size and checksum using its own
 * Fold and Hex8, so an error in the class's arithmetic cannot hide by being used on both sides.
 * Tests then damage such a block or seal it with other options, and ParseState gives the resulting
 * state from a new header. Written goes the other way, from a header object to its bytes. The last
 * tests cover stored values, flags, texts and arguments.
 */
#include "CDakPrintHeaderUtil.h"
#include "monitor/CQMXPrintHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Kept as a literal and not taken from kTag, so a change of the class's tag makes the hand-made
// headers fail.
const std::string kTagText = "6DBB9AA9-A7A3-4cda-B004-797F7726D078";

// The checksum as the header format defines it, kept apart from the code under test: each
// byte is taken as a signed 8-bit value.
DWORD Fold(const std::string& bytes, DWORD h = 0) {
    // The multiplication binds tighter than the XOR. The cast to signed char comes first because
    // plain char may be unsigned on some platforms, and 0xC3 must count as -61.
    for (char c : bytes) h = h * 9u ^ static_cast<DWORD>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

std::string Hex8(size_t n) {
    char text[16];
    // Always eight digits for a 32-bit number, so 0x1A2B gives "00001A2B". Seal relies on this
    // fixed width.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(n));
    return text;
}

// The defaults make a header that parses complete; a test changes one field to get one deviation
// while size and checksum stay true.
struct SealOptions {
    std::string eol = "\n";
    std::string tag = kTagText;
    bool checksumLine = true;
};

// A header made by hand: the three fixed lines with the true size and checksum, then `lines`.
std::string Seal(const std::vector<std::string>& lines, const SealOptions& options = {}) {
    const std::string& eol = options.eol;
    const std::string id = "%%QMXID: " + options.tag + eol;
    std::string body;
    for (const auto& line : lines) body += line + eol;
    // The zeros only hold the place: the real number has eight digits too, so the line's length is
    // known before the size that goes into it.
    std::string sizeLine = "%%QMXHeaderSize: 00000000" + eol;
    std::string sumLine = options.checksumLine ? "%%QMXCheckSum: 00000000" + eol : std::string();
    sizeLine = "%%QMXHeaderSize: " + Hex8(id.size() + sizeLine.size() + sumLine.size() + body.size()) + eol;
    // The sum runs over the tag and size lines and goes on over the body, leaving out its own
    // line. The size line must therefore be final before this step.
    if (options.checksumLine) sumLine = "%%QMXCheckSum: " + Hex8(Fold(body, Fold(id + sizeLine))) + eol;
    return id + sizeLine + sumLine + body;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, and size and checksum are not made afresh, which is how
    // tests get a header that contradicts itself. A text that is not found fails the test, so no
    // case passes on undamaged bytes.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The header's bytes as Write gives them, without the NUL.
std::string Written(CQMXPrintHeader& header) {
    const DWORD measured = header.Write(nullptr, 0);
    if (measured == 0) return {};
    // Filled with a byte other than NUL, so the closing NUL found below must have come from Write.
    std::string buffer(measured, '\x7F');
    EXPECT_EQ(header.Write(buffer.data(), measured), measured);
    EXPECT_EQ(buffer.back(), '\0');
    buffer.pop_back();
    return buffer;
}

int ParseState(const std::string& bytes) {
    // A new header for each block, because entries stay stored after a parse whatever the state.
    CQMXPrintHeader header;
    header.Parse(bytes.data(), static_cast<DWORD>(bytes.size()));
    return header.GetState();
}

// Returns the text before the first colon of each line, in order. Each line must end in LF, the
// last one included, as the step to the next line starts from the LF found.
std::vector<std::string> Keys(const std::string& header) {
    std::vector<std::string> keys;
    size_t at = 0;
    while (at < header.size()) {
        const size_t end = header.find('\n', at);
        keys.push_back(header.substr(at, header.find(':', at) - at));
        at = end + 1;
    }
    return keys;
}

// The text "a.qmx" occurs once, and the file line is not the first of the three; the damaged
// blocks below rely on both.
const std::vector<std::string> kTypicalLines = {"%%QMXCopyCount: 2", "%%QMXFile: /tmp/QMX_Printing/a.qmx",
                                                "%%QMXProcessWait: True"};

}  // namespace

// For "abc" the sum goes 0x61, then 0x61 * 9 = 0x369 XOR 0x62 = 0x30B, then 0x30B * 9 = 0x1B63 XOR
// 0x63 = 0x1B00. For the two bytes C3 A9 it goes 0xFFFFFFC3, then times 9 = 0xFFFFFDDB XOR
// 0xFFFFFFA9 = 0x272.
TEST(HeaderChecksum, FoldsBytesAsSignedValues) {
    const struct {
        const char* bytes;
        DWORD expected;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0x00000061},
        {"abc", 0x00001B00},
        {"\xC3\xA9", 0x00000272},  // not 0x672: the bytes are sign-extended
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CQMXPrintHeader::Checksum(c.bytes, std::strlen(c.bytes)), c.expected) << c.bytes;
        EXPECT_EQ(CQMXPrintHeader::Checksum(c.bytes, std::strlen(c.bytes)), Fold(c.bytes)) << c.bytes;
    }
    // Folding goes on from a given start, so a text folds the same in pieces.
    EXPECT_EQ(CQMXPrintHeader::Checksum("c", 1, CQMXPrintHeader::Checksum("ab", 2)), 0x00001B00u);
}

TEST(HeaderWrite, MeasuresWritesAndParsesBack) {
    const std::vector<std::pair<const char*, std::vector<std::pair<std::u16string, std::u16string>>>> cases = {
        {"fixed keys only", {}},
        {"monitor keys",
         {{u"%%QMXFile", u"/tmp/QMX_Printing/0b7c.qmx"},
          {u"%%QMXStripHeader", u"False"},
          {u"%%QMXProcessWait", u"True"},
          {u"%%QMXProcessID", u"00001A2B"},
          {u"%%QMXEvtFileReady", u"Global\\6f1c"},
          {u"%%QMXArg0", u"C:\\PROGRA~1\\QMX\\QMXPrint.exe"},
          {u"%%QMXArg1", u"\"\""},
          {u"%%QMXArgc", u"2"}}},
        {"non-ASCII values",
         {{u"%%QMXFile", u"C:\\Users\\Jos\u00E9\\doc\u20AC.qmx"}, {u"%%QMXArg0", u"/job-name=\"\u65E5\u672C \U0001F600\""}}},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        // Without any entry set, the header must still write its three fixed lines, which the
        // first case checks.
        CQMXPrintHeader header;
        for (const auto& [key, value] : entries) ASSERT_TRUE(header.SetValue(key.c_str(), value.c_str()));

        const DWORD measured = header.Write(nullptr, 0);
        const std::string bytes = Written(header);
        // The measured count includes the NUL that Written removes.
        EXPECT_EQ(bytes.size() + 1, measured);
        EXPECT_EQ(header.Write(nullptr, 0), measured) << "measuring again gives the same size";
        EXPECT_EQ(bytes.find('\0'), std::string::npos);

        // The size line states the byte count, the checksum line folds every other line.
        const std::vector<std::string> keys = Keys(bytes);
        ASSERT_GE(keys.size(), 3u);
        EXPECT_EQ(keys[0], "%%QMXID");
        EXPECT_EQ(keys[1], "%%QMXHeaderSize");
        EXPECT_EQ(keys[2], "%%QMXCheckSum");
        // These are the offsets at which the second, third and fourth lines begin; the header has
        // at least three lines, so line4 is at most the end of the bytes.
        const size_t line2 = bytes.find('\n') + 1;
        const size_t line3 = bytes.find('\n', line2) + 1;
        const size_t line4 = bytes.find('\n', line3) + 1;
        EXPECT_EQ(bytes.substr(line2, line3 - line2), "%%QMXHeaderSize: " + Hex8(bytes.size()) + "\n");
        // Lines one and two are folded first and the sum goes on from line four, so the checksum
        // line itself is skipped.
        const DWORD sum = Fold(bytes.substr(line4), Fold(bytes.substr(0, line3)));
        EXPECT_EQ(bytes.substr(line3, line4 - line3), "%%QMXCheckSum: " + Hex8(sum) + "\n");

        CQMXPrintHeader parsed;
        parsed.Parse(bytes.data(), static_cast<DWORD>(bytes.size()));
        EXPECT_EQ(parsed.GetState(), CQMXPrintHeader::kComplete);
        // Covers the way from UTF-16 to UTF-8 and back, including a character outside the 16-bit
        // range.
        for (const auto& [key, value] : entries) {
            ASSERT_NE(parsed.GetValue(key.c_str()), nullptr);
            EXPECT_EQ(std::u16string(parsed.GetValue(key.c_str())), value);
        }
    }
}

TEST(HeaderWrite, OrdersFixedKeysFirstThenByCodeUnits) {
    CDakPrintHeaderUtil header;
    ASSERT_TRUE(header.SetValue(u"%%QMXCopyCount", u"3"));
    ASSERT_TRUE(header.SetFile(u"/tmp/x.qmx"));
    // Twelve arguments bring in two-digit numbers, where order by text and order by number differ;
    // the count 12 is stored as 0000000C.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(header.AddArg(u"arg"));
    EXPECT_EQ(std::u16string(header.GetValue(u"%%QMXArgc")), u"0000000C");

    // By code units "Arg10" and "Arg11" come before "Arg2", and "Argc" follows "Arg9" because 'c'
    // is 0x63 and '9' is 0x39. The fixed lines stand in front whatever their names.
    const std::vector<std::string> expected = {
        "%%QMXID",    "%%QMXHeaderSize", "%%QMXCheckSum", "%%QMXArg0", "%%QMXArg1", "%%QMXArg10",
        "%%QMXArg11", "%%QMXArg2",       "%%QMXArg3",     "%%QMXArg4", "%%QMXArg5", "%%QMXArg6",
        "%%QMXArg7",  "%%QMXArg8",       "%%QMXArg9",     "%%QMXArgc", "%%QMXCopyCount", "%%QMXFile",
    };
    EXPECT_EQ(Keys(Written(header)), expected);
}

TEST(HeaderWrite, NeverWritesPastTheCapacityOrAnUnfinishedHeader) {
    CQMXPrintHeader header;
    ASSERT_TRUE(header.SetValue(u"%%QMXFile", u"/tmp/a.qmx"));
    const DWORD measured = header.Write(nullptr, 0);
    ASSERT_GT(measured, 1u);

    // Room for the lines but not for the NUL is too small: the buffer is left alone.
    for (DWORD capacity : {DWORD{0}, measured - 2, measured - 1}) {
        // Four bytes longer than needed, so that a write beyond the measured size would show in
        // the tail.
        std::string buffer(measured + 4, '#');
        EXPECT_EQ(header.Write(buffer.data(), capacity), measured) << capacity;
        EXPECT_EQ(buffer, std::string(measured + 4, '#')) << capacity;
    }
    std::string buffer(measured + 4, '#');
    EXPECT_EQ(header.Write(buffer.data(), measured), measured);
    EXPECT_EQ(buffer[measured - 1], '\0');
    EXPECT_EQ(buffer.substr(measured), "####");

    // A header that failed to parse is not written.
    for (const char* bad : {"%!PS\n", "%%QMXFile: /a\n"}) {
        // The first text is no header line at all; the second is a header line without the fixed
        // lines. Neither leaves a complete header, so Write must return 0 both when measuring and
        // when given room.
        CQMXPrintHeader parsed;
        parsed.Parse(bad, static_cast<DWORD>(std::strlen(bad)));
        ASSERT_NE(parsed.GetState(), CQMXPrintHeader::kComplete);
        std::string untouched(64, '#');
        EXPECT_EQ(parsed.Write(nullptr, 0), 0u);
        EXPECT_EQ(parsed.Write(untouched.data(), 64), 0u);
        EXPECT_EQ(untouched, std::string(64, '#'));
    }
}

TEST(HeaderParse, StatesOfWellAndBadlyFormedBlocks) {
    const std::string valid = Seal(kTypicalLines);
    // Five characters of prefix and 122 more make 127, the longest key allowed.
    const std::string longKey = "%%QMX" + std::string(122, 'K');  // 127 characters
    const std::string longLinePrefix = "%%QMXFile: ";
    // Line lengths below count the line feed.
    const std::string line4095 = longLinePrefix + std::string(4095 - longLinePrefix.size() - 1, 'v');
    const std::string line4096 = line4095 + "v";
    const std::string over2048 = Seal({"%%QMXFile: /" + std::string(2100, 'p'), "%%QMXCopyCount: 2"});
    ASSERT_GT(over2048.size(), 2048u);
    // The search starts before the final line feed, so it finds the end of the line before the
    // last, and adding one gives the start of the last line.
    const size_t lastLine = valid.rfind('\n', valid.size() - 2) + 1;
    const std::string sizeLine = "%%QMXHeaderSize: " + Hex8(valid.size());
    // 15 characters up to the blank plus eight digits make 23; the line end stays out, so a
    // replacement keeps it.
    const std::string sumLine = valid.substr(valid.find("%%QMXCheckSum: "), 23);

    // Each case is meant to fail for one reason. The foreign tag differs in its last digit but is
    // sealed with a true checksum. "value altered" keeps the length, so the size still fits and
    // only the checksum can notice. A stated size beyond the data is incomplete and not invalid,
    // because the block ends before the lines add up. In the LF CR case the added CR ends an empty
    // line, which is no header line.
    const struct {
        const char* name;
        std::string bytes;
        int state;
    } cases[] = {
        {"complete", valid, CQMXPrintHeader::kComplete},
        {"PostScript follows", valid + "%!PS-Adobe-3.0\n%%Title: x\n", CQMXPrintHeader::kComplete},
        {"lines end in CR LF", Seal(kTypicalLines, {.eol = "\r\n"}), CQMXPrintHeader::kComplete},
        {"lines end in CR", Seal(kTypicalLines, {.eol = "\r"}), CQMXPrintHeader::kComplete},
        {"blank after the colon left out", Seal({"%%QMXFile:/a"}), CQMXPrintHeader::kComplete},
        {"key of 127 characters", Seal({longKey + ": v"}), CQMXPrintHeader::kComplete},
        {"line of 4095 bytes", Seal({line4095}), CQMXPrintHeader::kComplete},
        {"over 2048 bytes, whole", over2048, CQMXPrintHeader::kComplete},

        {"empty block", "", CQMXPrintHeader::kIncomplete},
        {"cut at a line boundary", valid.substr(0, lastLine), CQMXPrintHeader::kIncomplete},
        {"cut inside a line", valid.substr(0, valid.size() - 4), CQMXPrintHeader::kIncomplete},
        {"stated size beyond the data", Replace(valid, sizeLine, "%%QMXHeaderSize: " + Hex8(valid.size() + 40)),
         CQMXPrintHeader::kIncomplete},
        {"line of 4096 bytes", Seal({line4096}), CQMXPrintHeader::kIncomplete},
        {"over 2048 bytes, first 2048 only", over2048.substr(0, 2048), CQMXPrintHeader::kIncomplete},

        {"starts inside a line", valid.substr(3), CQMXPrintHeader::kInvalid},
        {"PostScript first", "%!PS-Adobe-3.0\n" + valid, CQMXPrintHeader::kInvalid},
        {"foreign kind tag", Seal(kTypicalLines, {.tag = "6DBB9AA9-A7A3-4cda-B004-797F7726D079"}),
         CQMXPrintHeader::kInvalid},
        {"wrong checksum", Replace(valid, sumLine, "%%QMXCheckSum: 0BADF00D"), CQMXPrintHeader::kInvalid},
        {"no checksum line", Seal(kTypicalLines, {.checksumLine = false}), CQMXPrintHeader::kInvalid},
        {"value altered", Replace(valid, "a.qmx", "b.qmx"), CQMXPrintHeader::kInvalid},
        {"stated size below the lines", Replace(valid, sizeLine, "%%QMXHeaderSize: " + Hex8(valid.size() - 1)),
         CQMXPrintHeader::kInvalid},
        {"line that is no header line", Seal({"%%QMXFile: /a", "%!PS"}), CQMXPrintHeader::kInvalid},
        {"no colon", Seal({"%%QMXFile /a"}), CQMXPrintHeader::kInvalid},
        {"empty key", Seal({"%%QMX: /a"}), CQMXPrintHeader::kInvalid},
        {"empty value", Seal({"%%QMXFile: "}), CQMXPrintHeader::kInvalid},
        {"lower-case prefix", Seal({"%%qmxFile: /a"}), CQMXPrintHeader::kInvalid},
        {"key of 128 characters", Seal({longKey + "K: v"}), CQMXPrintHeader::kInvalid},
        {"LF CR is two line ends", Replace(valid, "\n%%QMXFile", "\n\r%%QMXFile"), CQMXPrintHeader::kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseState(c.bytes), c.state) << c.name;

    CQMXPrintHeader header;
    // A null block is invalid even with a length given, while an empty block in the table above is
    // incomplete.
    header.Parse(nullptr, 100);
    EXPECT_EQ(header.GetState(), CQMXPrintHeader::kInvalid) << "null block";
}

TEST(HeaderParse, EveryDamagedOrMissingByteIsNoticed) {
    CDakPrintHeaderUtil header;
    // The accented letters put bytes above 0x7F into the block, which the checksum takes as
    // negative numbers.
    ASSERT_TRUE(header.SetFile(u"/tmp/QMX_Printing/\u00E9t\u00E9.qmx"));
    ASSERT_TRUE(header.SetProcessWait(true));
    ASSERT_TRUE(header.AddArg(u"QMXPrint"));
    const std::string bytes = Written(header) + "%!PS-Adobe-3.0\n";
    // The PostScript line is 15 bytes long, so size covers the header alone. The line stays in the
    // damaged blocks, so a header whose last line feed is lost runs on into more text.
    const size_t size = bytes.size() - 15;
    const size_t sumFrom = bytes.find("%%QMXCheckSum");
    const size_t sumTo = bytes.find('\n', sumFrom) + 1;

    // Stops one short of size, as the full header would parse complete.
    for (size_t length = 0; length < size; ++length) {
        EXPECT_NE(ParseState(bytes.substr(0, length)), CQMXPrintHeader::kComplete) << "cut to " << length;
    }
    // Any other byte in any line but the checksum line changes the size or the checksum.
    for (size_t at = 0; at < size; ++at) {
        // The checksum line is not part of its own sum, so this test makes no claim about it.
        if (at >= sumFrom && at < sumTo) continue;
        for (char other : {'\0', '\n', '\r', ' ', '0', 'A', ':', '\xC3', '\xFF'}) {
            if (bytes[at] == other) continue;
            std::string damaged = bytes;
            // One changed byte cannot cancel out later in the sum: multiplying by the odd number 9
            // modulo 2^32 and then XORing the same byte keeps two different sums different to the
            // end.
            damaged[at] = other;
            EXPECT_NE(ParseState(damaged), CQMXPrintHeader::kComplete) << "byte " << at << " set to " << int(other);
        }
    }
}

TEST(HeaderParse, KeepsWhatTheLinesSay) {
    // A later line replaces an earlier value, and both lines count towards size and checksum.
    CQMXPrintHeader twice;
    // Seal counts both file lines. Were the size and checksum taken from the stored entries, where
    // just one remains, this block would not be complete.
    const std::string both = Seal({"%%QMXFile: /first", "%%QMXFile: /second"});
    twice.Parse(both.data(), static_cast<DWORD>(both.size()));
    EXPECT_EQ(twice.GetState(), CQMXPrintHeader::kComplete);
    EXPECT_EQ(std::u16string(twice.GetValue(u"%%QMXFile")), u"/second");

    // The bytes after the header are not read, even when they look like header lines.
    CQMXPrintHeader followed;
    // The sealed size ends before the added lines, so they are job data even though their form is
    // right.
    const std::string tail = Seal({"%%QMXFile: /mine"}) + "%%QMXFile: /theirs\n%%QMXCopyCount: 9\n";
    followed.Parse(tail.data(), static_cast<DWORD>(tail.size()));
    EXPECT_EQ(followed.GetState(), CQMXPrintHeader::kComplete);
    EXPECT_EQ(std::u16string(followed.GetValue(u"%%QMXFile")), u"/mine");
    EXPECT_FALSE(followed.HasKey(u"%%QMXCopyCount"));

    // CR LF line ends count in the size and checksum, but no value keeps the CR.
    CQMXPrintHeader crlf;
    const std::string crlfBytes = Seal({"%%QMXFile: /a.qmx", "%%QMXProcessID: 00001A2B"}, {.eol = "\r\n"});
    crlf.Parse(crlfBytes.data(), static_cast<DWORD>(crlfBytes.size()));
    EXPECT_EQ(crlf.GetState(), CQMXPrintHeader::kComplete);
    EXPECT_EQ(std::u16string(crlf.GetValue(u"%%QMXFile")), u"/a.qmx");
    // A CR left on the value would make the tag differ and the header invalid.
    EXPECT_EQ(std::u16string(crlf.GetValue(u"%%QMXID")), CQMXPrintHeader::kTag);
    EXPECT_EQ(crlf.GetHexValue(u"%%QMXProcessID"), 0x1A2Bu);
    // The stated size includes both characters of each line end.
    EXPECT_EQ(crlf.GetHexValue(u"%%QMXHeaderSize"), crlfBytes.size());

    // A foreign tag stops the parse at once but stays stored; nothing after it is read.
    CQMXPrintHeader foreign;
    // Size and checksum are true for this block, so the tag is the only ground for refusing it.
    const std::string other = Seal({"%%QMXFile: /a"}, {.tag = "other"});
    foreign.Parse(other.data(), static_cast<DWORD>(other.size()));
    EXPECT_EQ(foreign.GetState(), CQMXPrintHeader::kInvalid);
    EXPECT_EQ(std::u16string(foreign.GetValue(u"%%QMXID")), u"other");
    EXPECT_FALSE(foreign.HasKey(u"%%QMXFile"));

    // UTF-8 values come back as the same UTF-16 text.
    CQMXPrintHeader utf8;
    // The two bytes C3 A9 become one UTF-16 unit, and the four bytes F0 9F 98 80 become a
    // surrogate pair.
    const std::string named = Seal({"%%QMXFile: /Jos\xC3\xA9/\xF0\x9F\x98\x80.qmx"});
    utf8.Parse(named.data(), static_cast<DWORD>(named.size()));
    EXPECT_EQ(utf8.GetState(), CQMXPrintHeader::kComplete);
    EXPECT_EQ(std::u16string(utf8.GetValue(u"%%QMXFile")), u"/Jos\u00E9/\U0001F600.qmx");
}

TEST(HeaderValues, SetValueRefusesWhatCannotBeAHeaderLine) {
    // The values with line breaks matter most: "a\r\n%%QMXProcessID: 1" would otherwise be written
    // as two lines, the second one an entry nobody set.
    const struct {
        const WCHAR* key;
        const WCHAR* value;
        bool stored;
    } cases[] = {
        {u"%%QMXFile", u"/tmp/a.qmx", true},
        {u"%%QMXFile", u"", true},
        {u"%%QMXJobName", u"tab\tand \u00E9", true},
        {nullptr, u"x", false},
        {u"QMXFile", u"x", false},
        {u"%%qmxFile", u"x", false},
        {u"%QMXFile", u"x", false},
        {u"%%QMXFile", nullptr, false},
        {u"%%QMXFile", u"a\nb", false},
        {u"%%QMXFile", u"a\rb", false},
        {u"%%QMXFile", u"a\r\n%%QMXProcessID: 1", false},
        {u"%%QMXFile", u"\n", false},
    };
    for (const auto& c : cases) {
        CQMXPrintHeader header;
        // An entry stored beforehand shows that a refusal neither replaces nor removes what was
        // there.
        ASSERT_TRUE(header.SetValue(u"%%QMXFile", u"before"));
        EXPECT_EQ(header.SetValue(c.key, c.value), c.stored) << (c.value ? "value given" : "null value");
        const std::u16string now = header.GetValue(u"%%QMXFile");
        if (c.stored) {
            EXPECT_EQ(std::u16string(header.GetValue(c.key)), c.value);
        } else {
            EXPECT_EQ(now, u"before");
        }
    }
    CQMXPrintHeader header;
    EXPECT_TRUE(header.SetHexValue(u"%%QMXProcessID", 0x1A2B));
    EXPECT_EQ(std::u16string(header.GetValue(u"%%QMXProcessID")), u"00001A2B");
    EXPECT_FALSE(header.SetHexValue(u"ProcessID", 1));
    EXPECT_EQ(header.GetValue(u"%%QMXMissing"), nullptr);
    EXPECT_EQ(header.GetValue(nullptr), nullptr);
    EXPECT_FALSE(header.HasKey(nullptr));
    // Keys match as a whole: the start of a stored key does not find it.
    EXPECT_FALSE(header.HasKey(u"%%QMXProcessI"));
    // The bare prefix passes this check, although a parsed line with nothing after the prefix is
    // invalid.
    EXPECT_TRUE(CQMXPrintHeader::IsHeaderKey(u"%%QMX"));
    EXPECT_FALSE(CQMXPrintHeader::IsHeaderKey(u"%%QM"));
    EXPECT_FALSE(CQMXPrintHeader::IsHeaderKey(nullptr));
}

TEST(HeaderValues, HexValuesReadLikeTheRunTime) {
    // "-1" is negated modulo 2^32 and gives 0xFFFFFFFF. "12g4" stops at the g and gives 0x12.
    // "100000000" is 2^32, one too many, and is held at 0xFFFFFFFF, while thirteen digits with
    // leading zeros are no overflow and give 1.
    const struct {
        const WCHAR* value;
        DWORD number;
    } cases[] = {
        {u"00001A2B", 0x1A2B},   {u"c", 12},           {u"  \tff", 0xFF},          {u"+10", 0x10},
        {u"-1", 0xFFFFFFFF},     {u"12g4", 0x12},      {u"zz", 0},                 {u"", 0},
        {u"FFFFFFFF", 0xFFFFFFFF}, {u"100000000", 0xFFFFFFFF}, {u"0000000000001", 1},
    };
    for (const auto& c : cases) {
        CQMXPrintHeader header;
        ASSERT_TRUE(header.SetValue(u"%%QMXNumber", c.value));
        EXPECT_EQ(header.GetHexValue(u"%%QMXNumber"), c.number);
    }
    CQMXPrintHeader header;
    EXPECT_EQ(header.GetHexValue(u"%%QMXAbsent"), 0u);
}

TEST(HeaderUtil, FlagsAreTrueOnlyForTrue) {
    using Get = bool (CDakPrintHeaderUtil::*)() const;
    using Set = bool (CDakPrintHeaderUtil::*)(bool);
    // Member pointers let one loop run the same checks on the three flags, and the key shows that
    // getter and setter use the same entry.
    const struct {
        const WCHAR* key;
        Get get;
        Set set;
    } flags[] = {
        {u"%%QMXStripHeader", &CDakPrintHeaderUtil::GetStripHeader, &CDakPrintHeaderUtil::SetStripHeader},
        {u"%%QMXRunAsSystem", &CDakPrintHeaderUtil::GetRunAsSystem, &CDakPrintHeaderUtil::SetRunAsSystem},
        {u"%%QMXProcessWait", &CDakPrintHeaderUtil::GetProcessWait, &CDakPrintHeaderUtil::SetProcessWait},
    };
    const struct {
        const WCHAR* value;
        bool flag;
    } values[] = {{u"True", true}, {u"true", false}, {u"TRUE", false}, {u"True ", false},
                  {u"False", false}, {u"1", false}, {u"", false}};
    for (const auto& f : flags) {
        CDakPrintHeaderUtil header;
        EXPECT_FALSE((header.*f.get)()) << "absent";
        for (const auto& v : values) {
            // The raw text goes in through SetValue, since the flag setters can store only "True"
            // or "False". Any spelling but the exact "True" must read as false.
            ASSERT_TRUE(header.SetValue(f.key, v.value));
            EXPECT_EQ((header.*f.get)(), v.flag);
        }
        EXPECT_TRUE((header.*f.set)(true));
        EXPECT_EQ(std::u16string(header.GetValue(f.key)), u"True");
        EXPECT_TRUE((header.*f.get)());
        EXPECT_TRUE((header.*f.set)(false));
        EXPECT_EQ(std::u16string(header.GetValue(f.key)), u"False");
        EXPECT_FALSE((header.*f.get)());
    }
}

TEST(HeaderUtil, ArgumentsAndTexts) {
    CDakPrintHeaderUtil header;
    EXPECT_EQ(header.GetArgc(), 0u);
    EXPECT_FALSE(header.AddArg(nullptr));
    // The line break makes the value unfit for a header line. The count must not grow then, or it
    // would name an argument that is not stored.
    EXPECT_FALSE(header.AddArg(u"line\nbreak"));
    EXPECT_FALSE(header.HasKey(u"%%QMXArgc")) << "a refused argument changes nothing";
    EXPECT_EQ(header.GetArg(0), nullptr);

    EXPECT_TRUE(header.AddArg(u"QMXPrint"));
    EXPECT_TRUE(header.AddArg(u"\"\""));
    EXPECT_EQ(header.GetArgc(), 2u);
    EXPECT_EQ(std::u16string(header.GetValue(u"%%QMXArgc")), u"00000002");
    EXPECT_EQ(std::u16string(header.GetArg(0)), u"QMXPrint");
    EXPECT_EQ(std::u16string(header.GetArg(1)), u"\"\"");
    EXPECT_EQ(header.GetArg(2), nullptr);
    // Raises the count from 2 to 3 without storing an argument, so number 2 becomes a gap. The
    // next AddArg takes its number from the count and lands in Arg3.
    EXPECT_TRUE(header.IncrementArgc());
    EXPECT_EQ(header.GetArgc(), 3u);
    EXPECT_TRUE(header.AddArg(u"/ps"));
    EXPECT_EQ(std::u16string(header.GetValue(u"%%QMXArg3")), u"/ps");

    // The writer's own "%x" count reads back as hexadecimal.
    ASSERT_TRUE(header.SetValue(u"%%QMXArgc", u"c"));
    EXPECT_EQ(header.GetArgc(), 12u);
    // The number in an argument's key is decimal, while the count in Argc is hexadecimal: 12 is
    // "Arg12" in the key but "c" in the count.
    EXPECT_EQ(CDakPrintHeaderUtil::ArgKey(12), u"%%QMXArg12");

    using Get = const WCHAR* (CDakPrintHeaderUtil::*)() const;
    using Set = bool (CDakPrintHeaderUtil::*)(const WCHAR*);
    const struct {
        const WCHAR* key;
        Get get;
        Set set;
    } texts[] = {
        {u"%%QMXJobId", &CDakPrintHeaderUtil::GetJobId, &CDakPrintHeaderUtil::SetJobId},
        {u"%%QMXLaunchDir", &CDakPrintHeaderUtil::GetLaunchDir, &CDakPrintHeaderUtil::SetLaunchDir},
        {u"%%QMXFile", &CDakPrintHeaderUtil::GetFile, &CDakPrintHeaderUtil::SetFile},
    };
    for (const auto& t : texts) {
        EXPECT_EQ((header.*t.get)(), nullptr);
        // Setting null is refused and must not leave an empty entry behind, so the key stays
        // absent.
        EXPECT_FALSE((header.*t.set)(nullptr));
        EXPECT_FALSE(header.HasKey(t.key));
        EXPECT_TRUE((header.*t.set)(u"value"));
        EXPECT_EQ(std::u16string((header.*t.get)()), u"value");
        EXPECT_EQ(std::u16string(header.GetValue(t.key)), u"value");
    }

    // The order is that of KeyName's indexes. The loop below reads this table up to kKeyCount, so
    // a key added to the class needs its name here at the same place.
    const WCHAR* const names[] = {u"%%QMXArg",         u"%%QMXArgc",        u"%%QMXJobId",
                                  u"%%QMXFile",        u"%%QMXStripHeader", u"%%QMXRunAsSystem",
                                  u"%%QMXProcessWait", u"%%QMXLaunchDir",   u"%%QMXEvtFileReady",
                                  u"%%QMXEvtStatusReady"};
    for (int i = 0; i < CDakPrintHeaderUtil::kKeyCount; ++i) {
        EXPECT_EQ(std::u16string(CDakPrintHeaderUtil::KeyName(i)), names[i]);
    }
    // An index just outside either end gives null and no read beyond the table.
    EXPECT_EQ(CDakPrintHeaderUtil::KeyName(-1), nullptr);
    EXPECT_EQ(CDakPrintHeaderUtil::KeyName(CDakPrintHeaderUtil::kKeyCount), nullptr);
}
