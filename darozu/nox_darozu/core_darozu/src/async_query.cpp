// Asynchronous queries: one procedure run in a task of its own, whose answer other tasks look at
// or wait for. The record is the caller's or one of the library's four slots.
//
// Waiters register on the record while they wait: the first one's focus root (on its own stack)
// becomes the record's active root and keeps the record's argument word, which meanwhile points
// at that root; later waiters link into its chain; when the active root's owner leaves before the
// others, the first remaining waiter's root takes the chain over. Finishing the record gives the
// semaphore until no waiter is left, and only then destroys it.
#include <string.h>

#include "nox_darozu.h"
#include "nox_task.h"
#include "nox_trees.h"

#define AQ_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr uint8_t kHasSemaphore = 0x01;
constexpr uint8_t kWaiters = 0xF0;
constexpr uint32_t kWaitFlags = NOX_AQ_WAIT | NOX_AQ_NO_WAIT | NOX_AQ_WAIT_500MS;
constexpr uint32_t kLimitedWaitMs = 500;
constexpr int kFinishRounds = 99;

nox_AsyncQuery_t s_slots[NOX_ASYNC_QUERY_SLOTS];

struct FocalNode;

// The lock of the registrations: the library's general shared lock (re-entrant).
struct SharedLock {
  SharedLock() { _nox_GeneralSharedProtect(1); }
  ~SharedLock() { _nox_GeneralSharedProtect(0); }
  SharedLock(const SharedLock &) = delete;
  SharedLock &operator=(const SharedLock &) = delete;
};

// A waiter's root: the record it serves and the argument word it keeps while it is the active one.
class AQFocusRoot {
 public:
  explicit AQFocusRoot(nox_AsyncQuery_t *query) : query_(query), savedArg_(0) {}
  virtual ~AQFocusRoot() {
    if (!chain_.IsEmpty()) {
      AQ_ASSERT("FocalRoot in use!");
      chain_.first = nullptr;  // the nodes belong to their waiters
    }
  }
  AQFocusRoot(const AQFocusRoot &) = delete;
  AQFocusRoot &operator=(const AQFocusRoot &) = delete;

  virtual int Lock() { return _nox_GeneralSharedProtect(1); }
  virtual int Unlock() { return _nox_GeneralSharedProtect(0); }
  virtual int Focus(FocalNode *node);
  virtual int Unfocus(FocalNode *node);

  nox_AsyncQuery_t *query_;
  uintptr_t savedArg_;
  nox::SChain chain_;
};

// A waiter's registration: its link word first, as the chains want it.
struct FocalNode {
  explicit FocalNode(nox_AsyncQuery_t *query) : link(NOX_CHAIN_NO_LINK), root(query) {}
  ~FocalNode() {
    if (link != NOX_CHAIN_NO_LINK) AQ_ASSERT("FocalNode is still in use!");
  }
  FocalNode(const FocalNode &) = delete;
  FocalNode &operator=(const FocalNode &) = delete;

  void *link;
  AQFocusRoot root;
};

bool Marked(const nox_AsyncQuery_t *query) { return (query->flags & kWaiters) == kWaiters; }

// The root that keeps the record's argument while waiters are registered (under the lock).
AQFocusRoot *ActiveRoot(nox_AsyncQuery_t *query) {
  if (!Marked(query)) {
    AQ_ASSERT("Bad call!");
    return nullptr;
  }
  if (query->arg == 0) {
    AQ_ASSERT("Bad query state!");
    return nullptr;
  }
  return reinterpret_cast<AQFocusRoot *>(query->arg);
}

int AQFocusRoot::Focus(FocalNode *node) {
  SharedLock hold;
  AQFocusRoot *active;
  if (!Marked(query_)) {
    query_->flags = static_cast<uint8_t>(query_->flags | kWaiters);
    savedArg_ = query_->arg;
    query_->arg = reinterpret_cast<uintptr_t>(this);
    active = this;
  } else {
    active = ActiveRoot(query_);
    if (active == nullptr) return -1;
    savedArg_ = active->savedArg_;
  }
  return active->chain_.Push(node);
}

int AQFocusRoot::Unfocus(FocalNode *node) {
  SharedLock hold;
  AQFocusRoot *active = ActiveRoot(query_);
  if (active == nullptr) return -1;
  active->chain_.Remove(node);
  node->link = NOX_CHAIN_NO_LINK;
  if (active->chain_.IsEmpty()) {
    query_->flags = static_cast<uint8_t>(query_->flags & ~kWaiters);
    query_->arg = savedArg_;
  } else if (active == this) {
    // The root goes with its waiter's stack: the first remaining waiter's root takes the chain.
    AQFocusRoot *next = &static_cast<FocalNode *>(active->chain_.First())->root;
    next->Lock();
    while (!active->chain_.IsEmpty()) {
      void *moved = active->chain_.First();
      active->chain_.Remove(moved);
      next->chain_.Push(moved);
    }
    next->savedArg_ = savedArg_;
    query_->arg = reinterpret_cast<uintptr_t>(next);
    next->Unlock();
  }
  return 0;
}

