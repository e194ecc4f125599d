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
#include "nox_trees.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

using namespace std::chrono_literals;

// Tests below depend on this size: the mixed-size chunk test needs at least 10 threads to cover
// requests of 1 to 10 units, and the failing-initialisation test needs at least 4 to reach its
// fourth run.
constexpr int kThreads = 16;

// Runs `call` and returns what was written to stderr meanwhile. GoogleTest allows only one stderr
// capture at a time, so calls to this must not be nested or overlap.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs `body(i)` on kThreads threads started together.
void OnThreads(const std::function<void(int)> &body, int threads = kThreads) {
  // Holds the threads back until the whole pool exists; otherwise the first ones could finish
  // before the last had started and there would be little contention. The threads use `go` and
  // `body` by reference, which holds because the joins come before the return.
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
  // The low two bits of a handle tell its kind, as the checks for 1, 2 and 3 in later tests show.
  // These four values are therefore a kind with no object behind it.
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
  // Needs another thread: the mutex is recursive, so a try from its holder would succeed.
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(m, 0), -1); }).join();
  // The caller already holds the mutex, so it is the timeout of 10 that is refused and not a busy
  // lock. The refused call must add no hold: the two gives below have to free the mutex
  // completely.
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
  // Tag 1 marks a kernel mutex; the same number comes back as "sem type=[1]" in the report checked
  // below.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m) & 3, 1u);
  EXPECT_EQ(nox_SemTake(m), 0);
  EXPECT_EQ(nox_SemTakeEx(m, 0), 0);
  // This kind accepts a finite, non-zero timeout, which the plain mutex above refuses.
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(m, 20), -1); }).join();
  EXPECT_EQ(nox_SemGive(m), 0);
  EXPECT_EQ(nox_SemGive(m), 0);
  // Not held any more: a give is a failed system call.
  std::string out = Captured([&] { EXPECT_EQ(nox_SemGive(m), -1); });
  EXPECT_TRUE(Has(out, "nox_SemGive error, sem type=[1] OS msg=[")) << out;
  // Empty brackets would mean that the system error had been reported without its text.
  EXPECT_FALSE(Has(out, "OS msg=[]")) << out;
  EXPECT_EQ(nox_SemDestroy(m), 0);
}

TEST(Semaphores, BinarySemaphoreLetsOneTakeThroughPerGive) {
  for (int initial : {0, 1}) {
    SCOPED_TRACE(initial);
    nox_Sem_t b = nox_SemBCreate(initial);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) & 3, 2u);
    // With initial 1 this take uses up the one permit and the next fails; with initial 0 both
    // fail. Either way the semaphore is empty before the two gives.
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
  // The count goes 2, 1, 0, the third take fails, then one give and one take bring it to 1 and
  // back to 0.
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

// Follows the units step by step: 5 less 3 leaves 2, so a request for 3 times out; one more unit
// makes 3, which lets the waiter through and leaves 0.
TEST(Semaphores, ChunkSemaphoreTakesAndGivesUnits) {
  nox_Sem_t s = nox_SemChunkCreate(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nox_SemChunkTake(s, 3), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nox_SemChunkTakeEx(s, 3, 50), -1);
  // Slightly less than the 50 ms asked for, to allow for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  std::atomic<bool> through{false};
  std::thread waiter([&] {
    EXPECT_EQ(nox_SemChunkTake(s, 3), 0);
    through = true;
  });
  // Gives the waiter time to block. If it starts late the next check still passes, so a slow
  // machine cannot cause a false failure here.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(through);
  EXPECT_EQ(nox_SemChunkGive(s, 1), 0);
  waiter.join();
  EXPECT_TRUE(through);
  // Plain take and give move one unit; none is left now.
  EXPECT_EQ(nox_SemTakeEx(s, 0), -1);
  EXPECT_EQ(nox_SemGive(s), 0);
  EXPECT_EQ(nox_SemTakeEx(s, 0), 0);

  // Zero units is refused in both directions; the take calls it an underflow and the give an
  // overflow.
  std::string out = Captured([&] { EXPECT_EQ(nox_SemChunkTake(s, 0), -1); });
  EXPECT_TRUE(Has(out, "underflow")) << out;
  out = Captured([&] { EXPECT_EQ(nox_SemChunkGive(s, 0), -1); });
  EXPECT_TRUE(Has(out, "overflow")) << out;
  // The count is 0 at this point, so this give fills a 32-bit count to its maximum in one go. One
  // more unit would wrap it to 0 and must be refused.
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
      // Timeout 0 keeps the test from hanging should one of these kinds ever be accepted and
      // waited on.
      EXPECT_EQ(nox_SemChunkTakeEx(k, 1, 0), -1);
      EXPECT_EQ(nox_SemChunkGive(k, 1), -1);
    });
    EXPECT_TRUE(Has(out, "bad synch obj type for nox_SemTakeChunkEx")) << out;
    EXPECT_TRUE(Has(out, "bad synch obj type for nox_SemGiveChunk")) << out;
    EXPECT_EQ(nox_SemDestroy(k), 0);
  }
}

