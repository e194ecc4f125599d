// The library frame: boot on first use, the client initialisation and exit, finish-startup and
// the phased shutdown, the completion of the client settings and the version check. What
// changes the process for good (initialisation, exit) runs in a child of the test program.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ChildBound.h"
#include "ChildFaults.h"

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_task.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;

// These tests check boot, initialisation, shutdown and error reporting through return codes,
// module phases and text caught from standard error. A test that leaves lasting marks on the
// process comes in two halves: a TEST_CHILD body that returns its number of faults or a distinct
// code, and a TEST that starts it by name and compares the exit code. The module, settings and
// version tests run in the test program itself. The globals below carry an alert's text from the
// display procedure to the initialisation test, and this registrar, which reports failure, serves
// that test too.
int Refuse(nox_AtExitHook_t) { return 1; }

std::atomic<bool> g_shown{false};
std::string g_shownText;
int ShownBox(const nox_AlertBoxParams_t *, const char *text) {
  if (!g_shown.load()) {
    // The text is stored before the flag is set, so a thread that sees the flag may read the
    // string without a lock. Later boxes leave it alone, which keeps it stable for the reader.
    g_shownText = text;
    g_shown = true;
  }
  return 1;
}

// A child's checks: each failed one is written to standard error and counted.

TEST_CHILD(frame_first_lookup_boots) {
  Faults f;
  f.Check(_nox_DarozuBootInit(1) == 1, "a thread that is not booting is told so");
  int version = 0;
  // This lookup is the call that boots the library. It returns the number of bytes it wrote, hence
  // 4 for an int.
  f.Check(nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, &version, sizeof version) == 4, "lookup size");
  f.Check(version == 0x21002, "version");
  _nox::InternalModule **table = _nox_InternalModules();
  const char *names[] = {"Tasking Core", "Semaphores",  "Tasking",     "EnsureMinLibLifespan", "Core Utils",
                         "CPU Info",     "File I/O",    "Timers",      "Strings",              "Darozu Core",
                         "Varu-Ved Log", "TCP Darozu",  "General"};
  // Phase -1 means constructed but not yet started up. The client initialisation later moves each
  // module to 0, as frame_init_twice checks.
  for (int i = 0; i < _nox_MODULE_COUNT; ++i)
    f.Check(table[i] != nullptr && std::strcmp(table[i]->name, names[i]) == 0 && table[i]->phase == -1, names[i]);
  f.Check(_nox_GetDarozuInit(0) == nullptr, "not initialised: mode 0 gives NULL");
  f.Check(_nox_GetDarozuInit(-1) != nullptr, "mode -1 gives the record quietly");
  // Starting from -1 proves that the lookup wrote the 0 and did not merely leave the variable
  // alone.
  int started = -1;
  f.Check(nox_DarozuParamLookup(nox_DAROZU_STARTED_PARAM, &started, sizeof started) == 4 && started == 0,
          "started state before the client initialisation is 0");
  return f.count;
}

TEST(Frame, FirstLookupBootsTheModulesInSlotOrder) {
  TestSupport::Child child("frame_first_lookup_boots", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// Many first callers at once: one boots, the others wait for it and all see the same answer.
TEST_CHILD(frame_concurrent_boot) {
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // The callers spin until the flag is set, so that all eight threads exist before the first
      // of them can boot the library.
      while (!go.load()) {
      }
      int version = 0;
      if (nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, &version, 4) != 4 || version != 0x21002) ++wrong;
      if (_nox_DarozuEnsureCoreStarted() != 1) ++wrong;
    });
  }
  go = true;
  for (std::thread &t : callers) t.join();
  // Each thread adds at most 2, so the count stays within 16 and fits an exit code.
  return wrong.load();
}

