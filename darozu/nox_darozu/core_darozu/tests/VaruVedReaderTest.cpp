// The Varu-Ved log reader: headers, plain records and buffer sizes, memory sources, packed texts
// in memory, first-generation streams from a test encoder, and a golden packed file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VaruVedSupport.h"
#include "nox_varuved.h"
#include "varuved_tables.h"

namespace {

using namespace varuved_test;

// The tests feed the log reader hand-made bytes, bodies taken from the library's own writer and
// streams from a small encoder, then compare records, counts and refusals. A file is a 16-byte
// header followed by a body. A memory source is the body alone, with the format and nibble order
// given in its struct. The same packed bodies also drive UnpkEnd and UnpkReader. The last test
// compares reader and writer with a stored file, so a change in the coding shows up there.
const std::string kHeader("HalvoL0G\x00\xC0\xAF\xB3\x00\x00\x00\x00", 16);

// Byte 12 holds the format and byte 14 the mask. The header is built with an explicit length of
// 16, because its zero bytes would otherwise end the string early.
std::string Header(uint8_t format, uint8_t mask = 0) {
  std::string h = kHeader;
  h[12] = static_cast<char>(format);
  h[14] = static_cast<char>(mask);
  return h;
}

TEST(VaruVedReader, HeaderBytesDecideWhetherTheFileOpens) {
  struct Case {
    int offset;
    uint8_t value;
    bool opens;
  };
  // Each case changes one byte of a header that opens, so the result hangs on that byte alone.
  // Formats 0, 1, 2, 5 and 6 open, the mask may be 0 or 1, and bytes 13 and 15 are refused when
  // set to 1.
  const Case cases[] = {
      {0, 'h', false}, {7, 'g', false}, {8, 0x01, false}, {11, 0xB2, false}, {12, 0, true},  {12, 1, true},
      {12, 2, true},   {12, 3, false},  {12, 4, false},   {12, 5, true},     {12, 6, true},  {12, 7, false},
      {12, 9, false},  {12, 0x46, false}, {13, 1, false}, {14, 1, true},     {14, 2, false}, {15, 1, false},
  };
  const std::string path = Folder() + "header.log";
  for (const Case &c : cases) {
    std::string bytes = kHeader + "x\f";
    bytes[static_cast<size_t>(c.offset)] = static_cast<char>(c.value);
    Put(path, bytes);
    nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), 0);
    EXPECT_EQ(reader != nullptr, c.opens) << "byte " << c.offset << " = " << int(c.value);
    if (reader != nullptr) {
      EXPECT_EQ(nox_VaruVedLogClose(reader, 0), 0);
    }
  }
  Put(path, kHeader.substr(0, 15));
  EXPECT_EQ(nox_VaruVedLogOpen(path.c_str(), 0), nullptr) << "a short header";
  EXPECT_EQ(nox_VaruVedLogOpen((Folder() + "missing.log").c_str(), 0), nullptr);
  // The file still has its short header and would be refused anyway, so only the message proves
  // that flag 0x10 was the reason.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_VaruVedLogOpen(path.c_str(), 0x10), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_VaruVedLogOpen(): bad flag(s) specified!"), std::string::npos);
}

