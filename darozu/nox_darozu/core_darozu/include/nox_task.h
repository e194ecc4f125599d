// Tasks: the library's threads with their records, the library's two locks and busy marks, texts
// of system state for reports, log lines, thread-local data, alerts, asynchronous queries, catch
// points, process execution, and the processor's time stamp and bit scans.
//
// A task handle is the address of the task's record; NOX_TASK_NONE (all bits set) stands for no
// task and is what the creating calls answer on failure.
#pragma once

#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_misc.h"
#include "nox_report.h"
#include "nox_sem.h"
#include "nox_throw.h"
#include "nox_trees.h"

typedef struct nox_Task_s nox_Task_t;

#define NOX_TASK_NONE ((nox_Task_t *)(intptr_t)-1)

// The body of a task.
typedef void (*nox_TaskProc_t)(void *arg);

// The argument of nox_TaskCreate. priorityMode: 0 the creator's priority, -9 the creator's
// priority moved by `priority` table steps, -8 moved by priority * 7 / 256 steps, 1 `priority` is
// a Win32 thread priority, 2 `priority` is 0..255 spread over the seven Win32 priorities.
typedef struct nox_TaskCreateParams_t {
  nox_TaskProc_t proc;
  void *arg;
  uint32_t joinable;
  int32_t priorityMode;
  int32_t priority;
  const char *name;
} nox_TaskCreateParams_t;

#define NOX_TASK_NAME_SIZE 30
// The size of the per-thread text area that nox_AssertStr formats into (255 characters and NUL).
#define NOX_TASK_TEXT_SIZE 256

// How a caller's data block is made and torn down: by the thread-local functions, the survey
// reference contexts and the data holders. Both procedures are called with (context, block).
typedef void (*nox_DataProc_t)(void *context, void *data);
typedef struct nox_DataSpec_t {
  uint32_t size;
  nox_DataProc_t construct;
  nox_DataProc_t destroy;
  void *context;
} nox_DataSpec_t;

// One log line's position: module tag, source file, line and the writing thread.
typedef struct LogSite {
  const char *tag;
  const char *file;
  int32_t line;
  uint32_t threadId;
} LogSite;

// The procedure that _nox_LogFlds hands back: it takes the line's printf format and values.
typedef int (*nox_LogLineProc_t)(const char *format, ...);

// The argument of nox_AlertBoxEx and of the alert-box display procedure. kind: bits 6-7 the
// urgency class (64 shown at once, 128 queued and waited for, 192 queued or dropped), bits 3-5 the
// buttons, bits 0-2 the icon. A negative level means its magnitude, already logged.
typedef struct nox_AlertBoxParams_t {
  const char *title;
  uint8_t kind;
  int8_t level;
  int16_t defaultResult;
} nox_AlertBoxParams_t;

// Shows one alert box: (request, message text) -> 1 OK/Retry/Yes/Try Again, 2 Abort/No,
// 3 Cancel, 0 Ignore/Continue, -1 not shown.
typedef int (*nox_AlertBoxProc_t)(const nox_AlertBoxParams_t *request, const char *text);

// Where an alert record of the alert log comes from: the source file as nox_PathFormat shaped
// it, the line, and three texts of the record (each may be empty, none NULL): the kind before the
// time stamp, the repeat text after it and the trailer after the site.
typedef struct AlertLogSite {
  nox_PathFormat_t file;
  int32_t line;
  const char *kind;
  const char *repeat;
  const char *trailer;
} AlertLogSite;

// An asynchronous query: a procedure run once in a task of its own, whose answer other tasks ask
// for. Before the start the same record is the start descriptor (first word: the task's name with
// flag 0x08; third word: the task priority).
typedef int (*nox_AsyncQueryProc_t)(uintptr_t arg, int32_t *out);
typedef struct nox_AsyncQuery_t {
  uintptr_t arg;     // while waiters are registered: their focus root, which keeps the argument
  nox_Sem_t semaphore;  // given when the procedure has returned; NULL without one
  uint8_t state;     // 0 not started, 1 task created, 2 running or answered
  uint8_t finished;  // the procedure has returned (or the task could not be made)
  uint8_t answered;  // the procedure returned non-zero
  uint8_t flags;     // low nibble 1: has a semaphore; high nibble 0xF: waiters registered
  union {
    nox_AsyncQueryProc_t proc;  // until the task runs it
    int32_t output;             // then the answer
  } u;
} nox_AsyncQuery_t;

#define NOX_ASYNC_QUERY_SLOTS 4
#define NOX_ASYNC_QUERY_SLOT(n) ((nox_AsyncQuery_t *)(uintptr_t)(n))

