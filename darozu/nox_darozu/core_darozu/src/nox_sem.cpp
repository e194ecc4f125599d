// Semaphores: one handle for seven kinds. Kernel objects carry their kind in the handle's two low
// bits (substitute handles are multiples of 4); the rest are records of their own whose first
// word says what they are.
#include "nox_sem.h"

#include <cstdarg>
#include <cstdio>

#include "nox_report.h"
#include "win32.h"

namespace {

// The line number is that of the place using the macro, which a function could not supply; ReportF
// takes its line as an argument for the same reason.
#define SEM_REPORT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

// The tag sits in the two low bits of the handle value. Records need no tagging: LocalAlloc aligns
// its memory to more than 4 bytes, so their low bits are 0, which is kRecord.
enum Tag : uintptr_t { kRecord = 0, kKernelMutex = 1, kBinary = 2, kCounting = 3 };
enum RecordType : uint32_t { kMutexRecord = 1, kChunkRecord = 2, kFutexRecord = 3 };

constexpr LONG kMaxCount = 0x7FFFFFFF;
constexpr size_t kNameBytes = 32;

// Serves the threads of one process. The thread that holds the critical section may enter it
// again, and then owes one leave for each enter.
struct MutexRecord {
  uint32_t type;
  CRITICAL_SECTION section;
};

// A thread asleep in a chunk take, on its own stack: how many units it wants and the event that
// wakes it.
struct ChunkSleeper {
  ChunkSleeper *next;
  ChunkSleeper *prev;
  uint32_t want;
  // True while the sleeper is linked in a record's list. It changes under the record's mutex, so
  // after a wait it tells the sleeper whether a give has already unlinked it.
  bool queued;
  // Borrowed from the thread's t_sleepEvent, so the take does not close it.
  HANDLE event;
};

// Everything but the type is changed only with `mutex` held. A thread whose units are not there
// queues itself and sleeps on its own event; a give wakes every sleeper whose request fits what
// is there now, so none of them sleeps on while the units it waits for are available.
struct ChunkRecord {
  uint32_t type;
  int32_t waiters;  // threads inside a take
  uint32_t units;   // units available
  HANDLE mutex;
  ChunkSleeper *first;
  ChunkSleeper *last;
};

struct FutexRecord {
  uint32_t type;
  // The caller's word, not owned by the record: 0 is free, 1 is held, 2 is held with possible
  // sleepers. Without contention a take or give changes just this word and leaves the event alone.
  volatile int32_t *lockWord;
  HANDLE event;
};

uintptr_t Bits(nox_Sem_t sem) { return reinterpret_cast<uintptr_t>(sem); }
// A handle 0x1A4 tagged kCounting becomes 0x1A7; TagOf then gives 3 and HandleOf gives 0x1A4 back.
uintptr_t TagOf(nox_Sem_t sem) { return Bits(sem) & 3; }
HANDLE HandleOf(nox_Sem_t sem) { return reinterpret_cast<HANDLE>(Bits(sem) & ~uintptr_t{3}); }
// For untagged handles only, as it reads through the pointer. This is why `type` must stay the
// first member of each record struct.
uint32_t TypeOf(nox_Sem_t sem) { return *reinterpret_cast<const uint32_t *>(sem); }

nox_Sem_t Tagged(HANDLE h, Tag tag) { return reinterpret_cast<nox_Sem_t>(reinterpret_cast<uintptr_t>(h) | tag); }

template <class Record>
Record *RecordOf(nox_Sem_t sem) {
  return reinterpret_cast<Record *>(sem);
}

// Reports a formatted message; the text is cut to the buffer.
void ReportF(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ReportF(int line, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  nox_Assert(line, __FILE_NAME__, text);
}

// The system's text for the calling thread's last error, on one line.
const char *OsErrorText(char (&text)[128]) {
  // Fetched before any other system call can replace it. Callers pass the result as an argument of
  // ReportF, so the code is read before the report itself runs.
  const DWORD code = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, code, 0, text, sizeof text, nullptr);
  if (n == 0) {
    std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(code));
    return text;
  }
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  return text;
}

bool ValidHandle(nox_Sem_t sem) {
  // Values 0 to 3 are a null handle or null record under any tag. Larger values are taken as they
  // come.
  if (Bits(sem) > 3) return true;
  SEM_REPORT("bad sem");
  return false;
}

