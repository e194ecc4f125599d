// Clocks and stopwatches. Clock 0 is the performance counter; clocks 1 and 2 are the processor's
// time-stamp counter as measured against it (accurately in the background, briefly at start-up).
// The time-stamp counter is used only on a single physical processor at a trustworthy rate, and
// a stopwatch always reads the clock it was reset for.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "cpu_timer_internal.h"
#include "nox_darozu.h"
#include "profileapi.h"
#include "win32.h"

namespace {

// Keeps one shared table of clock rates and uses it to count elapsed time and to convert between
// ticks and milliseconds. TimersStart() fills the table from a short measurement,
// TimersFinishStartup() launches a longer one that replaces its result, and the two shutdown
// phases wake that task and wait until it has cleared the semaphore. A stopwatch must pass through
// nox_TimerReset() first, since its later readings and conversions follow the flag set there.
#define TIMER_REPORT(text) nox_Assert(__LINE__, "nox_timer", (text))

constexpr uint64_t kMinFastRate = 52428800u;
constexpr int kTraceMax = 63;

struct Clock {
  uint64_t frequency;
  uint64_t limit;  // the largest millisecond count that frequency may multiply
};

struct TimersState {
  Clock clocks[3];
  uint8_t fastIndex;
  // The clock measured last: 2 after start-up, 1 once the background run completes. It is set even
  // where fastIndex falls back to 0.
  uint8_t measuredIndex;
  uint8_t backgroundStarted;
  uint8_t stopping;
  nox_Sem_t semaphore;
  uint8_t started;
  uint8_t traceLength;
  char trace[kTraceMax + 1];
};

TimersState s_timers;
// The measurement task and the shutdown phases may trace at the same moment: one at a time, so
// that no letter is lost.
std::mutex s_traceLock;

// A zero frequency gets the largest limit, so ToTicks() takes its direct path and yields 0. At
// 10,000,000 ticks a second the limit is 1,844,674,407,370 ms.
void SetFrequency(int c, uint64_t f) {
  s_timers.clocks[c].frequency = f;
  s_timers.clocks[c].limit = f != 0 ? ~uint64_t(0) / f : ~uint64_t(0);
}

uint64_t PerfReading() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

inline uint64_t TscReading() { return __builtin_ia32_rdtsc(); }

void EnsureStarted() {
  if (!_nox_DarozuCoreStartedDone()) _nox_DarozuEnsureCoreStarted();
}

uint64_t ToMs(unsigned c, uint64_t ticks) {
  if (c > 2) {
    TIMER_REPORT("nox_TimerConvertToMsEx(): bad clock!");
    return 0;
  }
  uint64_t f = s_timers.clocks[c].frequency;
  if (f == 0) return 0;
  // Below 2^54 the product with 1000 stays under 2^64. Larger counts are split into whole seconds
  // and a remainder with the same result: 25,000,000 ticks at 10,000,000 a second give 2 * 1000 +
  // 500 = 2500 ms.
  if (ticks < (uint64_t(1) << 54)) return ticks * 1000 / f;
  return (ticks / f) * 1000 + (ticks % f) * 1000 / f;
}

uint64_t ToTicks(unsigned c, uint64_t ms) {
  if (c > 2) {
    TIMER_REPORT("nox_TimerConvertToElapsedEx(): bad clock!");
    return 0;
  }
  const Clock &clock = s_timers.clocks[c];
  // Past the limit the direct product would overflow, so whole seconds and the remaining
  // milliseconds, at most 999, are multiplied separately.
  if (ms > clock.limit) {
    if (ms % 1000 > clock.limit) TIMER_REPORT("Unsupportable frequency!");
    return (ms / 1000) * clock.frequency + (ms % 1000) * clock.frequency / 1000;
  }
  return ms * clock.frequency / 1000;
}

// The clock a stopwatch counts on, and a reading of it.
inline unsigned ClockOf(const nox_Timer_t *t) { return t->safe ? 0 : s_timers.measuredIndex; }
inline uint64_t ReadingOf(const nox_Timer_t *t) {
  uint64_t r = t->safe ? PerfReading() : TscReading();
  // A start of 0 marks a stopped stopwatch, so a reading of 0 is moved to 1.
  return r != 0 ? r : 1;
}

// Ends the measurement state: the semaphore goes under the general shared lock.
void EndMeasurement(bool hadSemaphore) {
  if (!hadSemaphore) {
    nox_internal::TimersTrace("x");
    return;
  }
  // Shutdown phase 1 gives the semaphore under this same lock, so it cannot be destroyed between
  // that phase's null test and its give.
  _nox_GeneralSharedProtect(1);
  if (s_timers.semaphore != nullptr) {
    nox_SemDestroy(s_timers.semaphore);
    s_timers.semaphore = nullptr;
    nox_internal::TimersTrace("F");
  } else {
    nox_internal::TimersTrace("X");
  }
  _nox_GeneralSharedProtect(0);
}

// Measures clock b against n performance-counter ticks.
void Measure(int b, uint64_t n) {
  if (b == 0) {
    TIMER_REPORT("ClockCPUFreq(): bad clock!");
    return;
  }
  if (b > 2) return;
  if (s_timers.measuredIndex == 1) {
    TIMER_REPORT("ClockCPUFreq(): already done!");
    return;
  }
  uint64_t f0 = s_timers.clocks[0].frequency;
  uint32_t waitMs = 0;
  // All but the last quarter second is waited out on the semaphore, the rest is spun for a precise
  // end. The background run of 8 seconds waits 7750 ms; the start-up run of a sixteenth of a
  // second only spins.
  if (s_timers.semaphore != nullptr && n > f0 / 4) waitMs = static_cast<uint32_t>(ToMs(0, n - f0 / 4));
  nox_internal::TimersTrace(b == 1 ? "A" : "B");
  uint64_t first = PerfReading(), edge;
  // Spinning until the counter changes puts the start on a tick edge, not somewhere inside a tick.
  while ((edge = PerfReading()) == first) {
  }
  uint64_t tscStart = TscReading();
  if (waitMs != 0) {
    nox_SemTakeEx(s_timers.semaphore, waitMs);
    // Shutdown ended the wait early: the start-up rate stays in place.
    if (s_timers.stopping) return;
  }
  uint64_t now;
  while ((now = PerfReading()) - edge < n) {
  }
  uint64_t tscEnd = TscReading();
  nox_internal::TimersTrace(b == 1 ? "a" : "b");
  uint64_t perf = now - edge;
  // With f0 at 10,000,000, perf at 80,000,000 and 24,000,000,000 time-stamp ticks, the rate is
  // 0.125 * 24,000,000,000 = 3,000,000,000 a second.
  double rate = static_cast<double>(f0) / static_cast<double>(perf) * static_cast<double>(tscEnd - tscStart);
  SetFrequency(b, static_cast<uint64_t>(rate));
  s_timers.measuredIndex = static_cast<uint8_t>(b);
  s_timers.fastIndex = nox_CPUGetInfo(nox_CPU_INFO_PHYSICAL) <= 1 ? static_cast<uint8_t>(b) : 0;
  // A time-stamp counter that ran backwards or slower than kMinFastRate a second sends later
  // resets to clock 0.
  if (tscEnd < tscStart ||
      static_cast<double>(tscEnd - tscStart) < static_cast<double>(perf) / static_cast<double>(f0) * kMinFastRate)
    s_timers.fastIndex = 0;
}

// The background measurement, in its asynchronous query's task.
int s_ClockTimerQuery(uintptr_t, int32_t *out) {
  bool had = s_timers.semaphore != nullptr;
  nox_internal::TimersTrace("T");
  Measure(1, s_timers.clocks[0].frequency * 8);
  nox_internal::TimersTrace("t");
  EndMeasurement(had);
  if (out != nullptr) *out = 0;
  return 0;
}

}  // namespace

