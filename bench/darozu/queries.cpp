// Asynchronous queries against std::async: a query started, answered by its own task and awaited
// without limit (flag 0x10), then finished, against std::async with std::launch::async and get().
// Both run in turns over several rounds; the row prints the median ratio with its spread. Goal:
// at most 1.5x the time of std::async. The tasks' own log lines are held below the output level.
#include <stdio.h>

#include <chrono>
#include <future>

#include "nox_darozu.h"
#include "nox_task.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kQueries = 500;

int Answer(uintptr_t arg, int32_t *out) {
  *out = static_cast<int32_t>(arg) + 1;
  return 1;
}

double Queries() {
  long sum = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kQueries; ++i) {
    nox_AsyncQuery_t query = {};
    if (nox_AsyncQueryStart(&query, Answer, static_cast<uintptr_t>(i), 0) != 0) return -1;
    int32_t out = 0;
    if (nox_AsyncQuery(&query, &out, NOX_AQ_WAIT) != 0) return -1;
    sum += out;
    nox_AsyncQueryFinish(&query, 0);
  }
  double seconds = Seconds(t0);
  return sum > 0 ? seconds : -1;
}

double Async() {
  long sum = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kQueries; ++i) {
    sum += std::async(std::launch::async, [i] { return i + 1; }).get();
  }
  double seconds = Seconds(t0);
  return sum > 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const uint8_t quiet = nox_LVL_FATAL;
  nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &quiet, 1);
  bool failed = false;
  auto query = [&] {
    const double q = Queries();
    failed = failed || q < 0;
    return q;
  };
  auto async = [&] {
    const double a = Async();
    failed = failed || a < 0;
    return a;
  };
  printf("query started, answered and awaited, %d times a round:\n", kQueries);
  BenchRounds::Row("nox_AsyncQueryStart + nox_AsyncQuery(0x10) / std::async + get", query, async, "ms", 1e3,
                   BenchRounds::AtMost(1.5));
  if (failed) {
    printf("a query failed\n");
    return 1;
  }
  return 0;
}