TEST(VaruVedReader, PlainRecordsCountsAndTheEnd) {
  const std::string path = Folder() + "plain.log";
  Put(path, kHeader + "a\f\fb\f");
  nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path.c_str(), NOX_TELOG_OPEN_AS_NEEDED);
  ASSERT_NE(reader, nullptr);
  char buffer[16];
  // The count includes the closing zero: "a" gives 2 and the empty record between two form feeds
  // gives 1. The last form feed is followed by one more empty record, and after it every further
  // read here gives 0.
  const std::pair<int, const char *> expected[] = {{2, "a"}, {1, ""}, {2, "b"}, {1, ""}, {0, ""}, {0, ""}};
  for (const auto &[count, text] : expected) {
    EXPECT_EQ(nox_VaruVedLogReadString(reader, buffer, sizeof buffer), count);
    EXPECT_STREQ(buffer, text);
  }
  EXPECT_EQ(nox_VaruVedLogState(reader), 1);
  // A successful close hands back its second argument, here 4. A null reader does the same with 9
  // at the end of this test.
  EXPECT_EQ(nox_VaruVedLogClose(reader, 4), 4);

  Put(path, kHeader + "abcd\f");
  reader = nox_VaruVedLogOpen(path.c_str(), 0);
  ASSERT_NE(reader, nullptr);
  // Three characters fill the buffer and leave no room for a zero, so this piece is compared by
  // length and not as a C string. The next read gives the rest, "d" and its zero, which counts 2.
  EXPECT_EQ(nox_VaruVedLogReadString(reader, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(nox_VaruVedLogAccessed(reader, 1), 3);
  EXPECT_EQ(nox_VaruVedLogReadString(reader, buffer, 3), 2);
  EXPECT_STREQ(buffer, "d");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_VaruVedLogReadString(reader, nullptr, 3), -1);
  EXPECT_EQ(nox_VaruVedLogReadString(reader, buffer, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Bad caller!"), std::string::npos);
  EXPECT_EQ(nox_VaruVedLogClose(reader, 0), 0);
  EXPECT_EQ(nox_VaruVedLogClose(nullptr, 9), 9);
}

TEST(VaruVedReader, CloseRefusesAWriterAndLeavesItUsable) {
  const std::string path = Folder() + "closewriter.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), nullptr, 0);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(nox_VaruVedLogClose(log, 0), -1);
  EXPECT_GE(nox_VaruVedLogString(log, "still", 0), 0);
  char buffer[8];
  EXPECT_EQ(nox_VaruVedLogReadString(log, buffer, sizeof buffer), -1) << "a writer is not read";
  EXPECT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  // The text was written after the refused close, so finding it here shows that the close did not
  // end the writer.
  EXPECT_EQ(ReadFile(path).front(), Record("still"));
}

// The body of a packed file holding the texts; the first record's letters flipped, since a
// memory text starts in the upper case set.
std::string PackedBody(const std::vector<std::string> &texts) {
  const std::string path = Folder() + "body.log";
  const nox_VaruVedLogFormat_t format = {6, 0, 0, 0};
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &format, 0);
  EXPECT_NE(log, nullptr);
  for (const std::string &text : texts) EXPECT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0);
  EXPECT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  // The 16 header bytes are dropped because a memory source gets its format from the struct.
  return Bytes(path).substr(16);
}

std::string Flip(std::string text) {
  // XOR with 0x20 swaps the case of an ASCII letter: 'H' (0x48) becomes 'h' (0x68). The text
  // written as "hELLO" therefore reads back from memory as "Hello".
  for (char &c : text)
    if (isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
  return text;
}

TEST(VaruVedReader, MemorySourcesReadPackedTexts) {
  const std::string body = PackedBody({Flip("Hello, World 42"), "second Record"});
  for (int swap = 0; swap < 2; ++swap) {
    std::string data = body;
    if (swap) {
      // The two halves of each byte change places, so 0x4A becomes 0xA4. The source's swap field
      // tells the reader to undo this, and both passes must give the same records.
      for (char &c : data) c = static_cast<char>(((c & 0x0F) << 4) | ((c >> 4) & 0x0F));
    }
    // In memory, formats 0 and 9 are read as packed 6. In a file header 0 means plain records and
    // 9 is refused.
    for (uint8_t format : {uint8_t{0}, uint8_t{6}, uint8_t{9}}) {
      nox_VaruVedLogMemSource_t source = {123, data.data(), static_cast<int32_t>(data.size()), format,
                                          static_cast<uint8_t>(swap)};
      nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(&source, NOX_TELOG_MEMORY_SOURCE);
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{Record("Hello, World 42"), Record("second Record")}))
          << "format " << int(format) << " presented as 6, swap " << swap;
      EXPECT_EQ(nox_VaruVedLogClose(reader, 0), 0);
    }
  }
  // A source with no bytes or with a null pointer gives no reader.
  nox_VaruVedLogMemSource_t empty = {0, body.data(), 0, 6, 0};
  EXPECT_EQ(nox_VaruVedLogOpen(&empty, NOX_TELOG_MEMORY_SOURCE), nullptr);
  nox_VaruVedLogMemSource_t none = {0, nullptr, 4, 6, 0};
  EXPECT_EQ(nox_VaruVedLogOpen(&none, NOX_TELOG_MEMORY_SOURCE), nullptr);
}

