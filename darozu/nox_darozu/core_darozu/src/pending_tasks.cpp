// Tasks, locks, texts, log lines, thread-local data, alerts, asynchronous queries, catch
// points, processes, the time stamp and the bit scans.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_task.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

nox_Task_t *nox_TaskCreate(const nox_TaskCreateParams_t *params) {
  NotAvailable("nox_TaskCreate");
  return NOX_TASK_NONE;
}

nox_Task_t *nox_TaskSpawnEx(nox_TaskProc_t proc, void *arg, uint32_t joinable, int32_t priority, const char *name) {
  NotAvailable("nox_TaskSpawnEx");
  return NOX_TASK_NONE;
}

int nox_TaskSpawn(nox_TaskProc_t proc, void *arg) {
  NotAvailable("nox_TaskSpawn");
  return -1;
}

int nox_TaskJoin(nox_Task_t *task, int *exitCode) {
  NotAvailable("nox_TaskJoin");
  return -1;
}

int nox_TaskDetach(nox_Task_t *task) {
  NotAvailable("nox_TaskDetach");
  return -1;
}

void nox_TaskExit(int exitCode) {
  NotAvailable("nox_TaskExit");
  std::abort();
}

int nox_TaskSuspend(nox_Task_t *task) {
  NotAvailable("nox_TaskSuspend");
  return -1;
}

int nox_TaskResume(nox_Task_t *task) {
  NotAvailable("nox_TaskResume");
  return -1;
}

int nox_TaskGetPriority(nox_Task_t *task, int *priority) {
  NotAvailable("nox_TaskGetPriority");
  if (priority) *priority = -9999;
  return -1;
}

int nox_TaskSetPriority(nox_Task_t *task, int32_t priorityOrMode, int32_t delta) {
  NotAvailable("nox_TaskSetPriority");
  return -1;
}

void nox_TaskNameSet(nox_Task_t *task, const char *name) {
  NotAvailable("nox_TaskNameSet");
}

char *nox_TaskNameGet(nox_Task_t *task) {
  NotAvailable("nox_TaskNameGet");
  return nullptr;
}

uint32_t nox_TaskThreadID(nox_Task_t *task) {
  NotAvailable("nox_TaskThreadID");
  return 0;
}

nox_Task_t *nox_TaskGetCurrentTaskId(void) {
  NotAvailable("nox_TaskGetCurrentTaskId");
  return NOX_TASK_NONE;
}

void nox_TasksPrint(void) {
  NotAvailable("nox_TasksPrint");
}

int nox_ProcessDaemonize(uint32_t flags) {
  NotAvailable("nox_ProcessDaemonize");
  return -1;
}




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

void *nox_ThreadLocalCreate(uintptr_t key, const nox_DataSpec_t *desc) {
  NotAvailable("nox_ThreadLocalCreate");
  return nullptr;
}

void *nox_ThreadLocalLookup(uintptr_t key) {
  NotAvailable("nox_ThreadLocalLookup");
  return nullptr;
}

int nox_ThreadLocalDestroy(uintptr_t key) {
  NotAvailable("nox_ThreadLocalDestroy");
  return 0;
}

uint32_t *nox_TaskGlobal(void) {
  NotAvailable("nox_TaskGlobal");
  return nullptr;
}

uint32_t nox_TlsCreate(void) {
  NotAvailable("nox_TlsCreate");
  return 0xFFFFFFFFu;
}

int nox_TlsDelete(uint32_t slot) {
  NotAvailable("nox_TlsDelete");
  return 0;
}

void *nox_TlsGet(uint32_t slot) {
  NotAvailable("nox_TlsGet");
  return nullptr;
}

int nox_TlsSet(uint32_t slot, void *value) {
  NotAvailable("nox_TlsSet");
  return 0;
}

int _nox_TaskingInit(uint32_t unused1, uint32_t version, uint32_t unused2, const char *file, int line,
                     nox_ExitRegisterProc_t exitProc) {
  NotAvailable("_nox_TaskingInit");
  return -1;
}


int _nox_TaskingPreStart(void) {
  NotAvailable("_nox_TaskingPreStart");
  return -1;
}

int _nox_LogAlert(const char *name, const char *text, const AlertLogSite *site) {
  NotAvailable("_nox_LogAlert");
  return -1;
}

int nox_AlertBox(const char *format, ...) {
  NotAvailable("nox_AlertBox");
  return -1;
}

int nox_AlertBoxEx(const nox_AlertBoxParams_t *params, const char *format, ...) {
  NotAvailable("nox_AlertBoxEx");
  return -1;
}

int nox_AsyncQueryStart(nox_AsyncQuery_t *query, nox_AsyncQueryProc_t proc, uintptr_t argOrSlot, uint32_t flags) {
  NotAvailable("nox_AsyncQueryStart");
  return -1;
}


int nox_AsyncQueryFinish(nox_AsyncQuery_t *query, uint32_t flags) {
  NotAvailable("nox_AsyncQueryFinish");
  return -1;
}


void nox_Throw(int32_t object) {
  NotAvailable("nox_Throw");
  std::abort();
}

