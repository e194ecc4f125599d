// The per-module log filter, driven as its users drive it: diagnostics command news (0x2000002)
// broadcast to the library's consumers, and records of tagged modules that it lets through or
// drops. It runs in a child, where the library is initialised and its news started.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_news.h"
#include "tests/support/Child.h"

namespace {

constexpr const char *kProbe = "log filter probe";

// Levels of the probes the output procedure received. The library's own tasks log from threads
// of their own through the same procedure, so only the probes count, under a lock.
std::mutex g_lock;
std::vector<int> g_levels;

int Collect(intptr_t cookie, const LogSite *, const LogRecord *record) {
  if (cookie == 0 || record == nullptr || record->message == nullptr) return 1;
  if (std::strncmp(record->message, kProbe, std::strlen(kProbe)) != 0) return 1;
  std::lock_guard<std::mutex> hold(g_lock);
  g_levels.push_back(record->level);
  return 1;
}

bool ProbeSeen() {
  std::lock_guard<std::mutex> hold(g_lock);
  return !g_levels.empty();
}

int Registrar(nox_AtExitHook_t hook) { return std::atexit(hook); }

int32_t Ignore(void *, uint32_t, const void *) { return 0; }

struct Filter {
  nox::NewsConsumerObj sender;
  uint32_t licence = 0;
  int faults = 0;

  bool Start() {
    nox_DarozuInit_t init{};
    if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, Registrar) != 0) return false;
    static const nox_NewsConsumer_t me = {"FilterTest", "NOX/Tests"};
    static const uint32_t none[] = {0};
    const nox_NewsAddress_t address = {Ignore, nullptr};
    static const nox_NewsBroadcasterDef_t sends[] = {{"FilterTest", "NOX/Tests", {0x2000002u, 0x5000000u, 0x1000004u, 0}},
                                                     {nullptr, nullptr, {0}}};
    if (_nox_NewsExternalFundamentalsConfig(nullptr, sends) != 0) return false;
    if (sender.Connect(&me, &address, 20, none, &licence) != 0 || licence == 0) return false;
    nox_LogOutputProc_t proc = Collect;
    int one = 1;
    return nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc) > 0 &&
           nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &one, sizeof one) > 0;
  }

  // Sends "utility-nox noxlog filter <words>"; the command's result, or 99 when no one took it.
  int Command(std::vector<const char *> words, const char *third = "filter") {
    words.insert(words.begin(), {"utility-nox", "noxlog", third});
    _nox_DiagsCommand_t command{};
    int32_t result = 99;
    command.result = &result;
    command.wordCount = static_cast<int32_t>(words.size());
    for (size_t i = 0; i < words.size(); ++i) command.words[i] = words[i];
    int answer = nox_NewsBroadcastReportEx(nullptr, licence, 0x2000002, &command, NOX_NEWS_BROADCAST_FIRST_ANSWER);
    if ((answer == 4) != (result != 99)) {
      std::fprintf(stderr, "command answered %d with result %d\n", answer, result);
      ++faults;
    }
    return result;
  }

  // The lowest level at which a record of the module gets through (10: none does).
  int MinLevel(const char *tag) {
    for (int level = 1; level <= 9; ++level) {
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_levels.clear();
      }
      _nox_LogInternal(tag, "f.cpp", 1, level, kProbe);
      if (ProbeSeen()) return level;
    }
    return 10;
  }

  void Expect(bool ok, const char *what) {
    if (!ok) {
      std::fprintf(stderr, "log filter: %s\n", what);
      ++faults;
    }
  }
};

