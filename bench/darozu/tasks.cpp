// Tasks against the standard library's threads: start to end (created and joined; spawned
// detached), and cross-thread messages through the library's binary semaphores against a mutex
// with a condition variable. Both sides run in turns over several rounds; each row prints the
// median ratio with its spread. Goals: start to end at most 2x std::thread; ping-pong at least
// 0.8x the rate of the condition variable. The tasks' own log lines are held below the output
// level.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nox_darozu.h"
#include "nox_sem.h"
#include "nox_task.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kStarts = 2000;
constexpr int kRounds = 50000;

void Nothing(void *) {}

double CreateJoin() {
  auto t0 = Clock::now();
  for (int i = 0; i < kStarts; ++i) {
    const nox_TaskCreateParams_t params = {Nothing, nullptr, 1, 0, 0, "bench"};
    nox_Task_t *task = nox_TaskCreate(&params);
    if (task == NOX_TASK_NONE || nox_TaskJoin(task, nullptr) != 0) return -1;
  }
  return Seconds(t0);
}

double ThreadJoin() {
  auto t0 = Clock::now();
  for (int i = 0; i < kStarts; ++i) std::thread([] {}).join();
  return Seconds(t0);
}

std::atomic<int> g_left{0};

double SpawnDetached() {
  g_left = kStarts;
  auto t0 = Clock::now();
  for (int i = 0; i < kStarts; ++i)
    if (nox_TaskSpawn(+[](void *) { g_left.fetch_sub(1); }, nullptr) != 0) return -1;
  while (g_left.load() > 0) std::this_thread::yield();
  return Seconds(t0);
}

double ThreadDetached() {
  g_left = kStarts;
  auto t0 = Clock::now();
  for (int i = 0; i < kStarts; ++i) std::thread([] { g_left.fetch_sub(1); }).detach();
  while (g_left.load() > 0) std::this_thread::yield();
  return Seconds(t0);
}

struct Pair {
  nox_Sem_t ping = nox_SemBCreate(0);
  nox_Sem_t pong = nox_SemBCreate(0);
};

double SemaphorePingPong() {
  Pair pair;
  const nox_TaskCreateParams_t params = {+[](void *arg) {
                                           auto *p = static_cast<Pair *>(arg);
                                           for (int i = 0; i < kRounds; ++i) {
                                             nox_SemTake(p->ping);
                                             nox_SemGive(p->pong);
                                           }
                                         },
                                         &pair, 1, 0, 0, "pong"};
  auto t0 = Clock::now();
  nox_Task_t *task = nox_TaskCreate(&params);
  for (int i = 0; i < kRounds; ++i) {
    nox_SemGive(pair.ping);
    nox_SemTake(pair.pong);
  }
  const double seconds = Seconds(t0);
  nox_TaskJoin(task, nullptr);
  nox_SemDestroy(pair.ping);
  nox_SemDestroy(pair.pong);
  return seconds;
}

double CondVarPingPong() {
  std::mutex lock;
  std::condition_variable changed;
  int turn = 0;  // 1: the other side's turn
  auto t0 = Clock::now();
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return turn == 1; });
      turn = 0;
      changed.notify_all();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    std::unique_lock<std::mutex> hold(lock);
    turn = 1;
    changed.notify_all();
    changed.wait(hold, [&] { return turn == 0; });
  }
  const double seconds = Seconds(t0);
  other.join();
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const uint8_t quiet = nox_LVL_FATAL;
  nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &quiet, 1);
  nox_TaskGetCurrentTaskId();

  printf("start to end, %d times a round:\n", kStarts);
  BenchRounds::Row("nox_TaskCreate + nox_TaskJoin / std::thread + join", CreateJoin, ThreadJoin, "ms", 1e3,
                   BenchRounds::AtMost(2.0));
  BenchRounds::Row("nox_TaskSpawn / std::thread detached", SpawnDetached, ThreadDetached, "ms", 1e3,
                   BenchRounds::AtMost(2.0));
  printf("ping-pong, %d round trips a round:\n", kRounds);
  BenchRounds::Row("binary semaphores / mutex + condition variable, rate", [] { return kRounds / SemaphorePingPong(); },
                   [] { return kRounds / CondVarPingPong(); }, "k/s", 1e-3, BenchRounds::AtLeast(0.8));
  return 0;
}
