// Semaphores of every kind, one-time records and once-flags: their answers, their reports, and
// whether they really exclude under contention (within a process and between two).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nox_sem.h"
#include "win32.h"

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs `body(i)` on kThreads threads started together.
void OnThreads(const std::function<void(int)> &body, int threads = kThreads) {
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  go = true;
  for (auto &t : pool) t.join();
}

// --- answers and reports ---------------------------------------------------------------------

TEST(Semaphores, NullAndBareTagsAreRefused) {
  EXPECT_EQ(nox_SemDestroy(nullptr), 0);
  for (uintptr_t bits : {uintptr_t{0}, uintptr_t{1}, uintptr_t{2}, uintptr_t{3}}) {
    nox_Sem_t bad = reinterpret_cast<nox_Sem_t>(bits);
    std::string out = Captured([&] {
      EXPECT_EQ(nox_SemTake(bad), -1);
      EXPECT_EQ(nox_SemGive(bad), -1);
      EXPECT_EQ(nox_SemChunkTake(bad, 1), -1);
      EXPECT_EQ(nox_SemChunkGive(bad, 1), -1);
    });
    EXPECT_TRUE(Has(out, "bad sem")) << bits << ": " << out;
    EXPECT_TRUE(Has(out, "FATAL")) << out;
  }
}

TEST(Semaphores, MutexIsRecursiveAndTimesOutOnlyAtZero) {
  nox_Sem_t m = nox_SemMCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(nox_SemTake(m), 0);
  EXPECT_EQ(nox_SemTakeEx(m, 0), 0);  // its holder takes it again
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(m, 0), -1); }).join();
  std::string out = Captured([&] { EXPECT_EQ(nox_SemTakeEx(m, 10), -1); });
  EXPECT_TRUE(Has(out, "Attempt to enter critical section with non-infinite and non-zero timeout")) << out;
  EXPECT_EQ(nox_SemGive(m), 0);
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(m, 0), -1); }).join();  // still held once
  EXPECT_EQ(nox_SemGive(m), 0);
  std::thread([&] {
    EXPECT_EQ(nox_SemTakeEx(m, 0), 0);
    EXPECT_EQ(nox_SemGive(m), 0);
  }).join();
  EXPECT_EQ(nox_SemDestroy(m), 0);
}

TEST(Semaphores, KernelMutexIsRecursiveAndOwned) {
  nox_Sem_t m = nox_SemInterProcessMutexCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m) & 3, 1u);
  EXPECT_EQ(nox_SemTake(m), 0);
  EXPECT_EQ(nox_SemTakeEx(m, 0), 0);
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(m, 20), -1); }).join();
  EXPECT_EQ(nox_SemGive(m), 0);
  EXPECT_EQ(nox_SemGive(m), 0);
  // Not held any more: a give is a failed system call.
  std::string out = Captured([&] { EXPECT_EQ(nox_SemGive(m), -1); });
  EXPECT_TRUE(Has(out, "nox_SemGive error, sem type=[1] OS msg=[")) << out;
  EXPECT_EQ(nox_SemDestroy(m), 0);
}

TEST(Semaphores, BinarySemaphoreLetsOneTakeThroughPerGive) {
  for (int initial : {0, 1}) {
    SCOPED_TRACE(initial);
    nox_Sem_t b = nox_SemBCreate(initial);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) & 3, 2u);
    EXPECT_EQ(nox_SemTakeEx(b, 0), initial ? 0 : -1);
    EXPECT_EQ(nox_SemTakeEx(b, 0), -1);
    EXPECT_EQ(nox_SemGive(b), 0);
    EXPECT_EQ(nox_SemGive(b), 0);  // a second give before a take adds nothing
    EXPECT_EQ(nox_SemTakeEx(b, 0), 0);
    EXPECT_EQ(nox_SemTakeEx(b, 10), -1);
    EXPECT_EQ(nox_SemDestroy(b), 0);
  }
}

TEST(Semaphores, CountingSemaphoreCounts) {
  nox_Sem_t c = nox_SemCreate(2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) & 3, 3u);
  EXPECT_EQ(nox_SemTakeEx(c, 0), 0);
  EXPECT_EQ(nox_SemTakeEx(c, 0), 0);
  EXPECT_EQ(nox_SemTakeEx(c, 0), -1);
  EXPECT_EQ(nox_SemGive(c), 0);
  EXPECT_EQ(nox_SemTake(c), 0);
  EXPECT_EQ(nox_SemDestroy(c), 0);
  std::string out = Captured([] { EXPECT_EQ(nox_SemCreate(-1), nullptr); });
  EXPECT_TRUE(Has(out, "CreateSemaphore")) << out;
}