// Start flags.
#define NOX_AQ_PRIORITY_MASK 0x07u
#define NOX_AQ_NAMED 0x08u
#define NOX_AQ_SLOT 0x40u
#define NOX_AQ_NO_SEMAPHORE 0x100u
// Query and finish flags.
#define NOX_AQ_WAIT 0x10u
#define NOX_AQ_NO_WAIT 0x20u
#define NOX_AQ_WAIT_500MS 0x80u

// The outcome of _nox_CatchAllExceptions: 0 the procedure returned (value: its result), 1 a
// nox_Throw ended it (value: the thrown object), 2 a C++ exception ended it (value: its integer
// code or 0), -1 bad arguments (value unchanged).
typedef struct nox_CatchResult_t {
  int32_t outcome;
  int32_t value;
} nox_CatchResult_t;

typedef int32_t (*nox_CatchProc_t)(void *arg);

// The client's atexit-like registration procedure.
typedef int (*nox_ExitRegisterProc_t)(void (*proc)(void));

#ifdef __cplusplus
static_assert(sizeof(nox_TaskCreateParams_t) == 3 * sizeof(void *) + 16, "nox_TaskCreateParams_t");
static_assert(sizeof(nox_DataSpec_t) == 4 * sizeof(void *), "nox_DataSpec_t");
static_assert(sizeof(LogSite) == 2 * sizeof(void *) + 8, "LogSite");
static_assert(sizeof(nox_AlertBoxParams_t) == sizeof(void *) + 8, "nox_AlertBoxParams_t");
static_assert(sizeof(nox_AsyncQuery_t) == 4 * sizeof(void *), "nox_AsyncQuery_t: four words, pointer-sized");
static_assert(sizeof(nox_CatchResult_t) == 8, "nox_CatchResult_t");
#endif

NOX_BEGIN_DECLS

// Tasks.
NOX_API nox_Task_t *nox_TaskCreate(const nox_TaskCreateParams_t *params);
NOX_API nox_Task_t *nox_TaskSpawnEx(nox_TaskProc_t proc, void *arg, uint32_t joinable, int32_t priority,
                                    const char *name);
NOX_API int nox_TaskSpawn(nox_TaskProc_t proc, void *arg);
NOX_API int nox_TaskJoin(nox_Task_t *task, int *exitCode);
NOX_API int nox_TaskDetach(nox_Task_t *task);
NOX_API void nox_TaskExit(int exitCode) __attribute__((noreturn));
NOX_API void nox_TaskSleep(uint32_t milliseconds);
NOX_API int nox_TaskSuspend(nox_Task_t *task);
NOX_API int nox_TaskResume(nox_Task_t *task);
NOX_API int nox_TaskGetPriority(nox_Task_t *task, int *priority);
NOX_API int nox_TaskSetPriority(nox_Task_t *task, int32_t priorityOrMode, int32_t delta);
NOX_API void nox_TaskNameSet(nox_Task_t *task, const char *name);
NOX_API char *nox_TaskNameGet(nox_Task_t *task);
NOX_API uint32_t nox_TaskThreadID(nox_Task_t *task);
NOX_API nox_Task_t *nox_TaskGetCurrentTaskId(void);
NOX_API uint32_t nox_GetCurrentThreadID(void);
NOX_API uint32_t nox_GetCurrentProcessID(void);
NOX_API void nox_TasksPrint(void);
NOX_API int nox_ProcessDaemonize(uint32_t flags);

// The library's two locks (take non-zero takes, 0 gives back) and the calling task's busy bits
// 1, 2 and 4 (set 1 sets, 0 clears, anything else only reads; the previous state is answered).
NOX_API int _nox_GeneralSharedProtect(int take);
NOX_API int _nox_InternalProtect(int take);
NOX_API int _nox_BusyThread(unsigned bit, int set);

// Texts of machine state. The frame array has one slot more than the maximum.
NOX_API int nox_GetCurrStack(void **frames, int maxFrames, int skip);
NOX_API int nox_AddrToBuf(const void *address, char *buffer, int size);
NOX_API int nox_LookupModuleByAddr(const void *address, char *buffer, int size);
// "<prefix>code <n>:" and the system's text for the error; the prefix itself when even the first
// part does not fit.
NOX_API const char *nox_OsErrText(const char *prefix, int size, char *buffer);
NOX_API const char *nox_OsErrTextEx(uint32_t code, const char *prefix, char *buffer, int size);
// Formats into the calling thread's text area (at most 255 characters) without allocating; the
// text stays until the thread formats again.
NOX_API const char *nox_AssertStr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// User physical pages. Allocation needs the lock-memory privilege: without it an alert box says
// how to grant it and the process ends with code 1, as it does when the system refuses. While
// the system grants fewer pages than asked they are given back and asked for again, 21 times at
// most 100 ms apart; still short, the answer is 0 with *pageCount 0. Mapping and freeing answer
// 1, or 0 after a report.
NOX_API int nox_CanAllocateUserPhysicalPages(void);
NOX_API int nox_AllocateUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers);
NOX_API int nox_MapUserPhysicalPages(void *address, uintptr_t pageCount, uintptr_t *pageNumbers);
NOX_API int nox_FreeUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers);