// The record a call names: a slot by number with NOX_AQ_SLOT, else the pointer itself.
nox_AsyncQuery_t *Resolve(nox_AsyncQuery_t *query, uint32_t flags) {
  if (!(flags & NOX_AQ_SLOT)) return query;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(query);
  return slot < NOX_ASYNC_QUERY_SLOTS ? &s_slots[slot] : nullptr;
}

// The body of a query's task.
void s_AsyncQueryTaskMain(void *argument) {
  nox_AsyncQuery_t *query = static_cast<nox_AsyncQuery_t *>(argument);
  nox_AsyncQueryProc_t proc = query->u.proc;
  if (proc == nullptr || ((query->flags & kHasSemaphore) && query->semaphore == nullptr)) {
    AQ_ASSERT("Bad nox_AsyncQuery_t state!");
    return;
  }
  uintptr_t arg;
  if (query->semaphore != nullptr) {
    SharedLock hold;
    AQFocusRoot *active = Marked(query) ? ActiveRoot(query) : nullptr;
    arg = active != nullptr ? active->savedArg_ : query->arg;
    query->u.output = 0;
  } else {
    arg = query->arg;
    query->u.output = static_cast<int32_t>(arg);
  }
  query->state = 2;
  const int answer = proc(arg, &query->u.output);
  query->answered = answer != 0 ? 1 : 0;
  query->finished = 1;
  // Given under the lock, so that a finish cannot destroy the semaphore between our look at it
  // and the give.
  SharedLock hold;
  if (query->semaphore != nullptr) nox_SemGive(query->semaphore);
}

int Look(const nox_AsyncQuery_t *query) { return query->answered == 1 ? 0 : 1; }

}  // namespace

int nox_AsyncQueryStart(nox_AsyncQuery_t *query, nox_AsyncQueryProc_t proc, uintptr_t argOrSlot, uint32_t flags) {
  static const int32_t kModes[] = {0, 1, 2, -9, -8};
  const uint32_t modeBits = flags & NOX_AQ_PRIORITY_MASK;
  if (modeBits >= sizeof kModes / sizeof kModes[0]) return -1;
  const int32_t mode = kModes[modeBits];
  // The descriptor (the record itself unless a slot is named): name, 0, priority.
  const nox_AsyncQuery_t *descriptor = query;
  int32_t priority = 0;
  if (descriptor != nullptr && reinterpret_cast<uintptr_t>(descriptor) >= 4)
    memcpy(&priority, &descriptor->state, sizeof priority);
  const char *name = nullptr;
  if (flags & NOX_AQ_NAMED) {
    name = descriptor != nullptr && reinterpret_cast<uintptr_t>(descriptor) >= 4
               ? reinterpret_cast<const char *>(descriptor->arg)
               : nullptr;
    if (name == nullptr || !(nox_IsAlpha(static_cast<uint8_t>(name[0])) || name[0] == '_'))
      AQ_ASSERT("nox_AsyncQueryStart(): bad query name!");
  }
  bool semaphore = true;
  uintptr_t arg = argOrSlot;
  nox_AsyncQuery_t *record = query;
  if (flags & NOX_AQ_SLOT) {
    if (reinterpret_cast<uintptr_t>(descriptor) < 4 || descriptor->semaphore != nullptr) {
      AQ_ASSERT("nox_AsyncQueryStart(): obsolete internal usage?");
      return -1;
    }
    if (argOrSlot >= NOX_ASYNC_QUERY_SLOTS) return -1;
    record = &s_slots[argOrSlot];
    {
      SharedLock hold;
      if (record->state != 0 && (record->flags & kHasSemaphore)) return -1;  // started once, with waiters possible
      record->answered = 0;
    }
    arg = 0;
    if (flags & NOX_AQ_NO_SEMAPHORE) semaphore = false;
  }
  if (flags & ~(NOX_AQ_PRIORITY_MASK | NOX_AQ_NAMED | NOX_AQ_SLOT | ((flags & NOX_AQ_SLOT) ? NOX_AQ_NO_SEMAPHORE : 0u))) {
    nox_AssertWarn(__LINE__, __FILE_NAME__, "@4:nox_AsyncQueryStart(): bad flags?");
    return -1;
  }
  if (record == nullptr || proc == nullptr) return -1;
  memset(record, 0, sizeof *record);
  if (semaphore) {
    record->semaphore = nox_SemBCreate(0);
    if (record->semaphore == nullptr) return -1;
    record->flags = kHasSemaphore;
  }
  record->u.proc = proc;
  record->state = 1;
  record->arg = arg;
  nox_TaskCreateParams_t params = {s_AsyncQueryTaskMain, record, 0, mode, priority, name};
  if (nox_TaskCreate(&params) == NOX_TASK_NONE) {
    record->finished = 1;
    nox_AsyncQueryFinish(flags & NOX_AQ_SLOT ? NOX_ASYNC_QUERY_SLOT(argOrSlot) : record, flags & NOX_AQ_SLOT);
    return -1;
  }
  return 0;
}

