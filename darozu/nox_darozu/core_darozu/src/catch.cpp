// The library's light exception for C callers: nox_Throw carries one 32-bit object to the
// calling task's innermost catch point by a non-local jump, and _nox_CatchAllExceptions runs a
// procedure so that neither such a throw nor a C++ exception leaves it unnoticed.
#include <setjmp.h>
#include <stdlib.h>

#include "int_darozu.h"
#include "nox_task.h"
#include "task_record.h"

#define CATCH_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

void nox_Throw(int32_t object) {
  nox_Task_t *task = _nox::CurrentTask(-1);
  if (task == nullptr || task->catchBuf == nullptr) {
    // No catch point to jump to: a jump through a null buffer would crash somewhere else.
    CATCH_ASSERT(nox_AssertStr("nox_Throw(%ld): no catch point on this thread!", static_cast<long>(object)));
    abort();
  }
  task->thrown = object;
  longjmp(*task->catchBuf, 1);
}

int32_t nox_GetExceptionObject(void) {
  nox_Task_t *task = _nox::CurrentTask(-1);
  return task != nullptr ? static_cast<int32_t>(task->thrown) : 0;
}

jmp_buf *nox_SetCatchBuf(jmp_buf *buffer) {
  nox_Task_t *task = _nox::CurrentTask(-1);
  if (task == nullptr) return nullptr;
  jmp_buf *previous = task->catchBuf;
  task->catchBuf = buffer;
  return previous;
}

namespace {

// The catch point around the procedure; outcome 0 or 1. Apart so that the jump buffer and the
// values read after the jump live in a frame that holds nothing else.
void RunWithCatchPoint(nox_Task_t *task, nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg) {
  jmp_buf frame;
  jmp_buf *volatile previous = task->catchBuf;
  task->catchBuf = &frame;
  if (setjmp(frame) == 0) {
    result->value = proc(arg);
    task->catchBuf = previous;
  } else {
    task->catchBuf = previous;
    result->outcome = 1;
    result->value = static_cast<int32_t>(task->thrown);
  }
}

}  // namespace

int _nox_CatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg, int keepCpp) {
  if (result == nullptr) return -1;
  nox_Task_t *task = _nox::CurrentTask(-1);
  if (task == nullptr || proc == nullptr) {
    result->outcome = -1;
    return -1;
  }
  jmp_buf *const remembered = task->catchBuf;
  try {
    result->outcome = 0;
    RunWithCatchPoint(task, result, proc, arg);
  } catch (...) {
    task->catchBuf = remembered;
    result->outcome = 2;
    if (keepCpp == 0) {
      result->value = 0;
      throw;
    }
    int code = -1;
    _nox_CatchErrorCode(&code);
    result->value = code;
  }
  return result->outcome;
}

int _nox_CCatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg) {
  return _nox_CatchAllExceptions(result, proc, arg, 1);
}