void nox_internal::TimersTrace(const char *letters) {
  const std::lock_guard<std::mutex> lock(s_traceLock);
  for (const char *p = letters; *p != '\0'; ++p) {
    if (s_timers.traceLength < kTraceMax) {
      s_timers.trace[s_timers.traceLength++] = *p;
    } else {
      // Once 63 letters are stored, the last one becomes '!' to show that some were dropped; the
      // length stays put, so the NUL stays inside the array.
      s_timers.trace[kTraceMax - 1] = '!';
    }
    s_timers.trace[s_timers.traceLength] = '\0';
  }
}

int nox_internal::TimersStart() {
  memset(&s_timers, 0, sizeof s_timers);
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
    TIMER_REPORT("TimersModule(): lost the timer!");
    TimersTrace("?");
    return -1;
  }
  SetFrequency(0, static_cast<uint64_t>(frequency.QuadPart));
  s_timers.semaphore = nox_SemBCreate(0);
  if (s_timers.semaphore == nullptr) {
    TimersTrace("?");
    return -1;
  }
  // Gives clocks 1 and 2 a nonzero rate until Measure() sets the real one.
  SetFrequency(1, s_timers.clocks[0].frequency);
  SetFrequency(2, s_timers.clocks[0].frequency);
  Measure(2, s_timers.clocks[0].frequency / 16);
  s_timers.started = 1;
  return 0;
}

void nox_internal::TimersStop() {
  nox_SemDestroy(s_timers.semaphore);
  s_timers.semaphore = nullptr;
  s_timers.started = 0;
}

// The background measurement runs as the library's query of slot 2, in the task "clktmr",
// without a semaphore; when it cannot start, the measurement state ends at once, so that no
// shutdown waits for a measurement that never runs.
int nox_internal::TimersFinishStartup() {
  s_timers.backgroundStarted = 1;
  TimersTrace("P");
  nox_AsyncQuery_t descriptor = {};  // the task's name; the priority word 0
  descriptor.arg = reinterpret_cast<uintptr_t>("clktmr");
  if (nox_AsyncQueryStart(&descriptor, s_ClockTimerQuery, 2, NOX_AQ_SLOT | NOX_AQ_NAMED | NOX_AQ_NO_SEMAPHORE) < 0) {
    TIMER_REPORT("TimersModule: the background clock measurement (\"clktmr\") could not be started!");
    EndMeasurement(true);
  }
  return 0;
}