// Log lines. _nox_LogFlds and _nox_VariadicLog take the source file first, _nox_LogVargEx and
// _nox_LogInternal the module tag first.
NOX_API nox_LogLineProc_t _nox_LogFlds(const char *file, int line, const char *tag, int level);
NOX_API int _nox_VariadicLog(const char *file, int line, const char *tag, int level, const char *format, ...);
NOX_API int _nox_LogVargEx(const char *tag, const char *file, int line, int level, const char *format,
                           va_list args);
NOX_API int _nox_LogInternal(const char *tag, const char *file, int line, int level, const char *format, ...);
NOX_API int _nox_LogOld(const char *format, ...);

// Thread-local data blocks (keys are addresses of the user's own functions, never 0) and the
// system's thread-local-storage slots.
NOX_API void *nox_ThreadLocalCreate(uintptr_t key, const nox_DataSpec_t *desc);
NOX_API void *nox_ThreadLocalLookup(uintptr_t key);
NOX_API int nox_ThreadLocalDestroy(uintptr_t key);
NOX_API uint32_t *nox_TaskGlobal(void);
NOX_API uint32_t nox_TlsCreate(void);
NOX_API int nox_TlsDelete(uint32_t slot);
NOX_API void *nox_TlsGet(uint32_t slot);
NOX_API int nox_TlsSet(uint32_t slot, void *value);
NOX_API int _nox_TaskingInit(uint32_t unused1, uint32_t version, uint32_t unused2, const char *file, int line,
                             nox_ExitRegisterProc_t exitProc);
NOX_API int _nox_TaskingSysStarted(void);
NOX_API int _nox_TaskingPreStart(void);

// Alerts.
NOX_API int _nox_LogAlert(const char *name, const char *text, const AlertLogSite *site);
NOX_API int nox_AlertBox(const char *format, ...);
NOX_API int nox_AlertBoxEx(const nox_AlertBoxParams_t *params, const char *format, ...);

// Asynchronous queries; with NOX_AQ_SLOT the record argument is NOX_ASYNC_QUERY_SLOT(n).
NOX_API int nox_AsyncQueryStart(nox_AsyncQuery_t *query, nox_AsyncQueryProc_t proc, uintptr_t argOrSlot,
                                uint32_t flags);
NOX_API int nox_AsyncQuery(nox_AsyncQuery_t *query, int32_t *output, uint32_t flags);
NOX_API int nox_AsyncQueryFinish(nox_AsyncQuery_t *query, uint32_t flags);
NOX_API int _nox_SetFakeQuery(int slot, const int32_t *value);

// Catch points.
NOX_API void nox_Throw(int32_t object) __attribute__((noreturn));
NOX_API int32_t nox_GetExceptionObject(void);
NOX_API jmp_buf *nox_SetCatchBuf(jmp_buf *buffer);
NOX_API int _nox_CatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg, int keepCpp);
NOX_API int _nox_CCatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg);

// Processes. The command interpreter is the system's shell (/bin/sh -c with the whole line),
// never a program that an environment variable such as "WINDIR" names. nox_ShellExecute waits
// and answers the shell's exit code; nox_ShellExecuteEx with an id word starts without waiting
// (0, the id in the word). Both -1 when nothing was started.
NOX_API int nox_ShellExecute(const char *commandLine);
NOX_API int nox_ShellExecuteEx(const char *commandLine, uint32_t *processId);
NOX_API int nox_ProcessWait(uint32_t processId);
NOX_API int nox_ProcessTerminate(uint32_t processId);

// The processor's time-stamp counter, and the nearest set bit at or left of / right of bit i of a
// bit array whose bit 0 is the most significant bit of word 0.
NOX_API uint64_t nox_GetTime(void);
NOX_API int nox_sb_left_(const uint32_t *words, int32_t i);
NOX_API int nox_sb_right_(const uint32_t *words, int32_t i);

NOX_END_DECLS

#ifdef __cplusplus

class AlertText;

