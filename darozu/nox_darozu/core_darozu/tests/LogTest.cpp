// The levelled log seen through an installed client output procedure (internal parameter
// -0x7FF4): the record's line, the minimums, negative levels, the output functions, performance
// records, the SYS_EVT outputs and standard error; the path display and the default titles.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_file.h"
#include "nox_task.h"
#include "nox_varuved.h"
#include "tests/support/Child.h"

namespace {

// The texts are copied into strings, so a test can check a record after the logging call that made
// it has returned.
struct Seen {
  int level;
  int flags;
  std::string message;
  std::string line;
  std::string tag;
};

// The tests clear this before a step, so that a size of 1 afterwards means that the step delivered
// exactly one record.
std::vector<Seen> g_seen;

// Answers 1 for a record it kept and 0 when the cookie is 0 or no record came. A missing site is
// stored as an empty tag.
int Collect(intptr_t cookie, const LogSite *site, const LogRecord *record) {
  if (cookie == 0 || record == nullptr) return 0;
  g_seen.push_back({record->level, record->flags, record->message, record->text, site ? site->tag : ""});
  return 1;
}

// A successful lookup answers more than 0. On failure the check names the selector but does not
// stop the test.
int Lookup(int selector) {
  int value = 0;
  EXPECT_GT(nox_DarozuParamLookup(selector, &value, sizeof value), 0) << selector;
  return value;
}

void Install(int selector, int value) { EXPECT_GT(nox_DarozuParamInstall(selector, &value, sizeof value), 0) << selector; }

// Collects every record the client output procedure receives, and puts the log's settings back.
class Log : public testing::Test {
 protected:
  // The settings are read before anything is changed, so TearDown can put back what the test
  // found. Output minimum 1 then lets levels 1 to 9 reach Collect; the file minimum (4) stays as
  // it was.
  void SetUp() override {
    g_seen.clear();
    saved_ = {Lookup(3), Lookup(4), Lookup(5), Lookup(13), Lookup(23)};
    nox_LogOutputProc_t proc = Collect;
    ASSERT_EQ(nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc), static_cast<int>(sizeof proc));
    Install(3, 1);
  }
  // The saved values are matched to selectors by position alone, so this list must keep the order
  // and length used in SetUp: saved_[3] goes back to selector 13. Later tests without this fixture
  // depend on the procedure being gone and the minimums being restored.
  void TearDown() override {
    nox_LogOutputProc_t none = nullptr;
    nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &none, sizeof none);
    const int selectors[] = {3, 4, 5, 13, 23};
    for (size_t i = 0; i < saved_.size(); ++i) Install(selectors[i], saved_[i]);
  }
  std::vector<int> saved_;
};

// nox_LvlLog is given no context, so the line carries placeholders: thread 0x0000, module <?>,
// file ? and line -1.
TEST_F(Log, RecordLineHasThreadTimeModuleLevelFileLineThenMessage) {
  EXPECT_NE(nox_LvlLog(5, "hello %s %d", "x", 7), 0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].level, 5);
  EXPECT_EQ(g_seen[0].message, "hello x 7");
  EXPECT_EQ(g_seen[0].tag, "<?>");
  // regex_match must cover the whole line, so a line end added after the message would fail here.
  EXPECT_TRUE(std::regex_match(g_seen[0].line, std::regex(R"(0x0000 \d+\.\d{3} <\?> 5 \? -1 hello x 7)"))) << g_seen[0].line;
  // Skips the six characters of 0x0000 and the space; stol then stops at the point before the
  // milliseconds. Two seconds of difference are allowed for a slow run.
  const long seconds = std::stol(g_seen[0].line.substr(7));
  EXPECT_LE(std::labs(seconds - static_cast<long>(time(nullptr))), 2);
}

// The limit holds for the whole line, prefix included: kCapacity counts the terminator, so
// kCapacity - 1 characters remain. The last of them is still an 'a', so the cut falls inside the
// message.
TEST_F(Log, LongMessageIsCutAndStaysTerminated) {
  std::string longText(3000, 'a');
  nox_LvlLog(5, "%s", longText.c_str());
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].line.size(), static_cast<size_t>(LogRecord::kCapacity - 1));
  EXPECT_EQ(g_seen[0].line.back(), 'a');
}