// A kernel object handle that carries a tag must have left its two low bits free.
nox_Sem_t TagHandle(HANDLE h, Tag tag) {
  // The handle is owned here: when it is refused it is closed, so the create functions can return
  // the null without cleaning up.
  if ((reinterpret_cast<uintptr_t>(h) & 3) != 0) {
    SEM_REPORT("handle cannot carry its kind");
    CloseHandle(h);
    return nullptr;
  }
  return Tagged(h, tag);
}

// --- chunk semaphores ------------------------------------------------------------------------

// What is left of a wait of `timeoutMs` that began at the tick count `start`.
DWORD Remaining(uint32_t timeoutMs, uint32_t start) {
  if (timeoutMs == INFINITE) return INFINITE;
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms,
  // which leaves 68 of a timeout of 100.
  uint32_t spent = GetTickCount() - start;
  return spent >= timeoutMs ? 0 : timeoutMs - spent;
}

// Each thread's wake-up event for chunk takes, made on its first sleep and closed when the thread
// ends.
class SleepEvent {
 public:
  ~SleepEvent() {
    if (event_) CloseHandle(event_);
  }
  // One auto-reset event per thread is enough, since a thread sleeps in one take at a time and the
  // wait that succeeds clears the event. After a failed creation this returns null, and the next
  // call tries again.
  HANDLE Get() {
    if (!event_) event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event_;
  }

 private:
  HANDLE event_ = nullptr;
};
thread_local SleepEvent t_sleepEvent;

// Needs the record's mutex held. Sleepers join at the tail, so a give looks at them in order of
// arrival; one that wakes and finds too few units joins the tail again.
void Enqueue(ChunkRecord *rec, ChunkSleeper *s) {
  s->next = nullptr;
  s->prev = rec->last;
  if (rec->last) rec->last->next = s;
  else rec->first = s;
  rec->last = s;
  s->queued = true;
}

// Needs the mutex too. A sleeper can leave from the middle of the list when its wait times out, so
// either a neighbour or the record's own end pointer is mended on each side.
void Dequeue(ChunkRecord *rec, ChunkSleeper *s) {
  if (s->prev) s->prev->next = s->next;
  else rec->first = s->next;
  if (s->next) s->next->prev = s->prev;
  else rec->last = s->prev;
  s->queued = false;
}

// Takes all the units or none, and returns 0 or -1. A wake is no promise: another thread may have
// taken the units first, so the count is tested again under the mutex after each sleep.
int ChunkTake(ChunkRecord *rec, uint32_t units, uint32_t timeoutMs) {
  // Read before the wait for the mutex, so that the time spent there counts against the timeout.
  const uint32_t start = GetTickCount();
  if (units == 0) {
    SEM_REPORT("underflow");
    return -1;
  }
  if (WaitForSingleObject(rec->mutex, INFINITE) == WAIT_FAILED) {
    char os[128];
    ReportF(__LINE__, "nox_SemTakeEx(): Unexpected error=[%s]", OsErrorText(os));
    return -1;
  }
  ++rec->waiters;
  ChunkSleeper me{nullptr, nullptr, units, false, nullptr};
  while (rec->units < units) {
    if (!me.event && !(me.event = t_sleepEvent.Get())) {
      SEM_REPORT("CreateEvent");
      --rec->waiters;
      ReleaseMutex(rec->mutex);
      return -1;
    }
    Enqueue(rec, &me);
    // Releases the mutex and begins the wait. A give that slips in between is not lost, because
    // the event stays set until a wait takes it. The time left is worked out on each pass, so
    // repeated wakes do not stretch the total.
    DWORD r = SignalObjectAndWait(rec->mutex, me.event, Remaining(timeoutMs, start), FALSE);
    if (r == WAIT_FAILED) {
      char os[128];
      ReportF(__LINE__, "SignalObjectAndWait() failed [%s]", OsErrorText(os));
    }
    WaitForSingleObject(rec->mutex, INFINITE);
    // Still queued means no give chose this thread. It must unlink itself, because `me` lives on
    // this stack frame and the list would otherwise keep a dead pointer.
    if (me.queued) {
      Dequeue(rec, &me);
    } else if (r != WAIT_OBJECT_0 && WaitForSingleObject(me.event, 0) != WAIT_OBJECT_0) {
      // A give dequeued this thread and set its event under the mutex, after the wait ended: the
      // late wake is taken here, or it would end this thread's next sleep for nothing.
      char os[128];
      ReportF(__LINE__, "nox_SemTakeEx(): a late wake could not be taken [%s]", OsErrorText(os));
    }
    // A timeout counts only if the units are still short; units that arrived just as the wait
    // ended are taken after the loop.
    if (r != WAIT_OBJECT_0 && rec->units < units) {
      --rec->waiters;
      ReleaseMutex(rec->mutex);
      return -1;
    }
  }
  rec->units -= units;
  --rec->waiters;
  ReleaseMutex(rec->mutex);
  return 0;
}