int nox_internal::TimersShutdownPhase(int phase) {
  if (phase == 1) {
    TimersTrace("1");
    if (!s_timers.started) TIMER_REPORT("Timers not started!");
    // Without a background task nothing else would clear the semaphore, and phase 2 would poll to
    // its limit.
    if (!s_timers.backgroundStarted) {
      TimersTrace("-n");
      EndMeasurement(s_timers.semaphore != nullptr);
    }
    // Set before the give, so that the woken Measure() finds it and returns.
    s_timers.stopping = 1;
    _nox_GeneralSharedProtect(1);
    bool waiting = s_timers.semaphore != nullptr;
    if (waiting) {
      TimersTrace(":");
      nox_SemGive(s_timers.semaphore);
    }
    _nox_GeneralSharedProtect(0);
    return waiting ? 1 : 0;
  }
  if (phase == 2) {
    TimersTrace("2");
    // EndMeasurement() clears the semaphore when the task is done. After 500 sleeps the shutdown
    // goes on regardless, with warnings unless noCleanShutdown is set.
    for (int i = 0; i < 500 && s_timers.semaphore != nullptr; ++i) nox_TaskSleep(1);
    if (s_timers.semaphore != nullptr) {
      const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
      if (init == nullptr || !init->noCleanShutdown) {
        if (s_timers.traceLength != 0)
          nox_AssertWarn(__LINE__, "nox_timer", nox_AssertStr("@%d:NOX Timers: Logged \"%s\"...", 5, s_timers.trace));
        nox_AssertWarn(__LINE__, "nox_timer", "@5:NOX Timers: unable to shutdown (due to Microsoft \"design\")!");
      }
    }
    return 0;
  }
  return 0;
}

const char *_nox_TimersTrace(void) { return s_timers.trace; }

int nox_TimerUseSafe(void) {
  EnsureStarted();
  return s_timers.fastIndex == 0 ? 1 : 0;
}

uint64_t nox_TimerSysElapsedSafe(void) {
  EnsureStarted();
  // Conversions with a null timer use the same fastIndex to choose their clock.
  return s_timers.fastIndex != 0 ? TscReading() : PerfReading();
}

void nox_TimerReset(nox_Timer_t *timer) {
  if (timer == nullptr) return;
  timer->start = 0;
  timer->accumulated = 0;
  // The choice is frozen here: if fastIndex changes later, start and accumulated still hold ticks
  // of one clock.
  timer->safe = static_cast<uint8_t>(nox_TimerUseSafe());
}

void _nox_TimerResume(nox_Timer_t *timer) {
  if (timer == nullptr) return;
  if (timer->start != 0) TIMER_REPORT("nox_TimerResume(): TIMER WAS ALREADY RUNNING! (will corrupt results)");
  timer->start = ReadingOf(timer);
}

void _nox_TimerSuspend(nox_Timer_t *timer) {
  if (timer == nullptr) return;
  if (timer->start == 0) TIMER_REPORT("nox_TimerSuspend(): TIMER WAS NOT RUNNING! (will corrupt results)");
  timer->accumulated += ReadingOf(timer) - timer->start;
  timer->start = 0;
}

void _nox_TimerUpdate(nox_Timer_t *timer) {
  if (timer == nullptr) return;
  if (timer->start == 0) TIMER_REPORT("nox_TimerUpdate(): TIMER WAS NOT RUNNING! (will corrupt results)");
  // One reading closes the old span and opens the next, so no ticks fall between them.
  uint64_t now = ReadingOf(timer);
  timer->accumulated += now - timer->start;
  timer->start = now;
}

// A running stopwatch is brought up to date and keeps running, so this call writes to it; a
// stopped one is only converted.
uint64_t nox_TimerGetMsEx(nox_Timer_t *timer) {
  if (timer == nullptr) return 0;
  EnsureStarted();
  if (timer->start != 0) {
    uint64_t now = ReadingOf(timer);
    timer->accumulated += now - timer->start;
    timer->start = now;
  }
  return ToMs(ClockOf(timer), timer->accumulated);
}

uint64_t nox_TimerConvertToMsEx(const nox_Timer_t *timer, uint64_t ticks) {
  EnsureStarted();
  return ToMs(timer == nullptr ? s_timers.fastIndex : ClockOf(timer), ticks);
}

// At 10,000,000 ticks a second, 250 ms become 2,500,000 ticks.
uint64_t nox_TimerConvertToElapsedEx(const nox_Timer_t *timer, uint64_t milliseconds) {
  EnsureStarted();
  return ToTicks(timer == nullptr ? s_timers.fastIndex : ClockOf(timer), milliseconds);
}

void nox_TimerFacilityInit(void) {
  nox_AssertWarn(__LINE__, "nox_timer", "@5:nox_TimerFacilityInit() is OBSOLETE");
  EnsureStarted();
  if (!s_timers.started) TIMER_REPORT("NOX Timers not initialized!");
}
