// The task list and the tasking state of module #0: records are made, linked, purged and freed
// here, and the state's end stops every task still running.
#include <cstdio>
#include <cstring>
#include <new>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_string.h"
#include "nox_task.h"
#include "report.h"
#include "stack_capture.h"
#include "task_list.h"
#include "win32.h"

// Keeps the task records on one locked list and builds and ends the tasking state around it. A
// record comes unlinked from TaskNew, is linked by Add and leaves through Remove, which Purge and
// Terminate also use. The state's constructor prepares the thread slot that leads a thread to its
// record. Its destructor works in a fixed order: switch to the shared reserved record, empty the
// list, then give up slot, capture library and locks.
#define LIST_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace _nox {
bool TaskSlotAllocate();
bool TaskSlotFree();
void DestroyLocks(bool both);
}  // namespace _nox

namespace {

// The state lives in static storage between module #0's construction and destruction.
alignas(_nox::TaskingState) unsigned char g_stateStorage[sizeof(_nox::TaskingState)];
_nox::TaskingState *volatile g_state = nullptr;
// The reserved record outlives the tasking state, so its tree is made once and kept. A failed
// Create leaves this false, and the next state tries again.
bool g_reservedLocalsMade = false;

const char *PurgeLevelName(int level) {
  switch (level) {
    case 0: return "Missing Tasks";
    case 1: return "Unowned Tasks";
    case 2: return "All Tasks";
    case 3: return "All Tasks Forked";
    default: return "<Unknown Level>";
  }
}

}  // namespace

namespace _nox {

/* ---- Records ------------------------------------------------------------------------------ */

nox_Task_t *TaskNew(nox_TaskProc_t proc, void *arg, const char *name) {
  nox_Task_t *task = new (std::nothrow) nox_Task_t;
  if (task == nullptr) return nullptr;
  // Null links mark the record as not yet listed, which is what Add and TaskAdopt test.
  task->next = task->prev = nullptr;
  task->proc = proc;
  task->arg = arg;
  task->busy = 0;
  std::memset(task->name, 0, sizeof task->name);
  task->joinable = 0;
  task->refCount = 0;
  task->thread = nullptr;
  task->thrown = 0;
  task->catchBuf = nullptr;
  try {
    task->locals.Create(TaskLocalsCompare, 0);
  } catch (...) {
    delete task;
    return nullptr;
  }
  nox_StrNCopy(task->name, name != nullptr ? name : "", sizeof task->name);
  return task;
}

void TaskDelete(nox_Task_t *task) {
  // The reserved record sits in static storage and must not reach delete.
  if (task == nullptr || task == ReservedTask()) return;
  // Objects still left in the tree after the sweep are reported, but the record is freed all the
  // same.
  if (TaskLocalsSweep(&task->locals, 1) != 0) LIST_ASSERT("");
  delete task;
}

/* ---- The list ----------------------------------------------------------------------------- */

TaskList::TaskList() {
  // The reserved record's log context is made with the list.
  _nox::TaskMsg *msg = &ReservedTask()->msg;
  // Rebuilt in place, because an earlier shutdown leaves this context closed and quiet.
  msg->~TaskMsg();
  new (msg) _nox::TaskMsg();
}

TaskList::~TaskList() = default;

void TaskList::Add(nox_Task_t *task) {
  if (task == nullptr || task == ReservedTask()) return;
  Take();
  // The head has a null prev as well, so a null prev alone does not prove that a record is
  // unlinked.
  if (task->prev == nullptr && Head() != task) {
    task->next = nullptr;
    InsertAfter(Tail(), task);
  }
  Give();
}

void TaskList::Remove(nox_Task_t *task) {
  if (task == nullptr || task == ReservedTask()) return;
  if (task->thread != nullptr) {
    if (!CloseHandle(task->thread)) LIST_ASSERT("");
    task->thread = nullptr;
    _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_TRACE, "Thread %lx (%s) finished\n",
                     static_cast<unsigned long>(task->msg.ThreadId()), task->name);
  }
  Take();
  if (task->prev != nullptr || Head() == task) {
    nox::DList::Remove(task);
  }
  // Pointing at itself gives the record a non-null prev, so Add will not link it again while its
  // thread-local objects are destroyed.
  task->next = task->prev = task;
  // The record stays the thread's own while its thread-local objects go: their destroy
  // procedures may call into the library, which must not adopt the thread again.
  const bool own = !TaskingFallback() && TaskSlotReady() && CurrentTask(0) == task;
  TaskDelete(task);
  // Only the saved flag is used here, since the record is already freed.
  if (own) TaskSlotSet(nullptr);
  Give();
}

