// The line buffer: creation and what it owns, lines handed out to destinations of any size, and
// refill passes that carry a producer's output of any length through a small buffer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nox_util.h"

namespace {

std::string Reported(void (*call)(void *), void *arg) {
  testing::internal::CaptureStderr();
  call(arg);
  return testing::internal::GetCapturedStderr();
}

// Reads until the buffer runs dry: each result, and the lines as read.
struct Reading {
  std::vector<int> results;
  std::vector<std::string> lines;
};

Reading ReadAll(nox_PrintfBuf_t *buffer, int capacity) {
  Reading out;
  std::vector<char> destination(static_cast<size_t>(capacity) + 1, '#');
  for (int guard = 0; guard < 100; ++guard) {
    int result = nox_PrintfBufReadNextLine(buffer, destination.data(), 0, capacity);
    out.results.push_back(result);
    if (result <= 0) break;
    out.lines.emplace_back(destination.data());
  }
  return out;
}

TEST(LineBuffer, CreationSizesAndOwnership) {
  // A caller's record: the whole default block is buffer.
  nox_PrintfBuf_t record;
  ASSERT_EQ(nox_PrintfBufCreate(&record, nullptr, 0), &record);
  EXPECT_EQ(record.textSize, 4063);
  EXPECT_EQ(record.ownFlags, 2u);
  EXPECT_EQ(nox_PrintfBufVerifyContext(&record), 1);
  nox_PrintfBufDestroy(&record);  // frees the buffer only; the record stays the caller's
  EXPECT_EQ(record.text, nullptr);

  // Both allocated: record and buffer share the default block.
  nox_PrintfBuf_t *both = nox_PrintfBufCreate(nullptr, nullptr, 0);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->textSize, 4064 - static_cast<int>(sizeof(nox_PrintfBuf_t)) - 1);
  EXPECT_EQ(both->ownFlags, 3u);
  EXPECT_EQ(both->text, reinterpret_cast<char *>(both + 1));
  nox_PrintfBufDestroy(both);

  // A caller's buffer is used as it is and never freed.
  char text[32];
  nox_PrintfBuf_t *onText = nox_PrintfBufCreate(nullptr, text, sizeof text);
  ASSERT_NE(onText, nullptr);
  EXPECT_EQ(onText->text, text);
  EXPECT_EQ(onText->ownFlags, 1u);
  nox_PrintfBufDestroy(onText);

  nox_PrintfBuf_t *small = nullptr;
  std::string out = Reported([](void *r) { *static_cast<nox_PrintfBuf_t **>(r) = nox_PrintfBufCreate(nullptr, nullptr, 15); },
                             &small);
  EXPECT_EQ(small, nullptr);
  EXPECT_NE(out.find("nox_PrintfBufCreate(): buffer too small!"), std::string::npos) << out;
}

TEST(LineBuffer, ReadingLines) {
  struct Case {
    const char *output;
    int capacity;
    std::vector<int> results;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nbb\n", 8, {1, 2, 0}, {"a", "bb"}},
      {"\n", 8, {1, 0}, {" "}},                          // an empty line is one space
      {"abcdefghij\n", 4, {3, 3, 3, 1, 0}, {"abc", "def", "ghi", "j"}},
      {"abcdef\n", 4, {3, 3, 0}, {"abc", "def"}},  // the last piece ends at the line feed
      {"one\ntwo", 8, {3, -3}, {"one"}},                 // an unfinished line stays in the destination
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    nox_PrintfBuf_t *buffer = nox_PrintfBufCreate(nullptr, nullptr, 64);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(nox_FPrintfBuf(buffer, "%s", c.output), static_cast<int>(std::strlen(c.output)));
    Reading got = ReadAll(buffer, c.capacity);
    EXPECT_EQ(got.results, c.results);
    EXPECT_EQ(got.lines, c.lines);
    nox_PrintfBufDestroy(buffer);
  }
}

TEST(LineBuffer, AnUnfinishedLineGoesOnAfterARefill) {
  nox_PrintfBuf_t *buffer = nox_PrintfBufCreate(nullptr, nullptr, 16);
  ASSERT_NE(buffer, nullptr);
  auto produce = [&] {
    nox_FPrintfBuf(buffer, "%s", "first line\n");
    nox_FPrintfBuf(buffer, "%s", "second line\n");
  };
  produce();
  char line[64];
  EXPECT_EQ(nox_PrintfBufReadNextLine(buffer, line, 0, sizeof line), 10);
  EXPECT_STREQ(line, "first line");
  int pos = nox_PrintfBufReadNextLine(buffer, line, 0, sizeof line);
  EXPECT_EQ(pos, -4);  // "seco" of the 15 bytes held
  ASSERT_EQ(nox_PrintfBufBeginRefill(buffer), 1);
  produce();
  EXPECT_EQ(nox_PrintfBufEndRefill(buffer), 1);
  EXPECT_EQ(nox_PrintfBufReadNextLine(buffer, line, -pos, sizeof line), 11);
  EXPECT_STREQ(line, "second line");
  EXPECT_EQ(nox_PrintfBufReadNextLine(buffer, line, 0, sizeof line), 0);
  EXPECT_EQ(nox_PrintfBufBeginRefill(buffer), 0);
  nox_PrintfBufDestroy(buffer);
}

