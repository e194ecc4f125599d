// Thread-local objects: objects a task holds under a key, the data blocks of the C interface
// built on them, the task's global word, and thin wrappers of the system's thread-local slots.
#include <cstdlib>
#include <cstring>
#include <new>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_task.h"
#include "task_list.h"
#include "win32.h"

// Each attach, lookup and detach ends in ThreadLocal::_ThreadLocalAction, which works on the
// search tree in a task's locals. The C calls wrap a caller's block in a CThrLocal: it is
// constructed first, attached under its key second, and on destruction detached before the destroy
// procedure runs. TaskLocalsSweep empties a task's tree, deleting the persistent objects and
// merely unlinking the others. The slot wrappers at the end do not touch the tree.
#define TL_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace _nox {

struct ThreadLocalAccess {
  static bool Attach(nox::ThreadLocal *object, uintptr_t key) { return object->_Attach(key); }
  static int Detach(nox::ThreadLocal *object) { return object->_Detach(); }
  static int ForceDetach(nox::ThreadLocal *object) { return object->_ForceDetach(); }
  static bool IsPersistent(const nox::ThreadLocal *object) { return object->_IsPersistent(); }
};

// Compares the full keys because the tree key keeps only the low 32 bits: with 64-bit pointers,
// 0x100000005 and 0x200000005 both shorten to 5. Comparing instead of subtracting avoids a
// difference that does not fit an int.
int TaskLocalsCompare(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  const uintptr_t ka = static_cast<const nox::ThreadLocal::_KeyedNode *>(static_cast<const nox::BSTNode *>(a))->fullKey;
  const uintptr_t kb = static_cast<const nox::ThreadLocal::_KeyedNode *>(static_cast<const nox::BSTNode *>(b))->fullKey;
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Mode 1 takes only persistent objects; other modes detach the rest too, without deleting them, as
// their memory belongs to someone else. The result is the number still attached.
int TaskLocalsSweep(nox::BSTRoot *tree, int mode) {
  nox::BSTNode *next = nullptr;
  for (nox::BSTNode *node = tree->First(); node != nullptr; node = next) {
    // Fetched before the detach, which unlinks this node, and the delete, which frees it.
    next = nox::BSTRoot::Next(node);
    nox::ThreadLocal *object = nox::ThreadLocal::_FromNode(node);
    const bool persistent = ThreadLocalAccess::IsPersistent(object);
    if (mode == 1 && !persistent) continue;
    const int detached = ThreadLocalAccess::ForceDetach(object);
    if (!persistent) continue;
    // An object that could not be detached is kept, since the tree still points at it.
    if (detached >= 0) delete object;
    else TL_ASSERT("Couldn't detach nox::ThreadLocal!");
  }
  return tree->Count();
}

}  // namespace _nox

namespace {

// Runs a block procedure so that neither a nox_Throw nor a C++ exception leaves it: true when it
// returned.
bool RunBlockProc(nox_DataProc_t proc, void *context, void *data) {
  nox_Task_t *task = _nox::CurrentTask(-1);
  if (task == nullptr) return false;
  jmp_buf frame;
  // Both are volatile because returned changes after setjmp, and a changed local is indeterminate
  // after a longjmp unless it is volatile.
  jmp_buf *volatile previous = task->catchBuf;
  volatile bool returned = false;
  try {
    task->catchBuf = &frame;
    if (setjmp(frame) == 0) {
      proc(context, data);
      returned = true;
    }
  } catch (...) {
  }
  // Reached after a return, a longjmp or a C++ exception alike; otherwise catchBuf would keep
  // pointing into this dead stack frame.
  task->catchBuf = previous;
  return returned;
}

// The holder of a data block of the C interface: up to 8 bytes inside, more on the heap.
class CThrLocal : public nox::ThreadLocalPersist {
 public:
  CThrLocal() = default;
  CThrLocal(const CThrLocal &) = delete;
  CThrLocal &operator=(const CThrLocal &) = delete;
  // Runs destroy only over a block whose construct returned. The base destructor comes after this
  // body, so an object still attached stays in the tree while destroy runs.
  ~CThrLocal() override {
    if (made_ && !RunBlockProc(destroy_, context_, Data())) TL_ASSERT("_DestructMem(): Illegal exception thrown!");
    std::free(heap_);
  }

  // Takes the block and runs the construct procedure; false when either fails.
  bool Make(const nox_DataSpec_t *desc) {
    destroy_ = desc->destroy;
    // Kept for the destroy call, so the context must stay valid as long as the block does.
    context_ = desc->context;
    // A block of 8 bytes stays in inline_, one of 9 goes to the heap.
    if (desc->size > sizeof inline_) {
      heap_ = std::malloc(desc->size);
      if (heap_ == nullptr) {
        TL_ASSERT("CDataMgrOpt() failed");
        return false;
      }
    }
    if (!RunBlockProc(desc->construct, context_, Data())) {
      std::free(heap_);
      heap_ = nullptr;
      return false;
    }
    made_ = true;
    return true;
  }

