// Guarded calls: a procedure run so that a processor fault on its thread (an access violation,
// an illegal instruction, an arithmetic fault, a bus error) reaches a filter as the Windows
// exception code and address, and then, when the filter takes it, a handler on that same thread,
// after which the guarded call returns. This is what a __try/__except around a task body gives on
// Windows. Faults outside every guard keep their default action (the process ends by the signal,
// or the handler installed before the first guard runs).
//
// Guards nest per thread: a filter that answers EXCEPTION_CONTINUE_SEARCH passes the fault to the
// next outer guard of the thread. A guarded procedure may leave by returning, by a C++ exception or
// by ending its thread; it must not jump out of the guard with longjmp.
// The filter runs at the fault (inside the signal's handler, on an alternate stack): it should only
// look at the fault record and answer. The handler runs once the guard has been left.
#pragma once

#include "w32types.h"

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u

// One fault as a guard sees it.
typedef struct W32_FAULT {
  DWORD code;          // the Windows exception code
  int signal;          // the signal that carried it (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
  void *address;       // the faulting instruction
  ULONG_PTR access;    // access violations: 0 read, 1 write, 8 execute
  void *dataAddress;   // access violations and in-page errors: the address accessed
} W32_FAULT;

// Answers EXCEPTION_EXECUTE_HANDLER (the guard takes the fault), EXCEPTION_CONTINUE_SEARCH (the
// next outer guard, or the default action) or EXCEPTION_CONTINUE_EXECUTION (the faulting
// instruction runs again).
typedef LONG(WINAPI *W32_FAULT_FILTER)(const W32_FAULT *fault, void *context);
typedef void(WINAPI *W32_FAULT_HANDLER)(const W32_FAULT *fault, void *context);
typedef void(WINAPI *W32_GUARDED_PROC)(void *context);

W32_BEGIN_DECLS

// Runs proc(context) under a guard. A NULL filter takes every fault; a NULL handler does nothing.
// Answers 0 when proc returned, 1 when a fault was taken (the handler has run; *fault, when given,
// holds the fault record), -1 when proc is NULL.
int WINAPI W32RunGuarded(W32_GUARDED_PROC proc, void *context, W32_FAULT_FILTER filter,
                         W32_FAULT_HANDLER handler, W32_FAULT *fault);

// The number of guards active on the calling thread.
int WINAPI W32GuardDepth(void);

W32_END_DECLS
