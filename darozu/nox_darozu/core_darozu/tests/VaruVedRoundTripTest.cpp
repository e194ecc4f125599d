// Texts written to Varu-Ved logs read back exactly: plain, packed and masked.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VaruVedSupport.h"
#include "nox_varuved.h"

namespace {

using namespace varuved_test;

const nox_VaruVedLogFormat_t kPlain = {0, 0, 0, 0};
const nox_VaruVedLogFormat_t kPacked = {6, 0, 0, 0};
const nox_VaruVedLogFormat_t kPackedMasked = {6, 0, 1, 0};
const nox_VaruVedLogFormat_t kPlainMasked = {0, 0, 1, 0};

// What a reader gives for the texts: plain records split at form feeds and end with one empty
// record; packed records hold bytes above 127 as DEL.
std::vector<std::string> Expected(const std::vector<std::string> &texts, bool packed) {
  std::vector<std::string> records;
  for (const std::string &text : texts) {
    if (packed) {
      std::string t = text;
      for (char &c : t)
        if (static_cast<unsigned char>(c) > 127) c = 127;
      records.push_back(Record(t));
      continue;
    }
    size_t start = 0;
    for (;;) {
      const size_t feed = text.find('\f', start);
      records.push_back(Record(text.substr(start, feed == std::string::npos ? std::string::npos : feed - start)));
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
  }
  if (!packed) records.push_back(Record(""));
  return records;
}

struct Round {
  const char *name;
  const nox_VaruVedLogFormat_t *format;
  uint32_t flags;
  int flushEvery;  // call flag 2 on every n-th string (0: never)
};

TEST(VaruVedRoundTrip, RandomTextsReadBackExactly) {
  const Round rounds[] = {
      {"plain", &kPlain, 0, 7},
      {"plain-masked", &kPlainMasked, 0, 0},
      {"packed", &kPacked, 0, 5},
      {"packed-autoflush", &kPacked, NOX_TELOG_AUTOFLUSH, 0},
      {"packed-masked", &kPackedMasked, 0, 3},
      {"packed-open-as-needed", &kPacked, NOX_TELOG_OPEN_AS_NEEDED, 0},
      {"plain-mutex", &kPlain, NOX_TELOG_MUTEX, 0},
  };
  std::mt19937 random(31);
  for (const Round &round : rounds) {
    SCOPED_TRACE(round.name);
    const std::string path = Folder() + "round-" + round.name + ".log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), round.format, round.flags);
    ASSERT_NE(log, nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; ++i) {
      // Mostly short lines, now and then a long one; every byte value but NUL.
      texts.push_back(Random(random, i % 50 == 0 ? 2000 : 90));
      const uint32_t callFlags = round.flushEvery != 0 && i % round.flushEvery == 0 ? NOX_TELOG_FLUSH : 0;
      ASSERT_GE(nox_VaruVedLogString(log, texts.back().c_str(), callFlags), 0) << i;
    }
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    const std::vector<std::string> records = ReadFile(path);
    const std::vector<std::string> expected = Expected(texts, round.format->format == 6);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], expected[i]) << "record " << i;
  }
}

// Log-like texts: words, numbers, capitals, punctuation and runs in random order, so that the
// encoder passes between all its states (contexts, home rows, case sets) and picks its ways by
// the character after each one, at every place of a record.
TEST(VaruVedRoundTrip, LogLikeTextsReadBackExactly) {
  static const char *const pieces[] = {
      "the ", "printer", " ", "job", "12/15 ", "03:04:05.120", " [0x1a2f] ", "WARNING", " ERROR ", "Office",
      "\"maria\"", "(212): ", "/scsi0/tmp/a.prn", ", ", ".", "0x00000AB1", "127.0.0.1", "AsyncAlrt", "MB/s",
      "_", "zzzz", "    ", "\t", "Q", "9", "x", "\x01", "\x7f", "{}", "ALL", "a", "%", ";", "--",
  };
  std::mt19937 random(2026);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    texts.push_back(text);
  }
  const std::string path = Folder() + "loglike.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &kPacked, 0);
  ASSERT_NE(log, nullptr);
  for (const std::string &text : texts) ASSERT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0) << text;
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  const std::vector<std::string> records = ReadFile(path);
  const std::vector<std::string> expected = Expected(texts, true);
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], expected[i]) << "record " << i;
}

// Texts that stress the coder's choices: runs around the repeat limits, case locks, control
// characters next to runs, secondary runs closing at the end.
TEST(VaruVedRoundTrip, CoderCornersReadBack) {
  const std::vector<std::string> texts = {
      "", "a", "aa", "aaa", "aaaa", std::string(19, 'x'), std::string(20, 'x'), std::string(21, 'x'),
      std::string(22, 'x'), std::string(60, 'Q'), std::string(45, '\x01'), "\x01\x01\x02\x02\x02\x1f",
      "ALL CAPITALS HERE", "MiXeD CaSe WoRdS", "lowercase THEN UPPER then lower", "ABc aBC AbC",
      "12:34:56.789 [0x1a2f]", "\t\ttabs\tand\nnew\nlines\n", "~`{}|\\^@", "LLLL llll LlLl",
      "\x7f\x7f\x7f\x7f\x7f", "a\x1b[31mred\x1b[0m", "0000000000000000000000000000000000000000",
      "end with a secondary char;", ";;;", "..", "...",
  };
  for (const nox_VaruVedLogFormat_t *format : {&kPacked, &kPlain}) {
    const std::string path = Folder() + "corners.log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), format, 0);
    ASSERT_NE(log, nullptr);
    for (const std::string &text : texts) ASSERT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0) << text;
    ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    EXPECT_EQ(ReadFile(path), Expected(texts, format->format == 6));
  }
}

