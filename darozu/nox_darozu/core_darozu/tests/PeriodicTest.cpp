// Minimum-period actions: at most one run per period, the held-back requests counted, the waiting
// form, requests from inside the action and from many threads, and the millisecond clock's wrap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "tests/support/TimeScale.h"
#include "win32.h"

namespace {

struct Runs {
  int count = 0;
  std::vector<uint64_t> counts;  // the record's count as each run saw it
};

int Record(void *argument, nox_MinPeriodic_t *record) {
  Runs *runs = static_cast<Runs *>(argument);
  ++runs->count;
  runs->counts.push_back(record->count);
  return 7;
}

TEST(Periodic, FirstRequestRunsAtOnceThenOncePerPeriodCountingTheHeldBack) {
  nox_MinPeriodic_t record{};
  Runs runs;
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 400), 7);
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 400), 0);
  Sleep(50);
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 400), 0);
  EXPECT_EQ(runs.count, 1);
  Sleep(450);
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 400), 7);
  ASSERT_EQ(runs.counts.size(), 2u);
  EXPECT_EQ(runs.counts[0], 0u);  // the first request ever
  EXPECT_EQ(runs.counts[1], 3u);  // two held back and this one
  EXPECT_EQ(record.count, 0u);
  nox_MinPeriodic_Free(&record);
}

TEST(Periodic, PeriodZeroRunsEveryRequestAndNoActionIsZero) {
  nox_MinPeriodic_t record{};
  Runs runs;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 0), 7);
  EXPECT_EQ(runs.count, 5);
  EXPECT_EQ(nox_MinPeriodicAction(&record, nullptr, nullptr, 0), 0);
  nox_MinPeriodic_Free(&record);
}

TEST(Periodic, WaitingFormSleepsOutThePeriodThenRuns) {
  nox_MinPeriodic_t record{};
  Runs runs;
  EXPECT_EQ(nox_MinPeriodicActionWait(&record, &runs, Record, 300), 7);
  const DWORD start = GetTickCount();
  EXPECT_EQ(nox_MinPeriodicActionWait(&record, &runs, Record, 300), 7);
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 280u);
  EXPECT_LT(waited, 3000u);
  EXPECT_EQ(runs.count, 2);
  nox_MinPeriodic_Free(&record);
}

// A request made from inside the action, on the same thread, does not lock itself out and is
// held back.
TEST(Periodic, RequestFromInsideTheActionIsHeldBack) {
  struct Inner {
    nox_MinPeriodic_t record{};
    int innerResult = -99;
    int runs = 0;
  } inner;
  auto action = +[](void *argument, nox_MinPeriodic_t *record) {
    Inner *self = static_cast<Inner *>(argument);
    ++self->runs;
    self->innerResult = nox_MinPeriodicAction(record, argument, nullptr, 0);
    return 1;
  };
  EXPECT_EQ(nox_MinPeriodicAction(&inner.record, &inner, action, 0), 1);
  EXPECT_EQ(inner.runs, 1);
  EXPECT_EQ(inner.innerResult, 0);
  nox_MinPeriodic_Free(&inner.record);
}

TEST(Periodic, ManyThreadsRunTheActionOnceAndAreAllCounted) {
  nox_MinPeriodic_t record{};
  std::atomic<int> runs{0};
  auto action = +[](void *argument, nox_MinPeriodic_t *) {
    ++*static_cast<std::atomic<int> *>(argument);
    return 1;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) nox_MinPeriodicAction(&record, &runs, action, 600000);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(record.count, 8u * 200u - 1u);  // every request after the run
  nox_MinPeriodic_Free(&record);
}

TEST(Periodic, FreeSettlesAnUnusedRecordAndAFreedRecordCanBeUsedAgain) {
  nox_MinPeriodic_t record{};
  testing::internal::CaptureStderr();
  nox_MinPeriodic_Free(&record);  // never used
  Runs runs;
  record = nox_MinPeriodic_t{};
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 1000), 7);
  nox_MinPeriodic_Free(&record);
  EXPECT_EQ(record.lock, nullptr);
  record = nox_MinPeriodic_t{};
  EXPECT_EQ(nox_MinPeriodicAction(&record, &runs, Record, 1000), 7);
  nox_MinPeriodic_Free(&record);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(runs.count, 2);
}