TEST(VaruVedReader, UnpkEndGivesTheFirstRecordCutToTheDestination) {
  const std::string body = PackedBody({Flip("The quick brown fox"), "next"});
  char destination[64];
  // Unlike the record counts of nox_VaruVedLogReadString, this result leaves out the closing zero:
  // 19 is the length of the text.
  EXPECT_EQ(UnpkEnd(destination, sizeof destination, body.data(), static_cast<int>(body.size()), 6), 19);
  EXPECT_STREQ(destination, "The quick brown fox");
  testing::internal::CaptureStderr();
  // A destination of 8 holds 7 characters and the zero. A destination of 1 has room for the zero
  // alone, hence the 0 below.
  EXPECT_EQ(UnpkEnd(destination, 8, body.data(), static_cast<int>(body.size()), 6), 7);
  EXPECT_STREQ(destination, "The qui");
  EXPECT_EQ(UnpkEnd(destination, 1, body.data(), 4, 6), 0);
  EXPECT_EQ(UnpkEnd(destination, sizeof destination, nullptr, 4, 6), 0);
  EXPECT_STREQ(destination, "");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("string truncated"), std::string::npos) << out;
  EXPECT_NE(out.find("Bad param(s)"), std::string::npos) << out;
  // Truncated packed data gives what was decoded before the cut.
  for (size_t cut = 1; cut < body.size(); ++cut) {
    // Whatever the cut, the result must be the first n characters of the first record, with n as
    // returned. Cuts that fall behind that record give all 19.
    const int n = UnpkEnd(destination, sizeof destination, body.data(), static_cast<int>(cut), 6);
    ASSERT_GE(n, 0);
    ASSERT_EQ(std::string(destination), std::string("The quick brown fox").substr(0, static_cast<size_t>(n))) << cut;
  }
}

TEST(VaruVedReader, WarningTextIsUnpackedOnce) {
  const char *text = _nox_GetWarnStr();
  ASSERT_NE(text, nullptr);
  EXPECT_GT(std::strlen(text), 100u);
  EXPECT_LT(std::strlen(text), 384u);
  EXPECT_EQ(std::strncmp(text, "Warning: ", 9), 0) << text;
  // The same address from both calls shows that the text is kept and not unpacked into a new
  // place.
  EXPECT_EQ(_nox_GetWarnStr(), text);
}

TEST(VaruVedReader, UnpkReaderListsAndPrefixes) {
  const std::string body = PackedBody({Flip("alpha"), "beta", "gamma", "delta"});
  {
    _nox::UnpkReader reader(body.data(), static_cast<int>(body.size()), 6);
    // The record "alpha" is a prefix of the argument, so its length 5 comes back. "beta" is longer
    // than "bet" and gives 0, yet that record is used up as well: the list read below starts at
    // "gamma".
    EXPECT_EQ(reader.MatchPrefix("alphabet"), 5);
    EXPECT_EQ(reader.MatchPrefix("bet"), 0);
    char storage[32];
    // A list of n texts needs n + 1 pointers, since the next pointer bounds the room of each text.
    char *list[] = {storage, storage + 10, storage + 20, storage + 30};
    EXPECT_EQ(reader.ReadList(2, list, 0), 0);
    EXPECT_STREQ(storage, "gamma");
    EXPECT_STREQ(storage + 10, "delta");
    EXPECT_EQ(reader.ReadList(1, list, 10), -1) << "the end of the data";
    EXPECT_EQ(reader.Close(), 1) << "closed after the end";
  }
  _nox::UnpkReader reader(body.data(), static_cast<int>(body.size()), 6);
  char storage[16];
  char *wrongWay[] = {storage + 8, storage, nullptr};
  // The block has 10000 bytes so that the second pointer, 9999 further on, still lies inside it.
  // It is the distance that ReadList must refuse.
  std::vector<char> big(10000);
  char *tooFar[] = {big.data(), big.data() + 9999};
  char *fine[] = {storage, storage + 10};
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader.ReadList(1, wrongWay, 0), -1);
  EXPECT_EQ(reader.ReadList(1, tooFar, 0), -1);
  EXPECT_EQ(reader.ReadList(1, fine, 9999), -1);
  EXPECT_EQ(reader.ReadList(1, fine, -1), -1);
  EXPECT_EQ(reader.ReadList(0, fine, 0), -1);
  EXPECT_EQ(reader.ReadList(1, nullptr, 0), -1);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Bad parameter(s)!"), std::string::npos) << out;
  EXPECT_EQ(reader.ReadList(1, fine, 0), 0) << "nothing was read by the refused calls";
  EXPECT_STREQ(storage, "alpha");
  // Here the count of 4 is "bet" and a forced zero, whereas nox_VaruVedLogReadString fills the
  // whole buffer with text.
  EXPECT_EQ(reader.Read(storage, 4), 4);
  EXPECT_STREQ(storage, "bet") << "the last byte always ends the text";
}

/* ---- First generation: a test encoder ----------------------------------------------------- */

// Writes first-generation nibbles for texts, working in the lower case set, using the three
// tables, digit mode and escape units.
class Gen1Encoder {
 public:
  // Unit 11 goes out as the nibbles F F 8 B and makes lower case the working set, so a capital
  // later needs only a one-letter shift.
  Gen1Encoder() { Escape({11}); }  // the stream starts in the upper case set

