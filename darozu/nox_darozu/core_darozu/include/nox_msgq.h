// Fixed-size message queues between threads (unit msgq): a pool of nodes made once, urgent
// messages read before normal ones, each class first in first out; a writer to a full queue
// fails or blocks.
#pragma once

#include <stdint.h>

#include "nox_export.h"
#include "nox_sem.h"

typedef struct nox_MsgQNode_s nox_MsgQNode_t;

typedef struct nox_MsgQList_s {
  nox_MsgQNode_t *first;
  nox_MsgQNode_t *last;
  uint32_t count;
} nox_MsgQList_t;

// The queue header; its node pool follows it in the same memory.
typedef struct nox_MsgQ_s {
  nox_MsgQList_t normal;
  nox_MsgQList_t urgent;
  nox_MsgQList_t free;
  nox_Sem_t overflow;   // blocked writers wait here; NULL when writers never block
  nox_Sem_t available;  // waiting readers wait here
  nox_Sem_t mutex;
  uint32_t nodeCount;
  uint32_t messageSize;
  uint32_t waitingReaders;
  uint32_t blockedWriters;
} nox_MsgQ_t;

// Creation flags (exactly one) and write flags.
#define nox_MQ_BLOCK_ON_OVERFLOW 4
#define nox_MQ_FAIL_ON_OVERFLOW 8
#define nox_MQ_URGENT 1

// A node: two links, then the message padded to a multiple of 8 (so that every node's links
// stay aligned). The pool is count nodes after the header: NOX_MSGQ_POOL_SIZE.
#define NOX_MSGQ_NODE_SIZE(messageSize) \
  (2 * sizeof(void *) + (((uint64_t)(messageSize) + 7u) & ~(uint64_t)7u))
#define NOX_MSGQ_POOL_SIZE(messageSize, count) \
  ((uint64_t)(count) * NOX_MSGQ_NODE_SIZE(messageSize) + sizeof(nox_MsgQ_t))

NOX_BEGIN_DECLS

// Bytes needed for the header and a pool of count messages; 0 when that passes 32 bits.
NOX_API uint32_t nox_MsgQPoolSize(uint32_t messageSize, uint32_t count);
NOX_API nox_MsgQ_t *nox_MsgQConstruct(void *memory, uint32_t messageSize, uint32_t count, int flags);
NOX_API nox_MsgQ_t *nox_MsgQCreate(uint32_t messageSize, uint32_t count, int flags);
NOX_API int nox_MsgQDestruct(nox_MsgQ_t *queue);
NOX_API int nox_MsgQDestroy(nox_MsgQ_t *queue);
// 0 queued, -1 when the pool is exhausted and the write does not block.
NOX_API int nox_MsgQWriteEx(nox_MsgQ_t *queue, const void *message, int flags);
// 0 with the message copied (a NULL destination drops it), -1 on time-out.
NOX_API int nox_MsgQReadEx(nox_MsgQ_t *queue, void *destination, uint32_t timeoutMs);
NOX_API int nox_MsgQRead(nox_MsgQ_t *queue, void *destination);
NOX_API int nox_MsgQReadNoWait(nox_MsgQ_t *queue, void *destination);
NOX_API int nox_MsgQFlush(nox_MsgQ_t *queue);
NOX_API int nox_MsgQCheckMessages(nox_MsgQ_t *queue, int priorityClass);
// Removes every message the predicate accepts (non-zero); the number removed.
NOX_API int nox_MsgQDiscard(nox_MsgQ_t *queue, void *argument,
                            int (*predicate)(void *argument, const void *message));

NOX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(nox_MsgQ_t) == 112, "queue header with pointer-sized words");
#endif
