// Tasks: threads the library starts for its clients, each with its record; their priorities,
// names, joining, detaching, suspension and ending.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_string.h"
#include "nox_task.h"
#include "task_list.h"
#include "w32seh.h"
#include "win32.h"

// Starts client threads and carries each from creation to the release of its record.
// nox_TaskCreate works out a priority, makes the thread suspended, completes the record and lets
// it run; TaskThreadMain then runs the client's proc through RunTaskBody, under the fault guard
// when the catch flag is set. The running thread and whoever may join or detach it share the
// record: refCount climbs from a negative start, and the TaskRelease that brings it to 0 frees the
// record, while a successful join frees it directly. Priority arithmetic works on indexes 0 to 6
// into kWinPriorities, not on the uneven system values.
#define TASKS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// The seven thread priorities in rising order; a value outside is no priority (index -9999).
constexpr int kWinPriorities[7] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                                   THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                   THREAD_PRIORITY_TIME_CRITICAL};
// Has to stay outside 0 to 6: PinRange turns a failed lookup away because this index lies below
// lowest.
constexpr int kNoPriority = -9999;
// The two modes travel in the same argument as a real priority in nox_TaskSetPriority, so neither
// may equal an entry of kWinPriorities; the static_assert below holds that.
constexpr int kModeRelative = -9;
constexpr int kModeScaled = -8;

constexpr bool ModesAreNoPriorities() {
  for (int p : kWinPriorities)
    if (p == kModeRelative || p == kModeScaled) return false;
  return true;
}
static_assert(ModesAreNoPriorities(), "Bad priority constants!");

int PriorityIndex(int priority) {
  for (int i = 0; i < 7; ++i)
    if (kWinPriorities[i] == priority) return i;
  return kNoPriority;
}

// lowest and highest are indexes into kWinPriorities, but current is a priority value, or
// kNoPriority when no task was queried.
struct PriorityRange {
  int32_t lowest;
  int32_t highest;
  int32_t current;
};

// Names a thread for a debugger and for the system (which keeps 15 characters); -1 the caller.
void SetThreadName(uint32_t threadId, const char *name) {
  WCHAR wide[NOX_TASK_NAME_SIZE];
  size_t n = 0;
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9, where a signed char would
  // spread its sign into the upper bits. The bound leaves room for the terminator.
  for (; n + 1 < NOX_TASK_NAME_SIZE && name[n] != '\0'; ++n) wide[n] = static_cast<unsigned char>(name[n]);
  wide[n] = 0;
  // Naming is a side job, so the caller's last error is put back even when the thread could not be
  // opened or named.
  DWORD error = GetLastError();
  if (threadId == 0xFFFFFFFFu || threadId == GetCurrentThreadId()) {
    SetThreadDescription(GetCurrentThread(), wide);
  } else if (HANDLE thread = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, threadId)) {
    SetThreadDescription(thread, wide);
    CloseHandle(thread);
  }
  SetLastError(error);
}

// The handle a priority change goes through: the record's, the caller's own, or none.
HANDLE TaskThreadHandle(nox_Task_t *task) {
  if (task->thread != nullptr) return task->thread;
  // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so it fits only
  // the caller's own record. Another thread's adopted record gets no handle, and
  // nox_TaskSetPriority then fails.
  if (task == _nox::CurrentTask(0)) return GetCurrentThread();
  return nullptr;
}

int TaskPriorityRange(nox_Task_t *task, PriorityRange *out) {
  if (out == nullptr) {
    TASKS_ASSERT("Bad parameter!");
    return 1;
  }
  out->lowest = 0;
  out->highest = 6;
  out->current = kNoPriority;
  // Without a task only the bounds are wanted: the call succeeds and current stays kNoPriority.
  if (task == NOX_TASK_NONE) return 0;
  int priority = 0;
  if (_nox::TaskPriorityQuery(task, &priority) != 0) return 1;
  out->current = priority;
  return 0;
}