int TaskList::Purge(int level) {
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("Starting task purge at level=[%s]",
                                                                        PurgeLevelName(level));
  int purged = 0;
  if (Count() > 0) {
    Take();
    // The last record kept. The walk resumes from it after a removal, because the removed record's
    // own links are gone.
    nox_Task_t *previous = nullptr;
    nox_Task_t *task = static_cast<nox_Task_t *>(Head());
    while (task != nullptr) {
      int priority = 0;
      // An adopted record (null proc) counts one level higher. At level 1 it gives 1 + 1 = 2 and
      // goes, while a created task gives 1 and goes only if its priority cannot be read. At level
      // 0 both depend on that query, and from level 2 on it is skipped.
      const bool gone = level + (task->proc == nullptr ? 1 : 0) >= 2 || TaskPriorityQuery(task, &priority) != 0;
      if (!gone) {
        previous = task;
        task = task->next;
        continue;
      }
      if (level == 3) TaskLocalsSweep(&task->locals, 2);
      ++purged;
      _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("Purging task name=[%s] count=[%d]",
                                                                            task->name, purged);
      // Remove takes the list's mutex again while Purge holds it, which works only because the
      // mutex is re-entrant.
      Remove(task);
      task = previous != nullptr ? previous->next : static_cast<nox_Task_t *>(Head());
    }
    Give();
  }
  _nox_LogFlds(__FILE_NAME__, __LINE__, "darozu_obj", nox_LVL_SYS_EVT)("... done.  Purged [%d] tasks", purged);
  return purged;
}

int TaskList::Terminate() {
  int ended = Purge(0);
  const DWORD self = GetCurrentThreadId();
  Take();
  nox_Task_t *previous = nullptr;
  nox_Task_t *task = static_cast<nox_Task_t *>(Head());
  while (task != nullptr) {
    // The calling thread's record is stepped over and stays listed, so the count can still be
    // above zero afterwards.
    if (task->msg.ThreadId() == self) {
      previous = task;
      task = task->next;
      continue;
    }
    HANDLE opened = nullptr;
    HANDLE thread = task->thread;
    // A record without a handle gets one opened from its thread id. That one is closed below,
    // while the record's own handle is left for Remove to close. If opening fails, the record is
    // still removed and counted.
    if (thread == nullptr) thread = opened = OpenThread(THREAD_TERMINATE, FALSE, task->msg.ThreadId());
    if (thread != nullptr) TerminateThread(thread, 0xFFFFFFFFu);
    if (opened != nullptr) CloseHandle(opened);
    Remove(task);
    ++ended;
    task = previous != nullptr ? previous->next : static_cast<nox_Task_t *>(Head());
  }
  Give();
  return ended;
}

void TaskList::Forget() {
  Take();
  first = last = nullptr;
  count_ = 0;
  Give();
}

/* ---- The tasking state -------------------------------------------------------------------- */

TaskingState *Tasking() { return g_state; }

bool TaskingCatchExceptions() {
  // The pointer is read once, so the test and the access use the same value.
  TaskingState *state = g_state;
  return state != nullptr && state->catchExceptions != 0;
}

bool TaskingDebuggerPresent() {
  TaskingState *state = g_state;
  return state != nullptr && state->debugger != 0;
}

void TaskingStateCreate() {
  if (g_state != nullptr) return;
  try {
    g_state = new (g_stateStorage) TaskingState();
  } catch (...) {
    g_state = nullptr;
  }
}

