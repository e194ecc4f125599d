// Report levels, the level prefix and the report line on standard error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nox_report.h"

namespace {

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

TEST(Report, LevelNamesAreOneBlockOfTenWithTheirPrefix) {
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
  level = 11;
  out = Captured([&] { EXPECT_STREQ(_nox_MsgLvlPrefix("@2:x", &level), "x"); });
  EXPECT_EQ(level, 2);
  EXPECT_FALSE(out.empty());
}

TEST(Report, EntryPointsWriteLevelFileLineAndMessage) {
  struct Case {
    std::function<int()> report;
    const char *line;
  } cases[] = {
      {[] { return nox_Assert(12, "a.cpp", "@6:kept whole"); }, "nox_darozu: FATAL a.cpp(12): @6:kept whole\n"},
      {[] { return nox_AssertWarn(13, "b.cpp", "@6:disk full"); }, "nox_darozu: SERIOUS b.cpp(13): disk full\n"},
      {[] { return nox_AssertWarn(14, "c.cpp", "@x:odd"); }, "nox_darozu: WARNING c.cpp(14): @x:odd\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 0, 15, "d.cpp", "@3:note"); }, "nox_darozu: PRINT d.cpp(15): note\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 0, 16, "e.cpp", "plain"); }, "nox_darozu: FATAL e.cpp(16): plain\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 5, 17, "f.cpp", "@3:as is"); }, "nox_darozu: ERROR f.cpp(17): @3:as is\n"},
  };
  for (const Case &c : cases) {
    int result = -1;
    EXPECT_EQ(Captured([&] { result = c.report(); }), c.line);
    EXPECT_EQ(result, 0);
  }
}

}  // namespace