// Adds the units and lets the woken sleepers fetch them; nothing is set aside. With 3 units there
// and sleepers wanting 2, 5 and 2, the first and third are woken, one of them takes 2 and the
// other queues again.
int ChunkGive(ChunkRecord *rec, uint32_t units) {
  if (WaitForSingleObject(rec->mutex, INFINITE) == WAIT_FAILED) {
    char os[128];
    ReportF(__LINE__, "nox_SemGive error, sem type=[%d] OS msg=[%s]", 0, OsErrorText(os));
    return -1;
  }
  // A sum that wraps comes out smaller than the old count: 0xFFFFFFFE plus 3 is 1. Giving zero
  // units is refused with the same report.
  if (units == 0 || rec->units + units < rec->units) {
    ReleaseMutex(rec->mutex);
    SEM_REPORT("overflow");
    return -1;
  }
  rec->units += units;
  for (ChunkSleeper *s = rec->first; s;) {
    ChunkSleeper *next = s->next;
    if (s->want <= rec->units) {
      Dequeue(rec, s);
      SetEvent(s->event);
    }
    s = next;
  }
  ReleaseMutex(rec->mutex);
  return 0;
}

// --- futex-style mutexes ---------------------------------------------------------------------

int FutexTake(FutexRecord *rec, uint32_t timeoutMs) {
  // Another timeout is reported, but the call then still waits without limit.
  if (timeoutMs != INFINITE) SEM_REPORT("only infinite timeout supported for futex");
  volatile int32_t *word = rec->lockWord;
  LONG c = InterlockedCompareExchange(word, 1, 0);
  if (c == 0) return 0;
  // Writing 2 before sleeping tells the owner that its give must set the event. If the exchange
  // returns 0, the owner let go in between and the lock is taken, with the word at 2; at worst the
  // next give sets the event for nobody.
  if (c != 2) c = InterlockedExchange(word, 2);
  while (c != 0) {
    if (WaitForSingleObject(rec->event, INFINITE) != WAIT_OBJECT_0) {
      SEM_REPORT("WaitForSingleObject failed for Futex");
      return -1;
    }
    // The wake does not hand over the lock, so the thread competes for it again. It writes 2
    // rather than 1 because others may still be asleep.
    c = InterlockedExchange(word, 2);
  }
  return 0;
}

int FutexGive(FutexRecord *rec) {
  volatile int32_t *word = rec->lockWord;
  // A word of 1 drops to 0 and nobody needs waking; a word of 2 drops to 1 and goes on to the wake
  // below.
  if (InterlockedDecrement(word) == 0) return 0;
  // Someone sleeps (or is about to): free the word and wake one, who takes it as 2.
  InterlockedExchange(word, 0);
  return SetEvent(rec->event) ? 0 : -1;
}

}  // namespace

// --- creation --------------------------------------------------------------------------------

nox_Sem_t nox_SemMCreate(void) {
  auto *rec = static_cast<MutexRecord *>(LocalAlloc(LMEM_FIXED, sizeof(MutexRecord)));
  if (!rec) {
    SEM_REPORT("nox_SemMCreate(): LocalAlloc failed!");
    return nullptr;
  }
  rec->type = kMutexRecord;
  InitializeCriticalSection(&rec->section);
  return reinterpret_cast<nox_Sem_t>(rec);
}

nox_Sem_t nox_SemInterProcessMutexCreate(void) {
  HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
  if (!h) {
    SEM_REPORT("CreateMutex failed");
    return nullptr;
  }
  return TagHandle(h, kKernelMutex);
}

