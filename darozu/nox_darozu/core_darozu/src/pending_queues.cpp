// Message queues, not built yet: no queue is made and nothing is written or read; each call
// answers its failure value (pending.h).
#include "nox_darozu.h"
#include "pending.h"

uint32_t nox_MsgQPoolSize(uint32_t /*messageSize*/, uint32_t /*count*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

nox_MsgQ_t *nox_MsgQConstruct(void * /*memory*/, uint32_t /*messageSize*/, uint32_t /*count*/,
                              int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

nox_MsgQ_t *nox_MsgQCreate(uint32_t /*messageSize*/, uint32_t /*count*/, int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int nox_MsgQDestruct(nox_MsgQ_t * /*queue*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQDestroy(nox_MsgQ_t * /*queue*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQWriteEx(nox_MsgQ_t * /*queue*/, const void * /*message*/, int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQReadEx(nox_MsgQ_t * /*queue*/, void * /*destination*/, uint32_t /*timeoutMs*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQRead(nox_MsgQ_t * /*queue*/, void * /*destination*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQReadNoWait(nox_MsgQ_t * /*queue*/, void * /*destination*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQFlush(nox_MsgQ_t * /*queue*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int nox_MsgQCheckMessages(nox_MsgQ_t * /*queue*/, int /*priorityClass*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_MsgQDiscard(nox_MsgQ_t * /*queue*/, void * /*argument*/,
                    int (* /*predicate*/)(void *argument, const void *message)) {
  NOX_NOT_AVAILABLE();
  return -1;
}
