// The socket service: a listener that accepts connections and runs the client's procedure for
// each, in a task of its own or one after the other in the listener, until it is destroyed.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nox_report.h"
#include "nox_sem.h"
#include "nox_sock.h"
#include "nox_task.h"
#include "winsock2.h"

#define SERVICE_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))
#define SERVICE_WARN(message) nox_AssertWarn(__LINE__, __FILE_NAME__, (message))

namespace {

// The priority argument of nox_TaskSpawnEx that means the spawning task's own.
constexpr int32_t kOwnPriority = -9;

// One accepted connection; info is what the per-connection procedure receives. Records of ended
// connections wait on the service's spare list for the next accept.
struct Connection {
  Connection *prev;
  Connection *next;
  nox_SockService_s *service;
  nox_SockConnInfo_t info;
  sockaddr_in peer;
};

struct List {
  Connection *head;
  Connection *tail;
};

void PushFront(List *list, Connection *record) {
  record->prev = nullptr;
  record->next = list->head;
  if (list->head != nullptr) list->head->prev = record;
  else list->tail = record;
  list->head = record;
}

void Unlink(List *list, Connection *record) {
  if (record->prev != nullptr) record->prev->next = record->next;
  else list->head = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  else list->tail = record->prev;
  record->prev = record->next = nullptr;
}

Connection *PopFront(List *list) {
  Connection *record = list->head;
  if (record != nullptr) Unlink(list, record);
  return record;
}

// A connection task that has served its connection waits for the next one as long as the listener
// runs: starting a task costs far more than handing it a connection.
struct Worker {
  Worker *next;
  nox_Sem_t go;
  Connection *record;  // the connection to serve next; NULL: end the task
};

// Tasks kept waiting at most; more end after their connection.
constexpr uint32_t kMaxIdleTasks = 64;

}  // namespace

// One block from malloc: the record followed by the copy of the name.
struct nox_SockService_s {
  List connections;
  List spare;
  nox_Sem_t lock;
  nox_Sem_t destroyDone;
  int socket;
  void *userData;
  nox_SockConnProc_t proc;
  char *name;
  uint32_t port;
  uint8_t freeUserData;
  uint8_t stopping;
  uint8_t listenerEnded;
  uint8_t taskPerConnection;
  Worker *idle;  // connection tasks waiting for a connection
  uint32_t idleCount;
};

