// Asynchronous queries: looking and waiting for an answer, the 500 ms limit, several waiters on
// one record with its argument word kept for them, the library slots (faked, started once), the
// flags refused, and finishing while waiters are still registered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"
#include "nox_task.h"

namespace {

// What a query procedure does: waits for its gate, then answers.
struct Job {
  // Guards the fields below. One condition variable serves both directions, started from the
  // procedure and open from the test, so each side waits on its own predicate and wakes the other
  // with notify_all.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  bool started = false;
  // What the procedure returns. Nonzero makes a later query give 0; with 0 the query gives 1
  // although the procedure has ended.
  int answer = 1;
  int32_t output = 42;
  // Written under the lock before started is set, so a test may read it without the lock once
  // AwaitStart has returned.
  uintptr_t seenArg = 0;

  // The flag stays set, so opening the gate before the procedure reaches its wait is not lost; two
  // tests open it before they start the query.
  void Open() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
  // Waits for the flag and not for the notification, so it returns at once when the procedure is
  // already running.
  void AwaitStart() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return started; });
  }
};

// The argument word is itself under test, so the procedure finds its Job through this pointer. It
// must be set before the start and stay valid until the procedure has entered.
Job *g_job = nullptr;

// Reads g_job once on entry, so moving the pointer later does not disturb a procedure already
// running. The lock is released only inside the wait, and the output word is written after the
// gate opens, whatever the answer is.
int JobProc(uintptr_t arg, int32_t *out) {
  Job *job = g_job;
  std::unique_lock<std::mutex> hold(job->lock);
  job->seenArg = arg;
  job->started = true;
  job->changed.notify_all();
  job->changed.wait(hold, [&] { return job->open; });
  *out = job->output;
  return job->answer;
}

// A named record: the descriptor's first word names the task.
nox_AsyncQuery_t NamedRecord(const char *name) {
  // Zeroed first so that the record begins with no state, flags or semaphore. The name is kept as
  // a bare pointer, so the string has to outlive the start; after it the word holds the argument
  // given there.
  nox_AsyncQuery_t record;
  std::memset(&record, 0, sizeof record);
  record.arg = reinterpret_cast<uintptr_t>(name);
  return record;
}

class AsyncQuery : public testing::Test {
 protected:
  void SetUp() override { g_job = &job_; }
  void TearDown() override { g_job = nullptr; }
  Job job_;
};

// Runs once with a nonzero answer and once with 0, to show that the output word arrives in both
// cases and only the result differs.
TEST_F(AsyncQuery, LookBeforeAndAfterTheAnswer) {
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    Job job;
    job.answer = answer;
    g_job = &job;
    nox_AsyncQuery_t record = NamedRecord("looked_at");
    ASSERT_EQ(nox_AsyncQueryStart(&record, JobProc, 77, NOX_AQ_NAMED), 0);
    job.AwaitStart();
    EXPECT_EQ(job.seenArg, 77u);
    int32_t out = -1;
    // The gate is still closed, so looking gives 1. The same 1 comes back below for an answer of
    // 0; there the 42 in the output word shows that the procedure did run.
    EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_NO_WAIT), 1);
    job.Open();
    EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_WAIT), answer ? 0 : 1);
    EXPECT_EQ(out, 42) << "the output word is copied once the procedure runs";
    EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_NO_WAIT), answer ? 0 : 1);
    EXPECT_EQ(nox_AsyncQueryFinish(&record, 0), 0);
    EXPECT_EQ(record.semaphore, nullptr);
    // This round's Job dies at the end of the loop body, so the global must stop pointing at it.
    g_job = &job_;
  }
}

TEST_F(AsyncQuery, LimitedWaitGivesUpAfterHalfASecondAndAnUnlimitedOneDoesNot) {
  nox_AsyncQuery_t record = NamedRecord("limited");
  ASSERT_EQ(nox_AsyncQueryStart(&record, JobProc, 0, NOX_AQ_NAMED), 0);
  job_.AwaitStart();
  const auto before = std::chrono::steady_clock::now();
  int32_t out = -1;
  EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_WAIT_500MS), 1);
  // The bound lies 50 ms under the limit to allow for a coarse timer. There is no upper bound, so
  // a loaded machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450)) << "it did wait";
  // The word was -1 before the call, so the 0 shows that a query giving up still writes the
  // record's output, which is empty so far.
  EXPECT_EQ(out, 0);
  // The delay lets the unlimited wait below begin with the gate closed. Should the gate open
  // first, the expected results are the same.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job_.Open();
  });
  EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_WAIT), 0);
  EXPECT_EQ(out, 42);
  opener.join();
  EXPECT_EQ(nox_AsyncQueryFinish(&record, NOX_AQ_WAIT), 0);
}