TEST(Semaphores, UnknownRecordTypeIsReported) {
  // The 8-byte alignment leaves the two tag bits 0, so the address passes for a pointer to a
  // semaphore record. Its first word, 7, is the type that the report must show.
  alignas(8) uint32_t fake[8] = {7};
  nox_Sem_t bad = reinterpret_cast<nox_Sem_t>(fake);
  std::string out = Captured([&] {
    EXPECT_EQ(nox_SemTake(bad), -1);
    EXPECT_EQ(nox_SemGive(bad), -1);
  });
  EXPECT_TRUE(Has(out, "type=0x7")) << out;
  EXPECT_TRUE(Has(out, "bad synch obj type")) << out;
}

TEST(Semaphores, TickCountAndPointerExchange) {
  uint32_t before = nox_MsCount();
  std::this_thread::sleep_for(20ms);
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
  uint32_t spent = nox_MsCount() - before;
  EXPECT_GE(spent, 15u);
  EXPECT_LT(spent, 5000u);

  int a = 0, b = 0;
  void *volatile word = &a;
  // The arguments are destination, new value, expected value. The answer is the old content
  // whether or not the swap took place, so a caller learns of success only by comparing it with
  // the expected value.
  EXPECT_EQ(__InlineInterlockedCompareExchangePointer(&word, &b, nullptr), &a);  // no match
  EXPECT_EQ(word, &a);
  EXPECT_EQ(__InlineInterlockedCompareExchangePointer(&word, &b, &a), &a);
  EXPECT_EQ(word, &b);
}

// --- contention ------------------------------------------------------------------------------