namespace {

void s_ServiceFree(nox_SockService_t *service) {
  while (Connection *record = PopFront(&service->spare)) std::free(record);
  if (service->connections.head != nullptr) SERVICE_ASSERT("leak");
  if (service->socket != -1) closesocket(static_cast<SOCKET>(service->socket));
  nox_SemDestroy(service->lock);
  nox_SemDestroy(service->destroyDone);
  if (service->freeUserData) std::free(service->userData);
  std::free(service);
}

// The end of the listener and of the last connection, whichever comes later: a destroyer that
// waits frees the service itself.
void s_ServiceRelease(nox_SockService_t *service) {
  if (service->destroyDone != nullptr) nox_SemGive(service->destroyDone);
  else s_ServiceFree(service);
}

// Ends a connection: its record goes to the spare list and its socket is closed. A task given as
// `parkAs` waits among the idle ones when the listener still runs: true then.
bool s_ConnectionEnd(Connection *record, Worker *parkAs) {
  nox_SockService_t *service = record->service;
  const int socket = record->info.socket;
  nox_SemTake(service->lock);
  Unlink(&service->connections, record);
  record->info.socket = -1;
  PushFront(&service->spare, record);
  const bool last = service->listenerEnded && service->connections.head == nullptr;
  const bool park = parkAs != nullptr && !service->stopping && !service->listenerEnded &&
                    service->idleCount < kMaxIdleTasks;
  if (park) {
    parkAs->next = service->idle;
    service->idle = parkAs;
    ++service->idleCount;
  }
  nox_SemGive(service->lock);
  if (socket != -1) closesocket(static_cast<SOCKET>(socket));
  if (last) s_ServiceRelease(service);
  return park;
}

void s_ServeConnection(Connection *record) {
  nox_SockService_t *service = record->service;
  const int on = 1;
  setsockopt(record->info.socket, SOL_SOCKET, SO_DONTLINGER, &on, sizeof on);
  setsockopt(record->info.socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // A peer that goes silent ends its connection instead of holding the service.
  const DWORD timeout = NOX_SOCK_SERVICE_RECV_TIMEOUT_MS;
  setsockopt(record->info.socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  service->proc(service->userData, &record->info);
}

// A connection served in the listener's own task.
void s_SockConnectionMain(Connection *record) {
  s_ServeConnection(record);
  s_ConnectionEnd(record, nullptr);
}

// A connection task: serves its connection, then the ones the listener hands it while it waits.
void s_ConnectionTask(void *arg) {
  auto *worker = static_cast<Worker *>(arg);
  Connection *record = worker->record;
  while (record != nullptr) {
    nox_SockThreadUsingSockets(record, 1);
    s_ServeConnection(record);
    nox_SockThreadUsingSockets(record, 0);
    worker->record = nullptr;
    if (!s_ConnectionEnd(record, worker->go != nullptr ? worker : nullptr)) break;
    nox_SemTake(worker->go);
    record = worker->record;
  }
  nox_SemDestroy(worker->go);
  std::free(worker);
}

// Hands the connection to a waiting task, or starts one: false when none could be started.
bool s_Dispatch(nox_SockService_t *service, Connection *record) {
  nox_SemTake(service->lock);
  Worker *worker = service->idle;
  if (worker != nullptr) {
    service->idle = worker->next;
    --service->idleCount;
  }
  nox_SemGive(service->lock);
  if (worker != nullptr) {
    worker->record = record;
    nox_SemGive(worker->go);
    return true;
  }
  worker = static_cast<Worker *>(std::malloc(sizeof(Worker)));
  if (worker == nullptr) return false;
  worker->next = nullptr;
  worker->go = nox_SemBCreate(0);
  worker->record = record;
  if (nox_TaskSpawnEx(s_ConnectionTask, worker, 0, kOwnPriority, service->name) == NOX_TASK_NONE) {
    nox_SemDestroy(worker->go);
    std::free(worker);
    return false;
  }
  return true;
}

void s_SockServiceListen(void *arg) {
  auto *service = static_cast<nox_SockService_t *>(arg);
  if (!service->taskPerConnection) nox_SockThreadUsingSockets(service, 1);
  Connection *record = nullptr;
  for (;;) {
    if (record == nullptr) {
      nox_SemTake(service->lock);
      record = PopFront(&service->spare);
      nox_SemGive(service->lock);
      if (record == nullptr) record = static_cast<Connection *>(std::malloc(sizeof(Connection)));
      if (record == nullptr) {
        SERVICE_WARN("@6:nox_Malloc() failed!");
        nox_TaskSleep(10);
        continue;
      }
    }
    std::memset(&record->peer, 0, sizeof record->peer);
    nox_SemTake(service->lock);
    const bool stopping = service->stopping != 0;
    const int listening = service->socket;
    nox_SemGive(service->lock);
    if (stopping || listening == -1) break;
    socklen_t length = sizeof record->peer;
    const int accepted = ::accept(listening, reinterpret_cast<sockaddr *>(&record->peer), &length);
    nox_SemTake(service->lock);
    const bool stopped = service->stopping != 0;
    nox_SemGive(service->lock);
    if (stopped) {
      if (accepted != -1) closesocket(static_cast<SOCKET>(accepted));
      break;
    }
    if (accepted == -1) {
      // A failure that lasts (no descriptors left) is not retried in a busy loop.
      if (errno != EINTR && errno != ECONNABORTED) nox_TaskSleep(1);
      continue;
    }
    record->service = service;
    record->info.socket = accepted;
    record->info.peer = &record->peer;
    nox_SemTake(service->lock);
    PushFront(&service->connections, record);
    nox_SemGive(service->lock);
    Connection *current = record;
    record = nullptr;
    if (service->taskPerConnection) {
      if (!s_Dispatch(service, current)) {
        SERVICE_WARN("@6:_nox_NewThread() failed!");
        s_ConnectionEnd(current, nullptr);
      }
    } else {
      s_SockConnectionMain(current);
    }
  }
  std::free(record);
  if (!service->taskPerConnection) nox_SockThreadUsingSockets(service, 0);
  nox_SemTake(service->lock);
  service->listenerEnded = 1;
  // Connections still served are shut down so that their procedures fail out; each closes its
  // own socket when it ends.
  for (Connection *c = service->connections.head; c != nullptr; c = c->next)
    if (c->info.socket != -1) ::shutdown(c->info.socket, SHUT_RDWR);
  const bool last = service->connections.head == nullptr;
  Worker *idle = service->idle;
  service->idle = nullptr;
  service->idleCount = 0;
  nox_SemGive(service->lock);
  // The waiting tasks end without touching the service again.
  while (idle != nullptr) {
    Worker *next = idle->next;
    idle->record = nullptr;
    nox_SemGive(idle->go);
    idle = next;
  }
  if (last) s_ServiceRelease(service);
}

}  // namespace

nox_SockService_t *nox_SockServiceCreate(const nox_SockServiceSetup_t *setup, uint32_t flags) {
  if (setup == nullptr || setup->proc == nullptr || (flags > 3 && flags != 5)) {
    SERVICE_ASSERT("nox_SockServiceCreate(): invalid parameter(s)!");
    return nullptr;
  }
  if (setup->serviceResultBuff != nullptr && *setup->serviceResultBuff != nullptr)
    SERVICE_ASSERT("nox_SockServiceCreate(): *(setup->serviceResultBuff) != NULL!");
  const size_t nameSize = setup->name != nullptr ? std::strlen(setup->name) + 1 : 0;
  auto *service = static_cast<nox_SockService_t *>(std::malloc(sizeof(nox_SockService_t) + nameSize));
  if (service == nullptr) {
    SERVICE_ASSERT("nox_SockServiceCreate(): nox_Malloc() failed!");
    return nullptr;
  }
  std::memset(service, 0, sizeof *service);
  service->socket = -1;
  service->lock = nox_SemMCreate();
  service->userData = setup->userData;
  service->proc = setup->proc;
  service->port = setup->port;
  if (nameSize != 0) {
    service->name = reinterpret_cast<char *>(service + 1);
    std::memcpy(service->name, setup->name, nameSize);
  }
  service->taskPerConnection = (flags & NOX_SOCK_SERVICE_TASK_PER_CONNECTION) != 0;
  if (service->lock == nullptr) {
    s_ServiceFree(service);
    errno = ENOMEM;
    return nullptr;
  }
  // The user data becomes the service's only once the service exists.
  service->socket = nox_SockOpenTCP(1, setup->address, setup->port);
  if (service->socket == -1 || ::listen(service->socket, SOMAXCONN) != 0) {
    const int cause = errno;
    s_ServiceFree(service);
    errno = cause;
    return nullptr;
  }
  service->freeUserData = (flags & NOX_SOCK_SERVICE_FREE_USER_DATA) != 0;
  if (flags & NOX_SOCK_SERVICE_LISTEN_IN_CALLER) {
    if (setup->serviceResultBuff != nullptr) *setup->serviceResultBuff = service;
    s_SockServiceListen(service);
    return service;
  }
  if (nox_TaskSpawnEx(s_SockServiceListen, service, 0, kOwnPriority, setup->listenerName) == NOX_TASK_NONE) {
    // A service that could not start leaves its user data to the caller.
    service->freeUserData = 0;
    s_ServiceFree(service);
    return nullptr;
  }
  if (setup->serviceResultBuff != nullptr) *setup->serviceResultBuff = service;
  return service;
}

int nox_SockServiceDestroy(nox_SockService_t *service, int wait) {
  if (service == nullptr) return -1;
  nox_SemTake(service->lock);
  if (wait) service->destroyDone = nox_SemBCreate(0);
  service->stopping = 1;
  // Shutting the listening socket down wakes the listener from accept; it closes the socket when
  // it leaves, so no other thread ever meets a closed descriptor number.
  if (service->socket != -1) ::shutdown(service->socket, SHUT_RDWR);
  // Connections in progress are shut down too: a peer that keeps silent holds nobody up.
  for (Connection *c = service->connections.head; c != nullptr; c = c->next)
    if (c->info.socket != -1) ::shutdown(c->info.socket, SHUT_RDWR);
  nox_Sem_t done = service->destroyDone;
  nox_SemGive(service->lock);
  if (wait && done != nullptr) {
    nox_SemTake(done);
    s_ServiceFree(service);
  }
  return 0;
}

namespace {

struct Adapter {
  sock_ServiceProc_t proc;
  void *arg;
};

void s_AdapterProc(void *userData, const nox_SockConnInfo_t *connection) {
  auto *adapter = static_cast<Adapter *>(userData);
  if (adapter == nullptr || connection == nullptr) {
    SERVICE_ASSERT("");
    return;
  }
  adapter->proc(adapter->arg, connection->socket, connection->peer);
}

}  // namespace

nox_SockService_t *sock_Service_Create(sock_ServiceProc_t proc, void *arg, uint32_t address, uint32_t port) {
  auto *adapter = static_cast<Adapter *>(std::malloc(sizeof(Adapter)));
  if (adapter != nullptr) {
    adapter->proc = proc;
    adapter->arg = arg;
  }
  nox_SockServiceSetup_t setup;
  std::memset(&setup, 0, sizeof setup);
  setup.userData = adapter;
  setup.proc = adapter != nullptr && proc != nullptr ? s_AdapterProc : nullptr;
  setup.address = address;
  setup.port = port;
  nox_SockService_t *service =
      nox_SockServiceCreate(&setup, NOX_SOCK_SERVICE_TASK_PER_CONNECTION | NOX_SOCK_SERVICE_FREE_USER_DATA);
  if (service == nullptr) std::free(adapter);
  return service;
}