// The clock-wrap child's answer when the machine kept it from standing where the test needs it:
// its clock had wrapped before its first run, or more than a period went by before it asked
// again. Nothing was checked then.
constexpr int kOffTheMark = 77;

// The tick count's distance to its wrap; 0 once it wrapped (the lower half of the count).
DWORD ToWrap(DWORD tick) { return tick >= 0x80000000u ? 0u - tick : 0u; }

// Started with a tick count that wraps a while after its start: the period that spans the wrap is
// still kept. It runs first at most kWindow before the wrap, so that the rest of the period is
// left for asking again after the wrap.
TEST_CHILD(periodic_clock_wrap) {
  _nox_DarozuEnsureCoreStarted();  // the library's boot is not part of the timing
  constexpr DWORD kWindow = 2000;
  constexpr uint32_t kPeriod = 5000;  // longer than the window
  if (ToWrap(GetTickCount()) == 0) {
    std::fprintf(stderr, "clock wrap: wrapped before the child was ready\n");
    return kOffTheMark;
  }
  while (ToWrap(GetTickCount()) > kWindow) Sleep(20);
  nox_MinPeriodic_t record{};
  Runs runs;
  int faults = 0;
  const DWORD before = GetTickCount();
  if (nox_MinPeriodicAction(&record, &runs, Record, kPeriod) != 7) ++faults;
  const DWORD ranAt = GetTickCount();
  if (ToWrap(ranAt) == 0) {
    std::fprintf(stderr, "clock wrap: the first run came after the wrap\n");
    nox_MinPeriodic_Free(&record);
    return kOffTheMark;
  }
  while (ToWrap(GetTickCount()) != 0) Sleep(20);
  // Now past the wrap: asked within the period, the action is held back.
  for (int ask = 0; ask < 2; ++ask) {
    if (ask > 0) Sleep(100);
    const int result = nox_MinPeriodicAction(&record, &runs, Record, kPeriod);
    if (GetTickCount() - before >= kPeriod) {
      std::fprintf(stderr, "clock wrap: asked again only after the period\n");
      nox_MinPeriodic_Free(&record);
      return kOffTheMark;
    }
    if (result != 0) ++faults;
  }
  while (GetTickCount() - ranAt < kPeriod + 100) Sleep(20);
  if (nox_MinPeriodicAction(&record, &runs, Record, kPeriod) != 7) ++faults;
  if (runs.count != 2 || runs.counts.size() != 2 || runs.counts[1] != 3) ++faults;
  nox_MinPeriodic_Free(&record);
  if (faults) std::fprintf(stderr, "clock wrap: %d faults, %d runs\n", faults, runs.count);
  return faults;
}

TEST(Periodic, PeriodAcrossTheClockWrapIsKept) {
  // The child's clock wraps `lead` ms after this moment. A busy machine may start the child so
  // late that it misses its mark: then it checked nothing and runs again with a longer lead.
  DWORD outcome = kOffTheMark;
  for (DWORD lead : {3500u, 15000u, 45000u}) {
    const DWORD offset = 0xFFFFFFFFu - GetTickCount() - lead + 1u;
    ASSERT_EQ(setenv("W32_TICK_OFFSET", std::to_string(offset).c_str(), 1), 0);
    TestSupport::Child child("periodic_clock_wrap", {});
    unsetenv("W32_TICK_OFFSET");
    ASSERT_TRUE(child.Started());
    outcome = child.End(lead + static_cast<DWORD>(TestSupport::Scaled(30000)));  // a bound against a hang only
    if (outcome != DWORD(kOffTheMark)) break;
  }
  EXPECT_EQ(outcome, 0u);
}

}  // namespace