namespace nox {
class _StringAny;

// The result pair of a process start: status -1 not started (value: the system error or -1),
// 1 started (value: the process id), 0 ended normally (value: the exit code), -2 ended by an
// exception or system error code.
struct ProcessExecuteResult {
  int32_t status;
  int32_t value;
};

// The optional argument of _nox::_ProcExec; `stamp` must be kStamp.
struct ProcessExecuteArgs {
  static constexpr uint32_t kStamp = 0x0008000C;
  uint32_t stamp;
  const _StringAny *directory;
  ProcessExecuteResult *result;
};
}  // namespace nox

namespace _nox {

enum ProcExecFlags : unsigned {
  PROCEXEC_VIA_SHELL = 0x01,
  PROCEXEC_NO_WAIT = 0x02,
  PROCEXEC_NEW_CONSOLE = 0x04,
  PROCEXEC_WITH_STDIO = 0x08,
  PROCEXEC_NO_PROGRAM_IN_LINE = 0x10,
  PROCEXEC_NO_COPY = 0x20,
};

// Starts a program (through the command interpreter with PROCEXEC_VIA_SHELL) and waits for it:
// the exit code when waited for, 0 when started without waiting, -1 when not started.
NOX_API int _ProcExec(const nox::_StringAny *program, const nox::_StringAny &commandLine, unsigned flags,
                      nox::ProcessExecuteArgs *args);

// The base of alert-box content filters: an installed filter sees every box before it is shown
// and lets it through (true) or suppresses it (false).
class NOX_API AlertBoxFilters {
 public:
  virtual ~AlertBoxFilters();
  virtual bool Install();
  virtual bool Uninstall();
  virtual bool Filter(const AlertText &alert) = 0;

  // The lowest level the filter judges, and the interface version it was built against.
  uint8_t MinLevel() const { return minLevel_; }
  uint32_t InterfaceStamp() const { return interfaceStamp_; }

 protected:
  explicit AlertBoxFilters(uint8_t minLevel);

  uint8_t installed_;
  uint8_t minLevel_;
  uint32_t interfaceStamp_;  // the interface version the filter was built against
};

}  // namespace _nox

namespace nox {
class ThreadLocal;
}
namespace _nox {
// The tasking unit's own access to thread-local objects (record end, the C data blocks).
struct ThreadLocalAccess;
}
// Detaches a persistent thread-local object from the calling task: 1 detached, 0 not attached,
// -1 failed. The If form then deletes it and answers true.
extern "C" {
NOX_API int _nox_ThreadLocalDetach(nox::ThreadLocal *object);
NOX_API bool _nox_ThreadLocalDetachIf(nox::ThreadLocal *object);
}

namespace nox {

// The argument type of ThreadLocalPersist's detached constructor.
struct _nox_NO_TYPE {};

// An object attached to the calling task under a key (the address of one of its user's own
// functions, never 0): a task holds at most one object per key, and finds it again by the key.
// The task's tree orders by the key's low 32 bits; equal low halves are told apart by the whole
// key, which the node carries beside it with the object that embeds it.
class NOX_API ThreadLocal {
 public:
  struct _KeyedNode : BSTNode {
    uintptr_t fullKey;
    ThreadLocal *owner;
  };

  explicit ThreadLocal(uintptr_t key);
  // A copy is detached: one node cannot sit in a tree twice.
  ThreadLocal(const ThreadLocal &other);
  ThreadLocal &operator=(const ThreadLocal &other);
  virtual ~ThreadLocal();
  bool IsAttached() const;
  static ThreadLocal *_FromNode(BSTNode *node);
  static ThreadLocal *Lookup(uintptr_t key);

 protected:
  ThreadLocal();
  BSTNode *C();
  // Persistent objects are the ones the end of their task may delete.
  virtual bool _IsPersistent() const;

 private:
  friend int ::_nox_ThreadLocalDetach(ThreadLocal *object);
  friend struct _nox::ThreadLocalAccess;
  bool _Attach(uintptr_t key);
  int _Detach();
  int _ForceDetach();
  // Look up (no object), attach (object and key) or detach (object, key 0) in a task's tree (the
  // calling task's when none is given): the object, or NULL.
  static ThreadLocal *_ThreadLocalAction(uintptr_t key, ThreadLocal *object, nox_Task_t *task);

  _KeyedNode node_;
  nox_Task_t *task_;
};

// A thread-local object that its task's end deletes.
class NOX_API ThreadLocalPersist : public ThreadLocal {
 public:
  // Builds a detached object.
  explicit ThreadLocalPersist(_nox_NO_TYPE *unused = nullptr);
  ThreadLocalPersist(const ThreadLocalPersist &other);
  ThreadLocalPersist &operator=(const ThreadLocalPersist &other);
  ~ThreadLocalPersist() override;

 protected:
  bool _IsPersistent() const override;
};

}  // namespace nox

#endif