// A producer of 25 bytes in three calls through 10 bytes of room: each pass carries the next
// part, and the buffer never holds more than its room.
TEST(LineBuffer, RefillPassesCarryTheWholeOutput) {
  char text[16];
  nox_PrintfBuf_t record;
  ASSERT_EQ(nox_PrintfBufCreate(&record, text, sizeof text), &record);
  // Narrowed below the smallest buffer a creation takes, to keep the pieces short.
  record.textSize = 10;
  nox_PrintfBufReset(&record);
  const std::string output = "AAAAAAAABBBBBBBBBCCCCCCCC";
  auto produce = [&] {
    nox_FPrintfBuf(&record, "%.8s", output.c_str());
    nox_FPrintfBuf(&record, "%.9s", output.c_str() + 8);
    nox_FPrintfBuf(&record, "%.8s", output.c_str() + 17);
  };
  const char *passes[] = {"AAAAAAAABB", "BBBBBBBCCC", "CCCCC"};
  std::string carried;
  produce();
  for (int pass = 0;; ++pass) {
    ASSERT_LT(pass, 3);
    EXPECT_EQ(std::string(record.text, record.textEnd), passes[pass]) << pass;
    EXPECT_EQ(text[10], '\0');
    char piece[32];
    EXPECT_EQ(nox_PrintfBufReadNextLine(&record, piece, 0, sizeof piece), -static_cast<int>(std::strlen(passes[pass])));
    carried += piece;
    if (nox_PrintfBufBeginRefill(&record) == 0) break;
    produce();
    nox_PrintfBufEndRefill(&record);
  }
  EXPECT_EQ(carried, output);
  EXPECT_EQ(record.produced, 25);
  nox_PrintfBufDestroy(&record);
}

TEST(LineBuffer, ABrokenRecordIsReportedAndLeftAlone) {
  nox_PrintfBuf_t broken{};
  struct Check {
    const char *report;
    void (*call)(void *);
  } checks[] = {
      {"nox_PrintfBufReset(): bad context!", [](void *r) { nox_PrintfBufReset(static_cast<nox_PrintfBuf_t *>(r)); }},
      {"nox_PrintfBufBeginRefill(): bad context!",
       [](void *r) { EXPECT_EQ(nox_PrintfBufBeginRefill(static_cast<nox_PrintfBuf_t *>(r)), 0); }},
      {"nox_PrintfBufEndRefill(): bad context!",
       [](void *r) { EXPECT_EQ(nox_PrintfBufEndRefill(static_cast<nox_PrintfBuf_t *>(r)), 0); }},
      {"nox_VPrintfBuf(): Bad parameter(s)!",
       [](void *r) { EXPECT_EQ(nox_FPrintfBuf(static_cast<nox_PrintfBuf_t *>(r), "x"), 0); }},
      {"nox_PrintfBufReadNextLine(): bad parameter(s)!",
       [](void *r) {
         char line[8];
         EXPECT_EQ(nox_PrintfBufReadNextLine(static_cast<nox_PrintfBuf_t *>(r), line, 0, sizeof line), 0);
       }},
  };
  for (const Check &c : checks) {
    std::string out = Reported(c.call, &broken);
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  }
  EXPECT_EQ(nox_PrintfBufVerifyContext(&broken), 0);
  nox_PrintfBuf_t *good = nox_PrintfBufCreate(nullptr, nullptr, 32);
  ASSERT_NE(good, nullptr);
  good->ownFlags |= 4;
  EXPECT_EQ(nox_PrintfBufVerifyContext(good), 0);
  good->ownFlags &= 3;
  std::string out = Reported(
      [](void *r) {
        char line[4];
        EXPECT_EQ(nox_PrintfBufReadNextLine(static_cast<nox_PrintfBuf_t *>(r), line, 0, 1), 0);
      },
      good);
  EXPECT_NE(out.find("bad parameter(s)!"), std::string::npos) << out;
  nox_PrintfBufDestroy(good);
}

}  // namespace
