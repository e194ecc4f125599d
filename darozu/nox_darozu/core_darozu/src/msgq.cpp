// Fixed-size message queues between threads. The header and its node pool are one piece of
// memory; writes and reads only move nodes between the three lists under the queue's mutex and
// copy one message, and waiting happens outside the mutex on two counting semaphores.
#include <stdlib.h>
#include <string.h>

#include "nox_darozu.h"

struct nox_MsgQNode_s {
  nox_MsgQNode_t *next;
  nox_MsgQNode_t *previous;
  // the message follows, padded to a multiple of 8
};

namespace {

#define MQ_REPORT(text) nox_Assert(__LINE__, "msgq", (text))

nox_MsgQNode_t *const kUnlinked = reinterpret_cast<nox_MsgQNode_t *>(~uintptr_t(0));

inline unsigned char *Payload(nox_MsgQNode_t *node) { return reinterpret_cast<unsigned char *>(node + 1); }

inline nox_MsgQNode_t *NodeAt(nox_MsgQ_t *q, uint32_t index) {
  unsigned char *pool = reinterpret_cast<unsigned char *>(q + 1);
  return reinterpret_cast<nox_MsgQNode_t *>(pool + index * NOX_MSGQ_NODE_SIZE(q->messageSize));
}

void ListClear(nox_MsgQList_t *list) {
  list->first = list->last = nullptr;
  list->count = 0;
}

void PushFront(nox_MsgQList_t *list, nox_MsgQNode_t *node) {
  node->previous = nullptr;
  node->next = list->first;
  if (list->first != nullptr) list->first->previous = node;
  else list->last = node;
  list->first = node;
  ++list->count;
}

void PushBack(nox_MsgQList_t *list, nox_MsgQNode_t *node) {
  node->next = nullptr;
  node->previous = list->last;
  if (list->last != nullptr) list->last->next = node;
  else list->first = node;
  list->last = node;
  ++list->count;
}

// Unlinks a node after checking that its neighbours agree; false (reported) when they do not.
bool Unlink(nox_MsgQList_t *list, nox_MsgQNode_t *node) {
  if (list->first == nullptr || node == nullptr || node == kUnlinked || list->count == 0) {
    MQ_REPORT("Empty chain/list or node");
    return false;
  }
  if (node->previous == kUnlinked || node->next == kUnlinked ||
      (node->previous != nullptr ? node->previous->next != node : list->first != node)) {
    MQ_REPORT("Previous node doesn't point to current node!");
    return false;
  }
  if (node->next != nullptr ? node->next->previous != node : list->last != node) {
    MQ_REPORT("Next node doesn't point to current node!");
    return false;
  }
  if (node->previous != nullptr) node->previous->next = node->next;
  else list->first = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  else list->last = node->previous;
  node->next = node->previous = kUnlinked;
  --list->count;
  return true;
}

// A node goes back to the pool; one blocked writer is counted off, to be let through (*wake)
// once the mutex is given. Under the mutex.
void ReleaseNode(nox_MsgQ_t *q, nox_MsgQNode_t *node, int *wake) {
  if (q->overflow != nullptr && q->blockedWriters > 0) {
    --q->blockedWriters;
    ++*wake;
  }
  PushFront(&q->free, node);
}

// Gives the mutex, then lets through the waiters counted off under it: the semaphores count, so
// a give after the mutex is the same as one under it, and the mutex is held for less.
int GiveAndWake(nox_MsgQ_t *q, nox_Sem_t sem, int wake) {
  int result = nox_SemGive(q->mutex);
  for (; wake > 0; --wake) nox_SemGive(sem);
  return result;
}

// Takes the next message (urgent first) into destination, or drops it. Under the mutex; the
// queue holds at least one message.
void TakeNext(nox_MsgQ_t *q, void *destination, int *wake) {
  nox_MsgQList_t *list = q->urgent.first != nullptr ? &q->urgent : &q->normal;
  nox_MsgQNode_t *node = list->first;
  if (!Unlink(list, node)) return;
  if (destination != nullptr) memcpy(destination, Payload(node), q->messageSize);
  ReleaseNode(q, node, wake);
}

inline bool IsEmpty(const nox_MsgQ_t *q) { return q->normal.first == nullptr && q->urgent.first == nullptr; }

}  // namespace

