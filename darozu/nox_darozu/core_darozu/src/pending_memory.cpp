// Memory managers and block heaps, not built yet: nothing is allocated, made or freed, and each
// call answers its failure value (pending.h).
#include "nox_darozu.h"
#include "pending.h"

nox_MemMgr_t *nox_MemMgrCreate(const nox_MemMethods_t * /*methods*/, void * /*ctx*/,
                               nox_MemMgr_t **out) {
  NOX_NOT_AVAILABLE();
  if (out != nullptr) *out = nullptr;
  return nullptr;
}

void *nox_MemMgrRealloc(nox_MemMgr_t * /*memMgr*/, void * /*pointer*/, int32_t /*memSize8*/,
                        uint32_t /*alignment*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_MemMgrFree(nox_MemMgr_t * /*memMgr*/, void * /*pointer*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_MemMgrDestroy(nox_MemMgr_t * /*memMgr*/, int /*allowDeferral*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint32_t nox_MemMgrTotalUsage8(const nox_MemMgr_t * /*memMgr*/) {
  NOX_NOT_AVAILABLE();
  return 0xFFFFFFFFu;
}

uint32_t nox_MemMgrMemBlockSize8(const void * /*pointer*/) {
  NOX_NOT_AVAILABLE();
  return 0xFFFFFFFFu;
}

nox_BlockHeap_t *nox_BlockHeapCreate(const nox_BlockHeapParams_t * /*params*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_BlockHeapDestroy(nox_BlockHeap_t * /*heap*/, int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

uintptr_t nox_BlockHeapSetRefCon(nox_BlockHeap_t * /*heap*/, uintptr_t /*refCon*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uintptr_t nox_BlockHeapQuery(nox_BlockHeap_t * /*heap*/, int /*code*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}
