// What a report does by its level and the client's thresholds: a log line, an alert box or the
// full assertion report with its Abort/Retry/Ignore dialog. Boxes are answered by script (the
// substitute's W32SetMessageBoxAnswers or W32_MESSAGEBOX_ANSWERS) and recorded on standard error;
// the endings of the process are seen from a child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "winuser.h"

namespace {

// Follows reports from their level to the box they show and the value they return. A test first
// queues the button answers, then makes the report under Captured and searches the one text for
// both the log line and the record of the box. Cases that end the process or change the thresholds
// run in a child instead: report_ending picks the case by its argument, and the parent judges it
// by the exit code.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

void Answers(std::initializer_list<int> answers) {
  const std::vector<int> list(answers);
  W32SetMessageBoxAnswers(list.data(), static_cast<UINT>(list.size()));
}

// Searches on from one character past each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// "host/program: ", each name cut to 31 characters.
std::string ProcessPrefix() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string h = host;
  // Three dots and the last 28 characters make 31 again; a 40-character host name loses its first
  // 12 characters.
  if (h.size() > 31) h = "..." + h.substr(h.size() - 28);
  return h + "/nox_darozu_tests: ";
}

TEST(Reports, LevelChoosesTheProcedureUnderTheDefaultThresholds) {
  // Indexed by level: 0 to 4 are logged, 5 and 6 show an alert, 8 and 9 the dialog. Level 7,
  // SYS_EVT, breaks the climb and is logged like the low ones.
  const nox_ReportProc_t expected[] = {_nox_LogReport,   _nox_LogReport,   _nox_LogReport,         _nox_LogReport,
                                       _nox_LogReport,   _nox_AlertReport, _nox_AlertReport,       _nox_LogReport,
                                       _nox_AssertDialogReport, _nox_AssertDialogReport};
  for (unsigned level = 0; level < 10; ++level) EXPECT_EQ(_nox_ReportProcForLvl(level), expected[level]) << level;
}