uint32_t nox_MsgQPoolSize(uint32_t messageSize, uint32_t count) {
  uint64_t size = NOX_MSGQ_POOL_SIZE(messageSize, count);
  return size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

nox_MsgQ_t *nox_MsgQConstruct(void *memory, uint32_t messageSize, uint32_t count, int flags) {
  if (memory == nullptr || messageSize == 0 || count == 0) {
    MQ_REPORT("bad params");
    return nullptr;
  }
  if ((flags & (nox_MQ_BLOCK_ON_OVERFLOW | nox_MQ_FAIL_ON_OVERFLOW)) == 0) {
    MQ_REPORT("bad flags");
    return nullptr;
  }
  if (nox_MsgQPoolSize(messageSize, count) == 0) {
    MQ_REPORT("bad params");
    return nullptr;
  }
  auto *q = static_cast<nox_MsgQ_t *>(memory);
  memset(q, 0, sizeof *q);
  if (flags & nox_MQ_BLOCK_ON_OVERFLOW) {
    q->overflow = nox_SemCreate(0);
    if (q->overflow == nullptr) return nullptr;
  }
  q->available = nox_SemCreate(0);
  q->mutex = q->available != nullptr ? nox_SemMCreate() : nullptr;
  if (q->mutex == nullptr) {
    nox_SemDestroy(q->available);
    nox_SemDestroy(q->overflow);
    return nullptr;
  }
  q->nodeCount = count;
  q->messageSize = messageSize;
  ListClear(&q->normal);
  ListClear(&q->urgent);
  ListClear(&q->free);
  for (uint32_t i = 0; i < count; ++i) PushFront(&q->free, NodeAt(q, i));
  return q;
}

nox_MsgQ_t *nox_MsgQCreate(uint32_t messageSize, uint32_t count, int flags) {
  uint32_t size = nox_MsgQPoolSize(messageSize, count);
  void *memory = size != 0 ? malloc(size) : nullptr;
  if (memory == nullptr && size != 0) {
    MQ_REPORT("nox_MsgQCreate(): malloc failed!");
    return nullptr;
  }
  nox_MsgQ_t *q = nox_MsgQConstruct(memory, messageSize, count, flags);
  if (q == nullptr) free(memory);
  return q;
}

int nox_MsgQDestruct(nox_MsgQ_t *queue) {
  if (queue == nullptr) {
    MQ_REPORT("bad params");
    return -1;
  }
  nox_SemDestroy(queue->overflow);
  nox_SemDestroy(queue->available);
  nox_SemDestroy(queue->mutex);
  queue->overflow = queue->available = queue->mutex = nullptr;
  return 0;
}

int nox_MsgQDestroy(nox_MsgQ_t *queue) {
  int result = nox_MsgQDestruct(queue);
  if (result == 0) free(queue);
  return result;
}

int nox_MsgQWriteEx(nox_MsgQ_t *q, const void *message, int flags) {
  if (q == nullptr || q->mutex == nullptr || message == nullptr) {
    MQ_REPORT("bad params");
    return -1;
  }
  if (flags > 15 || flags < 0 || (flags & 12) == 12) nox_AssertWarn(__LINE__, "msgq", "Bad flags");
  if (flags & 2) MQ_REPORT("Bad priority");
  int mode = flags & 12;
  if (mode == 0 && q->overflow != nullptr) mode = nox_MQ_BLOCK_ON_OVERFLOW;
  if ((mode & nox_MQ_BLOCK_ON_OVERFLOW) && q->overflow == nullptr) {
    MQ_REPORT("nox_MsgQWriteEx(): msgQ not created with nox_MQ_BLOCK_ON_OVERFLOW!");
    mode = nox_MQ_FAIL_ON_OVERFLOW;
  }
  bool block = (mode & nox_MQ_BLOCK_ON_OVERFLOW) != 0;
  if (nox_SemTake(q->mutex) != 0) return -1;
  while (q->free.first == nullptr) {
    if (!block) {
      nox_SemGive(q->mutex);
      return -1;
    }
    ++q->blockedWriters;
    nox_SemGive(q->mutex);
    int waited = nox_SemTake(q->overflow);
    if (nox_SemTake(q->mutex) != 0) return -1;
    if (waited != 0) {
      nox_SemGive(q->mutex);
      return -1;
    }
  }
  nox_MsgQNode_t *node = q->free.first;
  if (!Unlink(&q->free, node)) {
    nox_SemGive(q->mutex);
    return -1;
  }
  int wake = 0;
  if (q->waitingReaders > 0) {
    --q->waitingReaders;
    wake = 1;
  }
  memcpy(Payload(node), message, q->messageSize);
  PushBack((flags & nox_MQ_URGENT) ? &q->urgent : &q->normal, node);
  return GiveAndWake(q, q->available, wake) == 0 ? 0 : -1;
}

int nox_MsgQReadEx(nox_MsgQ_t *q, void *destination, uint32_t timeoutMs) {
  if (q == nullptr || q->mutex == nullptr) {
    MQ_REPORT("bad params");
    return -1;
  }
  if (nox_SemTake(q->mutex) != 0) return -1;
  while (IsEmpty(q)) {
    ++q->waitingReaders;
    nox_SemGive(q->mutex);
    int waited = nox_SemTakeEx(q->available, timeoutMs);
    if (waited != 0) return waited;
    if (nox_SemTake(q->mutex) != 0) return -1;
  }
  int wake = 0;
  TakeNext(q, destination, &wake);
  return GiveAndWake(q, q->overflow, wake);
}

int nox_MsgQRead(nox_MsgQ_t *queue, void *destination) {
  return nox_MsgQReadEx(queue, destination, nox_SEM_INFINITE);
}

// An empty queue is a caller's mistake here: it is reported and answered with -1, so that the
// caller never takes an untouched destination for a message.
int nox_MsgQReadNoWait(nox_MsgQ_t *q, void *destination) {
  if (q == nullptr || q->mutex == nullptr) {
    MQ_REPORT("bad params");
    return -1;
  }
  if (nox_SemTake(q->mutex) != 0) return -1;
  if (IsEmpty(q)) {
    nox_SemGive(q->mutex);
    MQ_REPORT("nox_MsgQReadNoWait(): msgQ is empty!");
    return -1;
  }
  int wake = 0;
  TakeNext(q, destination, &wake);
  return GiveAndWake(q, q->overflow, wake);
}

int nox_MsgQFlush(nox_MsgQ_t *queue) {
  int result;
  while ((result = nox_MsgQReadEx(queue, nullptr, 0)) == 0) {
  }
  return result;
}

int nox_MsgQCheckMessages(nox_MsgQ_t *q, int priorityClass) {
  if (q == nullptr || (priorityClass != 0 && priorityClass != 1)) {
    MQ_REPORT("bad params");
    return 0;
  }
  const nox_MsgQList_t &list = priorityClass ? q->urgent : q->normal;
  return list.first != nullptr ? 1 : 0;
}

int nox_MsgQDiscard(nox_MsgQ_t *q, void *argument, int (*predicate)(void *argument, const void *message)) {
  if (q == nullptr || q->mutex == nullptr || predicate == nullptr) {
    MQ_REPORT("bad params");
    return -1;
  }
  if (nox_SemTake(q->mutex) != 0) return -1;
  int removed = 0, wake = 0;
  nox_MsgQList_t *lists[2] = {&q->normal, &q->urgent};
  for (nox_MsgQList_t *list : lists) {
    nox_MsgQNode_t *node = list->first;
    while (node != nullptr && node != kUnlinked) {
      nox_MsgQNode_t *next = node->next;
      if (predicate(argument, Payload(node))) {
        if (!Unlink(list, node)) break;
        ReleaseNode(q, node, &wake);
        ++removed;
      }
      node = next;
    }
  }
  GiveAndWake(q, q->overflow, wake);
  return removed;
}