// Each thread adds to a plain counter under the semaphore; a lost update shows a broken lock.
void ExpectExactCount(nox_Sem_t sem, const std::function<int(nox_Sem_t)> &take,
                      const std::function<int(nox_Sem_t)> &give) {
  constexpr int kRounds = 2000;
  long counter = 0;
  // Atomic, unlike `counter`, because it is also raised when a take failed and nothing protects
  // the thread.
  std::atomic<int> failures{0};
  OnThreads([&](int) {
    for (int r = 0; r < kRounds; ++r) {
      if (take(sem) != 0) ++failures;
      // Reading and writing in separate steps, with a yield between them every 64 rounds, widens
      // the gap in which a second thread could slip in. If two threads both read 100, both write
      // 101 and one addition is lost.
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
  // The futex mutex keeps its state in this caller's variable, so it must outlive that semaphore.
  // It has to be 0 again once the mutex is free.
  int32_t lockWord = 0;
  // Starts at -1, so that the 0 expected at the end proves that the call wrote it: 0 means the
  // name was new, and 1, which the child process below expects, that it was already there.
  int existed = -1;
  // Each semaphore starts free with exactly one permit. A counting or chunk semaphore made with 2
  // would admit two threads at once and the count would no longer be exact.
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
    // Threads 0 to 9 ask for 1 to 10 units and threads 10 to 15 for 1 to 6 again.
    const uint32_t want = static_cast<uint32_t>(i % kUnits) + 1;
    for (int r = 0; r < 200; ++r) {
      if (nox_SemChunkTake(s, want) != 0) {
        ++failures;
        // Nothing was taken, so nothing may be given back.
        continue;
      }
      // The atomic addition yields the new total including this thread's units. The loop below
      // then raises the maximum; a failed exchange reloads `prev`, and the loop ends once the
      // stored maximum is at least `now`.
      int now = held += static_cast<int>(want);
      int prev = maxHeld.load();
      while (now > prev && !maxHeld.compare_exchange_weak(prev, now)) {
      }
      // Must come before the give. Afterwards another thread could take the same units and add
      // them while they were still counted here, pushing `maxHeld` above 10 with nothing wrong in
      // the semaphore.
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
      // The request for 9 can never be met by 6 units, so it gets a short timeout and ends the
      // test soon. The others get 10 seconds, which matters only if they are not woken.
      if (nox_SemChunkTakeEx(s, want, want == 9 ? 300 : 10000) == 0) ++through;
    });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(nox_SemChunkGive(s, 6), 0);  // 1 + 2 + 3: all three fit, 9 does not
  for (auto &t : waiters) t.join();
  EXPECT_EQ(through, 3);
  // The three requests used up all 6 units, and the one that timed out must not have left any
  // behind or taken any.
  EXPECT_EQ(nox_SemChunkTakeEx(s, 1, 0), -1);
  EXPECT_EQ(nox_SemDestroy(s), 0);
}

// --- one-time initialisation -----------------------------------------------------------------

int NoInit(int) { return 0; }

TEST(OneTimeInit, OneOfSixteenInitialisesAndTheOthersWaitForIt) {
  // Static storage starts zeroed, which is the state of a record that nobody has begun.
  static nox_OneTimeInit_t record;
  std::atomic<int> runners{0}, zeros{0}, failures{0};
  std::atomic<bool> initialised{false}, sawUnfinished{false};
  OnThreads([&](int) {
    // Begin has three kinds of answer: -1 for an error, 0 when the initialisation is already done,
    // and otherwise a token that makes the caller the runner and must be passed to
    // _nox_OneTimeInitEnd.
    intptr_t token = _nox_OneTimeInitBegin(&record, NoInit);
    if (token == -1) {
      ++failures;
    } else if (token != 0) {
      ++runners;
      std::this_thread::sleep_for(20ms);  // the others must be waiting meanwhile
      // Set before End, since End releases the waiters. Set afterwards, a waiter could get its 0
      // and find the flag still false.
      initialised = true;
      EXPECT_EQ(_nox_OneTimeInitEnd(token, 0), 0);
    } else {
      ++zeros;
      if (!initialised) sawUnfinished = true;
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(runners, 1);
  EXPECT_EQ(zeros, kThreads - 1);
  EXPECT_FALSE(sawUnfinished);
  EXPECT_NE(*reinterpret_cast<const unsigned char *>(&record), 0);  // callers may test the first byte
  EXPECT_EQ(record.useCount, 0);
  EXPECT_EQ(record.sem, nullptr);  // the last user took the record's mutex with it
  EXPECT_EQ(_nox_OneTimeInitBegin(&record, NoInit), 0);
}

TEST(OneTimeInit, AFailedInitialisationLetsTheNextCallerRunIt) {
  // Every runner fails until the fourth: each failure must hand the record to one waiter, and
  // nobody may see 0 before the success.
  static nox_OneTimeInit_t record;
  // `concurrent` counts the threads between their Begin and End, `overlap` the times a second one
  // was there, and `early` the zeros given out before a run had succeeded.
  std::atomic<int> runs{0}, concurrent{0}, overlap{0}, early{0};
  std::atomic<bool> succeeded{false};
  OnThreads([&](int) {
    intptr_t token = _nox_OneTimeInitBegin(&record, NoInit);
    ASSERT_NE(token, -1);
    if (token == 0) {
      if (!succeeded) ++early;
      return;
    }
    if (++concurrent > 1) ++overlap;
    int run = ++runs;
    std::this_thread::sleep_for(2ms);
    // Runs 1 to 3 report failure with status 1 and run 4 succeeds with 0. The other 12 threads
    // then get 0 without running anything.
    int status = run < 4 ? 1 : 0;
    if (status == 0) succeeded = true;
    // Lowered before End for the same reason that `succeeded` is set before it: End may let the
    // next runner in before this thread goes on, and that would count as an overlap.
    --concurrent;
    EXPECT_EQ(_nox_OneTimeInitEnd(token, status), status);
  });
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(overlap, 0);
  EXPECT_EQ(early, 0);
  EXPECT_NE(record.done, 0);
  EXPECT_EQ(record.sem, nullptr);
}

TEST(OneTimeInit, WaiterReceivesTheRecordAfterStatusOne) {
  static nox_OneTimeInit_t record;
  intptr_t first = _nox_OneTimeInitBegin(&record, NoInit);
  ASSERT_EQ(first, reinterpret_cast<intptr_t>(&record));
  // Not an answer that Begin gives here, so finding it unchanged shows that the waiter has not
  // come back.
  intptr_t second = -2;
  std::thread waiter([&] { second = _nox_OneTimeInitBegin(&record, NoInit); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(second, -2);  // still waiting
  // A non-zero status leaves the record not done and passes it to the waiter, whose Begin then
  // returns the record's address as its own token.
  EXPECT_EQ(_nox_OneTimeInitEnd(first, 1), 1);
  waiter.join();
  ASSERT_EQ(second, reinterpret_cast<intptr_t>(&record));
  EXPECT_EQ(record.done, 0);
  EXPECT_EQ(_nox_OneTimeInitEnd(second, 0), 0);
  EXPECT_NE(record.done, 0);
}

TEST(OneTimeInit, EndAnswersForTheSpecialTokens) {
  // End can be called with whatever Begin returned: -1 stays -1, and with token 0 the status comes
  // back unchanged, so 5 gives 5.
  EXPECT_EQ(_nox_OneTimeInitEnd(-1, 0), -1);
  EXPECT_EQ(_nox_OneTimeInitEnd(0, 0), 0);
  EXPECT_EQ(_nox_OneTimeInitEnd(0, 5), 5);
  std::string out = Captured([] { EXPECT_EQ(_nox_OneTimeInitBegin(nullptr, NoInit), -1); });
  EXPECT_FALSE(out.empty());
}

TEST(OneTimeInit, FinishWaitersReturnsOnceEveryCallerHasLeft) {
  static nox_OneTimeInit_t record;
  intptr_t token = _nox_OneTimeInitBegin(&record, NoInit);
  ASSERT_NE(token, 0);
  std::atomic<int> left{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(_nox_OneTimeInitBegin(&record, NoInit), 0);
      ++left;
    });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(_nox_OneTimeInitEnd(token, 0), 0);
  // The record is checked before the joins below, so it is this call and not the joining that must
  // have waited for the callers to leave.
  nox_OneTimeInitFinishWaiters(&record);
  // The record's mutex is gone, so nobody can be inside any more.
  EXPECT_EQ(record.sem, nullptr);
  EXPECT_EQ(record.useCount, 0);
  // `left` is raised only after Begin has returned, which the call above does not wait for; its
  // value is certain only after the joins.
  for (auto &t : waiters) t.join();
  EXPECT_EQ(left, 4);

  // Nobody has initialised this record. The call must report that and return instead of waiting
  // for an end that never comes.
  static nox_OneTimeInit_t undone;
  std::string out = Captured([] { nox_OneTimeInitFinishWaiters(&undone); });
  EXPECT_FALSE(out.empty());
}

// The once routine takes no arguments, so its results have to be kept at namespace scope.
std::atomic<int> g_onceRuns{0};
std::atomic<bool> g_onceFinished{false};
void OnceRoutine() {
  ++g_onceRuns;
  // Keeps the routine running long enough that a caller returning too soon would find
  // `g_onceFinished` still false.
  std::this_thread::sleep_for(20ms);
  g_onceFinished = true;
}

TEST(ThreadOnce, RunsOnceAndEveryCallerReturnsAfterIt) {
  static nox_ThreadOnce_t once = NOX_THREAD_ONCE_INIT;
  std::atomic<int> early{0};
  OnThreads([&](int) {
    EXPECT_EQ(nox_Thread_Once(&once, OnceRoutine), 0);
    if (!g_onceFinished) ++early;
  });
  EXPECT_EQ(g_onceRuns, 1);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(nox_Thread_Once(&once, OnceRoutine), 0);
  EXPECT_EQ(g_onceRuns, 1);
}

// --- two processes ---------------------------------------------------------------------------

constexpr int kNamedKey = 7;
// Rounds per process, so the shared counter must end at 40000.
constexpr int kProcessRounds = 20000;

// What both processes see in the shared mapping.
struct Shared {
  // Lives in the mapping so that both processes lock the same word; a word in private memory would
  // exclude nobody in the other process.
  volatile int32_t lockWord;
  int32_t ready;  // processes at the start line
  int64_t counter;
};

// Both processes pass the same name and so reach the same memory: the first call creates the
// mapping and the second opens it. New pages are zeroed, so the fields need no setup. The caller
// releases the view and the handle with Unmap.
Shared *MapShared(const std::string &name, HANDLE *mapping) {
  *mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                TestSupport::Wide(name).c_str());
  if (!*mapping) return nullptr;
  return static_cast<Shared *>(MapViewOfFile(*mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

void Unmap(Shared *shared, HANDLE mapping) {
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
}

// Adds to the shared counter under the semaphore, once both processes are there; false when a
// take or give failed or the other process never came.
bool CountUnder(nox_Sem_t sem, Shared *shared) {
  // Each process signs in and then waits for the total to reach 2, so that the rounds overlap. The
  // wait gives up after about 20000 sleeps of at least 1 ms, so a partner that failed to start
  // cannot hang this one.
  __atomic_add_fetch(&shared->ready, 1, __ATOMIC_SEQ_CST);
  for (int waited = 0; __atomic_load_n(&shared->ready, __ATOMIC_SEQ_CST) < 2; ++waited) {
    if (waited > 20000) return false;
    Sleep(1);
  }
  for (int r = 0; r < kProcessRounds; ++r) {
    if (nox_SemTake(sem) != 0) return false;
    int64_t seen = shared->counter;
    // Yields while holding the semaphore, between the read and the write, to give the other
    // process a chance to interfere.
    if (r % 32 == 0) std::this_thread::yield();
    shared->counter = seen + 1;
    if (nox_SemGive(sem) != 0) return false;
  }
  return true;
}

// args: mapping name, "mutex" or "futex". Exit 0 when it counted, 3 when the named mutex did
// not exist before it.
TEST_CHILD(nox_sem_count) {
  HANDLE mapping = nullptr;
  Shared *shared = MapShared(args.at(0), &mapping);
  // Each exit code names the step that failed: 1 the mapping, 2 the semaphore, 3 a named mutex
  // that was not there yet, 4 the counting.
  if (!shared) return 1;
  int existed = -1;
  bool futex = args.at(1) == "futex";
  nox_Sem_t sem = futex ? nox_SemNamedMutexCreate(kNamedKey, 0, nullptr, &shared->lockWord)
                        : nox_SemNamedMutexCreate(kNamedKey, 0, &existed, nullptr);
  if (!sem) return 2;
  if (!futex && existed != 1) return 3;
  int rc = CountUnder(sem, shared) ? 0 : 4;
  nox_SemDestroy(sem);
  Unmap(shared, mapping);
  return rc;
}

// args: name of an event to set once the named mutex is held. Holds it until killed.
TEST_CHILD(nox_sem_hold) {
  int existed = -1;
  nox_Sem_t sem = nox_SemNamedMutexCreate(kNamedKey, 0, &existed, nullptr);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, TestSupport::Wide(args.at(0)).c_str());
  if (!sem || !held) return 1;
  if (nox_SemTake(sem) != 0) return 2;
  // Signalled only after the take succeeded, so once the parent sees the event the mutex is held.
  SetEvent(held);
  // Limits the child's life: if the parent never kills it, it ends by itself with 3 after 30
  // seconds.
  Sleep(30000);
  return 3;
}

TEST(SemaphoresAcrossProcesses, NamedMutexKeySevenExcludesTheOtherProcess) {
  for (const char *mode : {"mutex", "futex"}) {
    SCOPED_TRACE(mode);
    const bool futex = std::string(mode) == "futex";
    HANDLE mapping = nullptr;
    const std::string name = TestSupport::UniqueName("nox-sem-shared");
    Shared *shared = MapShared(name, &mapping);
    ASSERT_NE(shared, nullptr);
    int existed = -1;
    nox_Sem_t sem = futex ? nox_SemNamedMutexCreate(kNamedKey, 0, nullptr, &shared->lockWord)
                          : nox_SemNamedMutexCreate(kNamedKey, 0, &existed, nullptr);
    ASSERT_NE(sem, nullptr);
    if (!futex) {
      EXPECT_EQ(existed, 0);
    }
    {
      // Started after the semaphore was created, because in mutex mode the child insists on
      // finding the name already there.
      TestSupport::Child child("nox_sem_count", {name, mode});
      ASSERT_TRUE(child.Started());
      // Must run before the wait for the child's end: the child stands at the start line until
      // this process signs in too.
      EXPECT_TRUE(CountUnder(sem, shared));
      EXPECT_EQ(child.End(60000), 0u);
    }
    EXPECT_EQ(shared->counter, 2 * kProcessRounds);
    // In futex mode this shows the lock was left free; in mutex mode the word is never handed to
    // the semaphore and simply stays 0.
    EXPECT_EQ(shared->lockWord, 0);
    EXPECT_EQ(nox_SemDestroy(sem), 0);
    Unmap(shared, mapping);
  }
}

TEST(SemaphoresAcrossProcesses, MutexOfAKilledHolderIsTakenWithAWarning) {
  int existed = -1;
  nox_Sem_t sem = nox_SemNamedMutexCreate(kNamedKey, 0, &existed, nullptr);
  ASSERT_NE(sem, nullptr);
  const std::string heldName = TestSupport::UniqueName("nox-sem-held");
  // The parent creates the event before starting the child, which then gets the same one by name.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, TestSupport::Wide(heldName).c_str());
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(TestSupport::StartChild("nox_sem_hold", {heldName}, &pi));
  ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(nox_SemTakeEx(sem, 0), -1);  // held by the child
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));  // SIGKILL: nothing of the child runs any more
  TestSupport::EndChild(pi);

  // The take succeeds although the former holder never gave the mutex back; the death of the owner
  // is only reported.
  std::string out = Captured([&] { EXPECT_EQ(nox_SemTakeEx(sem, 10000), 0); });
  EXPECT_TRUE(Has(out, "ERROR")) << out;
  EXPECT_TRUE(Has(out, "owner died")) << out;
  // The caller owns it now: another thread cannot take it, and after a give it is plain again.
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(sem, 0), -1); }).join();
  EXPECT_EQ(nox_SemGive(sem), 0);
  // The warning belongs to the first take after the death; the next take and give must print
  // nothing.
  out = Captured([&] {
    EXPECT_EQ(nox_SemTake(sem), 0);
    EXPECT_EQ(nox_SemGive(sem), 0);
  });
  EXPECT_EQ(out, "");
  CloseHandle(held);
  EXPECT_EQ(nox_SemDestroy(sem), 0);
}

TEST(SemaphoresAcrossProcesses, NamedMutexArgumentsAreChecked) {
  int32_t word = 0;
  int existed = 0;
  // Keys -1 and 1000 are refused while 999 is accepted below. A caller must pass either a place
  // for the existence answer or a lock word; both together and neither are refused.
  struct Case {
    int key;
    int *existed;
    volatile int32_t *word;
    const char *report;
  } cases[] = {
      {-1, &existed, nullptr, "invalid key"},
      {1000, nullptr, &word, "invalid key"},
      {5, &existed, &word, "must not ask for existence in futex mode"},
      {5, nullptr, nullptr, "existence"},
  };
  for (const Case &c : cases) {
    std::string out = Captured([&] { EXPECT_EQ(nox_SemNamedMutexCreate(c.key, 0, c.existed, c.word), nullptr); });
    EXPECT_TRUE(Has(out, c.report)) << c.key << ": " << out;
  }
  // The largest key still makes a name.
  nox_Sem_t last = nox_SemNamedMutexCreate(999, 1, &existed, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(existed, 0);
  // The second argument, 1, makes the creator the owner without a take, so a single give frees the
  // mutex.
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(last, 0), -1); }).join();  // made owned
  EXPECT_EQ(nox_SemGive(last), 0);
  EXPECT_EQ(nox_SemDestroy(last), 0);
}