// Has two modes. With a lockWord it builds a futex record around the caller's word, and `existed`
// must be null; without one it opens a named kernel mutex, and `existed` is required. The name
// prefixes differ because Windows keeps events and mutexes in one namespace, where equal names of
// different types collide.
nox_Sem_t nox_SemNamedMutexCreate(int key, int initiallyOwned, int *existed, volatile int32_t *lockWord) {
  if (key < 0 || key > nox_SEM_KEY_MAX) {
    SEM_REPORT("invalid key");
    return nullptr;
  }
  char name[kNameBytes];
  int n = std::snprintf(name, sizeof name, lockWord ? "nox/futex/%d" : "nox/mutex/%d", key);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
    SEM_REPORT("overflow");
    return nullptr;
  }
  if (lockWord) {
    if (existed) {
      SEM_REPORT("must not ask for existence in futex mode");
      return nullptr;
    }
    auto *rec = static_cast<FutexRecord *>(LocalAlloc(LMEM_FIXED, sizeof(FutexRecord)));
    if (!rec) {
      SEM_REPORT("nox_SemNamedMutexCreate:LocalAlloc");
      return nullptr;
    }
    rec->type = kFutexRecord;
    rec->lockWord = lockWord;
    // Every process of the key opens the same event.
    rec->event = CreateEventA(nullptr, FALSE, FALSE, name);
    if (!rec->event) {
      SEM_REPORT("CreateEvent");
      LocalFree(rec);
      return nullptr;
    }
    return reinterpret_cast<nox_Sem_t>(rec);
  }
  if (!existed) {
    SEM_REPORT("existence flag missing");
    return nullptr;
  }
  // This succeeds for an existing name as well, and just the last error tells the two apart, so it
  // is read before any other call. For an existing mutex Windows ignores the request for initial
  // ownership.
  HANDLE h = CreateMutexA(nullptr, initiallyOwned ? TRUE : FALSE, name);
  if (!h) {
    SEM_REPORT("CreateMutex");
    return nullptr;
  }
  *existed = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
  return TagHandle(h, kKernelMutex);
}

// An auto-reset event: a successful take clears it, and gives do not add up, so two gives with no
// take between them let one thread through.
nox_Sem_t nox_SemBCreate(int initialState) {
  HANDLE h = CreateEventA(nullptr, FALSE, initialState ? TRUE : FALSE, nullptr);
  if (!h) {
    SEM_REPORT("CreateEvent");
    return nullptr;
  }
  return TagHandle(h, kBinary);
}

// A negative count makes CreateSemaphoreA fail, so the result is null.
nox_Sem_t nox_SemCreate(int initialCount) {
  HANDLE h = CreateSemaphoreA(nullptr, initialCount, kMaxCount, nullptr);
  if (!h) {
    SEM_REPORT("CreateSemaphore");
    return nullptr;
  }
  return TagHandle(h, kCounting);
}

nox_Sem_t nox_SemChunkCreate(uint32_t initialUnits) {
  auto *rec = static_cast<ChunkRecord *>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, sizeof(ChunkRecord)));
  if (!rec) {
    SEM_REPORT("nox_SemChunkCreate:LocalAlloc");
    return nullptr;
  }
  // The zeroed allocation has already set the waiters to 0 and the list to empty.
  rec->type = kChunkRecord;
  rec->units = initialUnits;
  rec->mutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (!rec->mutex) {
    SEM_REPORT("nox_SemChunkCreate:CreateMutex");
    LocalFree(rec);
    return nullptr;
  }
  return reinterpret_cast<nox_Sem_t>(rec);
}

// --- take and give ---------------------------------------------------------------------------

int nox_SemTakeEx(nox_Sem_t sem, uint32_t timeoutMs) {
  if (!ValidHandle(sem)) return -1;
  if (TagOf(sem) != kRecord) {
    DWORD r = WaitForSingleObject(HandleOf(sem), timeoutMs);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_TIMEOUT) return -1;
    // The wait did give this thread the mutex, so it counts as taken and must be given back; the
    // data it guards may have been left half changed.
    if (r == WAIT_ABANDONED) {
      nox_AssertWarn(__LINE__, __FILE_NAME__, "@5:nox_SemTakeEx(): owner died holding the mutex; taken");
      return 0;
    }
    char os[128];
    ReportF(__LINE__, "nox_SemTakeEx(): Unexpected error=[%s]", OsErrorText(os));
    return -1;
  }
  switch (TypeOf(sem)) {
    case kMutexRecord: {
      auto *rec = RecordOf<MutexRecord>(sem);
      if (timeoutMs == INFINITE) {
        EnterCriticalSection(&rec->section);
        return 0;
      }
      // Windows offers no timed enter for a critical section, so 0 and INFINITE are the timeouts
      // that can be served.
      if (timeoutMs == 0) return TryEnterCriticalSection(&rec->section) ? 0 : -1;
      SEM_REPORT("Attempt to enter critical section with non-infinite and non-zero timeout");
      return -1;
    }
    case kChunkRecord: return ChunkTake(RecordOf<ChunkRecord>(sem), 1, timeoutMs);
    case kFutexRecord: return FutexTake(RecordOf<FutexRecord>(sem), timeoutMs);
    default:
      ReportF(__LINE__, "bad synch obj=%p type=0x%lx", static_cast<void *>(sem),
              static_cast<unsigned long>(TypeOf(sem)));
      return -1;
  }
}

