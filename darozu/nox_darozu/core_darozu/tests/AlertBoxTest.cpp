// Alert boxes: the level a box takes (its own, a "@<digit>:" prefix, or 8), what is logged, the
// content filter, the urgency classes with the alert task running or not, the default display
// (buttons and answers of the substitute's scripted message boxes) and the end of an alert task
// that hangs in a box. Boxes are seen through a recording display procedure; each case runs in a
// child, since the display, the filter and the alert task are process-wide.
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "nox_string.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "winuser.h"

namespace {

using darozu_test::Faults;

int RunChild(const char *name) {
  TestSupport::Child child(name, {});
  if (!child.Started()) return -1;
  return static_cast<int>(child.End());
}

struct Shown {
  std::string title;
  std::string text;
  int kind;
  int level;
  int defaultResult;
};

std::mutex g_lock;
std::vector<Shown> g_shown;
std::atomic<int> g_answer{1};
std::atomic<bool> g_hold{false};     // the display procedure waits while set
std::atomic<int> g_inside{0};        // display procedures running now

int Record(const nox_AlertBoxParams_t *request, const char *text) {
  ++g_inside;
  while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_shown.push_back({request->title != nullptr ? request->title : "", text, request->kind, request->level,
                       request->defaultResult});
  }
  --g_inside;
  return g_answer.load();
}

size_t ShownCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_shown.size();
}

std::vector<Shown> TakeShown() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<Shown> taken;
  taken.swap(g_shown);
  return taken;
}

bool WaitFor(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

struct Logged {
  int level;
  std::string message;
};
std::mutex g_logLock;
std::vector<Logged> g_logged;

int CollectLog(intptr_t cookie, const LogSite *, const LogRecord *record) {
  if (cookie == 0 || record == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_logLock);
  g_logged.push_back({record->level & 0x0F, record->message != nullptr ? record->message : ""});
  return 1;
}

// The level of the log line that carries the text, or -1 when none does.
int LoggedLevel(const std::string &text) {
  std::lock_guard<std::mutex> hold(g_logLock);
  for (const Logged &l : g_logged)
    if (l.message == text + "\n") return l.level;
  return -1;
}

void Watch(Faults &f) {
  nox_AlertBoxProc_t record = Record;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
  nox_LogOutputProc_t log = CollectLog;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &log, sizeof log) > 0, "log collector");
  int one = 1;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &one, sizeof one) > 0, "every level logged");
}

// The collectors go before the process ends: its last log lines come after the vectors' end.
int Unwatch(const Faults &f) {
  nox_LogOutputProc_t none = nullptr;
  nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &none, sizeof none);
  return f.count;
}

nox_AlertBoxParams_t Params(int level, int kind, const char *title = "T", int defaultResult = 7) {
  return {title, static_cast<uint8_t>(kind), static_cast<int8_t>(level), static_cast<int16_t>(defaultResult)};
}

struct BoxCase {
  const char *name;
  std::function<int()> call;
  int result;
  bool shown;
  int level;           // of the box shown
  const char *text;    // shown and logged
  int loggedLevel;     // -1: not logged
};

void RunCases(Faults &f, const std::vector<BoxCase> &cases) {
  for (const BoxCase &c : cases) {
    TakeShown();
    const int result = c.call();
    const std::string at = c.name;
    f.Check(result == c.result, at + ": result " + std::to_string(result));
    std::vector<Shown> shown = TakeShown();
    f.Check(shown.size() == (c.shown ? 1u : 0u), at + ": boxes shown " + std::to_string(shown.size()));
    if (c.shown && shown.size() == 1) {
      f.Check(shown[0].level == c.level, at + ": level " + std::to_string(shown[0].level));
      f.Check(shown[0].text == c.text, at + ": text \"" + shown[0].text + "\"");
    }
    f.Check(LoggedLevel(c.text) == c.loggedLevel, at + ": logged at " + std::to_string(LoggedLevel(c.text)));
  }
}

