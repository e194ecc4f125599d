// Tasks: creation in every priority mode, names, suspension, joining and detaching, and the
// records of created and adopted threads under load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nox_sem.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

// A task body that waits for its gate, so that the test can look at the running task.
struct Gate {
  // Created with 0, so a task that takes it blocks until Open gives it. The destructor destroys
  // the semaphore, so a task must be past its wait before its gate goes out of scope; the tests
  // ensure this mostly by joining first.
  nox_Sem_t sem = nox_SemBCreate(0);
  ~Gate() { nox_SemDestroy(sem); }
  void Open() { nox_SemGive(sem); }
};

void WaitAtGate(void *arg) { nox_SemTake(static_cast<Gate *>(arg)->sem); }

// Starts a joinable task that blocks in WaitAtGate. The task gets a pointer to the caller's gate,
// not a copy. The result is NOX_TASK_NONE when the mode or priority is refused.
nox_Task_t *StartWaiting(Gate &gate, int32_t mode, int32_t priority, const char *name = "waiter") {
  const nox_TaskCreateParams_t params = {WaitAtGate, &gate, 1, mode, priority, name};
  return nox_TaskCreate(&params);
}

// Reads the name the kernel holds for a thread of this process. If the thread is gone the file
// cannot be opened and the result is an empty string, which the polling caller treats as not yet
// named.
std::string SystemName(uint32_t threadId) {
  std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(Tasks, PriorityModesResolveToTheSevenThreadPriorities) {
  nox_Task_t *self = nox_TaskGetCurrentTaskId();
  ASSERT_NE(self, NOX_TASK_NONE);
  // Mode 0 takes the creator's priority and the relative modes count from it, so the expected
  // values below hold only if this thread is at 0.
  ASSERT_EQ(nox_TaskSetPriority(self, THREAD_PRIORITY_NORMAL, 0), 0);
  // The seven priorities are -15, -2, -1, 0, 1, 2 and 15. In mode -8, 36 * 7 / 256 is 0 steps and
  // 37 * 7 / 256 is 1, while 255 gives 6 and is pinned at 15. The mode 2 rows fit the same scale
  // counted from the lowest: 146 gives index 3, which is 0, and 147 gives index 4, which is 1.
  struct Case {
    int32_t mode;
    int32_t priority;
    int expected;
  } cases[] = {
      {0, 0, 0},       {0, 12, 0},                         // the creator's own
      {-9, 10, 15},    {-9, -10, -15},   {-9, 1, 1},       // table steps, pinned
      {-8, 255, 15},   {-8, 36, 0},      {-8, 37, 1},      {-8, -255, -15},  // delta * 7 / 256 steps
      {1, -15, -15},   {1, -2, -2},      {1, -1, -1},      {1, 0, 0},        {1, 1, 1}, {1, 2, 2}, {1, 15, 15},
      {2, 0, -15},     {2, 36, -15},     {2, 37, -2},      {2, 146, 0},      {2, 147, 1}, {2, 255, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " priority " + std::to_string(c.priority));
    Gate gate;
    nox_Task_t *task = StartWaiting(gate, c.mode, c.priority);
    ASSERT_NE(task, NOX_TASK_NONE);
    // 1234 is not a thread priority, so a call that reported success without writing would show.
    int priority = 1234;
    EXPECT_EQ(nox_TaskGetPriority(task, &priority), 0);
    EXPECT_EQ(priority, c.expected);
    // The priority is read while the task is held. The gate has to open before the join, which
    // would otherwise wait for a body that cannot end.
    gate.Open();
    int code = -1;
    EXPECT_EQ(nox_TaskJoin(task, &code), 0);
    EXPECT_EQ(code, 0);
  }
}

TEST(Tasks, BadModesAndValuesAreRefused) {
  // 256 and -1 lie just outside the 0..255 of mode 2. Mode 1 takes only the seven priorities
  // themselves, so 3, between 2 and 15, is refused like -9. Mode 5 does not exist.
  struct Case {
    int32_t mode;
    int32_t priority;
    const char *report;  // NULL: refused without a report
  } cases[] = {
      {2, 256, nullptr},
      {2, -1, nullptr},
      {1, 3, "Unexpected input priority!"},
      {1, -9, "Unexpected input priority!"},
      {5, 0, "nox_TaskCreate(): bad priorityMode!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " priority " + std::to_string(c.priority));
    Gate gate;
    testing::internal::CaptureStderr();
    nox_Task_t *task = StartWaiting(gate, c.mode, c.priority);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(task, NOX_TASK_NONE);
    if (c.report != nullptr) EXPECT_NE(err.find(c.report), std::string::npos) << err;
    else EXPECT_EQ(err.find("nox_darozu: FATAL"), std::string::npos) << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_TaskCreate(nullptr), NOX_TASK_NONE);
  // The unary plus turns the lambda into a plain function pointer. This report and the one for the
  // null parameters land in the same capture and are looked for separately below.
  EXPECT_EQ(nox_TaskSpawnEx(+[](void *) {}, nullptr, 0, 3, "x"), NOX_TASK_NONE) << "a value outside the table";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nox_TaskCreate(): bad parameter(s)!"), std::string::npos) << err;
  EXPECT_NE(err.find("Unexpected input priority!"), std::string::npos) << err;
}

TEST(Tasks, SetPriorityMovesARunningTaskAndTheValueReadsBack) {
  Gate gate;
  nox_Task_t *task = StartWaiting(gate, 1, 0);
  ASSERT_NE(task, NOX_TASK_NONE);
  int priority = 0;
  EXPECT_EQ(nox_TaskSetPriority(task, -2, 0), 0);
  EXPECT_EQ(nox_TaskGetPriority(task, &priority), 0);
  EXPECT_EQ(priority, -2);
  // With -9 as the second argument the third is a number of table steps from the task's present
  // priority: from -2 over -1 to 0.
  EXPECT_EQ(nox_TaskSetPriority(task, -9, 2), 0) << "two steps up from -2";
  EXPECT_EQ(nox_TaskGetPriority(task, &priority), 0);
  EXPECT_EQ(priority, 0);
  // The refused calls below may write reports. The capture keeps them out of the test's output,
  // and their text is not examined.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_TaskSetPriority(task, 7, 0), -1);
  EXPECT_EQ(nox_TaskGetPriority(NOX_TASK_NONE, &priority), -1);
  // A failed query overwrites the caller's variable with -9999 instead of leaving the 0 read
  // before.
  EXPECT_EQ(priority, -9999);
  testing::internal::GetCapturedStderr();
  gate.Open();
  EXPECT_EQ(nox_TaskJoin(task, nullptr), 0);
}

TEST(Tasks, NamesKeep29CharactersAndTheSystemSees15) {
  // 40 characters exceed both limits: the record keeps the 26 letters and "012", the system only
  // "abcdefghijklmno". Linux stores a thread name in 16 bytes including the terminating zero.
  const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  Gate gate;
  nox_Task_t *task = StartWaiting(gate, 0, 0, name40.c_str());
  ASSERT_NE(task, NOX_TASK_NONE);
  EXPECT_EQ(std::string(nox_TaskNameGet(task)), name40.substr(0, 29));
  const uint32_t id = nox_TaskThreadID(task);
  ASSERT_NE(id, 0u);
  // The thread names itself when it starts.
  for (int i = 0; i < 2000 && SystemName(id) != name40.substr(0, 15); ++i) Sleep(1);
  EXPECT_EQ(SystemName(id), name40.substr(0, 15));
  // An unnamed task says so in its start line and leaves the system's name alone.
  testing::internal::CaptureStderr();
  Gate unnamedGate;
  nox_Task_t *unnamed = StartWaiting(unnamedGate, 0, 0, "");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(unnamed, NOX_TASK_NONE);
  EXPECT_NE(err.find("Starting thread [<Unnamed Thread>]"), std::string::npos) << err;
  EXPECT_STREQ(nox_TaskNameGet(unnamed), "");
  unnamedGate.Open();
  EXPECT_EQ(nox_TaskJoin(unnamed, nullptr), 0);

  // No polling this time: the new name must be in the record and in the system by the time the
  // call returns, although another thread is being renamed.
  nox_TaskNameSet(task, "renamed");
  EXPECT_STREQ(nox_TaskNameGet(task), "renamed");
  EXPECT_EQ(SystemName(id), "renamed");
  gate.Open();
  EXPECT_EQ(nox_TaskJoin(task, nullptr), 0);
}

TEST(Tasks, SuspendTwiceNeedsTwoResumes) {
  // Shared by the test and the counting task, hence the atomics. It lives on the test's stack, so
  // the task has to be joined before the test returns.
  struct Counting {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count{0};
  } counting;
  const nox_TaskCreateParams_t params = {
      +[](void *arg) {
        auto *c = static_cast<Counting *>(arg);
        while (!c->stop.load()) c->count.fetch_add(1);
      },
      &counting, 1, 0, 0, "counter"};
  nox_Task_t *task = nox_TaskCreate(&params);
  ASSERT_NE(task, NOX_TASK_NONE);
  // Waits up to 2000 rounds of 1 ms and returns at the first change, so a slow start does not fail
  // the test.
  auto progresses = [&] {
    uint64_t before = counting.count.load();
    for (int i = 0; i < 2000; ++i) {
      Sleep(1);
      if (counting.count.load() != before) return true;
    }
    return false;
  };
  ASSERT_TRUE(progresses());
  EXPECT_EQ(nox_TaskSuspend(task), 0);
  EXPECT_EQ(nox_TaskSuspend(task), 0);
  // Read after both suspensions, when the counter must stand still. The 30 ms pauses give a task
  // that is still running ample time to move it.
  uint64_t held = counting.count.load();
  Sleep(30);
  EXPECT_EQ(counting.count.load(), held);
  EXPECT_EQ(nox_TaskResume(task), 0);
  Sleep(30);
  EXPECT_EQ(counting.count.load(), held) << "one resume of two";
  EXPECT_EQ(nox_TaskResume(task), 0);
  EXPECT_TRUE(progresses());
  // Set only once the task runs again, because a suspended task could not see the flag and the
  // join would not return.
  counting.stop = true;
  EXPECT_EQ(nox_TaskJoin(task, nullptr), 0);
}

TEST(Tasks, JoinGivesTheExitCodeAndASecondJoinOrDetachIsRefused) {
  // A joinable task's record outlives its body until the join.
  const nox_TaskCreateParams_t quick = {+[](void *) {}, nullptr, 1, 0, 0, "quick"};
  nox_Task_t *task = nox_TaskCreate(&quick);
  ASSERT_NE(task, NOX_TASK_NONE);
  // Gives the body time to end first, so the join is normally tried on a finished task.
  Sleep(20);
  int code = -1;
  EXPECT_EQ(nox_TaskJoin(task, &code), 0);
  EXPECT_EQ(code, 0);

  const nox_TaskCreateParams_t exiting = {+[](void *) { nox_TaskExit(7); }, nullptr, 1, 0, 0, "exits"};
  task = nox_TaskCreate(&exiting);
  ASSERT_NE(task, NOX_TASK_NONE);
  EXPECT_EQ(nox_TaskJoin(task, &code), 0);
  EXPECT_EQ(code, 7);

  // Detached while running: a join and a second detach are reported and change nothing; the
  // thread's own end frees the record. The detached task may still be inside nox_SemTake when
  // this test returns, so its gate lives as long as the program.
  static Gate gate;
  task = StartWaiting(gate, 0, 0);
  ASSERT_NE(task, NOX_TASK_NONE);
  EXPECT_EQ(nox_TaskDetach(task), 0);
  testing::internal::CaptureStderr();
  // The gate is still closed, so the task and its record exist during both calls. The join fails
  // with -1, whereas the second detach is reported but still returns 0. Once the gate opens the
  // record may be freed and the pointer must not be used.
  EXPECT_EQ(nox_TaskJoin(task, &code), -1);
  EXPECT_EQ(nox_TaskDetach(task), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("attempt to join detached task"), std::string::npos) << err;
  EXPECT_NE(err.find("attempt to detach detached task"), std::string::npos) << err;
  gate.Open();
}

TEST(Tasks, AThreadTheLibraryDidNotStartGetsARecordOnFirstUse) {
  nox_Task_t *seen = nullptr, *again = nullptr;
  uint32_t id = 0, recorded = 0;
  // The variables are written inside the thread and read after its join, which orders the
  // accesses. By then the task pointers are only compared, not followed.
  std::thread([&] {
    seen = nox_TaskGetCurrentTaskId();
    again = nox_TaskGetCurrentTaskId();
    id = GetCurrentThreadId();
    recorded = nox_TaskThreadID(seen);
    char *name = nox_TaskNameGet(seen);
    EXPECT_STREQ(name, "");
    int priority = 0;
    EXPECT_EQ(nox_TaskGetPriority(seen, &priority), 0);
    nox_TaskExit(0);
  }).join();
  EXPECT_NE(seen, NOX_TASK_NONE);
  EXPECT_EQ(seen, again);
  EXPECT_EQ(recorded, id);
}

// Counts the records freed: every task holds a block whose destroy procedure counts.
std::atomic<int> g_blocksMade{0};
std::atomic<int> g_blocksFreed{0};
void CountMade(void *, void *) { g_blocksMade.fetch_add(1); }
void CountFreed(void *, void *) { g_blocksFreed.fetch_add(1); }
// Only its address is used, as a key that no other function in the program shares.
void CountingKey() {}

// Gives the calling thread one counted block, so the number of destroy calls can be compared with
// the number of threads. A failed creation aborts the child, since a missing block would spoil the
// count.
void HoldCountedBlock() {
  const nox_DataSpec_t desc = {16, CountMade, CountFreed, nullptr};
  if (nox_ThreadLocalCreate(reinterpret_cast<uintptr_t>(&CountingKey), &desc) == nullptr) std::abort();
}

// 16 threads of their own create tasks in every priority mode, joinable and detached; some bodies
// end by nox_TaskExit; joinable ones are joined or detached while their bodies end. Then only the
// caller is listed and every record was freed once.
TEST_CHILD(tasks_stress) {
  // Gives the main thread its record before the load starts; that is the one record the listing at
  // the end may still show.
  nox_TaskGetCurrentTaskId();
  const int32_t modes[][2] = {{0, 0}, {-9, -1}, {-8, 40}, {1, -1}, {2, 128}};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // The creating threads hold a block too. With 16 of them and 20 tasks each, the final count
      // is 16 + 320 = 336.
      HoldCountedBlock();
      made.fetch_add(1);
      std::vector<nox_Task_t *> joinable;
      for (int i = 0; i < 20; ++i) {
        const bool exits = (i + t) % 3 == 0;
        nox_TaskProc_t body = exits ? +[](void *) {
          HoldCountedBlock();
          nox_TaskExit(3);
        }
                                    : +[](void *) { HoldCountedBlock(); };
        // Over 20 rounds, i % 2 and i % 5 combine so that each of the five modes is used for two
        // joinable and two detached tasks per thread.
        const nox_TaskCreateParams_t params = {body, nullptr, static_cast<uint32_t>(i % 2), modes[i % 5][0],
                                               modes[i % 5][1], "stress"};
        nox_Task_t *task = nox_TaskCreate(&params);
        if (task == NOX_TASK_NONE) std::abort();
        made.fetch_add(1);
        if (i % 2) joinable.push_back(task);
      }
      // Of a thread's 10 joinable tasks, 5 are joined and 5 detached, whether or not their bodies
      // have ended. A joined body that returned gives 0 and one that left through nox_TaskExit
      // gives 3.
      for (size_t k = 0; k < joinable.size(); ++k) {
        if (k % 2) {
          nox_TaskDetach(joinable[k]);
        } else {
          int code = -1;
          if (nox_TaskJoin(joinable[k], &code) != 0 || (code != 0 && code != 3)) std::abort();
        }
      }
      nox_TaskExit(0);
    });
  }
  for (std::thread &t : threads) t.join();
  // Detached tasks may still be ending after the creators are joined, so the frees are awaited for
  // up to 10000 rounds of 1 ms. More frees than made would mean a block destroyed twice, fewer a
  // lost record.
  for (int i = 0; i < 10000 && g_blocksFreed.load() < made.load(); ++i) Sleep(1);
  if (g_blocksMade.load() != made.load() || g_blocksFreed.load() != made.load()) {
    printf("made %d blocks %d freed %d\n", made.load(), g_blocksMade.load(), g_blocksFreed.load());
    return 1;
  }
  testing::internal::CaptureStderr();
  nox_TasksPrint();
  std::string listed = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // Counts the "t:" marks as the number of listed tasks. Exactly one may remain, and the caller's
  // thread id must appear in the text. The result 2 tells this failure from the 1 of the block
  // counts.
  for (size_t at = listed.find("t:"); at != std::string::npos; at = listed.find("t:", at + 1)) ++lines;
  const std::string self = std::to_string(GetCurrentThreadId());
  if (lines != 1 || listed.find(self) == std::string::npos) {
    printf("listed:\n%s\n", listed.c_str());
    return 2;
  }
  return 0;
}

TEST(Tasks, LifecycleUnderStressFreesEveryRecordOnce) {
  TestSupport::Child child("tasks_stress", {});
  EXPECT_EQ(child.End(60000), 0u);
}

}  // namespace
