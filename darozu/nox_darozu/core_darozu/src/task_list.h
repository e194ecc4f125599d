// The list of every task record the library knows, and the tasking state that module #0 owns
// around it: the thread slot of the records, the catch-exceptions and debugger flags and the
// application ordinal.
#pragma once

#include <stdint.h>

#include "nox_sem.h"
#include "nox_trees.h"
#include "task_record.h"

namespace _nox {

// Records linked through their next/prev words, under the list's own (re-entrant) mutex.
class TaskList : public nox::tasksafe::Wrap<nox::DList> {
 public:
  TaskList();
  ~TaskList() override;

  // Links a record at the tail unless it is linked already or is the reserved record.
  void Add(nox_Task_t *task);
  // Closes the thread handle, unlinks, unbinds from the calling thread and frees the record.
  void Remove(nox_Task_t *task);
  // Removes the tasks the level names (0 missing, 1 also adopted, 2 and up all; 3 sweeps the
  // thread-local objects in forked mode first); the number removed.
  int Purge(int level);
  // Purge(0), then ends every other thread still listed; the number removed.
  int Terminate();
  // Drops every link without freeing a record (no clean shutdown).
  void Forget();
};

// What module #0 owns of the tasking: made by its construction, and its destruction ends every
// task still running.
class TaskingState {
 public:
  TaskingState();
  ~TaskingState();
  TaskingState(const TaskingState &) = delete;
  TaskingState &operator=(const TaskingState &) = delete;

  TaskList &List() { return list_; }
  // 1 when the ordinal now equals value, 0 when another one was set before.
  int SetApplicationOrdinal(uint8_t value);
  bool OrdinalSet() const { return ordinalSet_ != 0; }
  uint8_t Ordinal() const { return ordinal_; }

  uint8_t catchExceptions = 0;
  uint8_t debugger = 0;

 private:
  TaskList list_;
  uint8_t ordinalSet_ = 0;
  uint8_t ordinal_ = 0;
};

// The tasking state while module #0 exists, else NULL.
TaskingState *Tasking();
// Made and ended by module #0.
void TaskingStateCreate();
void TaskingStateDestroy();

// The thread slot of the records (internal to the tasking unit).
bool TaskSlotReady();
void TaskSlotSet(nox_Task_t *task);
void EnterFallback();

// Record making and freeing: proc NULL for an adopted thread. NULL when out of memory.
nox_Task_t *TaskNew(nox_TaskProc_t proc, void *arg, const char *name);
void TaskDelete(nox_Task_t *task);
// Binds a record (NULL: a new adopted one, or the reserved one after the shutdown) to the
// calling thread and links it.
nox_Task_t *TaskAdopt(nox_Task_t *task);

// The record of the alert task: created tasks with this procedure use the reserved record.
extern nox_TaskProc_t g_reservedTaskProc;

// Sweeps a record's thread-local objects: mode 1 task end (persistent ones deleted), mode 2
// forked (all detached, persistent ones deleted). The number left in the tree.
int TaskLocalsSweep(nox::BSTRoot *tree, int mode);
// The comparator of the thread-local trees: ties of the low 32 bits settled by the whole key.
int TaskLocalsCompare(const _nox_BSTNode *a, const _nox_BSTNode *b);

// Priority of a task: 0 and *priority, or 1 when it cannot be read (thread gone).
int TaskPriorityQuery(nox_Task_t *task, int *priority);

}  // namespace _nox