// Turns a mode or an absolute priority p, moved by delta, into one of the seven priorities. Both
// modes start from the task's current priority; otherwise p is the start and the task is not
// queried. Answers kNoPriority when the start is not in the table, which includes a failed query.
int PinRange(nox_Task_t *task, PriorityRange *out, int p, int delta) {
  const int mode = p;
  const bool relative = mode == kModeRelative || mode == kModeScaled;
  bool failed = TaskPriorityRange(relative ? task : NOX_TASK_NONE, out) != 0;
  if (relative) p = out->current;
  const int index = PriorityIndex(p);
  if (failed || index == kNoPriority) TASKS_ASSERT("Bad thread/priority result!");
  if (index < out->lowest || index > out->highest) return kNoPriority;
  out->current = kWinPriorities[index];
  int64_t result;
  if (mode == kModeScaled) {
    // delta counts in 256ths of the seven steps, cut toward zero: from NORMAL (index 3) a delta of
    // 128 adds 896 / 256 = 3 and gives TIME_CRITICAL, while 36 adds 252 / 256 = 0 and changes
    // nothing. The 64-bit product cannot overflow.
    result = index + static_cast<int64_t>(delta) * 7 / 256;
    if (result < 0) result = 0;
    if (result > 6) result = 6;
  } else {
    if (out->lowest > out->highest) TASKS_ASSERT("nox_PIN_RANGE(): inverted range!");
    // Here delta is in whole steps: NORMAL with delta 2 is index 5, HIGHEST, and with delta 10 it
    // is held at index 6.
    result = index + static_cast<int64_t>(delta);
    if (result < out->lowest) result = out->lowest;
    if (result > out->highest) result = out->highest;
  }
  return kWinPriorities[result];
}

// Steps of a task's thread that run under the fault guard when the catch flag is set.
struct TaskRun {
  nox_Task_t *task;
  char name[NOX_TASK_NAME_SIZE];  // kept here: the record may be gone when a fault is handled
};

void RunTaskBody(void *context) {
  nox_Task_t *task = static_cast<TaskRun *>(context)->task;
  _nox::TaskAdopt(task);
  // Once the tasking shutdown has run, the proc is not called at all; the thread only logs its end
  // and releases its record.
  if (!_nox::TaskingFallback()) {
    // The catch point of nox_Throw for the whole body.
    jmp_buf frame;
    // The enclosing catch point is put back both on a normal return and after a throw, since frame
    // dies with this block and catchBuf must not go on pointing at it.
    jmp_buf *volatile previous = task->catchBuf;
    task->catchBuf = &frame;
    if (setjmp(frame) == 0) {
      task->proc(task->arg);
      task->catchBuf = previous;
    } else {
      task->catchBuf = previous;
      TASKS_ASSERT("Uncaught nox_THROW exception");
    }
  }
  // The line reads task->name, so it has to come before the release, which may free the record.
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("Thread [%s] exiting, result=[0x%lx]\n",
                                                                        task->name, 0ul);
  _nox::TaskRelease(task, true);
}

// A fault in a guarded body: reported, and the task ends with -1.
void TaskFaultHandler(const W32_FAULT *fault, void *context) {
  TaskRun *run = static_cast<TaskRun *>(context);
  TASKS_ASSERT(nox_AssertStr("Thread %lu: caught exception 0x%08lx at address 0x%0*lx",
                             static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(fault->code),
                             8, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fault->address))));
  if (_nox::TaskingDebuggerPresent()) DebugBreak();
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("Thread [%s] exiting, result=[0x%lx]\n",
                                                                        run->name, 0xFFFFFFFFul);
  // Stands in for the release at the end of RunTaskBody, which the fault cut off.
  _nox::TaskRelease(run->task, false);
}

// The thread of every task.
unsigned TaskThreadMain(void *arg) {
  TaskRun run;
  run.task = static_cast<nox_Task_t *>(arg);
  // The bounded length and the explicit NUL give run.name a proper end even if the record's name
  // had none.
  const size_t nameLength = strnlen(run.task->name, sizeof run.name - 1);
  std::memcpy(run.name, run.task->name, nameLength);
  run.name[nameLength] = '\0';
  if (run.name[0] != '\0') SetThreadName(0xFFFFFFFFu, run.name);
  else std::strcpy(run.name, "<unnamed>");
  if (!_nox::TaskingCatchExceptions()) {
    RunTaskBody(&run);
    return 0;
  }
  // Only a handled fault gives the exit code 0xFFFFFFFF, which nox_TaskJoin hands out as -1. An
  // uncaught nox_Throw is dealt with inside RunTaskBody and still ends with 0.
  return W32RunGuarded(RunTaskBody, &run, nullptr, TaskFaultHandler, nullptr) == 1 ? 0xFFFFFFFFu : 0u;
}

}  // namespace

