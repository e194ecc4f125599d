// Guarded calls (w32seh.h): processor faults inside a guard become Windows exception records for
// the guard's filter; a taken fault jumps back to the guard, which calls its handler.
//
// The four fault signals get one process-wide handler when the first guard is entered. A fault on
// a thread without a guard that takes it goes to whatever was installed before (a handler of the
// program's own), or to the default action. Each guarded thread gets an alternate signal stack,
// so that a stack overflow inside a guard still reaches its filter.
#include "w32seh.h"

#include "fault_chain.h"
#include "view_guard.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <mutex>

namespace {

struct Guard {
  sigjmp_buf jump;
  W32_FAULT_FILTER filter;
  void *context;
  W32_FAULT fault;
  Guard *outer;
};

// Read by the signal handler: kept in the static TLS block, which a signal may touch safely.
__attribute__((tls_model("initial-exec"))) thread_local Guard *t_guard = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction s_previous[4];
std::once_flag s_installed;

int SignalIndex(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

// The alternate signal stack of a guarded thread, freed when the thread ends.
class AltStack {
 public:
  void Ensure() {
    if (memory_ != nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one exists
    void *memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kSize);
      return;
    }
    memory_ = memory;
  }
  ~AltStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kSize);
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  void *memory_ = nullptr;
};
thread_local AltStack t_altStack;

DWORD CodeOf(int sig, int code) {
  switch (sig) {
    case SIGSEGV:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return (code == ILL_PRVOPC || code == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default:
      return 0;
  }
}

W32_FAULT MakeFault(int sig, const siginfo_t *info, const void *uc) {
  W32_FAULT fault{};
  fault.signal = sig;
  fault.code = CodeOf(sig, info->si_code);
  fault.address = info->si_addr;
  const bool memory = sig == SIGSEGV || (sig == SIGBUS && info->si_code != BUS_ADRALN);
  if (memory) {
    fault.dataAddress = info->si_addr;
    fault.address = nullptr;
  }
#if defined(__x86_64__)
  const mcontext_t &machine = static_cast<const ucontext_t *>(uc)->uc_mcontext;
  fault.address = reinterpret_cast<void *>(machine.gregs[REG_RIP]);
  if (memory) {
    // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    const greg_t error = machine.gregs[REG_ERR];
    fault.access = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
  }
#elif defined(__aarch64__)
  fault.address = reinterpret_cast<void *>(static_cast<const ucontext_t *>(uc)->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return fault;
}

void OnFault(int sig, siginfo_t *info, void *uc) {
  const int savedErrno = errno;
  // A view whose file was shrunk is mended in place, whoever handles faults (view_guard.h).
  if (sig == SIGBUS && w32::kern::RepairBusFault(info)) {
    errno = savedErrno;
    return;
  }
  const W32_FAULT fault = MakeFault(sig, info, uc);
  for (Guard *guard = t_guard; guard != nullptr; guard = guard->outer) {
    const LONG answer = guard->filter != nullptr ? guard->filter(&fault, guard->context) : EXCEPTION_EXECUTE_HANDLER;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) {
      errno = savedErrno;
      return;
    }
    if (answer == EXCEPTION_EXECUTE_HANDLER) {
      guard->fault = fault;
      siglongjmp(guard->jump, 1);
    }
  }
  // No guard took the fault: what was there before us.
  w32::kern::PassOnFault(s_previous[SignalIndex(sig)], sig, info, uc);
  errno = savedErrno;
}

void Install() {
  for (int i = 0; i < 4; ++i) w32::kern::InstallFaultHandler(kSignals[i], OnFault, 0, &s_previous[i]);
}

// Runs the procedure with the guard as the thread's innermost one; a C++ exception leaves the
// guard on its way out. A taken fault jumps over this frame, which holds nothing to clean up.
__attribute__((noinline)) void CallGuarded(Guard *guard, W32_GUARDED_PROC proc, void *context) {
  t_guard = guard;
  ++t_depth;
  try {
    proc(context);
  } catch (...) {
    --t_depth;
    t_guard = guard->outer;
    throw;
  }
  --t_depth;
  t_guard = guard->outer;
}

}  // namespace

int WINAPI W32RunGuarded(W32_GUARDED_PROC proc, void *context, W32_FAULT_FILTER filter, W32_FAULT_HANDLER handler,
                         W32_FAULT *fault) {
  if (proc == nullptr) return -1;
  std::call_once(s_installed, Install);
  t_altStack.Ensure();
  Guard guard{};
  guard.filter = filter;
  guard.context = context;
  guard.outer = t_guard;
  const int depth = t_depth;
  if (sigsetjmp(guard.jump, 1) == 0) {
    CallGuarded(&guard, proc, context);
    return 0;
  }
  t_guard = guard.outer;
  t_depth = depth;
  if (fault != nullptr) *fault = guard.fault;
  if (handler != nullptr) handler(&guard.fault, context);
  return 1;
}

int WINAPI W32GuardDepth(void) { return t_depth; }