  void Text(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      int k;
      if (isdigit(c)) {
        // A digit opens digit mode with E F, and the mode lasts as long as the characters are in
        // the digit table; F closes it. The inner loop has already moved i past them, so the step
        // at the end of the outer loop must be skipped.
        Token({0xE, 0xF});
        while (i < text.size() && (k = Find(nox_varuved::kGen1Digits, text[i])) >= 0) Add(k), ++i;
        Add(0xF);
        continue;
      }
      // Unit 8 (F F 8 8) shifts just the next letter, which is then coded by its lower case form.
      if (isupper(c)) Escape({8});
      const char lower = static_cast<char>(tolower(c));
      // The tables are tried from the shortest code to the longest: one, two or three nibbles.
      // What they lack goes out as an escape: '#' (0x23) would be F F A 3, byte 0x1F is unit 15
      // with extra nibble F, and DEL is unit 14 with extra nibble 0.
      if ((k = Find(nox_varuved::kGen1First, lower)) >= 0) Token({k});
      else if ((k = Find(nox_varuved::kGen1Second, lower)) >= 0) Token({0xE, k});
      else if ((k = Find(nox_varuved::kGen1Third, lower)) >= 0) Token({0xE, 0xE, k});
      else if (c == ' ') Token({0xF}, true);
      else if (c == 0x7F) Escape({14}, 0);
      else if (c < 32 && c != '\t' && c != '\n' && c != '\r') Escape({14 + (c >> 4)}, c & 15);
      else Escape({c});
      ++i;
    }
    // This is sent for an empty text too, as F F 8 0, so "" still makes a record.
    Escape({0});  // end of the record
  }

  std::string Finish() {
    // Unit 127 becomes F F F F, the end of the stream. Flush must come before the size test,
    // because the nibbles are still held as tokens until then.
    Escape({127});
    Flush();
    if (nibbles_.size() % 2) nibbles_.push_back(0);
    std::string bytes;
    for (size_t i = 0; i < nibbles_.size(); i += 2) bytes += static_cast<char>(nibbles_[i] << 4 | nibbles_[i + 1]);
    return bytes;
  }

 private:
  static int Find(const char *table, char c) {
    // strchr also finds the table's closing zero, so a zero character is kept out; otherwise it
    // would get an index past the codes.
    const char *at = c != 0 ? std::strchr(table, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - table) : -1;
  }
  void Add(int n) { tokens_.back().push_back(n); }
  // A space (a lone F) must not be followed by another F: then it goes as an escape unit.
  void Token(std::vector<int> nibbles, bool space = false) {
    // A lone F followed by another F would read as the start of an escape. The earlier space is
    // therefore rewritten as F F A 0, unit 0x20 with the last-unit bit. For two spaces the first
    // becomes the escape and the second stays F.
    if (!tokens_.empty() && spaceLast_ && nibbles.front() == 0xF) tokens_.back() = {0xF, 0xF, 0xA, 0x0};
    tokens_.push_back(std::move(nibbles));
    spaceLast_ = space;
  }
  // One escape sequence of units; a unit of 14 or 15 takes the extra nibble.
  void Escape(std::vector<int> units, int extra = -1) {
    std::vector<int> n = {0xF, 0xF};
    for (size_t i = 0; i < units.size(); ++i) {
      // A unit has seven bits: three in its first nibble and four in its second. The top bit of
      // the first nibble is free to mark the last unit of the sequence.
      const int last = i + 1 == units.size() ? 8 : 0;
      n.push_back(((units[i] >> 4) & 7) | last);
      n.push_back(units[i] & 15);
    }
    if (extra >= 0) n.push_back(extra);
    Token(n);
  }
  void Flush() {
    for (const auto &t : tokens_) nibbles_.insert(nibbles_.end(), t.begin(), t.end());
    tokens_.clear();
  }
  // Tokens stay here until Flush, so that Token can still replace the newest one and Add can
  // extend it. spaceLast_ tells whether that newest token is a lone space.
  std::vector<std::vector<int>> tokens_;
  std::vector<int> nibbles_;
  bool spaceLast_ = false;
};