// --- lock holders ---------------------------------------------------------------------------

struct Counted : nox::tasksafe::Base {
  long value = 0;
};

TEST(TaskSafe, LockOverABaseExcludesOtherThreads) {
  Counted object;
  ASSERT_NE(object.Mutex(), nullptr);
  OnThreads([&](int) {
    for (int r = 0; r < 2000; ++r) {
      // Takes the mutex here and gives it back at the end of each round, when `lock` goes out of
      // scope.
      nox::tasksafe::Lock lock(&object);
      EXPECT_EQ(lock.Object(), &object);
      long seen = object.value;
      if (r % 64 == 0) std::this_thread::yield();
      object.value = seen + 1;
    }
  });
  EXPECT_EQ(object.value, long{kThreads} * 2000);
  {
    nox::tasksafe::Lock outer(&object);
    nox::tasksafe::Lock inner(&object);  // the holder may lock again
    std::thread([&] { EXPECT_EQ(nox_SemTakeEx(object.Mutex(), 0), -1); }).join();
  }
  // Both nested locks are gone, so another thread must get the mutex; one missing give would leave
  // it held.
  std::thread([&] {
    EXPECT_EQ(nox_SemTakeEx(object.Mutex(), 0), 0);
    EXPECT_EQ(nox_SemGive(object.Mutex()), 0);
  }).join();
}

