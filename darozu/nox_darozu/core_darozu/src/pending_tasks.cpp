// Tasks, locks, texts, log lines, thread-local data, alerts, asynchronous queries, catch
// points, processes, the time stamp and the bit scans.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_task.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int nox_CanAllocateUserPhysicalPages(void) {
  NotAvailable("nox_CanAllocateUserPhysicalPages");
  return 0;
}

int nox_AllocateUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers) {
  NotAvailable("nox_AllocateUserPhysicalPages");
  return 0;
}

int nox_MapUserPhysicalPages(void *address, uintptr_t pageCount, uintptr_t *pageNumbers) {
  NotAvailable("nox_MapUserPhysicalPages");
  return 0;
}

int nox_FreeUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers) {
  NotAvailable("nox_FreeUserPhysicalPages");
  return 0;
}

int nox_ShellExecute(const char *commandLine) {
  NotAvailable("nox_ShellExecute");
  return -1;
}

int nox_ShellExecuteEx(const char *commandLine, uint32_t *processId) {
  NotAvailable("nox_ShellExecuteEx");
  return -1;
}

int nox_ProcessWait(uint32_t processId) {
  NotAvailable("nox_ProcessWait");
  return -1;
}

int nox_ProcessTerminate(uint32_t processId) {
  NotAvailable("nox_ProcessTerminate");
  return -1;
}

int _nox::_ProcExec(const nox::_StringAny *program, const nox::_StringAny &commandLine, unsigned flags,
                    nox::ProcessExecuteArgs *args) {
  NotAvailable("_nox::_ProcExec");
  return -1;
}
