// The library's two process-wide locks, the busy bits of the calling task, and the way every
// calling thread finds its task record: the thread slot while module #0 exists, the one reserved
// record for every thread once the tasking has shut down.
#include <atomic>
#include <cstring>
#include <new>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_sem.h"
#include "nox_task.h"
#include "task_list.h"
#include "win32.h"

#define LOCKS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// Entry 0 the general shared lock, entry 1 the internal lock; made together once.
nox_Sem_t g_locks[2] = {nullptr, nullptr};
nox_OneTimeInit_t g_locksOnce = {};

int CreateLocks(int) {
  for (int i = 0; i < 2; ++i) {
    g_locks[i] = nox_SemMCreate();
    if (g_locks[i] == nullptr) {
      for (int j = 0; j < i; ++j) {
        nox_SemDestroy(g_locks[j]);
        g_locks[j] = nullptr;
      }
      return -1;
    }
  }
  return 0;
}

int Protect(int which, int take) {
  if (!g_locksOnce.done) {
    intptr_t token = _nox_OneTimeInitBegin(&g_locksOnce, CreateLocks);
    if (token != 0) {
      int status = token == -1 ? -1 : _nox_OneTimeInitEnd(token, CreateLocks(0));
      if (status != 0) {
        LOCKS_ASSERT("");
        return status;
      }
    }
  }
  // Gone with module #0: the callers go on unlocked.
  nox_Sem_t lock = __atomic_load_n(&g_locks[which], __ATOMIC_ACQUIRE);
  if (lock == nullptr) return -1;
  return take ? nox_SemTake(lock) : nox_SemGive(lock);
}

// The thread slot; its index is TLS_OUT_OF_INDEXES while module #0 does not exist.
std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};
std::atomic<bool> g_slotAllocated{false};
// Set by the tasking shutdown and never cleared: every thread then uses the reserved record.
std::atomic<bool> g_fallback{false};

// The record of the alert task and of every thread after the tasking shutdown. It is made on
// first use, in storage that needs no initialiser: the library can boot from another file's
// static initialiser, before this file's own objects would be made (a record made later would
// wipe what the boot put into it). It is never destroyed, since threads still use it at the
// process's end.
alignas(nox_Task_t) unsigned char s_reservedStorage[sizeof(nox_Task_t)];

nox_Task_t *ReservedRecord() {
  static nox_Task_t *const record = new (s_reservedStorage) nox_Task_t();
  return record;
}

nox_Task_t *SlotValue() {
  DWORD error = GetLastError();
  void *value = TlsGetValue(g_slot.load(std::memory_order_acquire));
  SetLastError(error);
  return static_cast<nox_Task_t *>(value);
}

}  // namespace

namespace _nox {

nox_TaskProc_t g_reservedTaskProc = nullptr;

nox_Task_t *ReservedTask() { return ReservedRecord(); }

bool TaskingFallback() { return g_fallback.load(std::memory_order_acquire); }

void EnterFallback() { g_fallback.store(true, std::memory_order_release); }

bool TaskSlotReady() {
  return g_slotAllocated.load(std::memory_order_acquire) && g_slot.load(std::memory_order_acquire) != TLS_OUT_OF_INDEXES;
}

void TaskSlotSet(nox_Task_t *task) {
  if (TaskingFallback()) return;
  if (!TaskSlotReady()) LOCKS_ASSERT("Tasking c'tor not called!");
  DWORD error = GetLastError();
  TlsSetValue(g_slot.load(std::memory_order_acquire), task);
  SetLastError(error);
}

// Slot management for the tasking state.
bool TaskSlotAllocate() {
  DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) {
    LOCKS_ASSERT("failed to allocate slot");
    return false;
  }
  g_slot.store(slot, std::memory_order_release);
  g_slotAllocated.store(true, std::memory_order_release);
  return true;
}

bool TaskSlotFree() {
  DWORD slot = g_slot.exchange(TLS_OUT_OF_INDEXES);
  g_slotAllocated.store(false, std::memory_order_release);
  return slot == TLS_OUT_OF_INDEXES || TlsFree(slot) != FALSE;
}

void DestroyLocks(bool both) {
  for (int i = both ? 1 : 0; i >= 0; --i) {
    nox_Sem_t lock = __atomic_exchange_n(&g_locks[i], nullptr, __ATOMIC_ACQ_REL);
    if (lock != nullptr) nox_SemDestroy(lock);
  }
}

nox_Task_t *TaskAdopt(nox_Task_t *task) {
  if (task == nullptr) {
    if (TaskingFallback()) {
      task = ReservedRecord();
      task->busy = 0;
      task->name[0] = '\0';
      task->joinable = 0;
      task->refCount = 0;
      task->thread = nullptr;
    } else {
      task = TaskNew(nullptr, nullptr, nullptr);
      if (task == nullptr) {
        LOCKS_ASSERT("new nox_Task_t failed!");
        return nullptr;
      }
    }
  }
  TaskSlotSet(task);
  if (task->msg.ThreadId() == 0) task->msg.SetThreadId(GetCurrentThreadId());
  if (task->prev == nullptr && task != ReservedRecord()) {
    TaskingState *state = Tasking();
    if (state != nullptr) state->List().Add(task);
  }
  return task;
}

nox_Task_t *CurrentTask(int alloc) {
  nox_Task_t *task = nullptr;
  if (!TaskingFallback()) {
    if (!TaskSlotReady() && !_nox_DarozuCoreStartedDone() && _nox_DarozuBootInit(1) != 0)
      _nox_DarozuEnsureCoreStarted();
    if (!TaskSlotReady()) {
      // Before module #0 exists, and again after the shutdown has freed the slot.
      if (!TaskingFallback()) {
        // The report itself may ask for the record: it is made once per thread at a time.
        static thread_local bool reporting = false;
        if (alloc != 0 && !reporting) {
          reporting = true;
          LOCKS_ASSERT("Tasking c'tor not called!");
          reporting = false;
        }
        return nullptr;
      }
    } else {
      task = SlotValue();
    }
  }
  if (task == nullptr && alloc != 0) {
    task = TaskAdopt(nullptr);
    if (task == ReservedRecord() && alloc != -1) nox_AssertWarn(__LINE__, __FILE_NAME__, "\"Allocated\" fake task data!");
  }
  return task;
}

}  // namespace _nox

int _nox_GeneralSharedProtect(int take) { return Protect(0, take); }

int _nox_InternalProtect(int take) { return Protect(1, take); }

int _nox_BusyThread(unsigned bit, int set) {
  if (bit != 1 && bit != 2 && bit != 4) return 0;
  // The report code asks for these bits: no report may come from here.
  nox_Task_t *task = nullptr;
  if (!_nox::TaskingFallback() && !_nox::TaskSlotReady() && !_nox_DarozuCoreStartedDone() && _nox_DarozuBootInit(1) != 0)
    _nox_DarozuEnsureCoreStarted();
  if (_nox::TaskingFallback()) task = _nox::TaskAdopt(nullptr);
  else if (_nox::TaskSlotReady()) {
    task = SlotValue();
    if (task == nullptr) task = _nox::TaskAdopt(nullptr);
  }
  if (task == nullptr) return 0;
  int previous = (task->busy & bit) != 0 ? 1 : 0;
  if (set == 1) task->busy = static_cast<uint8_t>(task->busy | bit);
  else if (set == 0) task->busy = static_cast<uint8_t>(task->busy & ~bit);
  return previous;
}

nox_Task_t *nox_TaskGetCurrentTaskId(void) {
  nox_Task_t *task = _nox::CurrentTask(1);
  return task != nullptr ? task : NOX_TASK_NONE;
}