// Take fails: the holder reports it (with no text) and goes on; so does its give.
struct Refusing : nox::tasksafe::Lockable {
  int takes = 0, gives = 0;
  // The comma expression counts the call and then returns -1 as the result.
  int Take() override { return ++takes, -1; }
  int Give() override { return ++gives, -1; }
};

TEST(TaskSafe, LockOverALockableUsesItsCallsAndReportsFailures) {
  Refusing object;
  std::string out = Captured([&] {
    nox::tasksafe::Lock lock(&object);
    EXPECT_EQ(lock.LockedObject(), &object);
    EXPECT_EQ(lock.Object(), nullptr);
  });
  EXPECT_EQ(object.takes, 1);
  // The give is made even though the take failed, so the two calls stay paired.
  EXPECT_EQ(object.gives, 1);
  // Two reports at level 8, each with an empty message.
  size_t first = out.find("FATAL");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("FATAL", first + 1), std::string::npos) << out;
  // The two spaces after the colon are where the empty message stands.
  EXPECT_NE(out.find("FATAL:  (line "), std::string::npos) << out;
}

struct Plain {
  int items = 0;
};

TEST(TaskSafe, WrapAddsTakeAndGiveAroundTheContainer) {
  // The wrapped object is both the container and a lockable base: `items` is used directly on it
  // and it converts to Base.
  nox::tasksafe::Wrap<Plain> wrapped;
  nox::tasksafe::Base *base = &wrapped;
  ASSERT_NE(base->Mutex(), nullptr);
  EXPECT_EQ(wrapped.Take(), 0);
  wrapped.items = 3;
  std::thread([&] { EXPECT_EQ(nox_SemTakeEx(wrapped.Mutex(), 0), -1); }).join();
  EXPECT_EQ(wrapped.Give(), 0);
  OnThreads([&](int) {
    for (int r = 0; r < 500; ++r) {
      nox::tasksafe::Lock lock(&wrapped);
      int seen = wrapped.items;
      if (r % 64 == 0) std::this_thread::yield();
      wrapped.items = seen + 1;
    }
  });
  // The 3 set above plus 16 times 500 additions is 8003.
  EXPECT_EQ(wrapped.items, 3 + kThreads * 500);
}

