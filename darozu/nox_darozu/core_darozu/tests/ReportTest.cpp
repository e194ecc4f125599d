// Report levels, the level prefix and the report's log line on standard error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nox_report.h"

namespace {

// Runs calls into the report functions under a capture of standard error and compares the text and
// the returned values. Captured takes the call as a lambda, so results come out through variables
// the lambda holds by reference. The tests go from the fixed level names, through the parsing of a
// prefix, to the entry points whose log lines show both.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

TEST(Report, LevelNamesAreOneBlockOfTenWithTheirPrefix) {
  // 151 is ten entries of 15 bytes and one closing byte: the last entry takes bytes 135 to 149,
  // and byte 150 ends the block.
  EXPECT_EQ(sizeof _nox_LvlNames, 151u);
  EXPECT_EQ(_nox_LvlNames[150], '\0');
  EXPECT_EQ(_nox_LvlNames[149], '\0');
  const char *expected[] = {"IGNORE", "DEBUG", "TRACE", "PRINT", "WARNING", "ERROR", "SERIOUS", "SYS_EVT", "FATAL", "CRITICAL"};
  for (int level = 0; level < 10; ++level) EXPECT_STREQ(_nox_LvlShortName(level), expected[level]) << level;
  EXPECT_STREQ(_nox_LvlShortName(10), "???");
  EXPECT_STREQ(_nox_LvlShortName(12), "???");
  EXPECT_STREQ(_nox_LvlShortName(-1), "???");
}

TEST(Report, PrefixGivesTheLevelOnlyForAtDigitColon) {
  // A matched prefix is three characters long and is cut: "@6:disk full" gives level 6 and "disk
  // full". Otherwise the text comes back whole and the level keeps its 4.
  struct Case {
    const char *message;
    const char *text;
    int level;
  } cases[] = {
      {"@6:disk full", "disk full", 6},
      {"@0:x", "x", 0},
      {"@a:x", "@a:x", 4},
      {"@6x", "@6x", 4},
      {"@", "@", 4},
      {"", "", 4},
  };
  for (const Case &c : cases) {
    int level = 4;
    EXPECT_STREQ(_nox_MsgLvlPrefix(c.message, &level), c.text) << c.message;
    EXPECT_EQ(level, c.level) << c.message;
  }
}

TEST(Report, BadArgumentsToThePrefixAreReportedAndAnswered) {
  int level = 4;
  std::string out = Captured([&] { EXPECT_STREQ(_nox_MsgLvlPrefix(nullptr, &level), ""); });
  EXPECT_NE(out.find("int_darozu"), std::string::npos) << out;
  out = Captured([&] { EXPECT_STREQ(_nox_MsgLvlPrefix("@2:x", nullptr), "@2:x"); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  // 11 lies above the highest level, 9, which is reported, yet the prefix still sets 2.
  level = 11;
  out = Captured([&] { EXPECT_STREQ(_nox_MsgLvlPrefix("@2:x", &level), "x"); });
  EXPECT_EQ(level, 2);
  EXPECT_FALSE(out.empty());
}

// Each report leaves its log line "<LEVEL>: <message> (line <n> in file <file>)" on standard error;
// the level decides the rest (log line only, alert box, or the full report's dialog).
TEST(Report, EntryPointsWriteLevelFileLineAndMessage) {
  // nox_Assert logs FATAL and keeps the prefix; nox_AssertWarn takes its level from it, or WARNING
  // if there is none. nox_AssertSometimes reads it when its level argument is 0, falling back to
  // FATAL, and leaves it in the text when a level such as 5 is given.
  struct Case {
    std::function<int()> report;
    const char *line;
    int result = 0;
  } cases[] = {
      {[] { return nox_Assert(12, "a.cpp", "@6:kept whole"); }, "FATAL: @6:kept whole (line 12 in file a.cpp)\n"},
      {[] { return nox_AssertWarn(13, "b.cpp", "@6:disk full"); }, "SERIOUS: disk full (line 13 in file b.cpp)\n"},
      {[] { return nox_AssertWarn(14, "c.cpp", "@x:odd"); }, "WARNING: @x:odd (line 14 in file c.cpp)\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 0, 15, "d.cpp", "@3:note"); }, "PRINT: note (line 15 in file d.cpp)\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 0, 16, "e.cpp", "plain"); }, "FATAL: plain (line 16 in file e.cpp)\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 5, 17, "f.cpp", "@3:as is"); }, "ERROR: @3:as is (line 17 in file f.cpp)\n",
       -1},  // a try-only alert, dropped while no alert task runs: the route's default answer
  };
  for (const Case &c : cases) {
    int result = -1;
    std::string out = Captured([&] { result = c.report(); });
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(result, c.result) << out;
  }
}

}  // namespace