  // An inline block lies within the holder itself, so the pointer dies with the holder.
  void *Data() { return heap_ != nullptr ? heap_ : static_cast<void *>(inline_); }

 private:
  nox_DataProc_t destroy_ = nullptr;
  void *context_ = nullptr;
  void *heap_ = nullptr;
  alignas(8) unsigned char inline_[8] = {};
  bool made_ = false;
};

// The block holder under the key, or NULL; another kind of object there is reported.
CThrLocal *HolderOf(uintptr_t key) {
  nox::ThreadLocal *object = nox::ThreadLocal::Lookup(key);
  if (object == nullptr) return nullptr;
  CThrLocal *holder = dynamic_cast<CThrLocal *>(object);
  if (holder == nullptr) TL_ASSERT("Not a thread-local data block!");
  return holder;
}

void ZeroWord(void *, void *data) { *static_cast<uint32_t *>(data) = 0; }

}  // namespace

/* ---- nox::ThreadLocal ------------------------------------------------------------------------ */

namespace nox {

ThreadLocal::ThreadLocal(uintptr_t key) : task_(nullptr) {
  node_.fullKey = 0;
  node_.owner = this;
  if (key == 0) TL_ASSERT("Invalid key!");
  // A failed attach may already have written the key into the node, so the node is reset. The
  // object still exists, and IsAttached() tells the caller the outcome.
  if (!_Attach(key)) {
    nox_BSTNodeInit(&node_, 0);
    node_.fullKey = 0;
    nox_AssertWarn(__LINE__, __FILE_NAME__, "@4:ThreadLocal c'tor failed!");
  }
}

ThreadLocal::ThreadLocal() : task_(nullptr) {
  node_.fullKey = 0;
  node_.owner = this;
}

// A copy starts unattached: the key and the place in the tree stay with the source.
ThreadLocal::ThreadLocal(const ThreadLocal &) : task_(nullptr) {
  node_.fullKey = 0;
  node_.owner = this;
}

ThreadLocal &ThreadLocal::operator=(const ThreadLocal &) { return *this; }

// Uses the plain detach, so an attached object must be destroyed by the task that holds it.
ThreadLocal::~ThreadLocal() {
  if (_Detach() < 0) TL_ASSERT("~ThreadLocal d'tor failed!");
}

bool ThreadLocal::IsAttached() const { return node_.weight != 0; }

ThreadLocal *ThreadLocal::_FromNode(BSTNode *node) {
  return node != nullptr ? static_cast<_KeyedNode *>(node)->owner : nullptr;
}

ThreadLocal *ThreadLocal::Lookup(uintptr_t key) { return _ThreadLocalAction(key, nullptr, nullptr); }

BSTNode *ThreadLocal::C() { return &node_; }

bool ThreadLocal::_IsPersistent() const { return false; }

bool ThreadLocal::_Attach(uintptr_t key) {
  // Zero is refused because _ThreadLocalAction reads a zero key with an object as a detach.
  if (key == 0) return false;
  return _ThreadLocalAction(key, this, nullptr) != nullptr;
}

// Gives 0 when there was nothing to detach, 1 when removed and -1 on failure.
int ThreadLocal::_Detach() {
  if (!IsAttached()) return 0;
  return _ThreadLocalAction(0, this, nullptr) != nullptr ? 1 : -1;
}

int ThreadLocal::_ForceDetach() {
  if (!IsAttached()) return 0;
  // Passing the object's own task satisfies the owner check, so this works from another thread
  // too.
  return _ThreadLocalAction(0, this, task_) != nullptr ? 1 : -1;
}

// The arguments choose the operation: no object is a lookup, an object with a key an attach, an
// object with key 0 a detach. A null task means the calling one.
ThreadLocal *ThreadLocal::_ThreadLocalAction(uintptr_t key, ThreadLocal *object, nox_Task_t *task) {
  if (task == nullptr) task = _nox::CurrentTask(-1);
  if (task == nullptr) return nullptr;
  if (object == nullptr) {
    _KeyedNode probe;
    probe.key = static_cast<uint32_t>(key);
    probe.fullKey = key;
    probe.owner = nullptr;
    return _FromNode(static_cast<BSTNode *>(nox_BSTFindNodeEx(task->locals.C(), &probe, nullptr)));
  }
  if (key != 0) {
    object->node_.fullKey = key;
    object->node_.owner = object;
    if (task->locals.Insert(&object->node_, static_cast<uint32_t>(key)) != 0) return nullptr;
    // Recorded only after the insert succeeded; a later detach is checked against it.
    object->task_ = task;
    return object;
  }
  if (task != object->task_) {
    TL_ASSERT("Tried to disconnect from different thread!");
    return nullptr;
  }
  return task->locals.Remove(&object->node_) != nullptr ? object : nullptr;
}

ThreadLocalPersist::ThreadLocalPersist(_nox_NO_TYPE *) : ThreadLocal() {}

ThreadLocalPersist::ThreadLocalPersist(const ThreadLocalPersist &other) : ThreadLocal(other) {}

ThreadLocalPersist &ThreadLocalPersist::operator=(const ThreadLocalPersist &other) {
  ThreadLocal::operator=(other);
  return *this;
}

ThreadLocalPersist::~ThreadLocalPersist() = default;

// Makes the sweep delete the object, so it must have been allocated with new.
bool ThreadLocalPersist::_IsPersistent() const { return true; }

}  // namespace nox