TEST_CHILD(log_filter) {
  Filter f;
  if (!f.Start()) {
    std::fprintf(stderr, "log filter: the library did not start\n");
    return 100;
  }
  f.Expect(f.MinLevel("anything") == 1, "default level 1");

  // Level words.
  struct Word {
    const char *word;
    int level;  // -1: refused
  } words[] = {{"sys_EVENT", 7}, {"Sys-Evt", 7}, {"OMIT", 10}, {"11", -1}, {"Warning", 4},
               {"nox_LVL_error", 5}, {"3", 3}, {"bogus", -1}, {"3x", -1}};
  for (const Word &w : words) {
    int result = f.Command({"add", "wordtest", w.word});
    if (w.level < 0) {
      f.Expect(result == -1, w.word);
    } else {
      f.Expect(result == 0 && f.MinLevel("wordtest") == w.level, w.word);
    }
  }

  // Wildcards: a shorter one covers, replaces longer ones, two letters are too few.
  f.Expect(f.Command({"add", "abcd*", "3"}) == 0, "add abcd*");
  f.Expect(f.MinLevel("abcdxyz") == 3 && f.MinLevel("abcd") == 3, "abcd* filters");
  f.Expect(f.MinLevel("abc") == 3, "a name that begins the prefix matches");
  f.Expect(f.MinLevel("abxd") == 1, "other names keep the default");
  f.Expect(f.Command({"add", "abcdef*", "5"}) == -1, "covered by abcd*");
  f.Expect(f.Command({"add", "ab*", "5"}) == -1, "two letters before *");
  f.Expect(f.Command({"add", "abcdef*x", "5"}) == -1, "* not last");
  f.Expect(f.Command({"add", "qrstuv*", "6"}) == 0 && f.MinLevel("qrstuvw") == 6, "add qrstuv*");
  f.Expect(f.Command({"add", "qrst*", "2"}) == 0, "qrst* replaces qrstuv*");
  f.Expect(f.MinLevel("qrstuvw") == 2 && f.MinLevel("qrstab") == 2, "qrst* filters");
  f.Expect(f.Command({"add", "\xC3\xA9tude*", "5"}) == -1, "first character above 127");
  f.Expect(f.Command({"add", "\xC3\xA9tude", "5"}) == -1, "first character above 127, module");

  // Exact names; level 0 keeps a filter's level, and makes a new filter of level 0.
  f.Expect(f.Command({"add", "mymodule", "SERIOUS"}) == 0 && f.MinLevel("mymodule") == 6, "add mymodule");
  f.Expect(f.MinLevel("mymodulex") == 1, "exact names only");
  f.Expect(f.Command({"add", "mymodule", "0"}) == 0 && f.MinLevel("mymodule") == 6, "level 0 keeps 6");
  f.Expect(f.Command({"log-level", "x", "3"}) == 0 && f.MinLevel("other") == 3, "log-level 3");
  f.Expect(f.Command({"add", "newmod", "0"}) == 0 && f.MinLevel("newmod") == 1, "new filter of level 0");
  f.Expect(f.Command({"add", "omitted"}) == 0 && f.MinLevel("omitted") == 10, "add without a level omits");

  // Removing a module filter keeps a wildcard of the same first character working.
  f.Expect(f.Command({"add", "wildcard*", "5"}) == 0 && f.Command({"add", "wxmod", "8"}) == 0, "add w filters");
  f.Expect(f.Command({"remove", "wxmod"}) == 0 && f.MinLevel("wxmod") == 3, "remove wxmod");
  f.Expect(f.MinLevel("wildcardX") == 5, "wildcard after the removal");
  f.Expect(f.Command({"remove", "wild*"}) == -1, "a wildcard of another length is not removed");
  f.Expect(f.Command({"remove", "wxmod"}) == -1, "nothing to remove");

  // The default entry and what is refused.
  f.Expect(f.Command({"remove", "default"}) == -1, "remove default");
  f.Expect(f.Command({"add", "Defaults", "3"}) == -1, "add default");
  f.Expect(f.Command({"add"}) == -1, "add without a pattern");
  f.Expect(f.Command({"log-level", "x"}) == -1, "log-level without a level");
  f.Expect(f.Command({"frob", "x"}) == -1, "unknown verb");
  f.Expect(f.Command({"add", "x", "3"}, "filterx") == 99, "filterx is left alone");
  f.Expect(f.Command({"add", "x", "3"}, "FILTERS") == 0, "filters in capitals");

  // Reset with four words clears every filter and keeps the default level.
  f.Expect(f.Command({"reset"}) == 0, "reset");
  f.Expect(f.MinLevel("mymodule") == 3 && f.MinLevel("abcdxyz") == 3 && f.MinLevel("omitted") == 3, "reset clears");
  f.Expect(f.Command({"reset", "foo"}) == -1, "reset with a pattern other than default");
  f.Expect(f.Command({"reset", "default"}) == 0 && f.MinLevel("anything") == 1, "reset default gives level 1");

  // The survey line names the current default level.
  f.Expect(f.Command({"log-level", "x", "warning"}) == 0, "log-level warning");
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = "";
  nox_NewsSurveyBroadcast survey{};
  survey.line = line;
  nox_NewsBroadcastReportEx(nullptr, f.licence, 0x5070000, &survey, 0);
  f.Expect(std::string(line) == "NOXLOG_MIN_LVL=nox_LVL_WARNING=4", line);
  f.Command({"log-level", "x", "1"});

  // After the stop news the filter is frozen: its filters are gone and commands are refused.
  f.Expect(f.Command({"add", "late", "9"}) == 0 && f.MinLevel("late") == 9, "add before the stop");
  nox_NewsBroadcastReportEx(nullptr, f.licence, 0x1000004, nullptr, 0);
  f.Expect(f.MinLevel("late") == 1, "filters gone after the stop");
  int frozen = f.Command({"add", "later", "9"});
  f.Expect(frozen == -1 || frozen == 99, "no command after the stop");
  f.Expect(f.MinLevel("later") == 1, "nothing added after the stop");
  return f.faults;
}

TEST(LogFilter, CommandsChangeWhichModulesRecordsGetThroughUntilTheStop) {
  TestSupport::Child child("log_filter", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u) << "faults in the child's standard error above";
}

}  // namespace
