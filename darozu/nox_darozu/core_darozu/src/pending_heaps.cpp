// The buddy heap and the descriptor heap, not built yet: nothing is allocated or freed, and each
// call answers its failure value (pending.h).
#include "nox_darozu.h"
#include "pending.h"

nox_BuddyHeap_t *nox_BuddyHeapInit(nox_BuddyHeap_t * /*heap*/, int /*maxOrder*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void *nox_BuddyHeapAddSuperBlock(nox_BuddyHeap_t * /*heap*/, void * /*address*/, uint32_t /*size*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_BuddyHeapReleaseSuperBlock(nox_BuddyHeap_t * /*heap*/, void * /*address*/, uint32_t /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

void *nox_BuddyHeapAlloc(nox_BuddyHeap_t * /*heap*/, int /*order*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void nox_BuddyHeapFree(nox_BuddyHeap_t * /*heap*/, void * /*block*/, int /*order*/) {
  NOX_NOT_AVAILABLE();
}

nox_MemProvider_t *nox_OsMemory(void) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_HeapCreate(uint32_t /*superblockSize*/, uint32_t /*flags*/, nox_MemProvider_t * /*provider*/,
                   nox_Heap_t **out) {
  NOX_NOT_AVAILABLE();
  if (out != nullptr) *out = nullptr;
  return 0;
}

int nox_HeapDestroy(nox_Heap_t * /*heap*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

nox_HeapDesc_t *nox_HeapAllocH(nox_Heap_t * /*heap*/, uint32_t /*size*/, int /*alignmentLog2*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_HeapFreeH(nox_Heap_t * /*heap*/, nox_HeapDesc_t * /*block*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

nox_HeapDesc_t *nox_HeapShortenH(nox_Heap_t * /*heap*/, nox_HeapDesc_t * /*block*/,
                                 uint32_t /*newSize*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_HeapBlockSize(nox_Heap_t * /*heap*/, const nox_HeapDesc_t * /*block*/, uint32_t * /*size*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

void *nox_HeapAlloc(nox_Heap_t * /*heap*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void nox_HeapFree(nox_Heap_t * /*heap*/, void * /*pointer*/, int /*size*/) { NOX_NOT_AVAILABLE(); }

void nox_HeapCompact(nox_Heap_t * /*heap*/) { NOX_NOT_AVAILABLE(); }