int _nox_ThreadLocalDetach(nox::ThreadLocal *object) {
  if (object == nullptr) return 0;
  return object->_Detach();
}

// An object that was not attached is deleted as well; only a failed detach leaves it alive.
bool _nox_ThreadLocalDetachIf(nox::ThreadLocal *object) {
  if (object == nullptr || _nox_ThreadLocalDetach(object) < 0) return false;
  delete object;
  return true;
}

/* ---- Data blocks of the C interface ---------------------------------------------------------- */

void *nox_ThreadLocalCreate(uintptr_t key, const nox_DataSpec_t *desc) {
  if (desc == nullptr || desc->size == 0 || desc->construct == nullptr || desc->destroy == nullptr) {
    TL_ASSERT("CDataMgrOpt() failed");
    return nullptr;
  }
  CThrLocal *holder = new (std::nothrow) CThrLocal;
  if (holder == nullptr) return nullptr;
  if (!holder->Make(desc)) {
    delete holder;
    return nullptr;
  }
  if (!_nox::ThreadLocalAccess::IsPersistent(holder)) TL_ASSERT("Not ThreadLocalPersist type!");
  // Attaching last means a lookup never finds a half-built block. A zero key fails only here,
  // after construct has run, and the delete then runs destroy.
  if (!_nox::ThreadLocalAccess::Attach(holder, key)) {
    delete holder;
    return nullptr;
  }
  return holder->Data();
}

void *nox_ThreadLocalLookup(uintptr_t key) {
  CThrLocal *holder = HolderOf(key);
  return holder != nullptr ? holder->Data() : nullptr;
}

// Finding nothing under the key counts as success.
int nox_ThreadLocalDestroy(uintptr_t key) {
  nox::ThreadLocal *object = nox::ThreadLocal::Lookup(key);
  if (object == nullptr) return 1;
  CThrLocal *holder = dynamic_cast<CThrLocal *>(object);
  if (holder == nullptr) {
    TL_ASSERT("Not a thread-local data block!");
    return 0;
  }
  if (_nox::ThreadLocalAccess::Detach(holder) != 1) {
    TL_ASSERT("Couldn't detach nox::ThreadLocal!");
    return 0;
  }
  delete holder;
  return 1;
}

uint32_t *nox_TaskGlobal(void) {
  // The function's own address serves as a key that is nonzero and unique in the process.
  const uintptr_t key = reinterpret_cast<uintptr_t>(&nox_TaskGlobal);
  if (void *word = nox_ThreadLocalLookup(key)) return static_cast<uint32_t *>(word);
  // ZeroWord also stands in as destroy, because nox_ThreadLocalCreate refuses a null procedure.
  const nox_DataSpec_t desc = {4, ZeroWord, ZeroWord, nullptr};
  return static_cast<uint32_t *>(nox_ThreadLocalCreate(key, &desc));
}

/* ---- The system's thread-local slots --------------------------------------------------------- */

namespace {

void TlsReport(const char *prefix) {
  char text[100];
  TL_ASSERT(nox_OsErrText(prefix, sizeof text, text));
}

}  // namespace

uint32_t nox_TlsCreate(void) {
  DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) TlsReport("TlsAlloc:");
  return slot;
}

int nox_TlsDelete(uint32_t slot) {
  if (TlsFree(slot)) return 1;
  TlsReport("TlsFree:");
  return 0;
}

void *nox_TlsGet(uint32_t slot) {
  void *value = TlsGetValue(slot);
  // A null value may be a stored one, so the last error decides; TlsGetValue clears it on success.
  if (GetLastError() != ERROR_SUCCESS) TlsReport("TlsGetValue:");
  return value;
}

int nox_TlsSet(uint32_t slot, void *value) {
  if (TlsSetValue(slot, value)) return 1;
  TlsReport("TlsSetValue:");
  return 0;
}

/* ---- Obsolete start-up entries --------------------------------------------------------------- */

int _nox_TaskingInit(uint32_t, uint32_t version, uint32_t, const char *file, int line, nox_ExitRegisterProc_t exitProc) {
  // A differing version is reported first, even when initialisation is already done.
  if (version != NOX_DAROZU_INTERFACE_VERSION) _nox_DarozuVersionAssert(version, "Obsolete Init", file, line);
  nox_AssertWarn(__LINE__, __FILE_NAME__,
                 nox_AssertStr("@5:nox_TaskingInit() is obsolete! (line %d in file %s)", line, file != nullptr ? file : ""));
  if (_nox_DarozuInitDone()) return 0;
  nox_DarozuInit_t init;
  std::memset(&init, 0, sizeof init);
  return _nox_DarozuInit(&init, version, 0, file, line, exitProc);
}

int _nox_TaskingPreStart(void) { return 0; }