void TaskingStateDestroy() {
  TaskingState *state = g_state;
  if (state == nullptr) return;
  // The pointer is cleared only after the destructor, so Tasking() still finds the state while the
  // list is being emptied.
  state->~TaskingState();
  g_state = nullptr;
}

TaskingState::TaskingState() {
  if (!g_reservedLocalsMade) {
    try {
      ReservedTask()->locals.Create(TaskLocalsCompare, 0);
      g_reservedLocalsMade = true;
    } catch (...) {
    }
  }
  debugger = nox_CheckDebugger() != 0 ? 1 : 0;
  TaskSlotAllocate();
  // Stack texts are available from the start of the tasking on.
  BindCaptureLibrary();
}

TaskingState::~TaskingState() {
  const nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  const bool noClean = client != nullptr && client->noCleanShutdown != 0;
  // Must come before EnterFallback: from then on CurrentTask no longer reads the slot, and
  // TaskSlotSet does nothing.
  if (!noClean) TaskRelease(CurrentTask(0), false);
  ReservedTask()->msg.Close();
  if (!noClean) {
    // Every thread shares the reserved record from now on: its context reports nothing.
    ReservedTask()->msg.SetQuiet(true);
    EnterFallback();
  }
  list_.Purge(0);
  // Gives running tasks up to 50 short sleeps to leave the list by themselves, stopping early once
  // it is empty.
  for (int i = 0; i < 50 && list_.Count() > 0; ++i) nox_TaskSleep(1);
  bool slotFailed = false;
  if (noClean) {
    list_.Forget();
  } else {
    // Adopted records go here without their threads being ended, so the count below covers created
    // tasks whose threads still answer.
    list_.Purge(1);
    const int left = list_.Count();
    if (left > 0) {
      nox_TasksPrint();
      nox_AssertWarn(__LINE__, __FILE_NAME__,
                     nox_AssertStr("@5:~TaskingCoreModule(): %d thread%s still active (can't free resources)!", left,
                                   left == 1 ? "" : "s"));
      list_.Terminate();
    }
    TaskRelease(CurrentTask(0), false);
    // The slot is given back only when no record is left.
    if (list_.Count() == 0) slotFailed = !TaskSlotFree();
  }
  UnbindCaptureLibrary();
  // A clean shutdown destroys both locks, the other kind only the general shared one. Later
  // callers find a null lock and go on without it.
  DestroyLocks(!noClean);
  if (slotFailed) std::fputs("Tasking d'tor failed!", stderr);
}

int TaskingState::SetApplicationOrdinal(uint8_t value) {
  bool setHere = false;
  if (!ordinalSet_) {
    _nox_GeneralSharedProtect(1);
    // Tested again under the lock: a caller that lost the race finds the flag set and falls
    // through to the comparison below.
    if (!ordinalSet_) {
      ordinal_ = value;
      ordinalSet_ = 1;
      setHere = true;
    }
    _nox_GeneralSharedProtect(0);
  }
  // Only the caller that set the value publishes it, after the lock has been released.
  if (setHere) {
    if (value != 0) {
      char suffix[sizeof nox_internal::Log().instanceSuffix];
      // The suffix is hexadecimal: 26 gives "-1A". Zero leaves the suffix as it was.
      std::snprintf(suffix, sizeof suffix, "-%X", value);
      _nox_SafeStrCopy(nox_internal::Log().instanceSuffix, suffix);
      _nox_SetProcIDStr();
    }
    _nox::InternalModule **table = _nox_InternalModules();
    if (table != nullptr && table[kFileIOModule] != nullptr)
      table[kFileIOModule]->ParamInstall(nox_DAROZU_APPLICATION_ORDINAL_PARAM, 1, &value);
    return 1;
  }
  // The first value stays. After 5, setting 5 again returns 1, while 7 is reported, returns 0 and
  // leaves 5 in place.
  if (ordinal_ == value) return 1;
  LIST_ASSERT("NOX/Darozu: failed to change the application ordinal value!");
  return 0;
}

}  // namespace _nox
