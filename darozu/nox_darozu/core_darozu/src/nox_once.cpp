// One-time initialisation records and once-flags.
//
// A record's mutex exists only while callers are between their Begin and End: the first of them
// makes it, the last destroys it, and both happen under the one master mutex of the process,
// which also guards the records' use counts and done flags. The master mutex is never held while
// a record's mutex is waited for.
#include "nox_sem.h"

#include "nox_report.h"
#include "win32.h"

namespace {

#define ONCE_REPORT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

constexpr int kPollsBeforeComplaint = 10000;

nox_Sem_t volatile g_master = nullptr;

bool IsDone(const nox_OneTimeInit_t *record) { return __atomic_load_n(&record->done, __ATOMIC_ACQUIRE) != 0; }

// The master mutex, made on first use; a thread that loses the race to install it destroys its
// own.
nox_Sem_t Master() {
  nox_Sem_t master = __atomic_load_n(&g_master, __ATOMIC_ACQUIRE);
  if (master) return master;
  nox_Sem_t mine = nox_SemMCreate();
  if (!mine) {
    ONCE_REPORT("nox_OneTimeInit: nox_SemMCreate() failed!");
    return nullptr;
  }
  void *seen = __InlineInterlockedCompareExchangePointer(reinterpret_cast<void *volatile *>(&g_master), mine, nullptr);
  if (!seen) return mine;
  if (nox_SemDestroy(mine) != 0) ONCE_REPORT("SemDestroy() failed!");
  return static_cast<nox_Sem_t>(seen);
}

}  // namespace

intptr_t _nox_OneTimeInitBegin(nox_OneTimeInit_t *record, nox_OneTimeInitProc_t /*init*/) {
  if (!record) {
    ONCE_REPORT("_nox_OneTimeInitBegin(): bad record!");
    return -1;
  }
  nox_Sem_t master = Master();
  if (!master) return -1;
  if (IsDone(record)) return 0;

  nox_Sem_t sem = nullptr;
  nox_SemTake(master);
  if (!IsDone(record)) {
    if (!record->sem) record->sem = nox_SemMCreate();
    if (!record->sem) {
      nox_SemGive(master);
      ONCE_REPORT("nox_OneTimeInit: SemMCreate error");
      return -1;
    }
    sem = record->sem;
    ++record->useCount;
  }
  nox_SemGive(master);
  if (!sem) return 0;

  // Waits here while another caller initialises.
  nox_SemTake(sem);
  const intptr_t token = reinterpret_cast<intptr_t>(record);
  if (!IsDone(record)) return token;
  if (_nox_OneTimeInitEnd(token, 1) != 1) ONCE_REPORT("nox_OneTimeInit: cleanup failed!");
  return 0;
}

int _nox_OneTimeInitEnd(intptr_t token, int status) {
  if (token == -1) return -1;
  if (token == 0) return status;
  auto *record = reinterpret_cast<nox_OneTimeInit_t *>(token);
  nox_Sem_t master = Master();
  if (!master) return -1;

  nox_SemTake(master);
  if (status == 0) __atomic_store_n(&record->done, 1, __ATOMIC_RELEASE);
  nox_Sem_t sem = record->sem;
  if (record->useCount <= 0) ONCE_REPORT("Detected corrupt semUse!");
  else --record->useCount;
  if (record->useCount <= 0 && sem) {
    // Nobody else waits for it: it goes with the last user.
    nox_SemGive(sem);
    nox_SemDestroy(sem);
    record->sem = nullptr;
    sem = nullptr;
  }
  nox_SemGive(master);
  // The next waiter finds the record done, or after a failure initialises it itself.
  if (sem) nox_SemGive(sem);
  return status;
}

void nox_OneTimeInitFinishWaiters(nox_OneTimeInit_t *record) {
  if (!record || !IsDone(record)) {
    ONCE_REPORT("nox_OneTimeInitFinishWaiters(): record not done!");
    return;
  }
  nox_Sem_t master = Master();
  if (!master) return;
  nox_SemTake(master);
  nox_Sem_t sem = record->sem;
  if (sem) ++record->useCount;
  nox_SemGive(master);
  if (!sem) return;

  // Staying a user keeps the mutex alive; each turn lets the waiters through it, until this
  // caller is the last user and destroys it.
  DWORD pause = 0;
  for (;;) {
    nox_SemTake(sem);
    nox_SemTake(master);
    if (--record->useCount <= 0) {
      record->useCount = 0;
      nox_SemGive(sem);
      nox_SemDestroy(sem);
      record->sem = nullptr;
      nox_SemGive(master);
      return;
    }
    ++record->useCount;
    nox_SemGive(master);
    nox_SemGive(sem);
    Sleep(pause);
    pause = pause * 2 + 1;
  }
}

int nox_Thread_Once(nox_ThreadOnce_t *once, void (*routine)(void)) {
  if (InterlockedIncrement(&once->counter) == 0) {
    routine();
    __atomic_store_n(&once->done, 1, __ATOMIC_RELEASE);
    return 0;
  }
  InterlockedDecrement(&once->counter);
  for (int polls = 0; !__atomic_load_n(&once->done, __ATOMIC_ACQUIRE);) {
    Sleep(1);
    if (++polls > kPollsBeforeComplaint) ONCE_REPORT("deadlock in func()?");
  }
  return 0;
}