__attribute__((weak)) int nox_AsyncQuery(nox_AsyncQuery_t *query, int32_t *output, uint32_t flags) {
  if ((flags & (NOX_AQ_WAIT | NOX_AQ_NO_WAIT)) == (NOX_AQ_WAIT | NOX_AQ_NO_WAIT) ||
      ((flags & NOX_AQ_WAIT_500MS) && (flags & (NOX_AQ_WAIT | NOX_AQ_NO_WAIT))) || (flags & ~0xFFu)) {
    AQ_ASSERT("nox_AsyncQuery(): bad parameter(s)!");
    return -1;
  }
  nox_AsyncQuery_t *record = Resolve(query, flags);
  if (record == nullptr) return -1;
  const uint32_t limit = (flags & NOX_AQ_WAIT) ? nox_SEM_INFINITE : (flags & NOX_AQ_WAIT_500MS) ? kLimitedWaitMs : 0;
  if (output != nullptr) *output = 0;
  int result;
  if ((flags & NOX_AQ_NO_WAIT) || record->semaphore == nullptr) {
    result = Look(record);
  } else {
    FocalNode node(record);
    if (node.root.Focus(&node) != 0) {
      AQ_ASSERT("FocusNode() failed!");
      return -1;
    }
    nox_Sem_t semaphore;
    {
      SharedLock hold;
      semaphore = record->semaphore;
    }
    if (semaphore == nullptr) {
      // Finished between our first look and the registration: the answer is all there is.
      if (!(record->flags & kHasSemaphore)) AQ_ASSERT("nox_AsyncQuery(): bad sem!");
      result = (record->flags & kHasSemaphore) ? Look(record) : -1;
    } else if (nox_SemTakeEx(semaphore, limit) == 0) {
      // Given back at once: every waiter passes, and so does every later look.
      if (nox_SemGive(semaphore) != 0) AQ_ASSERT("");
      result = Look(record);
    } else {
      result = limit == nox_SEM_INFINITE ? -1 : 1;
    }
    if (node.root.Unfocus(&node) != 0) AQ_ASSERT("UnfocusNode() failed!");
  }
  if (result >= 0 && output != nullptr && record->state == 2) *output = record->u.output;
  return result;
}

int nox_AsyncQueryFinish(nox_AsyncQuery_t *query, uint32_t flags) {
  nox_AsyncQuery_t *record = Resolve(query, flags);
  if (record == nullptr || record->state == 0 || (flags & ~(NOX_AQ_SLOT | NOX_AQ_WAIT | NOX_AQ_WAIT_500MS))) return -1;
  int result = 0;
  if (flags & (NOX_AQ_WAIT | NOX_AQ_WAIT_500MS)) {
    if (nox_AsyncQuery(query, nullptr, flags) < 0) result = 1;
  }
  if (!record->finished) {
    nox_AssertWarn(__LINE__, __FILE_NAME__,
                   nox_AssertStr("@%d:nox_AsyncQueryFinish(): query task still running!",
                                 (flags & NOX_AQ_WAIT_500MS) ? 5 : 8));
  }
  if (record->semaphore == nullptr) return result;
  // Waiters still registered are woken until none is left; the semaphore goes only then.
  nox_Sem_t semaphore = nullptr;
  for (int round = 1;; ++round) {
    {
      SharedLock hold;
      if (!Marked(record)) {
        semaphore = record->semaphore;
        record->semaphore = nullptr;
        break;
      }
      nox_SemGive(record->semaphore);
    }
    if (round == kFinishRounds) AQ_ASSERT("nox_AsyncQueryFinish(): still has waiters!");
    nox_TaskSleep(1);
  }
  if (semaphore != nullptr && nox_SemDestroy(semaphore) != 0) AQ_ASSERT("");
  return result;
}

__attribute__((weak)) int _nox_SetFakeQuery(int slot, const int32_t *value) {
  if (value == nullptr || slot < 0 || slot >= NOX_ASYNC_QUERY_SLOTS) {
    AQ_ASSERT("_nox_SetFakeQuery() failed!");
    return 0;
  }
  nox_AsyncQuery_t *record = &s_slots[slot];
  {
    SharedLock hold;
    if (record->state == 0) {
      record->semaphore = nullptr;
      record->flags = 0;
      record->finished = 1;
      record->u.output = *value;
      record->answered = 1;
      record->state = 2;
      return 1;
    }
  }
  AQ_ASSERT("_nox_SetFakeQuery() failed!");
  return 0;
}