TEST(VaruVedReader, FirstGenerationStreamsDecode) {
  std::mt19937 random(7);
  const std::string alphabet =
      "etaoinshrdlucmfwypvbgkjqxzETAOINSHRDLUCMFWYPVBGKJQXZ0123456789    .,:;=-_/\\()[]{}<>\"'!?@#$%^&*~`|+\t\n\r\x01\x1f\x7f";
  // The short texts aim at the encoder's special cases: a space before another space, before digit
  // mode or before the end of the record, and DEL with its extra nibble of zero.
  std::vector<std::string> texts = {"", "a", " ", "  ", "a  b", "x 1", "12:34:56", "Mixed Case", "\x7f"};
  for (int i = 0; i < 300; ++i) {
    std::string text(random() % 60, ' ');
    for (char &c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  Gen1Encoder encoder;
  for (const std::string &text : texts) encoder.Text(text);
  const std::string body = encoder.Finish();
  std::vector<std::string> expected;
  for (const std::string &text : texts) expected.push_back(Record(text));
  // Both formats must give the same records from the same body, from a file and from memory. No
  // letters are flipped for memory here, because the stream sets its own case at the start.
  for (uint8_t format : {uint8_t{1}, uint8_t{2}}) {
    const std::string path = Folder() + "gen1.log";
    Put(path, Header(format) + body);
    EXPECT_EQ(ReadFile(path), expected) << "file, format " << int(format);
    nox_VaruVedLogMemSource_t source = {0, body.data(), static_cast<int32_t>(body.size()), format, 0};
    nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(&source, NOX_TELOG_MEMORY_SOURCE);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(reader), expected) << "memory, format " << int(format);
    nox_VaruVedLogClose(reader, 0);
  }
  // Byte forms the encoder does not use: a repeated space (0xFF 0x9n) and a digit mode entered
  // from a byte (0xEF), in the upper case set the stream starts in.
  const std::string bytes("\xFF\x91\xEF\x01\xF0\xFF\x80", 7);
  const std::string path = Folder() + "gen1bytes.log";
  Put(path, Header(1) + bytes);
  const std::vector<std::string> records = ReadFile(path);
  ASSERT_FALSE(records.empty());
  const std::string first(1, nox_varuved::kGen1First[0] ^ 0x20);
  // Nibble by nibble: F F 9 gives two spaces, 1 is the second entry of the first table, E F enters
  // digit mode, 0 1 are the digits, F leaves it, 0 is the table's first entry and F F 8 0 ends the
  // record. The letters are capitals because nothing has changed the starting set.
  EXPECT_EQ(records[0], "  " + std::string(1, nox_varuved::kGen1First[1] ^ 0x20) + "01" + first + std::string(1, '\0'));
}

/* ---- The golden packed file ---------------------------------------------------------------- */

// The fixtures' folder comes from the build as an absolute path: __FILE__ may be relative when a
// compiler cache rewrites paths.
std::string Fixture(const char *name) { return std::string(NOX_DAROZU_TEST_FIXTURES) + name; }

const std::vector<std::string> &GoldenTexts() {
  // The stored file was made from exactly these texts, so a change to one of them needs a new
  // fixture. All bytes stay at 127 or below, since packed records give higher ones back as DEL.
  static const std::vector<std::string> texts = {
      "============================================================",
      "12/15 03:04:05.120 [0x1a2f] darozu_obj WARNING nox_file.cpp(212): could not open \"/scsi0/tmp/a.prn\"",
      "", "PRINT job 42 of user \"maria\" sent to printer \"Office Laser 3\" (12 pages)",
      std::string(30, '-') + "\t" + std::string(3, '*') + "\x01\x02\x7f",
      "ALL CAPITALS, then lower; MiXeD; ~`{}|\\^@",
  };
  return texts;
}

// Packed files must stay readable by every later build: the coding tables are frozen, and the
// writer still makes the same bytes.
TEST(VaruVedReader, GoldenPackedFileReadsBackAndIsWrittenTheSame) {
  const std::string golden = Fixture("varuved_golden.log");
  const nox_VaruVedLogFormat_t format = {6, 0, 0, 0};
  const std::string path = Folder() + "golden.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &format, 0);
  ASSERT_NE(log, nullptr);
  for (const std::string &text : GoldenTexts()) ASSERT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  // Made once with this variable set; checked in.
  if (getenv("VARUVED_WRITE_GOLDEN") != nullptr) Put(golden, Bytes(path));

  // The fixture is read only after the optional rewrite, so a run that makes it also checks the
  // new file.
  const std::string stored = Bytes(golden);
  ASSERT_GT(stored.size(), 16u) << golden;
  std::vector<std::string> expected;
  for (const std::string &text : GoldenTexts()) expected.push_back(Record(text));
  // The two checks are separate: this one shows that the stored bytes still decode to the texts,
  // the next that the writer still produces those bytes.
  EXPECT_EQ(ReadFile(golden), expected);
  EXPECT_EQ(Bytes(path), stored);
}

}  // namespace
