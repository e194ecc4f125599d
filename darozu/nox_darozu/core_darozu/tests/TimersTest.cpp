// Timers: conversions on the clock table, stopwatches and their misuse, when the time-stamp
// counter may be used, and the module's start-up and shutdown phases with their trace letters.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "profileapi.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

uint64_t F0() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<uint64_t>(f.QuadPart);
}

}  // namespace

TEST(Timers, Conversions) {
  nox_Timer_t safe;
  nox_TimerReset(&safe);
  safe.safe = 1;
  const uint64_t f0 = F0();
  EXPECT_EQ(nox_TimerConvertToMsEx(&safe, f0), 1000u);
  EXPECT_EQ(nox_TimerConvertToMsEx(&safe, f0 / 2), 500u);
  EXPECT_EQ(nox_TimerConvertToElapsedEx(&safe, 1000), f0);
  // 2^60 ticks: the split form, exact and without overflow.
  const uint64_t t = uint64_t(1) << 60;
  EXPECT_EQ(nox_TimerConvertToMsEx(&safe, t), (t / f0) * 1000 + (t % f0) * 1000 / f0);
  EXPECT_GT(nox_TimerConvertToMsEx(&safe, t), t / f0 * 999);
  // Milliseconds beyond what the frequency may multiply are split too.
  const uint64_t m = ~uint64_t(0) / f0 + 12345;
  EXPECT_EQ(nox_TimerConvertToElapsedEx(&safe, m), (m / 1000) * f0 + (m % 1000) * f0 / 1000);
  EXPECT_EQ(nox_TimerConvertToMsEx(&safe, nox_TimerConvertToElapsedEx(&safe, 123456789)), 123456789u);
}

// On this machine: with more than one physical processor there is no fast clock.
TEST(Timers, NoFastClockWithSeveralPhysicalProcessors) {
  if (nox_CPUGetInfo(nox_CPU_INFO_PHYSICAL) <= 1) GTEST_SKIP() << "one physical processor";
  EXPECT_EQ(nox_TimerUseSafe(), 1);
  EXPECT_EQ(nox_TimerConvertToElapsedEx(nullptr, 1000), F0());
  LARGE_INTEGER a, c;
  QueryPerformanceCounter(&a);
  uint64_t b = nox_TimerSysElapsedSafe();
  QueryPerformanceCounter(&c);
  EXPECT_GE(b, static_cast<uint64_t>(a.QuadPart));
  EXPECT_LE(b, static_cast<uint64_t>(c.QuadPart));
  std::string out = Captured([] { nox_TimerSysElapsedFast(); });
  EXPECT_TRUE(Has(out, "nox_TimerSysElapsedFast(): not allowed!")) << out;
}

