// The task list and the tasking state around it: the library locks and busy bits, the
// application ordinal, a task's fault, and the shutdown that ends every task still running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_sem.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

TEST(TaskList, BusyBitsAreSingleBitsOfTheCallingThread) {
  struct Case {
    unsigned bit;
    int set;
    int answer;
  } cases[] = {
      {3, 1, 0}, {8, 1, 0}, {0, 1, 0},   // not a busy bit: nothing changes
      {2, 1, 0}, {2, 1, 1}, {2, 5, 1},   // set, set again, query only
      {4, 5, 0}, {2, 0, 1}, {2, 5, 0},   // another bit untouched; cleared
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bit) + "," + std::to_string(c.set));
    EXPECT_EQ(_nox_BusyThread(c.bit, c.set), c.answer);
  }
  // Each thread has its own bits.
  ASSERT_EQ(_nox_BusyThread(1, 1), 0);
  int elsewhere = -1;
  std::thread([&] { elsewhere = _nox_BusyThread(1, 5); }).join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(_nox_BusyThread(1, 0), 1);
}

TEST(TaskList, LibraryLocksAreReentrantAndExcludeOtherThreads) {
  ASSERT_EQ(_nox_InternalProtect(1), 0);
  ASSERT_EQ(_nox_InternalProtect(1), 0) << "the holder takes it again";
  ASSERT_EQ(_nox_GeneralSharedProtect(1), 0);
  std::atomic<bool> got{false};
  std::thread other([&] {
    _nox_InternalProtect(1);
    got = true;
    _nox_InternalProtect(0);
  });
  Sleep(30);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(_nox_GeneralSharedProtect(0), 0);
  EXPECT_EQ(_nox_InternalProtect(0), 0);
  Sleep(10);
  EXPECT_FALSE(got.load()) << "still held once";
  EXPECT_EQ(_nox_InternalProtect(0), 0);
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(TaskList, TaskingIsStartedAndDaemonizeAnswersForAConsoleProcess) {
  nox_TaskGetCurrentTaskId();
  EXPECT_EQ(_nox_TaskingSysStarted(), 1);
  EXPECT_EQ(nox_ProcessDaemonize(0), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_ProcessDaemonize(1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nox_ProcessDaemonize(): illegal flags specified!"), std::string::npos) << err;
}

// The ordinal is set once per process: args are "value:expected" installs in order.
TEST_CHILD(tasks_ordinal) {
  nox_TaskGetCurrentTaskId();
  for (const std::string &arg : args) {
    const uint8_t value = static_cast<uint8_t>(std::stoi(arg.substr(0, arg.find(':'))));
    const int expected = std::stoi(arg.substr(arg.find(':') + 1));
    const int result = nox_DarozuParamInstall(nox_DAROZU_APPLICATION_ORDINAL_PARAM, &value, 1);
    if (result != expected) {
      printf("install %s gave %d\n", arg.c_str(), result);
      return 1;
    }
  }
  uint8_t ordinal = 99;
  if (nox_DarozuParamLookup(nox_DAROZU_APPLICATION_ORDINAL_PARAM, &ordinal, 1) != 1) return 2;
  const std::string first = args[0].substr(0, args[0].find(':'));
  if (ordinal != std::stoi(first)) return 3;
  return 0;
}

TEST(TaskList, TheApplicationOrdinalIsSetOnceAndConfirmedAfter) {
  for (auto args : {std::vector<std::string>{"5:1", "5:1", "6:0"}, std::vector<std::string>{"0:1", "5:0", "0:1"}}) {
    TestSupport::Child child("tasks_ordinal", args);
    EXPECT_EQ(child.End(), 0u) << args[0];
  }
}

// The fault itself, which must reach the processor: the undefined-behaviour sanitizer would stop
// the process at the store first.
__attribute__((no_sanitize("null"))) void StoreThroughNull(void *) { *static_cast<volatile int *>(nullptr) = 1; }

// A fault in a task body: with the catch flag the task is reported and ends with -1, without it
// the process dies.
TEST_CHILD(tasks_fault) {
  nox_TaskGetCurrentTaskId();
  const uint8_t catchFlag = args.at(0) == "catch" ? 1 : 0;
  if (nox_DarozuParamInstall(nox_DAROZU_CATCH_EXCEPTIONS_PARAM, &catchFlag, 1) <= 0) return 2;
  const nox_TaskCreateParams_t params = {
      StoreThroughNull, nullptr, 1, 0, 0, "faulty"};
  nox_Task_t *task = nox_TaskCreate(&params);
  if (task == NOX_TASK_NONE) return 3;
  int code = 0;
  if (nox_TaskJoin(task, &code) != 0) return 4;
  return code == -1 ? 0 : 5;
}

TEST(TaskList, AFaultInATaskEndsItWhenCaughtAndTheProcessOtherwise) {
  {
    TestSupport::Child child("tasks_fault", {"catch"});
    EXPECT_EQ(child.End(), 0u);
  }
  {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler of the fault stands where the default action would: the child
    // leaves the signal to the process, as a normal build does.
    const char *before = std::getenv("ASAN_OPTIONS");
    struct Restore {
      bool had;
      std::string saved;
      ~Restore() { had ? ::setenv("ASAN_OPTIONS", saved.c_str(), 1) : ::unsetenv("ASAN_OPTIONS"); }
    } restore{before != nullptr, before ? before : ""};
    ::setenv("ASAN_OPTIONS", (restore.saved + ":handle_segv=0:handle_sigbus=0:handle_sigill=0").c_str(), 1);
#endif
    TestSupport::Child child("tasks_fault", {"off"});
    const DWORD code = child.End();
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, 0xDEADu);
    EXPECT_GT(code, 5u) << "dies of the signal, not by a return";
  }
}

// The shutdown of module #0 ends a task stuck in a wait and one that spins; the caller lives on
// and every thread then shares the one reserved record.
TEST_CHILD(tasks_shutdown) {
  static std::atomic<uint64_t> waiting{0}, spinning{0};
  nox_Task_t *self = nox_TaskGetCurrentTaskId();
  static nox_Sem_t never = nox_SemBCreate(0);
  const nox_TaskCreateParams_t waiter = {
      +[](void *) {
        for (;;) {
          nox_SemTakeEx(never, 2);
          waiting.fetch_add(1);
        }
      },
      nullptr, 0, 0, 0, "waiter"};
  const nox_TaskCreateParams_t spinner = {
      +[](void *) {
        for (;;) spinning.fetch_add(1);
      },
      nullptr, 1, 0, 0, "spinner"};
  if (nox_TaskCreate(&waiter) == NOX_TASK_NONE || nox_TaskCreate(&spinner) == NOX_TASK_NONE) return 2;
  // A thread of its own that has ended: its record goes with the first purge.
  std::thread([] { nox_TaskGetCurrentTaskId(); }).join();
  while (waiting.load() == 0 || spinning.load() == 0) Sleep(1);

  testing::internal::CaptureStderr();
  _nox_InternalModulesDestroy();
  std::string err = testing::internal::GetCapturedStderr();
  if (err.find("~TaskingCoreModule(): 2 threads still active (can't free resources)!") == std::string::npos) {
    printf("%s\n", err.c_str());
    return 3;
  }
  // The ended thread's record went with the first purge; the stuck ones are listed and ended.
  for (const char *line : {"Starting task purge at level=[Missing Tasks]", "Purging task name=[] count=[1]",
                           "Starting task purge at level=[Unowned Tasks]", "t:    waiter=", "t:   spinner="}) {
    if (err.find(line) == std::string::npos) {
      printf("no [%s] in:\n%s\n", line, err.c_str());
      return 8;
    }
  }
  const uint64_t w = waiting.load(), s = spinning.load();
  Sleep(50);
  if (waiting.load() != w || spinning.load() != s) return 4;
  if (_nox_TaskingSysStarted() != 0) return 5;

  testing::internal::CaptureStderr();
  nox_Task_t *shared = nox_TaskGetCurrentTaskId();
  nox_Task_t *again = nox_TaskGetCurrentTaskId();
  nox_Task_t *other = nullptr;
  std::thread([&] { other = nox_TaskGetCurrentTaskId(); }).join();
  err = testing::internal::GetCapturedStderr();
  if (shared == self || shared != again || other != shared) return 6;
  if (err.find("\"Allocated\" fake task data!") == std::string::npos) {
    printf("%s\n", err.c_str());
    return 7;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The stuck tasks' threads stay where they stood, where the leak check at exit cannot stop
  // them to read their stacks: what those stacks hold would be reported as lost. The child's
  // work is done; it ends without that check.
  std::fflush(nullptr);
  std::_Exit(0);
#endif
  return 0;
}

TEST(TaskList, ShutdownEndsStuckTasksAndTheCallerGoesOn) {
  TestSupport::Child child("tasks_shutdown", {});
  EXPECT_EQ(child.End(30000), 0u);
}

}  // namespace
