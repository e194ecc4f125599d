// Minimum-period actions: an action runs at most once per period, however often and from however
// many threads it is asked for; the requests held back are counted. A zero-filled record is ready.
#include "nox_darozu.h"
#include "nox_task.h"

namespace {

constexpr char kUnit[] = "nox_misc";
// While the action runs, the record is due only this far ahead, so that a request from inside
// the action (same thread, recursive lock) is held back.
constexpr uint32_t kRunningGuard = 0x100000;

// The one-time routine's name; the set-up itself runs in the caller.
int SetUpRoutine(int) { return 0; }

int SetUp(nox_MinPeriodic_t *record) {
  record->lock = nox_SemMCreate();
  if (record->lock == nullptr) return -1;
  record->remaining = 0;
  record->due = nox_MsCount();
  record->count = ~0ull;
  return 0;
}

// Due when the time to `due` has stopped shrinking: either it reached 0 or the clock passed `due`
// and the difference jumped above the last one seen, which holds across the clock's wrap.
bool Due(nox_MinPeriodic_t *record, uint32_t now) {
  uint32_t d = record->due - now;
  if (d - 1u >= record->remaining) return true;
  record->remaining = d;
  return false;
}

}  // namespace

int nox_MinPeriodicActionEx(nox_MinPeriodic_t *record, void *argument, nox_MinPeriodicProc_t action,
                            uint32_t periodMs, int wait) {
  if (record == nullptr) {
    nox_Assert(__LINE__, kUnit, "");
    return -1;
  }
  if (!record->once.done) {
    intptr_t token = _nox_OneTimeInitBegin(&record->once, SetUpRoutine);
    if (token != 0) {
      int status = -1;
      if (token != -1) status = SetUp(record);
      int code = _nox_OneTimeInitEnd(token, status);
      if (code != 0) {
        nox_Assert(__LINE__, kUnit, "nox_MinPeriodicActionEx(): one-time init failed!");
        return code;
      }
    }
  }
  if (record->lock == nullptr || nox_SemTake(record->lock) != 0) {
    nox_Assert(__LINE__, kUnit, "nox_MinPeriodicActionEx(): nox_SemTake() failed!");
    return -1;
  }
  ++record->count;
  bool run = false;
  for (;;) {
    uint32_t now = nox_MsCount();
    if (Due(record, now)) {
      run = true;
      break;
    }
    if (!wait) break;
    nox_TaskSleep(record->due - now);
  }
  int result = 0;
  if (run) {
    uint32_t now = nox_MsCount();
    record->remaining = kRunningGuard;
    record->due = now + kRunningGuard;
    if (action != nullptr) result = action(argument, record);
    record->remaining = periodMs;
    record->due = nox_MsCount() + periodMs;
    record->count = 0;
  }
  if (nox_SemGive(record->lock) != 0) {
    nox_Assert(__LINE__, kUnit, "nox_MinPeriodicActionEx(): nox_SemGive failed!");
    return result != 0 ? result : -1;
  }
  return result;
}

int nox_MinPeriodicAction(nox_MinPeriodic_t *record, void *argument, nox_MinPeriodicProc_t action,
                          uint32_t periodMs) {
  return nox_MinPeriodicActionEx(record, argument, action, periodMs, 0);
}

int nox_MinPeriodicActionWait(nox_MinPeriodic_t *record, void *argument, nox_MinPeriodicProc_t action,
                              uint32_t periodMs) {
  return nox_MinPeriodicActionEx(record, argument, action, periodMs, 1);
}

void nox_MinPeriodic_Free(nox_MinPeriodic_t *record) {
  if (record == nullptr) {
    nox_Assert(__LINE__, kUnit, "");
    return;
  }
  // Settle the one-time record, so that a first use that never happened is marked done.
  intptr_t token = _nox_OneTimeInitBegin(&record->once, SetUpRoutine);
  if (token != 0 && _nox_OneTimeInitEnd(token, 0) != 0) nox_Assert(__LINE__, kUnit, "nox_MinPeriodic_Free(): bad behavior!");
  nox_OneTimeInitFinishWaiters(&record->once);
  nox_Sem_t lock = record->lock;
  record->lock = nullptr;
  if (nox_SemDestroy(lock) != 0) nox_Assert(__LINE__, kUnit, "nox_SemDestroy() failed!");
  if (record->once.useCount != 0 || record->once.sem != nullptr || record->lock != nullptr)
    nox_Assert(__LINE__, kUnit, "Bad logic?");
}