TEST(Frame, ConcurrentFirstCallersWaitForOneBoot) {
  TestSupport::Child child("frame_concurrent_boot", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// No registrar: -2 and nothing done, so that a retry with one succeeds; a second call is told.
TEST_CHILD(frame_init_twice) {
  Faults f;
  nox_DarozuInit_t init{};
  // The two refused calls must leave no trace, or the third would be taken for a repeat. The
  // differing line numbers tell the calls apart in a report.
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, "a.cpp", 1, nullptr) == -2, "no registrar");
  f.Check(_nox_GetDarozuInit(0) == nullptr, "still uninitialised");
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, "a.cpp", 2, Refuse) == -2, "registrar refuses");
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, "a.cpp", 3, atexit) == 0, "retry");
  nox_DarozuInit_t *done = _nox_GetDarozuInit(0);
  f.Check(done != nullptr, "initialised");
  f.Check(done != nullptr && done->exitRegisterProc == atexit, "registrar kept in offset 20");
  // The caller's struct was all zero, so these values were filled in: 0 in a field means that the
  // default is wanted.
  f.Check(done != nullptr && done->alertErrorLogMin == 4 && done->alertFatalExitLvlMin == 255, "defaults");
  int started = 0;
  // Only one byte is requested, so the int must start at 0; on a little-endian machine that byte
  // alone then makes it 1.
  f.Check(nox_DarozuParamLookup(nox_DAROZU_STARTED_PARAM, &started, 1) == 1 && started == 1, "started is 1");
  uint8_t booted = 0;
  f.Check(nox_DarozuParamLookup(_nox_PARAM_BG_BOOT, &booted, 1) == 1 && booted == 1, "background boot ran");
  _nox::InternalModule **table = _nox_InternalModules();
  for (int i = 0; i < _nox_MODULE_COUNT; ++i) f.Check(table[i]->phase == 0, "every module finished its start-up");
  uint8_t again = 1;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_BG_BOOT, &again, 1) == 1, "a second background boot changes nothing");
  uint8_t ask = 0;
  // Installing 1 again is accepted without effect, but a boot that has run cannot be taken back,
  // so 0 gives 0.
  f.Check(nox_DarozuParamInstall(_nox_PARAM_BG_BOOT, &ask, 1) == 0, "installing 0 after the boot is refused");

  nox_DarozuInit_t second{};
  second.alertErrorLogMin = 9;
  // The error's box goes to the alert task: a display procedure hands its text over.
  nox_AlertBoxProc_t record = ShownBox;
  // The recorder must be in place before the second initialisation, whose error raises the box.
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) > 0, "box recorder");
  testing::internal::CaptureStderr();
  f.Check(_nox_DarozuInit(&second, NOX_DAROZU_INTERFACE_VERSION, 0, "b.cpp", 77, atexit) == 0, "second call 0");
  std::string out = testing::internal::GetCapturedStderr();
  // The alert is shown from another task, so the test waits for it, up to 500 times 10 ms, or 5
  // seconds.
  for (int i = 0; i < 500 && !g_shown.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The message may arrive on standard error or in the box, so both texts are searched together.
  if (g_shown.load()) out += g_shownText;
  f.Check(out.find("nox_DarozuInit() called more than once!") != std::string::npos, "second call told");
  f.Check(out.find("ERROR: ") != std::string::npos && out.find("(line 77 in file b.cpp)") != std::string::npos,
          "at level 5 with the caller's place");
  // The second struct asked for 9; the 4 from the first successful call must still stand.
  f.Check(_nox_GetDarozuInit(0)->alertErrorLogMin == 4, "the record is unchanged");
  return f.count;
}

