// The task record: what the library keeps for each thread that calls into it, and the calls that
// find the calling thread's record, bind one to it and let one go.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "nox_task.h"
#include "nox_trees.h"
#include "task_msg.h"
#include "w32types.h"

// One task. A task handle is the address of its record.
struct nox_Task_s {
  nox_Task_t *next;  // task list links; both NULL while not linked
  nox_Task_t *prev;
  nox_TaskProc_t proc;  // NULL for a thread the library did not start
  void *arg;
  _nox::TaskMsg msg;                 // log context; ends with the thread id
  uint8_t busy;                      // busy bits 1, 2 and 4
  char name[NOX_TASK_NAME_SIZE];     // at most 29 characters and the NUL
  uint8_t joinable;                  // may still be joined or detached
  int32_t refCount;                  // -2 joinable, -1 detached, 0 adopted; freed when a release reaches 0
  HANDLE thread;                     // NULL for adopted threads
  nox::BSTRoot locals;               // thread-local objects by key
  intptr_t thrown;                   // object of the last nox_Throw
  jmp_buf *catchBuf;                 // innermost catch point, NULL when none
};

namespace _nox {

// The calling thread's record. alloc 0: the record or NULL; otherwise a thread without one is
// adopted (alloc -1 without the warning about the shared record after the tasking shutdown).
// Every thread has the shared reserved record once the tasking shutdown has run.
nox_Task_t *CurrentTask(int alloc = -1);

// The one static record: the alert task's, and every thread's after the tasking shutdown.
nox_Task_t *ReservedTask();

// True once the tasking shutdown has run: all threads share the reserved record.
bool TaskingFallback();

// The catch-exceptions and debugger flags of the tasking state (false while it does not exist).
bool TaskingCatchExceptions();
bool TaskingDebuggerPresent();

// Drops one reference; the last one unlinks and frees the record. strict reports a NULL task.
void TaskRelease(nox_Task_t *task, bool strict);

}  // namespace _nox
