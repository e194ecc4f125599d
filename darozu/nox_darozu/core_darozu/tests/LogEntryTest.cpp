// The log line doors seen through a client log callback: which delivery route each door takes
// (a level-7 line of the two-step door is a system event, the internal door's is a plain line),
// the site each line carries, the levels that do not fit, and a two-step line written from inside
// the callback while another one is being delivered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_task.h"
#include "task_msg.h"

namespace {

struct Line {
  int level;
  int flags;
  std::string message;
  std::string text;
  std::string tag;
  std::string file;
  int line;
  uint32_t thread;
};

std::vector<Line> g_lines;
std::function<void()> g_inside;  // run by the callback at its first line

int Collect(intptr_t cookie, const LogSite *site, const LogRecord *record) {
  if (cookie == 0 || record == nullptr || site == nullptr) return 0;
  g_lines.push_back({record->level, record->flags, record->message, record->text, site->tag, site->file, site->line,
                     site->threadId});
  if (g_inside) {
    auto inside = std::move(g_inside);
    g_inside = nullptr;
    inside();
    // The line being delivered still has its own site.
    g_lines.push_back({-1, 0, "after", "", site->tag, site->file, site->line, site->threadId});
  }
  return 1;
}

int Lookup(int selector) {
  int value = 0;
  EXPECT_GT(nox_DarozuParamLookup(selector, &value, sizeof value), 0) << selector;
  return value;
}

void Install(int selector, int value) { EXPECT_GT(nox_DarozuParamInstall(selector, &value, sizeof value), 0) << selector; }

class LogEntry : public testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    savedMinimum_ = Lookup(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM);
    savedNoSysEvt_ = Lookup(nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT);
    nox_LogOutputProc_t proc = Collect;
    ASSERT_GT(nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc), 0);
    Install(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, 1);
  }
  void TearDown() override {
    nox_LogOutputProc_t none = nullptr;
    nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &none, sizeof none);
    Install(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, savedMinimum_);
    Install(nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT, savedNoSysEvt_);
    EXPECT_EQ(_nox::CallerTaskMsg()->Depth(), 0) << "every door leaves the log context as it found it";
  }
  int savedMinimum_ = 0;
  int savedNoSysEvt_ = 0;
};

// With system-event output silenced, only lines delivered as system events (route bit 2) stay
// away from the callback: the two-step door's and the variadic door's level-7 lines.
TEST_F(LogEntry, OnlyTheSiteTakingDoorsDeliverLevelSevenAsASystemEvent) {
  Install(nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT, 1);
  const struct {
    const char *door;
    int level;
    std::function<void()> write;
    bool seen;
  } cases[] = {
      {"two-step at 7", 7, [] { _nox_LogFlds("a.cpp", 1, "tagA", 7)("x"); }, false},
      {"two-step at 6", 6, [] { _nox_LogFlds("a.cpp", 1, "tagA", 6)("x"); }, true},
      {"variadic at 7", 7, [] { _nox_VariadicLog("a.cpp", 1, "tagA", 7, "x"); }, false},
      {"internal at 7", 7, [] { _nox_LogInternal("tagA", "a.cpp", 1, 7, "x"); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.door);
    g_lines.clear();
    c.write();
    ASSERT_EQ(g_lines.size(), c.seen ? 1u : 0u);
    if (c.seen) {
      EXPECT_EQ(g_lines[0].level, c.level);
    }
  }
  Install(nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT, 0);
  g_lines.clear();
  _nox_LogFlds("a.cpp", 1, "tagA", 7)("x");
  EXPECT_EQ(g_lines.size(), 1u) << "a system event reaches the callback when not silenced";
}

TEST_F(LogEntry, EachDoorCarriesItsSiteLevelAndThread) {
  const uint32_t thread = nox_GetCurrentThreadID();
  const int length = _nox_LogFlds("dir/two.cpp", 12, "tagT", 5)("two %d", 2);
  EXPECT_EQ(_nox_VariadicLog("dir/var.cpp", 13, "tagV", 4, "var"), 0);
  EXPECT_EQ(_nox_LogInternal("tagI", "dir/int.cpp", 14, 3, "int"), 0);
  EXPECT_EQ(_nox_LogOld("old %s", "line"), 0);
  ASSERT_EQ(g_lines.size(), 4u);
  const struct {
    const char *tag;
    const char *file;
    int line;
    int level;
    const char *message;
  } expected[] = {{"tagT", "dir/two.cpp", 12, 5, "two 2"},
                  {"tagV", "dir/var.cpp", 13, 4, "var"},
                  {"tagI", "dir/int.cpp", 14, 3, "int"},
                  {"<?>", "?", -1, 2, "old line"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].message);
    EXPECT_EQ(g_lines[i].tag, expected[i].tag);
    EXPECT_EQ(g_lines[i].file, expected[i].file);
    EXPECT_EQ(g_lines[i].line, expected[i].line);
    EXPECT_EQ(g_lines[i].level, expected[i].level);
    EXPECT_EQ(g_lines[i].message, expected[i].message);
    EXPECT_EQ(g_lines[i].thread, thread);
  }
  EXPECT_EQ(g_lines[0].flags, 0) << "the two-step door's record has no flags";
  EXPECT_EQ(length, static_cast<int>(g_lines[0].text.size())) << "the second step answers the line's length";
}

TEST_F(LogEntry, LevelsOutOfTheScale) {
  // Negative levels of the two-step door push level 0, which no output takes.
  EXPECT_EQ(_nox_LogFlds("a.cpp", 1, "tagA", -3)("neg"), 0);
  EXPECT_TRUE(g_lines.empty());
  // Levels above 15 count as the top of the scale, 9.
  _nox_LogFlds("a.cpp", 1, "tagA", 20)("big");
  _nox_LogInternal("tagA", "a.cpp", 1, 16, "big");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].level, 9);
  EXPECT_EQ(g_lines[1].level, 9);
}

TEST_F(LogEntry, TwoStepLineInsideTheCallbackKeepsTheOuterLinesSite) {
  g_inside = [] { _nox_LogFlds("inner.cpp", 2, "inner", 4)("inner line"); };
  _nox_LogFlds("outer.cpp", 1, "outer", 5)("outer line");
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0].message, "outer line");
  EXPECT_EQ(g_lines[1].message, "inner line");
  EXPECT_EQ(g_lines[1].tag, "inner");
  EXPECT_EQ(g_lines[2].message, "after");
  EXPECT_EQ(g_lines[2].tag, "outer");
  EXPECT_EQ(g_lines[2].file, "outer.cpp");
  EXPECT_EQ(g_lines[2].line, 1);
  // And the context stack is as before: a following line has its own site.
  _nox_LogFlds("next.cpp", 3, "next", 5)("next");
  EXPECT_EQ(g_lines.back().tag, "next");
}

}  // namespace