TEST(Timers, StopwatchAndItsMisuse) {
  nox_Timer_t w;
  nox_TimerReset(&w);
  EXPECT_EQ(w.start, 0u);
  EXPECT_EQ(w.accumulated, 0u);
  EXPECT_EQ(w.safe, static_cast<uint8_t>(nox_TimerUseSafe()));
  _nox_TimerResume(&w);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t running = nox_TimerGetMsEx(&w);  // brings it up to date, keeps it running
  EXPECT_GE(running, 29u);
  EXPECT_NE(w.start, 0u);
  _nox_TimerSuspend(&w);
  uint64_t total = nox_TimerGetMsEx(&w);
  EXPECT_GE(total, running);
  EXPECT_LT(total, 5000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(nox_TimerGetMsEx(&w), total);  // suspended: no time passes
  std::string out = Captured([&] { _nox_TimerSuspend(&w); });
  EXPECT_TRUE(Has(out, "nox_TimerSuspend(): TIMER WAS NOT RUNNING! (will corrupt results)")) << out;
  out = Captured([&] { _nox_TimerUpdate(&w); });
  EXPECT_TRUE(Has(out, "nox_TimerUpdate(): TIMER WAS NOT RUNNING! (will corrupt results)")) << out;
  nox_TimerReset(&w);
  _nox_TimerResume(&w);
  out = Captured([&] { _nox_TimerResume(&w); });
  EXPECT_TRUE(Has(out, "nox_TimerResume(): TIMER WAS ALREADY RUNNING! (will corrupt results)")) << out;
  // Never resumed: the accumulated count takes the raw reading.
  nox_Timer_t fresh;
  nox_TimerReset(&fresh);
  LARGE_INTEGER before;
  QueryPerformanceCounter(&before);
  Captured([&] { _nox_TimerSuspend(&fresh); });
  if (fresh.safe) {
    EXPECT_GE(fresh.accumulated, static_cast<uint64_t>(before.QuadPart));
  }
  out = Captured([] { nox_TimerFacilityInit(); });
  EXPECT_TRUE(Has(out, "nox_TimerFacilityInit() is OBSOLETE")) << out;
  EXPECT_FALSE(Has(out, "NOX Timers not initialized!")) << out;
}

// One physical processor shown: the time-stamp counter is trusted, and a fast stopwatch counts
// on it throughout.
TEST_CHILD(timers_fast) {
  if (nox_CPUGetInfo(nox_CPU_INFO_PHYSICAL) != 1) return 1;
  if (nox_TimerUseSafe() != 0) return 2;
  nox_Timer_t w;
  nox_TimerReset(&w);
  if (w.safe != 0) return 3;
  uint64_t a = nox_TimerSysElapsedFast();
  _nox_TimerResume(&w);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  _nox_TimerSuspend(&w);
  uint64_t b = nox_TimerSysElapsedFast();
  if (w.accumulated == 0 || w.accumulated > b - a) return 4;  // time-stamp ticks, not nanoseconds
  uint64_t ms = nox_TimerGetMsEx(&w);
  if (ms < 45 || ms > 2000) {
    printf("%llu ms\n", static_cast<unsigned long long>(ms));
    return 5;
  }
  uint64_t perSecond = nox_TimerConvertToElapsedEx(nullptr, 1000);
  if (perSecond < 52428800u) return 6;
  if (nox_TimerSysElapsedSafe() < b) return 7;  // the system clock is the time-stamp counter now
  return 0;
}

TEST(Timers, FastClockOnOnePhysicalProcessor) {
  setenv("W32_CPU_COUNT", "1", 1);
  TestSupport::Child c("timers_fast", {});
  unsetenv("W32_CPU_COUNT");
  EXPECT_EQ(c.End(), 0u);
}

// args: "finish" to run finish-startup first. Prints the trace.
TEST_CHILD(timers_phases) {
  bool finish = !args.empty() && args[0] == "finish";
  std::string out = Captured([] { nox_TimerUseSafe(); });  // the library starts
  std::string trace = _nox_TimersTrace();
  if (trace != "Bb") {
    printf("after start: %s\n", trace.c_str());
    return 1;
  }
  _nox::InternalModule *timers = _nox_InternalModules()[_nox::kTimersModule];
  if (finish) {
    // The measurement runs in the query task "clktmr" (slot 2); the shutdown below cuts its wait
    // short, and the task ends the measurement state itself.
    out = Captured([&] { timers->FinishStartup(); });
    if (Has(out, "could not be started")) return 2;
    if (std::string(_nox_TimersTrace()).rfind("BbP", 0) != 0) return 3;
    int32_t answer = 0;
    if (nox_AsyncQuery(NOX_ASYNC_QUERY_SLOT(2), &answer, NOX_AQ_SLOT) != 1) return 8;  // not answered yet
    if (timers->ShutdownPhase(1) != 1) return 4;  // the running measurement is waited for
    out = Captured([&] { timers->ShutdownPhase(2); });
    trace = _nox_TimersTrace();
    printf("after phase 2: %s\n", trace.c_str());
    if (Has(out, "unable to shutdown")) return 9;
    // The task started, was woken by the stop and destroyed the semaphore once.
    for (const char *part : {"T", "A", "t", "1:"}) {
      if (!Has(trace, part)) return 10;
    }
    if (trace.find('F') == std::string::npos || trace.find('F') != trace.rfind('F') || Has(trace, "X")) return 11;
    return 0;
  }
  int first = timers->ShutdownPhase(1);
  if (first != 0) return 4;  // nothing to wait for: the module is done
  trace = _nox_TimersTrace();
  if (trace != "Bb1-nF") {
    printf("after phase 1: %s\n", trace.c_str());
    return 5;
  }
  if (timers->ShutdownPhase(2) != 0) return 6;
  if (std::string(_nox_TimersTrace()) != trace) return 7;  // phase 2 does not run once done
  return 0;
}

// The library's exit sends stop and shut-down news, which run the phases.
TEST_CHILD(timers_exit) {
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return 2;
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  printf("%s\n", _nox_TimersTrace());
  return std::string(_nox_TimersTrace()).rfind("BbQ1-nF", 0) == 0 ? 0 : 1;
}

TEST(Timers, ShutdownPhasesAndTheirTrace) {
  {
    TestSupport::Child c("timers_exit", {});
    EXPECT_EQ(c.End(), 0u);
  }
  for (const char *arg : {"", "finish"}) {
    TestSupport::Child c("timers_phases", {arg});
    EXPECT_EQ(c.End(), 0u) << arg;
  }
}