// A record is made when its level reaches either minimum, and a level equal to a minimum passes.
// With output 6 and file 4, level 5 is made and answered, yet the client procedure does not see
// it.
TEST_F(Log, MinimumsDecideWhetherARecordIsMadeAndWhereItGoes) {
  struct Case {
    int outputMinimum, fileMinimum, level;
    int result;  // nox_LvlLog's answer
    bool output;  // the client procedure saw it
  } cases[] = {
      {5, 5, 4, 0, false},  // below both: no record
      {5, 5, 5, 1, true},
      {6, 4, 5, 1, false},  // made for the file, below the output minimum
      {2, 9, 2, 1, true},
  };
  for (const Case &c : cases) {
    g_seen.clear();
    Install(3, c.outputMinimum);
    Install(4, c.fileMinimum);
    // Only zero or nonzero is compared, so the table does not fix the exact answer for a record
    // that was made.
    EXPECT_EQ(nox_LvlLog(c.level, "m") != 0, c.result != 0) << c.outputMinimum << " " << c.fileMinimum << " " << c.level;
    EXPECT_EQ(g_seen.size(), c.output ? 1u : 0u) << c.outputMinimum << " " << c.fileMinimum << " " << c.level;
  }
}

// The sign is a request, not part of the level: -5 is delivered as level 5 with kNoAlertLine set,
// and the answer becomes the line number in the log file. A positive level answers 1 and leaves
// the flag clear.
TEST_F(Log, NegativeLevelLogsItsMagnitudeOutOfTheAlertLogAndAnswersTheFileLine) {
  EXPECT_EQ(nox_LvlLog(-5, "neg"), -1);  // the log file is not open: no line number
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].level, 5);
  EXPECT_NE(g_seen[0].flags & LogRecord::kNoAlertLine, 0);
  g_seen.clear();
  EXPECT_EQ(nox_LvlLog(5, "pos"), 1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].flags & LogRecord::kNoAlertLine, 0);
}

// The table is indexed by level - 1, and each message repeats its level. A function that logs at a
// neighbour's level therefore fails on the level, and a misplaced entry on the text.
TEST_F(Log, OutputFunctionsLogAtTheirLevel) {
  const std::function<int()> calls[] = {
      [] { return _nox_OutDebug("d%d", 1); },   [] { return _nox_OutTrace("d%d", 2); },
      [] { return _nox_OutPrint("d%d", 3); },   [] { return _nox_OutWarning("d%d", 4); },
      [] { return _nox_OutError("d%d", 5); },   [] { return _nox_OutSerious("d%d", 6); },
      [] { return _nox_OutSysEvt("d%d", 7); },  [] { return _nox_OutFatal("d%d", 8); },
      [] { return _nox_OutCritical("d%d", 9); },
  };
  for (int level = 1; level <= 9; ++level) {
    g_seen.clear();
    EXPECT_NE(calls[level - 1](), 0) << level;
    ASSERT_EQ(g_seen.size(), 1u) << level;
    EXPECT_EQ(g_seen[0].level, level);
    EXPECT_EQ(g_seen[0].message, "d" + std::to_string(level));
    EXPECT_EQ(g_seen[0].flags & LogRecord::kNoAlertLine, 0);
  }
  // Trace is level 2, below 3. The answer 0 also needs the file minimum to be above 2, since
  // either minimum alone causes a record to be made.
  Install(3, 3);
  g_seen.clear();
  EXPECT_EQ(_nox_OutTrace("below"), 0);
  EXPECT_TRUE(g_seen.empty());
  // In field-test mode the SERIOUS output says nothing.
  Install(5, 1);
  // SERIOUS is level 6 and the output minimum is 3, so selector 5 alone accounts for the silence.
  EXPECT_EQ(_nox_OutSerious("hidden"), 0);
  EXPECT_TRUE(g_seen.empty());
}

