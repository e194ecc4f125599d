// The comparison that the support library's and the driver plug-ins' benchmarks make: our side
// and the side it stands beside run the same work in turns, round after round (which side goes
// first swaps each round, so neither always finds the caches the other warmed), and a row prints
// the median of the per-round ratios with the lowest and highest round, so that one noisy round
// can neither make nor break a goal.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace BenchRounds {

constexpr int kRounds = 7;  // never fewer than 5

// The processor time of the calling thread, for work done on one thread: time the thread spends
// waiting for a processor on a busy machine does not count, so the ratio is that of the work.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};

// One side's measure of one round: any cost or rate of the same work on both sides.
using Measure = std::function<double()>;

struct Rounds {
  std::vector<double> ours, theirs, ratios;  // ratios[i] = ours[i] / theirs[i]
};

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Lowest(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double Highest(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Runs both sides `rounds` times each (at least 5), alternating; `warmUp` runs each once first,
// uncounted.
inline Rounds Compare(const Measure &ours, const Measure &theirs, int rounds = kRounds, bool warmUp = true) {
  rounds = std::max(rounds, 5);
  if (warmUp) {
    ours();
    theirs();
  }
  Rounds r;
  for (int i = 0; i < rounds; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    r.ours.push_back(a);
    r.theirs.push_back(b);
    r.ratios.push_back(b != 0 ? a / b : 0);
  }
  return r;
}

// For work timed by the call: how many calls make a round of about roundSeconds (found by
// doubling from one call), and the seconds one call takes over a round of that many.
inline long CallsPerRound(const std::function<void()> &work, double roundSeconds) {
  using Clock = std::chrono::steady_clock;
  for (long calls = 1;; calls *= 2) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) work();
    if (std::chrono::duration<double>(Clock::now() - start).count() >= roundSeconds / 4) return calls * 4;
  }
}

inline double SecondsPerCall(const std::function<void()> &work, long calls) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / double(calls);
}

// Compare for work timed by the call: each side's seconds per call in alternating rounds of
// about roundSeconds each (sizing the rounds warms both sides up).
inline Rounds CompareCalls(const std::function<void()> &ours, const std::function<void()> &theirs, int rounds,
                           double roundSeconds) {
  const long oursCalls = CallsPerRound(ours, roundSeconds);
  const long theirsCalls = CallsPerRound(theirs, roundSeconds);
  return Compare([&] { return SecondsPerCall(ours, oursCalls); }, [&] { return SecondsPerCall(theirs, theirsCalls); },
                 rounds, false);
}

// Rounds from figures taken in turns elsewhere (one run measuring several things at once).
inline Rounds FromPairs(const std::vector<double> &ours, const std::vector<double> &theirs) {
  Rounds r;
  r.ours = ours;
  r.theirs = theirs;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    r.ratios.push_back(theirs[i] != 0 ? ours[i] / theirs[i] : 0);
  return r;
}

// The goal of a row: the median ratio at most (costs) or at least (rates) a bound.
struct Goal {
  bool atMost;
  double bound;
  bool Met(double ratio) const { return atMost ? ratio <= bound : ratio >= bound; }
};
inline Goal AtMost(double bound) { return {true, bound}; }
inline Goal AtLeast(double bound) { return {false, bound}; }

// One row: the medians of both sides (times `scale`, in `unit`), the median ratio, its spread and
// the goal. Answers whether the goal is met.
inline bool Print(const std::string &row, const Rounds &r, const char *unit, double scale, Goal goal) {
  const double ratio = Median(r.ratios);
  const bool met = goal.Met(ratio);
  std::printf("%-46s ours %10.3f %-5s theirs %10.3f %-5s ratio %5.2f [%5.2f..%5.2f] over %zu rounds"
              "  (goal %s %.2f) %s\n",
              row.c_str(), Median(r.ours) * scale, unit, Median(r.theirs) * scale, unit, ratio, Lowest(r.ratios),
              Highest(r.ratios), r.ratios.size(), goal.atMost ? "<=" : ">=", goal.bound, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// A row without a goal (a figure shown for comparison only).
inline void Print(const std::string &row, const Rounds &r, const char *unit, double scale) {
  std::printf("%-46s ours %10.3f %-5s theirs %10.3f %-5s ratio %5.2f [%5.2f..%5.2f] over %zu rounds\n", row.c_str(),
              Median(r.ours) * scale, unit, Median(r.theirs) * scale, unit, Median(r.ratios), Lowest(r.ratios),
              Highest(r.ratios), r.ratios.size());
  std::fflush(stdout);
}

// Compare and Print in one step.
inline bool Row(const std::string &row, const Measure &ours, const Measure &theirs, const char *unit, double scale,
                Goal goal, int rounds = kRounds) {
  return Print(row, Compare(ours, theirs, rounds), unit, scale, goal);
}

}  // namespace BenchRounds
