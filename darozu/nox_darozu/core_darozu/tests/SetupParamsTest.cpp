// The setup-parameter file, read once while the library is loaded: where it is looked for (only
// under a root the program chose), what its grammar accepts, what gets installed, and the
// diagnostics lines about it; and the string cache. Each file is read by a child started with
// "r:" naming a folder of the test's own.
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "NewsTestSupport.h"
#include "SetupParamsSupport.h"

#include "nox_darozu.h"
#include "nox_news.h"
#include "nox_util.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;
using darozu_test::WriteAll;


// The line that the diagnostics survey's section gets.
std::string SurveyLine(uint32_t section, uint32_t licence) {
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = {};
  nox_NewsSurveyBroadcast broadcast = {};
  broadcast.line = line;
  nox_NewsBroadcastReportEx(nullptr, licence, section, &broadcast, 0);
  return line;
}

int Lookup(int id) {
  int32_t value = -99;
  return nox_DarozuParamLookup(id, &value, sizeof value) > 0 ? value : -99;
}

// args: "r:<root>" or "-", the 0x5050000 line ("*": any), the 0x50b0000 line ("" for none), then pairs of
// parameter id and expected value ("!n": any value but n).
TEST_CHILD(setup_params) {
  Faults f;
  // Looked up before the client's initialisation, which brings its own settings.
  for (size_t i = 3; i + 1 < args.size(); i += 2) {
    const int id = std::atoi(args[i].c_str());
    const bool unlike = args[i + 1][0] == '!';
    const int expected = std::atoi(args[i + 1].c_str() + (unlike ? 1 : 0));
    f.Check((Lookup(id) == expected) != unlike, "parameter " + args[i] + " is " + std::to_string(Lookup(id)));
  }
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj surveyor;
  const uint32_t licence = news_test::ConnectSurveyor(surveyor);
  f.Check(licence != 0, "connected");
  std::string line = SurveyLine(0x5050000u, licence);
  f.Check(args.at(1) == "*" || line == args.at(1), "line \"" + line + "\"");
  line = SurveyLine(0x50b0000u, licence);
  f.Check(line == args.at(2), "internal-file line \"" + line + "\"");
  f.Check(SurveyLine(0x5090000u, licence).empty(), "no line in the quiet section");
  return f.count;
}

using SetupFile = darozu_test::SetupFile;

constexpr const char *kTimeout = "24";

TEST_F(SetupFile, NoFileLeavesTheDefaults) { Expect(kNotFound, ""); }

// Without "r:" the root is the working folder: a file there is never read.
TEST_F(SetupFile, TheWorkingFolderIsNotSearched) {
  ASSERT_TRUE(WriteAll(dir + "/nox_params.txt", kHeader + "\r\nREMOTE_ALERT_TIMEOUT 55\r\n"));
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  TestSupport::Child child("setup_params", {"-", kNotFound, "", kTimeout, "!55"});
  const bool started = child.Started();
  const unsigned code = started ? child.End(30000) : 0xDEAD;
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(code, 0u);
}

TEST(StringCache, OneCopyPerText) {
  nox_StringCache_t cache;
  nox_StringCacheInit(&cache);
  char first[] = "printer";
  char second[] = "printer";
  const char *a = nox_StringCacheLookup(&cache, first);
  const char *b = nox_StringCacheLookup(&cache, second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, first);
  EXPECT_STREQ(a, "printer");
  const char *other = nox_StringCacheLookup(&cache, "queue");
  EXPECT_NE(other, a);
  EXPECT_EQ(nox_StringCacheLookup(&cache, ""), nox_StringCacheLookup(&cache, ""));
  EXPECT_EQ(cache.count, 3u);

  nox_StringCacheDeleteStr(&cache, "printer");
  EXPECT_EQ(cache.count, 2u);
  const char *again = nox_StringCacheLookup(&cache, "printer");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "printer");

  testing::internal::CaptureStderr();
  nox_StringCacheDeleteStr(&cache, "absent");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("not found"), std::string::npos) << out;
  nox_StringCacheEmpty(&cache);
  EXPECT_EQ(cache.count, 0u);
  EXPECT_EQ(cache.root, nullptr);
}

}  // namespace