// A prefix such as @4: sets the level and is dropped from the message; without one the level is 7.
// These records carry kNoAlertLine although their levels are positive.
TEST_F(Log, PerformanceRecordsTakeTheirLevelFromAPrefixOrTheNextArgument) {
  EXPECT_NE(_nox_PerfLog("plain %d", 1), 0);
  EXPECT_NE(_nox_PerfLog("@4:with %s", "prefix"), 0);
  // Nothing follows the prefix, so the next argument is the format and 3 is its value, giving
  // "format 3 from the next argument" at level 6.
  EXPECT_NE(_nox_PerfLog("@6:", "format %d from the next argument", 3), 0);
  ASSERT_EQ(g_seen.size(), 3u);
  // Only level and message are compared; the other members are fillers.
  const Seen expected[] = {{7, 0, "plain 1", "", ""}, {4, 0, "with prefix", "", ""}, {6, 0, "format 3 from the next argument", "", ""}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_seen[i].level, expected[i].level);
    EXPECT_EQ(g_seen[i].message, expected[i].message);
    EXPECT_NE(g_seen[i].flags & LogRecord::kNoAlertLine, 0);
  }
  // Both minimums must rise above 4. With the file minimum at 4 or lower the record would still be
  // made for the file and the answer would not be 0.
  Install(3, 5);
  Install(4, 5);
  g_seen.clear();
  EXPECT_EQ(_nox_PerfLog("@4:below the minimum"), 0);
  EXPECT_TRUE(g_seen.empty());
}

// With selector 13 at 1, level 7 is withheld from the client procedure while level 6 still
// arrives, so the one record seen must be the second. Setting it back to 0 lets level 7 through
// again.
TEST_F(Log, SysEvtRecordsSkipTheOutputsWhenAskedButOthersDoNot) {
  Install(13, 1);
  nox_LvlLog(7, "sys");
  nox_LvlLog(6, "serious");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, "serious");
  Install(13, 0);
  g_seen.clear();
  nox_LvlLog(7, "sys");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].level, 7);
}

TEST_F(Log, LinesWithAContextOfTheirOwnCarryTagFileLineAndThread) {
  // This call answers 0 although its record is delivered, so its answer says nothing about
  // success; the call below answers nonzero.
  EXPECT_EQ(_nox_LogInternal("darozu_obj", "src/x.cpp", 42, 5, "v=%d", 3), 0);
  // _nox_LogFlds takes the context first and gives back something callable that takes the format
  // and its arguments.
  EXPECT_NE(_nox_LogFlds("dir\\y.cpp", 7, "tagx", 6)("a%s", "b"), 0);
  ASSERT_EQ(g_seen.size(), 2u);
  char thread[16];
  // Here the thread field holds the calling thread's ID in at least four hexadecimal digits, where
  // nox_LvlLog writes 0x0000.
  std::snprintf(thread, sizeof thread, "0x%04lx", static_cast<unsigned long>(nox_GetCurrentThreadID()));
  EXPECT_TRUE(std::regex_match(g_seen[0].line, std::regex(std::string(thread) + R"( \d+\.\d{3} darozu_obj 5 x\.cpp 42 v=3)")))
      << g_seen[0].line;
  EXPECT_EQ(g_seen[0].tag, "darozu_obj");
  EXPECT_EQ(g_seen[1].level, 6);
  EXPECT_EQ(g_seen[1].message, "ab");
  // The file name follows the level directly, which shows that the directory before a backslash is
  // dropped, as src/ was in the first line.
  EXPECT_NE(g_seen[1].line.find(" tagx 6 y.cpp 7 ab"), std::string::npos) << g_seen[1].line;
}

// Without a client procedure, records go to standard error (the message alone); a client
// procedure takes its place, and so does the debugger when asked for. Level 3 stays below the
// alert log's minimum.
TEST(LogStandardError, MessageGoesToStandardErrorUnlessAClientOrTheDebuggerTakesIt) {
  // There is no fixture here: the test needs the output minimum at 3 or lower and no client
  // procedure, as the Log tests leave them behind.
  testing::internal::CaptureStderr();
  // The message brings its own line end, and no second one is added.
  nox_LvlLog(3, "to stderr %d\n", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr 1\n");
  // Messages without a line end still stand on lines of their own.
  testing::internal::CaptureStderr();
  nox_LvlLog(3, "first");
  nox_LvlLog(3, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\n");

  g_seen.clear();
  nox_LogOutputProc_t proc = Collect;
  nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc);
  nox_LogOutputProc_t installed = nullptr;
  // The lookup answers the size of the value it wrote, here that of a procedure pointer.
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_LOG_OUTPUT_PROC, &installed, sizeof installed), static_cast<int>(sizeof installed));
  EXPECT_EQ(installed, proc);
  testing::internal::CaptureStderr();
  nox_LvlLog(3, "to the client\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_seen.size(), 1u);
  // The client has to go before the debugger is tried. Otherwise it could be what keeps standard
  // error empty, and selector 23 would not be tested.
  nox_LogOutputProc_t none = nullptr;
  nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &none, sizeof none);

  Install(23, 1);
  EXPECT_EQ(Lookup(23), 1);
  testing::internal::CaptureStderr();
  nox_LvlLog(3, "to the debugger\n");
  // Searches for the text instead of demanding empty output, so unrelated lines do not fail the
  // check.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("to the debugger"), std::string::npos);
  // Nothing restores this setting after a plain TEST, so it is put back here, and the last message
  // proves that standard error works again.
  Install(23, 0);
  testing::internal::CaptureStderr();
  nox_LvlLog(3, "back\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
}