TEST(Semaphores, ChunkSemaphoreTakesAndGivesUnits) {
  nox_Sem_t s = nox_SemChunkCreate(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nox_SemChunkTake(s, 3), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nox_SemChunkTakeEx(s, 3, 50), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  std::atomic<bool> through{false};
  std::thread waiter([&] {
    EXPECT_EQ(nox_SemChunkTake(s, 3), 0);
    through = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(through);
  EXPECT_EQ(nox_SemChunkGive(s, 1), 0);
  waiter.join();
  EXPECT_TRUE(through);
  // Plain take and give move one unit; none is left now.
  EXPECT_EQ(nox_SemTakeEx(s, 0), -1);
  EXPECT_EQ(nox_SemGive(s), 0);
  EXPECT_EQ(nox_SemTakeEx(s, 0), 0);

  std::string out = Captured([&] { EXPECT_EQ(nox_SemChunkTake(s, 0), -1); });
  EXPECT_TRUE(Has(out, "underflow")) << out;
  out = Captured([&] { EXPECT_EQ(nox_SemChunkGive(s, 0), -1); });
  EXPECT_TRUE(Has(out, "overflow")) << out;
  EXPECT_EQ(nox_SemChunkGive(s, 0xFFFFFFFFu), 0);
  out = Captured([&] { EXPECT_EQ(nox_SemChunkGive(s, 1), -1); });
  EXPECT_TRUE(Has(out, "overflow")) << out;
  EXPECT_EQ(nox_SemDestroy(s), 0);
}

TEST(Semaphores, ChunkCallsRefuseOtherKinds) {
  nox_Sem_t kinds[] = {nox_SemMCreate(), nox_SemBCreate(1), nox_SemCreate(1), nox_SemInterProcessMutexCreate()};
  for (nox_Sem_t k : kinds) {
    ASSERT_NE(k, nullptr);
    std::string out = Captured([&] {
      EXPECT_EQ(nox_SemChunkTakeEx(k, 1, 0), -1);
      EXPECT_EQ(nox_SemChunkGive(k, 1), -1);
    });
    EXPECT_TRUE(Has(out, "bad synch obj type for nox_SemTakeChunkEx")) << out;
    EXPECT_TRUE(Has(out, "bad synch obj type for nox_SemGiveChunk")) << out;
    EXPECT_EQ(nox_SemDestroy(k), 0);
  }
}

TEST(Semaphores, UnknownRecordTypeIsReported) {
  alignas(8) uint32_t fake[8] = {7};
  nox_Sem_t bad = reinterpret_cast<nox_Sem_t>(fake);
  std::string out = Captured([&] {
    EXPECT_EQ(nox_SemTake(bad), -1);
    EXPECT_EQ(nox_SemGive(bad), -1);
  });
  EXPECT_TRUE(Has(out, "type=0x7")) << out;
  EXPECT_TRUE(Has(out, "bad synch obj type")) << out;
}

// --- contention ------------------------------------------------------------------------------

// Each thread adds to a plain counter under the semaphore; a lost update shows a broken lock.
void ExpectExactCount(nox_Sem_t sem, const std::function<int(nox_Sem_t)> &take,
                      const std::function<int(nox_Sem_t)> &give) {
  constexpr int kRounds = 2000;
  long counter = 0;
  std::atomic<int> failures{0};
  OnThreads([&](int) {
    for (int r = 0; r < kRounds; ++r) {
      if (take(sem) != 0) ++failures;
      long seen = counter;
      if (r % 64 == 0) std::this_thread::yield();
      counter = seen + 1;
      if (give(sem) != 0) ++failures;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Semaphores, EveryKindKeepsACountExactUnderSixteenThreads) {
  auto take = [](nox_Sem_t s) { return nox_SemTake(s); };
  auto give = [](nox_Sem_t s) { return nox_SemGive(s); };
  int32_t lockWord = 0;
  int existed = -1;
  struct Kind {
    const char *name;
    nox_Sem_t sem;
  } kinds[] = {
      {"mutex", nox_SemMCreate()},
      {"kernel mutex", nox_SemInterProcessMutexCreate()},
      {"named mutex", nox_SemNamedMutexCreate(3, 0, &existed, nullptr)},
      {"futex mutex", nox_SemNamedMutexCreate(4, 0, nullptr, &lockWord)},
      {"binary", nox_SemBCreate(1)},
      {"counting", nox_SemCreate(1)},
      {"chunk", nox_SemChunkCreate(1)},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(k.sem, nullptr);
    ExpectExactCount(k.sem, take, give);
    EXPECT_EQ(nox_SemDestroy(k.sem), 0);
  }
  EXPECT_EQ(existed, 0);
  EXPECT_EQ(lockWord, 0);
}

TEST(Semaphores, ChunkWaitersOfMixedSizesAllGetThrough) {
  // Ten units in all; each thread takes 1 to 10 of them at once and gives them back, so a large
  // request must never be starved by a give that woke only a small one.
  constexpr uint32_t kUnits = 10;
  nox_Sem_t s = nox_SemChunkCreate(kUnits);
  ASSERT_NE(s, nullptr);
  std::atomic<int> held{0}, maxHeld{0}, failures{0}, done{0};
  OnThreads([&](int i) {
    const uint32_t want = static_cast<uint32_t>(i % kUnits) + 1;
    for (int r = 0; r < 200; ++r) {
      if (nox_SemChunkTake(s, want) != 0) {
        ++failures;
        continue;
      }
      int now = held += static_cast<int>(want);
      int prev = maxHeld.load();
      while (now > prev && !maxHeld.compare_exchange_weak(prev, now)) {
      }
      held -= static_cast<int>(want);
      if (nox_SemChunkGive(s, want) != 0) ++failures;
    }
    ++done;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(done, kThreads);
  EXPECT_LE(maxHeld, static_cast<int>(kUnits));
  // All ten are back.
  EXPECT_EQ(nox_SemChunkTakeEx(s, kUnits, 0), 0);
  EXPECT_EQ(nox_SemDestroy(s), 0);
}

TEST(Semaphores, OneGiveWakesEveryWaiterWhoseRequestFits) {
  nox_Sem_t s = nox_SemChunkCreate(0);
  ASSERT_NE(s, nullptr);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (uint32_t want : {1u, 2u, 3u, 9u})
    waiters.emplace_back([&, want] {
      if (nox_SemChunkTakeEx(s, want, want == 9 ? 300 : 10000) == 0) ++through;
    });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(nox_SemChunkGive(s, 6), 0);  // 1 + 2 + 3: all three fit, 9 does not
  for (auto &t : waiters) t.join();
  EXPECT_EQ(through, 3);
  EXPECT_EQ(nox_SemChunkTakeEx(s, 1, 0), -1);
  EXPECT_EQ(nox_SemDestroy(s), 0);
}

}  // namespace