TEST(Frame, InitialisationNeedsARegistrarAndHappensOnce) {
  TestSupport::Child child("frame_init_twice", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

TEST_CHILD(frame_exit) {
  nox_DarozuInit_t init{};
  // The codes 90 to 92 differ from the expected 0 and 5, so the exit code shows which step went
  // wrong.
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return 90;
  if (args.empty()) {
    _nox_DarozuExit(nullptr);
    return 91;  // not reached: the exit ends the process with 0
  }
  // With these options the exit hands 5 back to the caller instead of ending the process, which
  // lets the child look at the module table afterwards.
  nox_DarozuExit_t options = {1, 5};
  int code = _nox_DarozuExit(&options);
  // The news system is down and the modules are gone.
  if (_nox_InternalModules()[0] != nullptr) return 92;
  return code;
}

TEST(Frame, ExitEndsTheProcessOrReturnsItsCode) {
  {
    TestSupport::Child child("frame_exit", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(darozu_test::ChildHangGuardMs()), 0u);
  }
  {
    // The argument's text does not matter: the child only checks whether it has one. Each way of
    // exiting needs a fresh process.
    TestSupport::Child child("frame_exit", {"return"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(darozu_test::ChildHangGuardMs()), 5u);
  }
}

// A module that wants one more phase every time, and records the phases it was asked for.
class Lingering : public _nox::InternalModule {
 public:
  explicit Lingering(int answer) : InternalModule("Lingering", nullptr, 0, nullptr, nullptr), answer_(answer) {}
  int DoShutdownPhase(int phase) override {
    // Each phase is appended as a decimal digit, so phases 1, 2, 3 and 4 in that order read 1234
    // and a skipped or repeated phase shows at once.
    calls_ = calls_ * 10 + phase;
    // A non-zero answer asks for another phase; 0 says that the module has finished.
    return answer_;
  }
  int DoFinishStartup() override { return 7; }
  int calls_ = 0;

 private:
  int answer_;
};

TEST(Frame, FinishStartupAndShutdownPhases) {
  Lingering lingering(1);
  EXPECT_EQ(lingering.phase, -1);
  EXPECT_EQ(lingering.FinishStartup(), 7);
  EXPECT_EQ(lingering.phase, 0);
  EXPECT_EQ(lingering.FinishStartup(), -1) << "only once";
  // The full shutdown runs phases 1 to 4 and gives -1 because the last one still answered 1.
  EXPECT_EQ(lingering.FullShutdown(), -1) << "phase 4 still wanted more";
  EXPECT_EQ(lingering.calls_, 1234);

  Lingering skipped(1);
  EXPECT_EQ(skipped.ShutdownPhase(3), 1);
  EXPECT_EQ(skipped.ShutdownPhase(2), 0) << "a phase at or below the one begun is not run";
  EXPECT_EQ(skipped.calls_, 3);
  // Phase 3 has already been run, so only 4 is left and the record grows from 3 to 34.
  EXPECT_EQ(skipped.FullShutdown(), -1);
  EXPECT_EQ(skipped.calls_, 34);

  Lingering done(0);
  EXPECT_EQ(done.FullShutdown(), 0);
  // An answer of 0 in phase 1 completes the module: its phase jumps to 127, past every real phase,
  // so the later request for phase 4 is not passed on.
  EXPECT_EQ(done.phase, 127);
  EXPECT_EQ(done.calls_, 1);
  EXPECT_EQ(done.ShutdownPhase(4), 0);
  EXPECT_EQ(done.calls_, 1) << "a completed module is not asked again";
}

TEST(Frame, ModuleArgumentsAndRaisedErrors) {
  testing::internal::CaptureStderr();
  int code = 0;
  try {
    // The constructor reports bad arguments by throwing an int, so no half-built module is left
    // for the caller to handle.
    _nox::InternalModule bad("Bad", nullptr, 3, nullptr, nullptr);  // a priority without news
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, -1);
  code = 0;
  try {
    _nox::InternalModule unnamed(nullptr, nullptr, 0, nullptr, nullptr);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("NOX/Darozu: Bad Module: Constructor failed! (error=-1)"), std::string::npos) << out;
  // A module without a name is printed with a placeholder. The question marks are escaped so that
  // they cannot form a trigraph.
  EXPECT_NE(out.find("NOX/Darozu: <\?\?\?> Module: Constructor failed!"), std::string::npos) << out;

  testing::internal::CaptureStderr();
  EXPECT_EQ(_nox::Module(nullptr, 0), nullptr);
  // The boot test lists 13 modules in slots 0 to 12, so 13 is the first index out of range.
  EXPECT_EQ(_nox::Module(_nox_InternalModules(), 13), nullptr);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  EXPECT_NE(out.find("Args!"), std::string::npos);
}

TEST(Frame, CatchErrorCodeKeepsNonZeroIntegers) {
  struct Case {
    std::function<void()> raise;
    int code;
  } cases[] = {
      {[] { throw static_cast<short>(-7); }, -7},
      {[] { throw 12; }, 12},
      {[] { throw 40L; }, 40},
      {[] { throw 0; }, -1},
      {[] { throw "text"; }, -1},
      {[] { throw 1.5; }, -1},
  };
  for (const Case &c : cases) {
    // The start value 99 is not among the expected codes, so a handler that wrote nothing would be
    // noticed.
    int code = 99;
    try {
      c.raise();
    } catch (...) {
      // The handler is given only the address of the code and finds the exception itself, so it
      // has to be called inside the catch block. A thrown 0 becomes -1, since 0 would read as
      // success.
      _nox_CatchErrorCode(&code);
    }
    EXPECT_EQ(code, c.code);
  }
}

// Completion of the client settings by every module, with and without simple core use.
TEST(Frame, CompletionOfTheClientSettings) {
  nox_DarozuInit_t plain{};
  plain.noCleanShutdown = 1;
  // The result counts the modules that completed the settings, so a full count means that none
  // refused.
  EXPECT_EQ(_nox_ModulesSetInit(nullptr, &plain), _nox_MODULE_COUNT);
  EXPECT_EQ(plain.alertErrorLogMin, 4);
  EXPECT_EQ(plain.noAtforkProtect, 0) << "byte 17 takes byte 13 only with simple core use";
  EXPECT_EQ(plain.alertTryLvlMin, 5);
  EXPECT_EQ(plain.alertLvlMin, 6);
  EXPECT_EQ(plain.alertFatalLvlMin, 8);
  EXPECT_EQ(plain.alertFatalCrashLvlMin, 255);
  EXPECT_EQ(plain.alertSysEvtEquivLvl, 3);
  EXPECT_EQ(plain.alertFatalExitLvlMin, 255);
  EXPECT_EQ(plain.alertQueueDepth, 10);
  EXPECT_EQ(plain.catchExceptions, 1) << "without a previous struct";
  EXPECT_EQ(plain.assertContinueTests, 0);
  EXPECT_EQ(plain.noSysEvtOutput, 0);

  nox_DarozuInit_t simple{};
  simple.simpleCoreUseOnly = 1;
  simple.noCleanShutdown = 1;
  EXPECT_EQ(_nox_ModulesSetInit(nullptr, &simple), _nox_MODULE_COUNT);
  // With simple core use the same zero field becomes 255, where the plain settings above gave 4.
  EXPECT_EQ(simple.alertErrorLogMin, 255);
  EXPECT_EQ(simple.noAtforkProtect, 1);
  EXPECT_EQ(simple.assertContinueTests, 1);
  EXPECT_EQ(simple.quietRemoteAlerts, 1);
  EXPECT_EQ(simple.noSysEvtOutput, 1);
  EXPECT_EQ(simple.warnLogMinimum, 10);
  EXPECT_EQ(simple.useOSTmp, 1);

  // The previous settings fill what the new ones leave at 0.
  nox_DarozuInit_t previous{};
  previous.alertLvlMin = 9;
  previous.noCleanShutdown = 1;
  previous.exitRegisterProc = atexit;
  previous.remoteIpAddr = 0x7F000001u;
  nox_DarozuInit_t next{};
  next.alertTryLvlMin = 2;
  EXPECT_EQ(_nox_ModulesSetInit(&previous, &next), _nox_MODULE_COUNT);
  EXPECT_EQ(next.alertLvlMin, 9);
  // The new struct's own non-zero value wins: 2 stays, while alertLvlMin, left at 0, takes the
  // previous 9.
  EXPECT_EQ(next.alertTryLvlMin, 2);
  EXPECT_EQ(next.noCleanShutdown, 1);
  EXPECT_EQ(next.exitRegisterProc, atexit);
  EXPECT_EQ(next.remoteIpAddr, 0x7F000001u);
  EXPECT_EQ(next.catchExceptions, 0) << "1 only without a previous struct";
}

// The version is printed in hexadecimal parts: 0x21001 reads 2.10.01 and 0x1FFFF reads 1.FF.FF.
// The caller's line and file appear for 0x20000 and 0x21001; for the versions below and above
// these they are replaced by -99 and a placeholder, even when the line passed was an ordinary 12.
TEST(Frame, VersionCheckReport) {
  struct Case {
    uint32_t version;
    int line;
    const char *expected;
  } cases[] = {
      {0x21001, 12, "NOX/Darozu Version 2.10.02: Caller was called with wrong version 2.10.01 from line 12 in x.cpp"},
      {0x20000, 9999, "wrong version 2.00.00 from line 9999 in x.cpp"},
      {0x1FFFF, 12, "wrong version 1.FF.FF from line -99 in <BAD ARGS>"},
      {0x21003, 9999, "wrong version 2.10.03 from line -99 in <BAD ARGS>"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(_nox_DarozuVersionAssert(c.version, "Caller", "x.cpp", c.line), -1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  }
  testing::internal::CaptureStderr();
  // With the matching version there is no mismatch to report, so the direct call itself is what
  // gets reported.
  _nox_DarozuVersionAssert(NOX_DAROZU_INTERFACE_VERSION, "Caller", "x.cpp", 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Don't call directly!"), std::string::npos);
}

}  // namespace