// Three tasks wait on one record: all are released by the procedure's end, and the argument word
// holds the record's argument again once the last has left.
TEST_F(AsyncQuery, WaitersAreAllReleasedAndTheArgumentWordComesBack) {
  nox_AsyncQuery_t record = NamedRecord("waited_for");
  ASSERT_EQ(nox_AsyncQueryStart(&record, JobProc, 5150, NOX_AQ_NAMED), 0);
  job_.AwaitStart();
  // Counts waiters whose query has returned; it has to stay 0 until the gate opens.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      int32_t out = 0;
      EXPECT_EQ(nox_AsyncQuery(&record, &out, NOX_AQ_WAIT), 0);
      EXPECT_EQ(out, 42);
      ++released;
    });
  }
  // Registered waiters mark the record and borrow its argument word.
  for (int i = 0; i < 2000 && (record.flags & 0xF0) != 0xF0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(record.flags & 0xF0, 0xF0);
  // While waiters are registered the word no longer reads as the argument, so code that needs 5150
  // cannot take it from the record now.
  EXPECT_NE(record.arg, 5150u);
  EXPECT_EQ(released.load(), 0);
  job_.Open();
  // The joins come before the checks on flags and arg, because the last waiter to leave is the one
  // that restores them.
  for (std::thread &t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(record.flags & 0xF0, 0);
  EXPECT_EQ(record.arg, 5150u);
  EXPECT_EQ(nox_AsyncQueryFinish(&record, 0), 0);
}

// The first waiter gives up (500 ms) while two others still wait: its root, which kept the
// argument, goes with it, and the next waiter's root takes the others over.
TEST_F(AsyncQuery, WaiterThatLeavesFirstHandsTheOthersOver) {
  nox_AsyncQuery_t record = NamedRecord("handed_over");
  ASSERT_EQ(nox_AsyncQueryStart(&record, JobProc, 6160, NOX_AQ_NAMED), 0);
  job_.AwaitStart();
  std::atomic<int> gaveUp{0}, released{0};
  std::thread first([&] {
    // A null output pointer is accepted when only the result matters. The gate is closed
    // throughout, so 1 here means the limit ran out.
    if (nox_AsyncQuery(&record, nullptr, NOX_AQ_WAIT_500MS) == 1) ++gaveUp;
  });
  for (int i = 0; i < 2000 && (record.flags & 0xF0) != 0xF0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken while the first waiter is alone on the record, so the word belongs to its root.
  const uintptr_t firstRoot = record.arg;
  std::vector<std::thread> others;
  for (int i = 0; i < 2; ++i) {
    others.emplace_back([&] {
      int32_t out = 0;
      // Counts a waiter only if it got both the answer and the output, so a waiter lost or woken
      // wrongly in the handover shows up in the total.
      if (nox_AsyncQuery(&record, &out, NOX_AQ_WAIT) == 0 && out == 42) ++released;
    });
  }
  first.join();
  EXPECT_EQ(gaveUp.load(), 1);
  EXPECT_EQ(record.flags & 0xF0, 0xF0) << "the others are still registered";
  EXPECT_NE(record.arg, firstRoot) << "another root keeps the argument now";
  EXPECT_NE(record.arg, 6160u);
  // Opened only after the checks above; earlier, the two waiters could leave and clear the flags
  // being looked at.
  job_.Open();
  for (std::thread &t : others) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(record.flags & 0xF0, 0);
  EXPECT_EQ(record.arg, 6160u);
  EXPECT_EQ(nox_AsyncQueryFinish(&record, 0), 0);
}

TEST_F(AsyncQuery, BadFlagsAreRefused) {
  nox_AsyncQuery_t record = NamedRecord("never");
  // Three pairs of waiting modes that exclude one another, then a bit that is refused on its own.
  const uint32_t queryFlags[] = {NOX_AQ_WAIT | NOX_AQ_NO_WAIT, NOX_AQ_WAIT_500MS | NOX_AQ_WAIT,
                                 NOX_AQ_WAIT_500MS | NOX_AQ_NO_WAIT, 0x100};
  for (uint32_t flags : queryFlags) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_AsyncQuery(&record, nullptr, flags), -1) << flags;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_AsyncQuery(): bad parameter(s)!"), std::string::npos);
  }
  const struct {
    uint32_t flags;
    const char *report;
  } startFlags[] = {{0x200, "nox_AsyncQueryStart(): bad flags?"},
                    {NOX_AQ_NO_SEMAPHORE, "nox_AsyncQueryStart(): bad flags?"},
                    {5, ""},
                    {NOX_AQ_SLOT, "nox_AsyncQueryStart(): obsolete internal usage?"}};
  for (const auto &c : startFlags) {
    testing::internal::CaptureStderr();
    // The slot flag calls for a slot handle in place of a record, so that case gets slot 1 and the
    // others the plain record.
    nox_AsyncQuery_t *target = (c.flags & NOX_AQ_SLOT) ? NOX_ASYNC_QUERY_SLOT(1) : &record;
    EXPECT_EQ(nox_AsyncQueryStart(target, JobProc, 1, c.flags), -1) << c.flags;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.report), std::string::npos) << c.flags;
  }
  EXPECT_EQ(record.state, 0) << "nothing was started";
  EXPECT_EQ(nox_AsyncQueryFinish(&record, 0), -1) << "a record never started";
  testing::internal::CaptureStderr();
  // A bad name is reported but does not stop the start, which still gives 0. The gate is opened
  // beforehand so that the waiting finish below can end.
  nox_AsyncQuery_t badName = NamedRecord("9lives");
  job_.Open();
  EXPECT_EQ(nox_AsyncQueryStart(&badName, JobProc, 0, NOX_AQ_NAMED), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_AsyncQueryStart(): bad query name!"), std::string::npos);
  EXPECT_EQ(nox_AsyncQueryFinish(&badName, NOX_AQ_WAIT), 0);
}