namespace _nox {

// Answers 0 on success and 1 on failure, and leaves *priority untouched on failure, so callers set
// it beforehand. opened is set only for a handle made here, the one kind that must be closed
// again.
int TaskPriorityQuery(nox_Task_t *task, int *priority) {
  HANDLE opened = nullptr;
  HANDLE thread = task->thread;
  if (thread == nullptr) {
    if (task == CurrentTask(0)) thread = GetCurrentThread();
    else thread = opened = OpenThread(THREAD_QUERY_INFORMATION, FALSE, task->msg.ThreadId());
  }
  DWORD error = GetLastError();
  const int value = thread != nullptr ? GetThreadPriority(thread) : THREAD_PRIORITY_ERROR_RETURN;
  if (opened != nullptr) CloseHandle(opened);
  SetLastError(error);
  if (value == THREAD_PRIORITY_ERROR_RETURN) return 1;
  *priority = value;
  return 0;
}

// Counts upward to 0. A joinable task starts at -2, one reference for its thread and one for the
// joiner: the thread's end makes it -1, and a detach then reaches 0 and frees it, or the two come
// in the other order. A detached task starts at -1 and goes with its thread. The static reserved
// record is never freed.
void TaskRelease(nox_Task_t *task, bool strict) {
  if (task == nullptr) {
    if (strict) TASKS_ASSERT("Unexpected taskDataP");
    return;
  }
  if (task == ReservedTask()) return;
  // An adopted record has refCount 0 and no proc, so it holds no count to raise and its first
  // release frees it.
  if (task->refCount != 0 || task->proc != nullptr) {
    if ((reinterpret_cast<uintptr_t>(&task->refCount) & 3u) != 0) TASKS_ASSERT("alignment!");
    // The ending thread and a detaching one may get here together; the atomic step lets just one
    // of them see 0 and free the record.
    if (__atomic_add_fetch(&task->refCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  }
  if (TaskingState *state = Tasking()) {
    state->List().Remove(task);
  } else {
    // Without the tasking state there is no list to remove the record from, so the handle and the
    // record are let go directly.
    if (task->thread != nullptr) CloseHandle(task->thread);
    TaskDelete(task);
  }
}

}  // namespace _nox

nox_Task_t *nox_TaskCreate(const nox_TaskCreateParams_t *params) {
  if (params == nullptr || params->proc == nullptr) {
    TASKS_ASSERT("nox_TaskCreate(): bad parameter(s)!");
    return NOX_TASK_NONE;
  }
  int priority;
  PriorityRange range;
  // Mode 0 takes the creator's priority, the two negative modes shift it, 1 takes a system
  // priority as given, and 2 maps 0 to 255 onto the table. A bad value in mode 1, or a failed
  // PinRange, is caught only at the PriorityIndex test further down.
  switch (params->priorityMode) {
    case 0:
      priority = PinRange(_nox::CurrentTask(1), &range, kModeRelative, 0);
      break;
    case kModeRelative:
    case kModeScaled:
      priority = PinRange(_nox::CurrentTask(1), &range, params->priorityMode, params->priority);
      break;
    case 1:
      priority = params->priority;
      break;
    case 2:
      if (params->priority < 0 || params->priority > 255) return NOX_TASK_NONE;
      // For example 128 * 7 / 256 = 3 is NORMAL, and 255 gives 1785 / 256 = 6, TIME_CRITICAL, so
      // the index stays inside the table.
      priority = kWinPriorities[params->priority * 7 / 256];
      break;
    default:
      TASKS_ASSERT("nox_TaskCreate(): bad priorityMode!");
      return NOX_TASK_NONE;
  }
  nox_Task_t *task;
  // The alert task runs on the static record instead of a new one, which is why the failure path
  // below must not delete it.
  if (_nox::g_reservedTaskProc != nullptr && params->proc == _nox::g_reservedTaskProc) {
    task = _nox::ReservedTask();
    task->proc = params->proc;
    task->arg = params->arg;
    nox_StrNCopy(task->name, params->name != nullptr ? params->name : "", sizeof task->name);
  } else {
    task = _nox::TaskNew(params->proc, params->arg, params->name);
    if (task == nullptr) return NOX_TASK_NONE;
  }
  nox_Task_t *creator = _nox::CurrentTask(1);
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)(
      "Starting thread [%s], parent thread=[%s] parent thread id=[%lu]\n",
      params->name != nullptr && params->name[0] != '\0' ? params->name : "<Unnamed Thread>",
      creator != nullptr ? creator->name : "", static_cast<unsigned long>(creator != nullptr ? creator->msg.ThreadId() : 0));
  bool made = false;
  if (PriorityIndex(priority) == kNoPriority) {
    TASKS_ASSERT("Unexpected input priority!");
  } else {
    unsigned threadId = 0;
    // Suspended, because the new thread uses its record at once: a short task could otherwise
    // reach TaskRelease before refCount, the handle and the list entry are set.
    uintptr_t thread = _beginthreadex(nullptr, 0, TaskThreadMain, task, CREATE_SUSPENDED, &threadId);
    if (thread != 0) {
      task->msg.SetThreadId(threadId);
      task->joinable = params->joinable != 0 ? 1 : 0;
      task->refCount = task->joinable ? -2 : -1;
      task->thread = reinterpret_cast<HANDLE>(thread);
      if (_nox::TaskingState *state = _nox::Tasking()) state->List().Add(task);
      SetThreadPriority(task->thread, priority);
      // From here on a detached task may end and free its record at any moment, so nothing after
      // this reads through task.
      ResumeThread(task->thread);
      made = true;
    }
  }
  if (!made) {
    // Both failures happen before the record is linked into the list, so deleting it is enough.
    if (task != _nox::ReservedTask()) _nox::TaskDelete(task);
    return NOX_TASK_NONE;
  }
  return task;
}

// A priority of kModeRelative selects mode 0, the creator's own priority; anything else is taken
// as a system priority. kModeScaled has no special meaning here: -8 is not in the table, so no
// task is made.
nox_Task_t *nox_TaskSpawnEx(nox_TaskProc_t proc, void *arg, uint32_t joinable, int32_t priority, const char *name) {
  const nox_TaskCreateParams_t params = {proc, arg, joinable, priority != kModeRelative ? 1 : 0, priority, name};
  return nox_TaskCreate(&params);
}

int nox_TaskSpawn(nox_TaskProc_t proc, void *arg) {
  return nox_TaskSpawnEx(proc, arg, 0, kModeRelative, nullptr) == NOX_TASK_NONE ? -1 : 0;
}

int nox_TaskJoin(nox_Task_t *task, int *exitCode) {
  if (task == nullptr || task == NOX_TASK_NONE) {
    TASKS_ASSERT("Bad parameter(s)!");
    return -1;
  }
  // A second join (or a join after a detach) would free a record its thread may still use.
  if (!task->joinable) {
    TASKS_ASSERT("attempt to join detached task");
    return -1;
  }
  // Cleared before the wait, so that a later join or detach is refused while this one is still
  // waiting.
  task->joinable = 0;
  DWORD code = 0;
  if (WaitForSingleObject(task->thread, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(task->thread, &code))
    return -1;
  if (exitCode != nullptr) *exitCode = static_cast<int>(code);
  // The thread has ended and its code has been read, so the handle and record can go. The joiner
  // frees them without counting, and the task handle is dead afterwards.
  if (_nox::TaskingState *state = _nox::Tasking()) {
    state->List().Remove(task);
  } else {
    CloseHandle(task->thread);
    _nox::TaskDelete(task);
  }
  return 0;
}

int nox_TaskDetach(nox_Task_t *task) {
  if (task == nullptr || task == NOX_TASK_NONE) {
    TASKS_ASSERT("Bad parameter(s)!");
    return 0;
  }
  // A second release would free the record twice.
  if (!task->joinable) {
    TASKS_ASSERT("attempt to detach detached task");
    return 0;
  }
  task->joinable = 0;
  // Gives up the joiner's reference: if the thread has already ended this frees the record,
  // otherwise the thread's own release will.
  _nox::TaskRelease(task, true);
  return 0;
}

void nox_TaskExit(int exitCode) {
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("Exiting via nox_TaskExit()");
  // _endthreadex does not come back to RunTaskBody, so its release is made here, after the log
  // line that still needs the record. A thread without a record passes NULL, which is tolerated
  // because strict is false.
  _nox::TaskRelease(_nox::CurrentTask(0), false);
  _endthreadex(static_cast<unsigned>(exitCode));
}

int nox_TaskSuspend(nox_Task_t *task) {
  if (task == nullptr || task == NOX_TASK_NONE) return -1;
  // SuspendThread answers the previous suspend count, or -1 as a DWORD on failure. Suspensions add
  // up, so each needs its own nox_TaskResume.
  return SuspendThread(task->thread) == static_cast<DWORD>(-1) ? -1 : 0;
}

int nox_TaskResume(nox_Task_t *task) {
  if (task == nullptr || task == NOX_TASK_NONE) return -1;
  return ResumeThread(task->thread) == static_cast<DWORD>(-1) ? -1 : 0;
}

int nox_TaskGetPriority(nox_Task_t *task, int *priority) {
  if (task == nullptr || task == NOX_TASK_NONE || priority == nullptr) {
    TASKS_ASSERT("Bad parameter(s)!");
    if (priority != nullptr) *priority = kNoPriority;
    return -1;
  }
  *priority = kNoPriority;
  return _nox::TaskPriorityQuery(task, priority) == 0 ? 0 : -1;
}

// Takes either an absolute priority or one of the two modes, each moved by delta: kModeRelative
// with -1 lowers the task by one step, and NORMAL with 0 sets exactly NORMAL.
int nox_TaskSetPriority(nox_Task_t *task, int32_t priorityOrMode, int32_t delta) {
  if (task == nullptr || task == NOX_TASK_NONE) {
    TASKS_ASSERT("Bad parameter(s)!");
    return -1;
  }
  PriorityRange range;
  const int priority = PinRange(task, &range, priorityOrMode, delta);
  if (priority == kNoPriority) return -1;
  HANDLE thread = TaskThreadHandle(task);
  return thread != nullptr && SetThreadPriority(thread, priority) ? 0 : -1;
}

void nox_TaskNameSet(nox_Task_t *task, const char *name) {
  if (task == nullptr || task == NOX_TASK_NONE) return;
  std::strncpy(task->name, name != nullptr ? name : "", sizeof task->name);
  // strncpy writes no NUL when the name fills the array, so the last byte is set by hand.
  task->name[sizeof task->name - 1] = '\0';
  if (task->msg.ThreadId() != 0) SetThreadName(task->msg.ThreadId(), task->name);
}

char *nox_TaskNameGet(nox_Task_t *task) {
  if (task == nullptr || task == NOX_TASK_NONE) return nullptr;
  // This is the record's own buffer: it changes with nox_TaskNameSet and is gone once the record
  // is freed.
  return task->name;
}

uint32_t nox_TaskThreadID(nox_Task_t *task) {
  if (task == nullptr || task == NOX_TASK_NONE) return 0;
  return task->msg.ThreadId();
}

void nox_TasksPrint(void) {
  _nox::TaskingState *state = _nox::Tasking();
  if (state == nullptr) return;
  _nox::TaskList &list = state->List();
  // Take and Give bracket the walk along the next links; a new way out of the loop has to reach
  // Give as well.
  list.Take();
  for (nox_Task_t *task = static_cast<nox_Task_t *>(list.Head()); task != nullptr; task = task->next) {
    char where[69] = "";
    // Adopted threads have no proc, so their address column stays empty.
    if (task->proc != nullptr) nox_AddrToBuf(reinterpret_cast<const void *>(task->proc), where, sizeof where);
    if (task->msg.ThreadId() != 0) SetThreadName(task->msg.ThreadId(), task->name);
    _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_PRINT, "t:%10s=%6lu %s\n", task->name,
                     static_cast<unsigned long>(task->msg.ThreadId()), where);
  }
  list.Give();
}

// Detaches nothing itself: it answers 0 when the process already runs as a service and -1
// otherwise.
int nox_ProcessDaemonize(uint32_t flags) {
  if (flags != 0) TASKS_ASSERT("nox_ProcessDaemonize(): illegal flags specified!");
  if (_nox::Tasking() == nullptr) {
    std::fputs("TaskingCoreModule not started!", stderr);
    return -1;
  }
  return nox_IsService() ? 0 : -1;
}