TEST(Reports, FullReportShowsTheDialogAndIgnoreReturnsZero) {
  Answers({IDIGNORE});
  // Starts at -1 so that the 0 expected below must come from the report.
  int result = -1;
  std::string out = Captured([&] { result = nox_Assert(12, "dir/a.cpp", "the check"); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("FATAL: the check (line 12 in file dir/a.cpp)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MessageBox \"" + ProcessPrefix() + "FATAL: Assertion Failed!\" [Abort Retry Ignore]:"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Source code file  \tdir/a.cpp\nSource code line  \t12\nMessage           \tthe check\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("hit Retry  to enter debugger\nhit Ignore to ignore the problem and continue execution\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("MessageBox answer: IDIGNORE (scripted)"), std::string::npos) << out;
}

TEST(Reports, RetryWithoutADebuggerReturnsBelowTheCrashLevel) {
  // Retry on a FATAL report, level 8, returns here because the default settings do not crash at
  // that level; the "crash" child lowers the threshold to 8 and sees the other outcome.
  Answers({IDRETRY});
  int result = -1;
  std::string out = Captured([&] { result = nox_Assert(5, "b.cpp", "retried"); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("MessageBox answer: IDRETRY (scripted)"), std::string::npos) << out;
  EXPECT_EQ(out.find("deliberately crashed"), std::string::npos) << out;
}

TEST(Reports, AlertReportLogsAndShowsItsBoxTitledByTheLevel) {
  Answers({IDOK});
  int result = -1;
  // The prefix picks level 6, which is an alert, and is cut from the logged message; the box title
  // has its own wording for the level.
  std::string out = Captured([&] { result = nox_AssertWarn(7, "c.cpp", "@6:disk full"); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("SERIOUS: disk full (line 7 in file c.cpp)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MessageBox \"" + ProcessPrefix() + "Serious Error!\" [OK]:"), std::string::npos) << out;
  EXPECT_NE(out.find("hit Ctrl+C to place this text into clipboard"), std::string::npos) << out;
}

TEST(Reports, LowLevelsAndSysEvtAreLogLinesOnly) {
  // The last row gives level 3 as an argument, so "@9:" stays plain text and cannot raise the
  // report to a dialog.
  struct Case {
    std::function<int()> report;
    const char *line;
  } cases[] = {
      {[] { return nox_AssertWarn(1, "d.cpp", "@x:odd"); }, "WARNING: @x:odd (line 1 in file d.cpp)\n"},
      {[] { return nox_AssertWarn(2, "d.cpp", "@7:system"); }, "SYS_EVT: system (line 2 in file d.cpp)\n"},
      {[] { return nox_AssertSometimes(nullptr, 0, 3, 3, "d.cpp", "@9:as is"); }, "PRINT: @9:as is (line 3 in file d.cpp)\n"},
  };
  for (const Case &c : cases) {
    int result = -1;
    std::string out = Captured([&] { result = c.report(); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("MessageBox"), std::string::npos) << out;
  }
}

TEST(Reports, SometimesReportsOncePerPeriodThenCountsTheHeldBack) {
  nox_MinPeriodic_t period{};
  std::string out = Captured([&] {
    // The first call is logged and the other four are held back, yet each returns 0. This needs
    // the five calls to fall within the 300 ms period.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nox_AssertSometimes(&period, 300, 4, 9, "e.cpp", "often"), 0);
  });
  EXPECT_EQ(Count(out, "often"), 1u) << out;
  EXPECT_NE(out.find("WARNING: often (line 9 in file e.cpp)\n"), std::string::npos) << out;
  Sleep(350);
  out = Captured([&] { EXPECT_EQ(nox_AssertSometimes(&period, 300, 4, 9, "e.cpp", "often"), 0); });
  // The count is the four held back and this call itself, 5. Reporting starts it afresh, so the
  // next one, again past the period, says 1 time.
  EXPECT_NE(out.find("WARNING (5 times): often (line 9"), std::string::npos) << out;
  Sleep(350);
  out = Captured([&] { nox_AssertSometimes(&period, 300, 4, 9, "e.cpp", "often"); });
  EXPECT_NE(out.find("WARNING (1 time): often"), std::string::npos) << out;
  nox_MinPeriodic_Free(&period);
}

TEST(Reports, RepeatedFullReportCarriesTheCountInItsTitle) {
  nox_MinPeriodic_t period{};
  // Two answers serve four calls: the first shows a dialog, the second and third fall within the
  // 200 ms and are held back, and the fourth shows one titled with 2 + 1 = 3 times.
  Answers({IDIGNORE, IDIGNORE});
  std::string out = Captured([&] {
    nox_AssertSometimes(&period, 200, 0, 4, "f.cpp", "again");
    nox_AssertSometimes(&period, 200, 0, 4, "f.cpp", "again");
    nox_AssertSometimes(&period, 200, 0, 4, "f.cpp", "again");
    Sleep(250);
    nox_AssertSometimes(&period, 200, 0, 4, "f.cpp", "again");
  });
  EXPECT_EQ(Count(out, "MessageBox answer"), 2u) << out;
  EXPECT_NE(out.find("FATAL: Assertion Failed! (3 times)\""), std::string::npos) << out;
  EXPECT_NE(out.find("FATAL (3 times): again (line 4"), std::string::npos) << out;
  nox_MinPeriodic_Free(&period);
}

// A full report made while another one's box is up is only logged, and returns as not shown.
int g_boxes;
// Makes a second report from inside the first one's box. If that report opened a box too, this
// procedure would be entered again, so a final g_boxes of 1 shows that it did not.
int ReportingBox(const nox_AlertBoxParams_t *, const char *) {
  ++g_boxes;
  EXPECT_EQ(nox_Assert(77, "inner.cpp", "inner"), 0);
  return 0;
}
int FailingBox(const nox_AlertBoxParams_t *, const char *) { return -1; }

TEST(Reports, NestedFullReportIsOnlyLoggedAndAFailedDialogAnswersMinusOne) {
  nox_AlertBoxProc_t proc = ReportingBox;
  ASSERT_GT(nox_DarozuParamInstall(_nox_PARAM_LOAD_LIBRARY_PROC, &proc, sizeof proc), 0);
  g_boxes = 0;
  int result = -1;
  std::string out = Captured([&] { result = nox_Assert(76, "outer.cpp", "outer"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_boxes, 1);
  EXPECT_NE(out.find("FATAL: inner (line 77 in file inner.cpp)"), std::string::npos) << out;
  EXPECT_NE(out.find("Assertion within assertion! (Examine call stack to determine first one.)\n"), std::string::npos) << out;

  proc = FailingBox;
  nox_DarozuParamInstall(_nox_PARAM_LOAD_LIBRARY_PROC, &proc, sizeof proc);
  out = Captured([&] { result = nox_Assert(78, "g.cpp", "no dialog"); });
  // result still held 0 from the outer report, so the -1 is this call's own.
  EXPECT_EQ(result, -1);
  EXPECT_NE(out.find("Error producing assertion dialog!"), std::string::npos) << out;
  proc = nullptr;
  nox_DarozuParamInstall(_nox_PARAM_LOAD_LIBRARY_PROC, &proc, sizeof proc);
}

/* ---- The endings, in children ------------------------------------------------------------- */

int Registrar(nox_AtExitHook_t hook) { return std::atexit(hook); }

// Starts from zeroed settings, so a case names just the fields it changes. A result other than 0
// means the library did not start, which the callers turn into exit code 4.
int InitWith(const std::function<void(nox_DarozuInit_t &)> &set) {
  nox_DarozuInit_t init{};
  set(init);
  return _nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, Registrar);
}

// args[0]: "abort" (answered by W32_MESSAGEBOX_ANSWERS), "exit70", "crash" or "alert".
TEST_CHILD(report_ending) {
  // The codes returned below tell which step went astray: 3 a report that came back, 4 a failed
  // start, 5 or 6 a wrong result, 99 an unknown or absent argument. None equals an ending the
  // parents expect.
  const std::string how = args.empty() ? "" : args[0];
  if (how == "abort") {
    nox_Assert(1, "abort.cpp", "abort me");
    return 3;  // not reached
  }
  if (how == "exit70") {
    if (InitWith([](nox_DarozuInit_t &i) {
          i.alertFatalExitLvlMin = 8;
          i.alertFatalExitSkipFw = 1;
        }) != 0)
      return 4;
    Answers({IDIGNORE});  // a box would let the report return
    // Level 6 is under the exit level of 8, so the run goes on to the next report, whose FATAL is
    // level 8 and reaches it.
    nox_AssertWarn(2, "exit.cpp", "@6:below the exit level");
    nox_Assert(3, "exit.cpp", "exit now");
    return 3;
  }
  if (how == "crash") {
    if (InitWith([](nox_DarozuInit_t &i) { i.alertFatalCrashLvlMin = 8; }) != 0) return 4;
    // Answers are used in order, one for each box: both reports are at the crash level, but the
    // first is ignored and returns 0, and Retry on the second brings the crash.
    Answers({IDIGNORE, IDRETRY});
    if (nox_Assert(4, "crash.cpp", "ignored") != 0) return 5;  // Ignore returns before the crash level
    nox_Assert(5, "crash.cpp", "crash me");
    return 3;
  }
  if (how == "alert") {
    // With the full report from level 9 up, a level-8 report is an alert.
    if (InitWith([](nox_DarozuInit_t &i) { i.alertFatalLvlMin = 9; }) != 0) return 4;
    if (_nox_ReportProcForLvl(8) != _nox_AlertReport || _nox_ReportProcForLvl(9) != _nox_AssertDialogReport) return 6;
    Answers({IDOK});
    const int result = nox_Assert(6, "alert.cpp", "just an alert");
    // _exit does not flush the stdio buffers, so this is done first.
    std::fflush(nullptr);
    _exit(result);  // the outcome, whatever the shutdown at exit does
  }
  return 99;
}

TEST(Reports, AbortEndsTheProcessByTheAbortSignal) {
  ASSERT_EQ(setenv("W32_MESSAGEBOX_ANSWERS", "IDABORT", 1), 0);
  TestSupport::Child child("report_ending", {"abort"});
  // The child has its environment by now. Clearing the variable before the assertion, which may
  // leave the test, keeps the answer from reaching later tests.
  unsetenv("W32_MESSAGEBOX_ANSWERS");
  ASSERT_TRUE(child.Started());
  // A death by signal is given as 128 plus its number: SIGABRT is 6, so 134.
  EXPECT_EQ(child.End(), 128u + SIGABRT);
}

TEST(Reports, FatalExitLevelEndsWithCode70WithoutABox) {
  TestSupport::Child child("report_ending", {"exit70"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 70u);
}

TEST(Reports, CrashLevelAfterRetryLogsThenAborts) {
  TestSupport::Child child("report_ending", {"crash"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 128u + SIGABRT);
}

TEST(Reports, ThresholdsOfTheClientSettingsMoveTheFullReport) {
  TestSupport::Child child("report_ending", {"alert"});
  ASSERT_TRUE(child.Started());
  // 0 can come just from the alert's own result, passed to _exit after both threshold checks held.
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