struct ListNode {
  void *next;
  void *prev;
};

TEST(TaskSafe, WrappedDListKeepsItsCountUnderSixteenThreads) {
  constexpr int kPerThread = 200;
  // Sized in advance, because the list is given the addresses of the elements and growing the
  // vector would move them.
  std::vector<ListNode> nodes(kThreads * kPerThread);
  nox::tasksafe::Wrap<nox::DList> list;
  OnThreads([&](int i) {
    for (int r = 0; r < kPerThread; ++r) {
      nox::tasksafe::Lock lock(&list);
      // Gives each push a node of its own: thread 3 in round 5 uses node 605. The same node pushed
      // twice would spoil the links.
      list.Push(&nodes[static_cast<size_t>(i * kPerThread + r)]);
    }
  });
  EXPECT_EQ(list.Count(), kThreads * kPerThread);
  std::atomic<int> popped{0};
  OnThreads([&](int) {
    for (int r = 0; r < kPerThread; ++r) {
      nox::tasksafe::Lock lock(&list);
      // There are as many pops as pushes, so a single null answer would show a lost node.
      if (list.Pop()) ++popped;
    }
  });
  EXPECT_EQ(popped, kThreads * kPerThread);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Head(), nullptr);
}

TEST(TaskSafe, WrappedDListReportsNodesLeftInItWhenItGoes) {
  struct Case {
    int left;
    const char *report;
  } cases[] = {{0, nullptr}, {1, "~DList(): still has 1 node!"}, {3, "~DList(): still has 3 nodes!"}};
  for (const Case &c : cases) {
    std::vector<ListNode> nodes(3);
    // Created with new so that the delete, and the destructor's report with it, can happen inside
    // the capture. `nodes` is declared first and outlives the list.
    auto *list = new nox::tasksafe::Wrap<nox::DList>;
    for (int i = 0; i < c.left; ++i) list->Push(&nodes[static_cast<size_t>(i)]);
    std::string out = Captured([&] { delete list; });
    if (c.report) {
      EXPECT_TRUE(Has(out, c.report)) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}
}  // namespace