int nox_SemTake(nox_Sem_t sem) { return nox_SemTakeEx(sem, INFINITE); }

// A kernel mutex must be given by the thread that holds it, or ReleaseMutex fails. Chunk gives
// return directly because ChunkGive reports its own failures; a failed futex give goes on to the
// shared report, where its type shows as 0, the tag of records.
int nox_SemGive(nox_Sem_t sem) {
  if (!ValidHandle(sem)) return -1;
  BOOL ok = TRUE;
  switch (TagOf(sem)) {
    case kKernelMutex: ok = ReleaseMutex(HandleOf(sem)); break;
    case kBinary: ok = SetEvent(HandleOf(sem)); break;
    case kCounting: ok = ReleaseSemaphore(HandleOf(sem), 1, nullptr); break;
    default:
      switch (TypeOf(sem)) {
        case kMutexRecord: LeaveCriticalSection(&RecordOf<MutexRecord>(sem)->section); return 0;
        case kChunkRecord: return ChunkGive(RecordOf<ChunkRecord>(sem), 1);
        case kFutexRecord: ok = FutexGive(RecordOf<FutexRecord>(sem)) == 0; break;
        default: SEM_REPORT("bad synch obj type"); return -1;
      }
  }
  if (ok) return 0;
  char os[128];
  ReportF(__LINE__, "nox_SemGive error, sem type=[%d] OS msg=[%s]", static_cast<int>(TagOf(sem)), OsErrorText(os));
  return -1;
}

int nox_SemChunkTakeEx(nox_Sem_t sem, uint32_t units, uint32_t timeoutMs) {
  if (!ValidHandle(sem)) return -1;
  // The tag is tested first, since TypeOf would read through a kernel handle as if it were a
  // pointer.
  if (TagOf(sem) != kRecord || TypeOf(sem) != kChunkRecord) {
    SEM_REPORT("bad synch obj type for nox_SemTakeChunkEx");
    return -1;
  }
  return ChunkTake(RecordOf<ChunkRecord>(sem), units, timeoutMs);
}

int nox_SemChunkTake(nox_Sem_t sem, uint32_t units) { return nox_SemChunkTakeEx(sem, units, INFINITE); }

int nox_SemChunkGive(nox_Sem_t sem, uint32_t units) {
  if (!ValidHandle(sem)) return -1;
  if (TagOf(sem) != kRecord || TypeOf(sem) != kChunkRecord) {
    SEM_REPORT("bad synch obj type for nox_SemGiveChunk");
    return -1;
  }
  return ChunkGive(RecordOf<ChunkRecord>(sem), units);
}

// --- destruction -----------------------------------------------------------------------------

int nox_SemDestroy(nox_Sem_t sem) {
  // Destroying null succeeds. For a live object no thread may still be inside a take or give, as
  // the record's memory is released below.
  if (!sem) return 0;
  if (!ValidHandle(sem)) return -1;
  bool ok = true;
  if (TagOf(sem) != kRecord) {
    ok = CloseHandle(HandleOf(sem)) != FALSE;
  } else {
    switch (TypeOf(sem)) {
      case kMutexRecord: DeleteCriticalSection(&RecordOf<MutexRecord>(sem)->section); break;
      case kChunkRecord: {
        auto *rec = RecordOf<ChunkRecord>(sem);
        if (rec->waiters > 0) SEM_REPORT("semaphore still taken");
        ok = CloseHandle(rec->mutex) != FALSE;
        break;
      }
      case kFutexRecord: ok = CloseHandle(RecordOf<FutexRecord>(sem)->event) != FALSE; break;
      default: ok = false; break;
    }
    // Reached for records alone, once their kernel object is closed. The futex lock word stays
    // with its owner.
    if (ok) LocalFree(sem);
  }
  if (ok) return 0;
  SEM_REPORT("destroy failed");
  return -1;
}

// Wraps to 0 after about 49.7 days, so compare two readings by unsigned subtraction and not by
// size.
uint32_t nox_MsCount(void) { return GetTickCount(); }

// Returns what the target held before; the swap took place exactly when that equals the comparand.
void *__InlineInterlockedCompareExchangePointer(void *volatile *target, void *value, void *comparand) {
  return InterlockedCompareExchangePointer(target, value, comparand);
}