// The prefix length of 8 fits names such as nox_LVL_WARNING, whose nox_LVL_ takes 8 characters.
// Either output pointer may be null, and the list is still returned.
TEST(LogNames, LevelNameListAndItsPrefix) {
  int size = 0, prefix = 0;
  EXPECT_EQ(_nox_LogLvlEnumStrParams(&size, &prefix), _nox_LvlNames);
  EXPECT_EQ(size, 151);
  EXPECT_EQ(prefix, 8);
  EXPECT_EQ(_nox_LogLvlEnumStrParams(nullptr, nullptr), _nox_LvlNames);
}

// The answer is the title's length without its terminator. A level outside the known ones, such as
// 12, still gets a title.
TEST(LogNames, DefaultAlertTitles) {
  struct Case {
    unsigned level;
    const char *title;
  } cases[] = {{0, "Ignore Output"}, {3, "Print Output"}, {4, "Warning!"},        {5, "Error!"},
               {6, "Serious Error!"}, {7, "Sys-Evt Error!"}, {9, "Critical Error!"}, {12, "??? Error!"}};
  for (const Case &c : cases) {
    char title[32] = "";
    EXPECT_EQ(_nox_AlertTitleDefault(c.level, title, sizeof title), static_cast<int>(std::strlen(c.title))) << c.level;
    EXPECT_STREQ(title, c.title);
  }
  char small[8];
  // "Sys-Evt Error!" has 14 characters and needs 15 bytes, so 8 are refused with -1.
  EXPECT_EQ(_nox_AlertTitleDefault(7, small, sizeof small), -1);
}

// Joins the pieces as a caller would print them: headLength characters, dots only when tailStart
// is not at the terminator, then the tail padded on the right to padWidth. A whole path thus has
// an empty tail, and its padding comes from that empty string.
std::string Shown(const nox_PathFormat_t &r) {
  char text[600];
  std::snprintf(text, sizeof text, "%-.*s%s%-*s", static_cast<int>(r.headLength), r.path, r.path[r.tailStart] ? "..." : "",
                static_cast<int>(r.padWidth), r.path + r.tailStart);
  return text;
}

// The maximum counts the three dots: "/usr" + "..." + "/x.so" is 4 + 3 + 5 = 12. For name.txt a
// maximum of 10 is less than 8 + 3, so only its last 7 characters follow the dots. A minimum of 14
// then adds 4 spaces to those 10.
TEST(PathFormat, ShortPathsAreWholeAndPaddedLongOnesElidedKeepingTheBaseName) {
  struct Case {
    const char *path;
    uint32_t minimum, maximum;
    const char *shown;
  } cases[] = {
      {"/a/b.c", 0, 256, "/a/b.c"},
      {"/a/b.c", 10, 256, "/a/b.c    "},
      {"/usr/local/lib/x.so", 0, 12, "/usr.../x.so"},      // no separator near the middle: head to fit
      {"/usr/local/share/name.txt", 0, 10, "...ame.txt"},  // maximum within base + 3: tail only
      {"/usr/local/share/name.txt", 14, 10, "...ame.txt    "},
      {"abcdefghijklmnopqrstuvwxyz", 0, 10, "...tuvwxyz"},
  };
  for (const Case &c : cases) {
    nox_PathFormat_t r;
    ASSERT_EQ(nox_PathFormat(&r, c.path, c.minimum, c.maximum), 0) << c.path;
    EXPECT_EQ(Shown(r), c.shown) << c.path << " " << c.minimum << " " << c.maximum;
    // This compares addresses: the result points to the caller's path and holds no copy, so the
    // path must outlive it.
    EXPECT_EQ(r.path, c.path);
  }
}

