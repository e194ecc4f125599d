// Semaphores of every kind behind one handle, one-time initialisation, and the lock holders of
// the library's thread-safe objects.
//
// A semaphore is made by the create call of its kind and then taken, given and destroyed through
// the same calls whatever its kind:
//   nox_SemMCreate                  mutex of one process; its holder may take it again
//   nox_SemInterProcessMutexCreate  kernel mutex, recursive too
//   nox_SemNamedMutexCreate         kernel mutex shared by name with other processes, or a
//                                   futex-style mutex over a lock word in shared memory
//   nox_SemBCreate                  binary semaphore (a give lets one take through)
//   nox_SemCreate                   counting semaphore
//   nox_SemChunkCreate              counting semaphore whose takes and gives move several units
// Results are 0 for success and -1 for failure; creations answer NULL on failure. Misuse and
// failed system calls are reported (nox_report.h) before the call answers its failure.
#pragma once

#include <stdint.h>

#include "nox_export.h"

// A semaphore of any kind; NULL is none.
typedef struct nox_SemObj_s *nox_Sem_t;

// A one-time initialisation record: a static that is zero at load. `done` (and so the record's
// first byte) is non-zero once an initialisation has succeeded, and callers may test it to skip
// _nox_OneTimeInitBegin. `useCount` and `sem` belong to Begin and End.
typedef struct nox_OneTimeInit_s {
  volatile int32_t done;
  int32_t useCount;           // callers now between their Begin and End
  nox_Sem_t sem;              // the record's mutex, there only while useCount is above 0
} nox_OneTimeInit_t;

// The routine a one-time record is begun with. It is not called by Begin; it only tells the
// library's own boot from everyone else's initialisations.
typedef int (*nox_OneTimeInitProc_t)(int);

// The once-flag of nox_Thread_Once: starts as NOX_THREAD_ONCE_INIT.
typedef struct nox_ThreadOnce_s {
  volatile int32_t counter;
  volatile int32_t done;
} nox_ThreadOnce_t;
#define NOX_THREAD_ONCE_INIT {-1, 0}

#define nox_SEM_INFINITE 0xFFFFFFFFu
// Named semaphores take keys 0 to nox_SEM_KEY_MAX.
#define nox_SEM_KEY_MAX 999

NOX_BEGIN_DECLS

NOX_API nox_Sem_t nox_SemMCreate(void);
// An unnamed kernel mutex, not owned.
NOX_API nox_Sem_t nox_SemInterProcessMutexCreate(void);
// Without a lock word: the kernel mutex "nox/mutex/<key>", owned by the caller when
// `initiallyOwned` is non-zero and the mutex is new; *existed (which must be given) tells whether
// another holder had made it already. With a lock word (0 free, 1 taken, 2 taken with waiters,
// shared by every user of the key): a futex-style mutex that sleeps on the event
// "nox/futex/<key>"; `existed` must then be NULL. Futex-style mutexes are not recursive.
NOX_API nox_Sem_t nox_SemNamedMutexCreate(int key, int initiallyOwned, int *existed, volatile int32_t *lockWord);
// Given from the start when `initialState` is non-zero.
NOX_API nox_Sem_t nox_SemBCreate(int initialState);
NOX_API nox_Sem_t nox_SemCreate(int initialCount);
NOX_API nox_Sem_t nox_SemChunkCreate(uint32_t initialUnits);

// Takes the semaphore, waiting at most `timeoutMs` (nox_SEM_INFINITE: without limit). A mutex of
// nox_SemMCreate can only wait without limit or not at all (0); a futex-style mutex only without
// limit. A kernel mutex whose holder died is taken all the same (with a warning): the caller owns
// it and whatever it guards may be half-changed.
NOX_API int nox_SemTakeEx(nox_Sem_t sem, uint32_t timeoutMs);
NOX_API int nox_SemTake(nox_Sem_t sem);
NOX_API int nox_SemGive(nox_Sem_t sem);
// Chunk semaphores only: takes `units` at once (waiting until that many are there), gives
// `units` back. A give lets every waiter look again at what is there. Takes and gives of 0 units
// are refused.
NOX_API int nox_SemChunkTakeEx(nox_Sem_t sem, uint32_t units, uint32_t timeoutMs);
NOX_API int nox_SemChunkTake(nox_Sem_t sem, uint32_t units);
NOX_API int nox_SemChunkGive(nox_Sem_t sem, uint32_t units);
// NULL is accepted (0).
NOX_API int nox_SemDestroy(nox_Sem_t sem);

// One-time initialisation. Begin answers 0 when the record is done (nothing to do), -1 on
// failure, or a token: the caller must then initialise and call End with the token and its
// status. Other callers of Begin wait meanwhile; End with status 0 marks the record done and
// lets them go with 0, any other status lets the next of them initialise in turn. End answers
// the status (-1 for a token of -1; the status for a token of 0).
NOX_API intptr_t _nox_OneTimeInitBegin(nox_OneTimeInit_t *record, nox_OneTimeInitProc_t init);
NOX_API int _nox_OneTimeInitEnd(intptr_t token, int status);
// For a done record: waits until every caller still inside its Begin and End has left, so that
// the record may go.
NOX_API void nox_OneTimeInitFinishWaiters(nox_OneTimeInit_t *record);

// Runs `routine` exactly once in the process; every caller returns (0) after it has run.
NOX_API int nox_Thread_Once(nox_ThreadOnce_t *once, void (*routine)(void));

// The system's millisecond tick count; it wraps.
NOX_API uint32_t nox_MsCount(void);
// Compare-and-exchange of a pointer-sized word: stores `value` when the word holds `comparand`;
// answers what the word held.
NOX_API void *__InlineInterlockedCompareExchangePointer(void *volatile *target, void *value, void *comparand);

NOX_END_DECLS

#ifdef __cplusplus

namespace nox {
namespace tasksafe {

// The mutex of an object used by several threads: library objects derive from it, and Wrap puts
// it around a container. Construction makes the mutex (a report and the int -1 thrown when it
// cannot); destruction destroys it.
class NOX_API Base {
 public:
  Base();
  virtual ~Base();
  Base(const Base &) = delete;
  Base &operator=(const Base &) = delete;

  nox_Sem_t Mutex() const { return mutex; }

 protected:
  nox_Sem_t mutex;
  uint8_t ownsMutex;
};

// An object with a lock of its own making, taken and given through its virtual calls.
class NOX_API Lockable {
 public:
  virtual ~Lockable();
  virtual int Take() = 0;
  virtual int Give() = 0;
};

// Holds an object's lock for the holder's scope. A failure to take or give is reported and the
// holder goes on.
class NOX_API Lock {
 public:
  explicit Lock(Base *object);
  explicit Lock(Lockable *object);
  ~Lock();
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;

  // The object whose lock is held: the Base given, or NULL when a Lockable was.
  Base *Object() const { return base_; }
  Lockable *LockedObject() const { return lockable_; }

 private:
  Base *base_;
  Lockable *lockable_;
};

// A container with a mutex around it: Take and Give lock it for a run of its operations
// (usually through a Lock over the wrapper).
template <class T>
class Wrap : public T, public Base {
 public:
  Wrap() = default;
  ~Wrap() override = default;
  virtual int Take() { return nox_SemTake(mutex); }
  virtual int Give() { return nox_SemGive(mutex); }
};

}  // namespace tasksafe
}  // namespace nox

#endif  // __cplusplus