// A packed record read through a small buffer comes in pieces, each stopping wherever the buffer
// is full (inside a byte, inside a run, before the record's end); joined, the pieces are the same
// text as through a large buffer.
TEST(VaruVedRoundTrip, PackedRecordsReadInPiecesJoinToTheSameText) {
  std::mt19937 random(7);
  std::vector<std::string> texts = {"12/15 08:00:01.250 [0x1a2f] spooler PRINT job 42 sent to \"Reception\"",
                                    "MIXED Case and CAPS, runs aaaaaaaa and digits 0000123", "a\x01\x02b\tc\n"};
  for (int i = 0; i < 200; ++i) texts.push_back(Random(random, 120, 1, 127));
  const std::string path = Folder() + "pieces.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &kPacked, 0);
  ASSERT_NE(log, nullptr);
  for (const std::string &text : texts) ASSERT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0);
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  std::string whole;
  for (const std::string &record : ReadFile(path)) whole += record;
  for (int size : {1, 2, 3, 4, 7, 16}) {
    std::string joined;
    for (const std::string &piece : ReadFile(path, size)) joined += piece;
    EXPECT_EQ(joined, whole) << "buffer of " << size;
  }
}

TEST(VaruVedRoundTrip, RunsOfTwentyToTwentyTwoCostOneOrTwoRepeatCodes) {
  // After a different character, 20 equal ones are the character and one repeat code of 19;
  // a 21st is coded as itself, a 22nd takes a second repeat code.
  auto bodyNibbles = [](const std::string &text) {
    const std::string path = Folder() + "runs.log";
    nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &kPacked, 0);
    EXPECT_GE(nox_VaruVedLogString(log, text.c_str(), 0), 0);
    const int64_t nibbles = nox_VaruVedLogAccessed(log, 0);
    EXPECT_EQ(nox_VaruVedLogComplete(log, 0), 0);
    return nibbles;
  };
  const int64_t base = bodyNibbles("e");
  const int64_t twenty = bodyNibbles("e" + std::string(20, 'a'));
  const int64_t twentyOne = bodyNibbles("e" + std::string(21, 'a'));
  const int64_t twentyTwo = bodyNibbles("e" + std::string(22, 'a'));
  // 'a' is one nibble; a repeat of 19 is F-F-E-F (escape, last repeat with count 15).
  EXPECT_EQ(twenty - base, 1 + 4);
  EXPECT_EQ(twentyOne - twenty, 1);
  EXPECT_EQ(twentyTwo - twenty, 1) << "a second repeat code (two copies) in the same escape";
}

TEST(VaruVedRoundTrip, MaskedFileDiffersByTheMaskPatternOnly) {
  const std::vector<std::string> texts = {"first line", "", "second, longer line with digits 0123456789",
                                          std::string(700, 'z') + "tail"};
  for (uint8_t format : {uint8_t{0}, uint8_t{6}}) {
    std::string bodies[2];
    for (uint8_t mask : {uint8_t{0}, uint8_t{1}}) {
      const std::string path = Folder() + "mask" + std::to_string(mask) + ".log";
      const nox_VaruVedLogFormat_t f = {format, 0, mask, 0};
      nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &f, 0);
      ASSERT_NE(log, nullptr);
      for (const std::string &text : texts) ASSERT_GE(nox_VaruVedLogString(log, text.c_str(), NOX_TELOG_FLUSH), 0);
      ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
      const std::string bytes = Bytes(path);
      ASSERT_GT(bytes.size(), 16u);
      EXPECT_EQ(bytes[14], static_cast<char>(mask));
      bodies[mask] = bytes.substr(16);
      EXPECT_EQ(ReadFile(path), Expected(texts, format == 6));
    }
    ASSERT_EQ(bodies[0].size(), bodies[1].size());
    const uint32_t mask = 0x5A3C96E1u;  // the default of NOX_VARUVED_MASK
    for (size_t k = 0; k < bodies[0].size(); ++k)
      ASSERT_EQ(static_cast<uint8_t>(bodies[0][k] ^ bodies[1][k]), static_cast<uint8_t>(mask >> (8 * (k % 4)))) << k;
  }
}

TEST(VaruVedRoundTrip, SecondStringOverwritesTheFirstsEndMark) {
  const std::string path = Folder() + "endmark.log";
  nox_VaruVedLog_t *log = nox_VaruVedLogCreateEx(path.c_str(), &kPacked, 0);
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(nox_VaruVedLogString(log, "one", NOX_TELOG_FLUSH), 0);
  const size_t afterOne = Bytes(path).size();
  const int64_t nibblesOne = nox_VaruVedLogAccessed(log, 0);
  ASSERT_EQ(nox_VaruVedLogString(log, "two", NOX_TELOG_FLUSH), 0);
  const int64_t nibblesTwo = nox_VaruVedLogAccessed(log, 0);
  ASSERT_EQ(nox_VaruVedLogComplete(log, 0), 0);
  // The end mark (4 nibbles) is not counted by the position and is written over.
  EXPECT_EQ(static_cast<int64_t>(Bytes(path).size() - afterOne) * 2, (nibblesTwo - nibblesOne) + (nibblesTwo % 2) - (nibblesOne % 2));
  EXPECT_EQ(ReadFile(path), (std::vector<std::string>{Record("one"), Record("two")}));
}

}  // namespace