// Each component carries the length so far (/dir0, /dir5, /dir10, /dir16), so no two are alike and
// a tail taken from the wrong place cannot match by chance.
TEST(PathFormat, LongPathIsCutJustAfterASeparatorNearTheMiddle) {
  std::string path;
  while (path.size() < 280) path += "/dir" + std::to_string(path.size());
  path += "/base_name.txt";
  ASSERT_GE(path.size(), 290u);
  nox_PathFormat_t r;
  ASSERT_EQ(nox_PathFormat(&r, path.c_str(), 0, 256), 0);
  const std::string shown = Shown(r);
  EXPECT_EQ(shown.size(), 256u);
  EXPECT_EQ(path[r.headLength - 1], '/');
  // 128 is half of the maximum 256; the cut may move up to 10 characters from it to end on a
  // separator.
  EXPECT_LE(std::labs(static_cast<long>(r.headLength) - 128), 10);
  EXPECT_EQ(shown.substr(r.headLength, 3), "...");
  EXPECT_EQ(shown.substr(shown.size() - 14), "/base_name.txt");
  // The tail fills what head and dots leave. With a head of 130 it is the last 256 - 130 - 3 = 123
  // characters of the path.
  EXPECT_EQ(path.substr(path.size() - (256 - r.headLength - 3)), shown.substr(r.headLength + 3));
  // Padded on the right to a wider minimum.
  ASSERT_EQ(nox_PathFormat(&r, path.c_str(), 300, 256), 0);
  // The elided text still takes 256 characters, and 44 spaces follow.
  EXPECT_EQ(Shown(r).size(), 300u);
}

TEST(PathFormat, BadParametersAreReportedAndGiveMinusOne) {
  // Filled with other values first, so that the empty path and the zero length can only come from
  // the refused call.
  nox_PathFormat_t r{"x", 1, 2, 3};
  testing::internal::CaptureStderr();
  // A maximum of 3 would leave room for the dots alone.
  EXPECT_EQ(nox_PathFormat(&r, "/a/b", 0, 3), -1);
  EXPECT_STREQ(r.path, "");
  EXPECT_EQ(r.headLength, 0u);
  EXPECT_EQ(nox_PathFormat(&r, nullptr, 0, 256), -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("nox_PathFormat(): bad parameter(s)!"), std::string::npos) << out;
}

TEST(SafeStrCopy, CopiesTheWholeTextWithItsTerminator) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(_nox_SafeStrCopy(buffer, "abc"), buffer);
  EXPECT_STREQ(buffer, "abc");
  // The copy writes three letters and the terminator, bytes 0 to 3; the byte after them must keep
  // its filler.
  EXPECT_EQ(buffer[4], 'x');
}

/* ---- The start of the log, in children -------------------------------------------------- */

int Registrar(nox_AtExitHook_t hook) { return std::atexit(hook); }

// Becomes the child's exit status, which the parent compares with 0.
int g_faults;
// Counts a fault and goes on, so one run of the child reports as many faults as it can.
void Expect(bool ok, const std::string &what) {
  if (!ok) {
    std::fprintf(stderr, "log start: %s\n", what.c_str());
    ++g_faults;
  }
}