int32_t nox_GetExceptionObject(void) {
  NotAvailable("nox_GetExceptionObject");
  return 0;
}

jmp_buf *nox_SetCatchBuf(jmp_buf *buffer) {
  NotAvailable("nox_SetCatchBuf");
  return nullptr;
}

int _nox_CatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg, int keepCpp) {
  NotAvailable("_nox_CatchAllExceptions");
  return -1;
}

int _nox_CCatchAllExceptions(nox_CatchResult_t *result, nox_CatchProc_t proc, void *arg) {
  NotAvailable("_nox_CCatchAllExceptions");
  return -1;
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

uint64_t nox_GetTime(void) {
  NotAvailable("nox_GetTime");
  return 0;
}

int nox_sb_left_(const uint32_t *words, int32_t i) {
  NotAvailable("nox_sb_left_");
  return -1;
}

int nox_sb_right_(const uint32_t *words, int32_t i) {
  NotAvailable("nox_sb_right_");
  return -1;
}

int _nox::_ProcExec(const nox::_StringAny *program, const nox::_StringAny &commandLine, unsigned flags,
                    nox::ProcessExecuteArgs *args) {
  NotAvailable("_nox::_ProcExec");
  return -1;
}

namespace _nox {

AlertBoxFilters::~AlertBoxFilters() {
  NotAvailable("_nox::AlertBoxFilters::~AlertBoxFilters");
}

bool AlertBoxFilters::Install() {
  NotAvailable("_nox::AlertBoxFilters::Install");
  return false;
}

bool AlertBoxFilters::Uninstall() {
  NotAvailable("_nox::AlertBoxFilters::Uninstall");
  return false;
}

AlertBoxFilters::AlertBoxFilters(uint8_t minLevel) {
  NotAvailable("_nox::AlertBoxFilters::AlertBoxFilters");
}

}  // namespace _nox

int _nox_ThreadLocalDetach(nox::ThreadLocal *object) {
  NotAvailable("_nox_ThreadLocalDetach");
  return -1;
}

bool _nox_ThreadLocalDetachIf(nox::ThreadLocal *object) {
  NotAvailable("_nox_ThreadLocalDetachIf");
  return false;
}

namespace nox {

ThreadLocal::ThreadLocal(uintptr_t key) : task_(nullptr) {
  NotAvailable("nox::ThreadLocal::ThreadLocal");
}

ThreadLocal::ThreadLocal() : task_(nullptr) {
  NotAvailable("nox::ThreadLocal::ThreadLocal");
}

ThreadLocal::ThreadLocal(const ThreadLocal &other) : node_(other.node_), task_(other.task_) {
  NotAvailable("nox::ThreadLocal::ThreadLocal");
}

ThreadLocal &ThreadLocal::operator=(const ThreadLocal &other) {
  NotAvailable("nox::ThreadLocal::operator=");
  return *this;
}

ThreadLocal::~ThreadLocal() {
  NotAvailable("nox::ThreadLocal::~ThreadLocal");
}

bool ThreadLocal::IsAttached() const {
  NotAvailable("nox::ThreadLocal::IsAttached");
  return false;
}

ThreadLocal *ThreadLocal::_FromNode(BSTNode *node) {
  NotAvailable("nox::ThreadLocal::_FromNode");
  return nullptr;
}

ThreadLocal *ThreadLocal::Lookup(uintptr_t key) {
  NotAvailable("nox::ThreadLocal::Lookup");
  return nullptr;
}

BSTNode *ThreadLocal::C() {
  NotAvailable("nox::ThreadLocal::C");
  return nullptr;
}

bool ThreadLocal::_IsPersistent() const {
  return false;
}

bool ThreadLocal::_Attach(uintptr_t key) {
  NotAvailable("nox::ThreadLocal::_Attach");
  return false;
}

int ThreadLocal::_Detach() {
  NotAvailable("nox::ThreadLocal::_Detach");
  return -1;
}

int ThreadLocal::_ForceDetach() {
  NotAvailable("nox::ThreadLocal::_ForceDetach");
  return -1;
}

int ThreadLocal::_ThreadLocalAction(uintptr_t key, ThreadLocal *object, nox_Task_t *task) {
  NotAvailable("nox::ThreadLocal::_ThreadLocalAction");
  return -1;
}

ThreadLocalPersist::ThreadLocalPersist(_nox_NO_TYPE *unused) {
  NotAvailable("nox::ThreadLocalPersist::ThreadLocalPersist");
}

ThreadLocalPersist::ThreadLocalPersist(const ThreadLocalPersist &other) : ThreadLocal(other) {
  NotAvailable("nox::ThreadLocalPersist::ThreadLocalPersist");
}

ThreadLocalPersist &ThreadLocalPersist::operator=(const ThreadLocalPersist &other) {
  NotAvailable("nox::ThreadLocalPersist::operator=");
  return *this;
}

ThreadLocalPersist::~ThreadLocalPersist() {
  NotAvailable("nox::ThreadLocalPersist::~ThreadLocalPersist");
}

bool ThreadLocalPersist::_IsPersistent() const {
  return true;
}

}  // namespace nox