// Slot 1 is the one library slot no module uses.
TEST_F(AsyncQuery, LibrarySlotIsFakedOnceAndStartedWithASemaphoreOnlyOnce) {
  const int32_t value = 31;
  // The fake has to come before the real start, since a slot that already has an answer refuses
  // it.
  EXPECT_EQ(_nox_SetFakeQuery(1, &value), 1);
  int32_t out = 0;
  EXPECT_EQ(nox_AsyncQuery(NOX_ASYNC_QUERY_SLOT(1), &out, NOX_AQ_SLOT | NOX_AQ_NO_WAIT), 0);
  EXPECT_EQ(out, 31);
  testing::internal::CaptureStderr();
  EXPECT_EQ(_nox_SetFakeQuery(1, &value), 0) << "a slot already answered";
  EXPECT_EQ(_nox_SetFakeQuery(4, &value), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("_nox_SetFakeQuery() failed!"), std::string::npos);

  nox_AsyncQuery_t descriptor = NamedRecord("slot_one");
  job_.Open();
  // With the slot flag the third argument selects the slot and is not passed on to the procedure.
  // The faked answer does not prevent this one real start.
  ASSERT_EQ(nox_AsyncQueryStart(&descriptor, JobProc, 1, NOX_AQ_SLOT | NOX_AQ_NAMED), 0);
  EXPECT_EQ(nox_AsyncQuery(NOX_ASYNC_QUERY_SLOT(1), &out, NOX_AQ_SLOT | NOX_AQ_WAIT), 0);
  // The word held 31 from the fake, so 42 proves that the procedure's output replaced it.
  EXPECT_EQ(out, 42);
  EXPECT_EQ(job_.seenArg, 0u) << "a slot's procedure gets the argument 0";
  EXPECT_EQ(nox_AsyncQueryFinish(NOX_ASYNC_QUERY_SLOT(1), NOX_AQ_SLOT), 0);
  EXPECT_EQ(nox_AsyncQueryStart(&descriptor, JobProc, 1, NOX_AQ_SLOT | NOX_AQ_NAMED), -1) << "started once";
  EXPECT_EQ(nox_AsyncQueryStart(&descriptor, JobProc, 4, NOX_AQ_SLOT | NOX_AQ_NAMED), -1) << "no slot 4";
}

// Finishing while waiters are registered wakes them until none is left; only then does the
// semaphore go. Done many times, with the procedure still running, it never hangs or crashes.
TEST_F(AsyncQuery, FinishWithWaitersRegisteredWakesThemBeforeTheSemaphoreGoes) {
  // Many rounds vary the interleaving. A single pass could miss the moment at which a waiter and
  // the finish meet.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    Job job;
    g_job = &job;
    nox_AsyncQuery_t record = NamedRecord("finished_early");
    ASSERT_EQ(nox_AsyncQueryStart(&record, JobProc, 0, NOX_AQ_NAMED), 0);
    job.AwaitStart();
    std::atomic<int> registered{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        // Raised just before the call, so some of the four may still be on their way in when the
        // finish runs. Those too must come back with 1.
        ++registered;
        EXPECT_EQ(nox_AsyncQuery(&record, nullptr, NOX_AQ_WAIT), 1) << "woken without an answer";
      });
    }
    while (registered.load() < 4) std::this_thread::yield();
    testing::internal::CaptureStderr();
    // Without the wait flag the finish does not stay for the procedure, whose gate is closed, so
    // it reports the running task and still succeeds.
    EXPECT_EQ(nox_AsyncQueryFinish(&record, 0), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("nox_AsyncQueryFinish(): query task still running!"), std::string::npos) << out;
    EXPECT_EQ(record.semaphore, nullptr);
    for (std::thread &t : waiters) t.join();
    EXPECT_EQ(record.flags & 0xF0, 0);
    // The procedure ends after its record was finished: nothing is given any more.
    job.Open();
    // The record and the Job live on this round's stack, so the round must not end before the
    // procedure is done with both. The loop gives up after about two seconds.
    for (int i = 0; i < 2000 && !record.finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(record.finished, 1);
    g_job = &job_;
  }
}

}  // namespace