// Without the alert task: the level from the box, its prefix or 8; class 192 is dropped and 128
// shown at once.
TEST_CHILD(alert_levels) {
  Faults f;
  Watch(f);
  const nox_AlertBoxParams_t level0 = Params(0, 64), minus6 = Params(-6, 64), droppable = Params(4, 192),
                             waited = Params(4, 128), prefixed = Params(0, 64);
  const std::vector<BoxCase> cases = {
      {"format prefix", [] { return nox_AlertBox("@5:hello %d", 3); }, 1, true, 5, "hello 3", 5},
      {"argument prefix", [] { return nox_AlertBox("%s", "@3:arg"); }, 1, true, 3, "arg", 3},
      {"no prefix", [] { return nox_AlertBox("plain %s", "box"); }, 1, true, 8, "plain box", 9},
      {"level 0", [&] { return nox_AlertBoxEx(&level0, "nothing %d", 0); }, 0, false, 0, "nothing 0", -1},
      {"level -6", [&] { return nox_AlertBoxEx(&minus6, "logged before"); }, 1, true, 6, "logged before", -1},
      {"Ex prefix", [&] { return nox_AlertBoxEx(&prefixed, "@2:two"); }, 1, true, 2, "two", 2},
      {"192 without the task", [&] { return nox_AlertBoxEx(&droppable, "dropped"); }, 7, false, 0, "dropped", 4},
      {"128 without the task", [&] { return nox_AlertBoxEx(&waited, "at once"); }, 1, true, 4, "at once", 4},
  };
  RunCases(f, cases);

  // Titles: cut to 382 characters ending in "...", or the level's default title when empty.
  const std::string longTitle(400, 't');
  const nox_AlertBoxParams_t titled = Params(3, 64, longTitle.c_str()), untitled = Params(6, 64, "");
  nox_AlertBoxEx(&titled, "long title");
  nox_AlertBoxEx(&untitled, "no title");
  std::vector<Shown> shown = TakeShown();
  f.Check(shown.size() == 2, "two titled boxes");
  if (shown.size() == 2) {
    f.Check(shown[0].title == std::string(379, 't') + "...", "the title cut to 382: " + std::to_string(shown[0].title.size()));
    char expected[20] = "";
    _nox_AlertTitleDefault(6, expected, sizeof expected);
    f.Check(shown[1].title == expected && !shown[1].title.empty(), "the default title: " + shown[1].title);
    f.Check(shown[1].defaultResult == 7, "the request carries the default result");
  }
  return Unwatch(f);
}

TEST(AlertBox, LevelsPrefixesAndWhatIsLogged) { EXPECT_EQ(RunChild("alert_levels"), 0); }

// Suppresses every box it judges.
struct Refuse : _nox::AlertBoxFilters {
  Refuse() : AlertBoxFilters(5) {}
  bool Filter(const AlertText &) override { return false; }
};

TEST_CHILD(alert_filter) {
  Faults f;
  Watch(f);
  Refuse filter;
  f.Check(filter.Install(), "installed");
  for (int level = 1; level <= 9; ++level) {
    const nox_AlertBoxParams_t p = Params(level, 64);
    const int result = nox_AlertBoxEx(&p, "level %d", level);
    const bool shown = !TakeShown().empty();
    const std::string at = "level " + std::to_string(level);
    f.Check(shown == (level < 5), at + (shown ? ": shown" : ": suppressed"));
    f.Check(result == (level < 5 ? 1 : 7), at + ": result " + std::to_string(result));
  }
  f.Check(filter.Uninstall(), "uninstalled");
  const nox_AlertBoxParams_t p = Params(9, 64);
  f.Check(nox_AlertBoxEx(&p, "after") == 1 && TakeShown().size() == 1, "the pass-all filter again");
  return Unwatch(f);
}

TEST(AlertBox, AFilterJudgesLevelsFromItsMinimum) { EXPECT_EQ(RunChild("alert_filter"), 0); }

// With the alert task: classes 128 and 192 are queued (answer 0) and shown by the task in order;
// class 64 stays on the caller; a full queue refuses class 192.
TEST_CHILD(alert_task) {
  Faults f;
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.alertQueueDepth = 2;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  Watch(f);
  const nox_AlertBoxParams_t waited = Params(4, 128), droppable = Params(4, 192), now = Params(4, 64);
  f.Check(nox_AlertBoxEx(&now, "sync") == 1 && TakeShown().size() == 1, "class 64 on the caller");
  f.Check(nox_AlertBoxEx(&waited, "first") == 0, "128 queued");
  f.Check(nox_AlertBoxEx(&droppable, "second") == 0, "192 queued");
  f.Check(WaitFor([] { return ShownCount() == 2; }), "both shown by the task");
  std::vector<Shown> shown = TakeShown();
  f.Check(shown.size() == 2 && shown[0].text == "first" && shown[1].text == "second", "in queue order");
  f.Check(shown.size() == 2 && shown[0].defaultResult == 0, "the task shows with default result 0");

  // The task hangs in a box: two more fill the queue of two, the next 192 is refused.
  g_hold = true;
  f.Check(nox_AlertBoxEx(&droppable, "held") == 0, "held queued");
  f.Check(WaitFor([] { return g_inside.load() == 1; }), "the task is in the box");
  f.Check(nox_AlertBoxEx(&droppable, "q1") == 0 && nox_AlertBoxEx(&droppable, "q2") == 0, "the queue fills");
  f.Check(nox_AlertBoxEx(&droppable, "refused") == -1, "a full queue refuses 192");
  g_hold = false;
  f.Check(WaitFor([] { return ShownCount() == 3; }), "the queued ones follow");
  shown = TakeShown();
  f.Check(shown.size() == 3 && shown[2].text == "q2", "the refused one is not shown");
  return Unwatch(f);
}