// args[0]: "backups9" or "simple". With a backup count of 9 the start says so, keeps 7 and opens
// the log file, whose first record is the banner; simple use starts no log file.
TEST_CHILD(log_start) {
  const bool simple = !args.empty() && args[0] == "simple";
  // The log folder lies under the system root: a private one.
  char folder[] = "/tmp/logstartXXXXXX";
  // mkdtemp writes the final name into its argument, which is why the template is a writable
  // array.
  Expect(mkdtemp(folder) != nullptr, "temporary folder");
  // Has to come before _nox_DarozuInit, because the start already opens the log file below this
  // root.
  Expect(nox_FileSetSystemRoot(folder) == 0, "system root");
  Expect(Lookup(3) == 3, "output minimum 3 before the start");
  nox_DarozuInit_t init{};
  if (simple) init.simpleCoreUseOnly = 1;
  else init.logAutobackupCount = 9;
  W32SetMessageBoxAnswers(nullptr, 0);
  // The complaint about the backup count is written during the start, so the capture encloses that
  // call alone.
  testing::internal::CaptureStderr();
  Expect(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, Registrar) == 0, "init");
  std::string out = testing::internal::GetCapturedStderr();
  Expect(Lookup(3) == 2, "output minimum 2 after the start (byte 36 at 0)");
  // Simple use gives 10, above the highest level 9, so no level reaches the alert log's minimum.
  Expect(Lookup(26) == (simple ? 10 : 4), "alert log minimum");
  Expect(Lookup(29) == 5, "autoflush level 5 by default");
  // Starts at 9 so that a lookup that writes nothing cannot pass for 0 or 1. This parameter is a
  // single byte.
  uint8_t enabled = 9;
  Expect(nox_DarozuParamLookup(nox_DAROZU_TELOG_ENABLE_PARAM, &enabled, 1) == 1 && enabled == (simple ? 0 : 1),
         "log file enabled unless simple");
  Expect(out.find("startup failed") == std::string::npos, "the start succeeds: " + out);
  if (!simple) {
    Expect(out.find("Varu-Ved Log: illegal autobackupCount=9!") != std::string::npos, "backup count 9 reported: " + out);
    Expect(Lookup(nox_DAROZU_TELOG_AUTOBACKUP_COUNT) == 7, "7 backups kept");
    char path[260] = "";
    // The result depends on the private root set above; the reader then opens the very file that
    // the start created.
    nox_FileRealPathEx(path, sizeof path, "/JS_Root/persist/log_$0/Varu_Ved.log", 8192);
    nox_VaruVedLog_t *reader = nox_VaruVedLogOpen(path, 0);
    Expect(reader != nullptr, std::string("the log file is there: ") + path);
    if (reader != nullptr) {
      char banner[1024];
      Expect(nox_VaruVedLogReadString(reader, banner, sizeof banner) > 0 &&
                 std::strstr(banner, "Varu-Ved 2.0 Log Begin") != nullptr,
             std::string("the banner opens the file: ") + banner);
      nox_VaruVedLogClose(reader, 0);
    }
  }
  // The log file's settings reach the client settings and, when it is open, the log.
  Install(nox_DAROZU_TELOG_AUTOFLUSH_LVL, 6);
  Expect(Lookup(nox_DAROZU_TELOG_AUTOFLUSH_LVL) == 6, "autoflush level");
  Install(nox_DAROZU_TELOG_AUTOBACKUP_COUNT, 5);
  Expect(Lookup(nox_DAROZU_TELOG_AUTOBACKUP_COUNT) == 5, "backup count");
  Install(nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD, 5000);
  // Checked in both places: the parameter as read back and the client settings behind it.
  Expect(Lookup(nox_DAROZU_TELOG_MAX_SIZE_THRESHOLD) == 5000 && _nox_GetDarozuInit(-1)->logMaxSizeThreshold == 5000,
         "size threshold");
  Install(nox_DAROZU_TELOG_OPEN_AS_NEEDED, 1);
  Expect(_nox_GetDarozuInit(-1)->logOpenAsNeeded == 1, "open as needed");
  Install(nox_DAROZU_MIN_LVL_LOG_FILE_PARAM, 6);
  Expect(Lookup(nox_DAROZU_MIN_LVL_LOG_FILE_PARAM) == 6, "file minimum");
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed removal does not change the
  // result.
  std::filesystem::remove_all(folder, ignored);
  // _exit neither flushes the standard streams nor runs the hooks registered through atexit, so
  // the fault messages must be written out first.
  std::fflush(nullptr);
  _exit(g_faults);
}

// Each use gets a process of its own, because the child checks the settings before the start
// (output minimum 3) as well as after it (2).
TEST(LogStart, TheStartOpensTheLogFileUnlessSimple) {
  for (const char *how : {"backups9", "simple"}) {
    TestSupport::Child child("log_start", {how});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << how << ": faults in the child's standard error above";
  }
}

}  // namespace