TEST(AlertBox, TheAlertTaskShowsQueuedBoxesInOrder) { EXPECT_EQ(RunChild("alert_task"), 0); }

// The stop news wakes the task, or ends its thread when it hangs in a box: the library's exit
// returns although a display procedure never does.
TEST_CHILD(alert_stuck) {
  Faults f;
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  Watch(f);
  g_hold = true;
  const nox_AlertBoxParams_t waited = Params(4, 128);
  f.Check(nox_AlertBoxEx(&waited, "never answered") == 0, "queued");
  f.Check(WaitFor([] { return g_inside.load() == 1; }), "the task is in the box");
  const nox_DarozuExit_t stay = {1, 0};
  const auto begun = std::chrono::steady_clock::now();
  _nox_DarozuExit(&stay);
  f.Check(std::chrono::steady_clock::now() - begun < std::chrono::seconds(10), "the exit returned");
  // A task still alive would now leave the box and record it.
  g_hold = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.Check(g_inside.load() == 1 && ShownCount() == 0, "the task's thread was ended inside the box");
  return Unwatch(f);
}

TEST(AlertBox, TheStopNewsEndsATaskStuckInABox) { EXPECT_EQ(RunChild("alert_stuck"), 0); }

// The default display over the substitute's message box: buttons by kind bits 3-5 and the
// answers mapped to 1 (OK, Retry, Yes, Try Again), 2 (Abort, No), 3 (Cancel), 0 (Ignore,
// Continue).
TEST_CHILD(alert_buttons) {
  Faults f;
  struct Case {
    int kind;
    int answer;
    const char *buttons;
    int result;
  } cases[] = {
      {0x00, IDOK, "[OK]", 1},
      {0x10, IDOK, "[OK]", 1},
      {0x08, IDCONTINUE, "[Cancel Try-again Continue]", 0},
      {0x08, IDTRYAGAIN, "[Cancel Try-again Continue]", 1},
      {0x18, IDCANCEL, "[OK Cancel]", 3},
      {0x20, IDNO, "[Yes No]", 2},
      {0x28, IDYES, "[Yes No Cancel]", 1},
      {0x30, IDABORT, "[Abort Retry Ignore]", 2},
      {0x33, IDIGNORE, "[Abort Retry Ignore]", 0},
      {0x38, IDRETRY, "[Retry Cancel]", 1},
  };
  for (const Case &c : cases) {
    const int script[] = {c.answer};
    W32SetMessageBoxAnswers(script, 1);
    const nox_AlertBoxParams_t p = Params(5, c.kind, "Buttons");
    testing::internal::CaptureStderr();
    const int result = nox_AlertBoxEx(&p, "kind %#x", c.kind);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string at = "kind " + std::to_string(c.kind);
    f.Check(result == c.result, at + ": result " + std::to_string(result));
    f.Check(out.find(std::string("MessageBox \"Buttons\" ") + c.buttons + ":\n") != std::string::npos, at + ": " + out);
  }
  W32SetMessageBoxAnswers(nullptr, 0);
  return f.count;
}

TEST(AlertBox, DefaultDisplayButtonsAndAnswers) { EXPECT_EQ(RunChild("alert_buttons"), 0); }

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string p(path, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

// A box left open by its script: its picture is saved and its Retry button pressed.
HWND g_box = nullptr;
bool g_saved = false;
LRESULT CALLBACK PressRetry(int code, WPARAM w, LPARAM l) {
  if (g_box == nullptr) g_box = W32WaitForWindow(u"Printer Alert", nullptr, nullptr, 0);
  if (g_box != nullptr && !g_saved) {
    g_saved = W32SaveWindowPNG(g_box, TestSupport::Wide(ProgramFolder() + "/AlertBox.png").c_str()) != FALSE;
    SendMessageW(GetDlgItem(g_box, IDRETRY), BM_CLICK, 0, 0);
  }
  return CallNextHookEx(nullptr, code, w, l);
}

TEST(AlertBox, PictureOfAnAlertBox) {
  const int wait[] = {MB_WAIT_FOR_BUTTON};
  W32SetMessageBoxAnswers(wait, 1);
  HHOOK hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, PressRetry, nullptr, 0);
  const nox_AlertBoxParams_t p = Params(-6, 0x38, "Printer Alert");
  testing::internal::CaptureStderr();
  const int result = nox_AlertBoxEx(&p, "The printer is out of paper.\nLoad paper and press Retry.");
  const std::string out = testing::internal::GetCapturedStderr();
  UnhookWindowsHookEx(hook);
  W32SetMessageBoxAnswers(nullptr, 0);
  EXPECT_EQ(result, 1) << out;
  EXPECT_TRUE(g_saved);
  EXPECT_NE(out.find("MessageBox answer: IDRETRY (pressed)"), std::string::npos) << out;
}

}  // namespace
