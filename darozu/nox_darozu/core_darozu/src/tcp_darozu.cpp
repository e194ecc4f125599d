// TCP sockets as int handles, complete sends and receives, the socket lock with its count of
// Windows Sockets start-ups, the TCP Darozu module (news procedure and allowed-peers parameter)
// and sending files over sockets.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "int_darozu.h"
#include "nox_report.h"
#include "nox_sem.h"
#include "nox_sock.h"
#include "nox_task.h"
#include "tcp_internal.h"
#include "w32crt.h"
#include "winbase.h"
#include "winsock2.h"

#define TCP_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))
#define TCP_WARN(message) nox_AssertWarn(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr int kSmallestInt = static_cast<int>(0x80000000u);
constexpr WORD kVersion = 0x0202;
constexpr uint32_t kRemoteNewsSlot = 3;
constexpr int kShutdownPasses = 1000;

// The socket layer of the process. entered - taken threads wait for the mutex; taken - given is 1
// while it is held.
struct SockState {
  nox_Sem_t mutex;
  std::atomic<uint32_t> entered;
  std::atomic<uint32_t> taken;
  std::atomic<uint32_t> given;
  std::atomic<int> running;
  uint32_t startupCount;
};

SockState s_SockState;
nox_OneTimeInit_t s_SockStateOnce;

// Where the TCP Darozu module keeps its broadcast licence.
const volatile uint32_t *s_LicenceSlot;

std::mutex s_PeersLock;
nox_SockAllowedPeers_t s_Peers;

// The socket lock's mutex, made with the state on first use: while the sockets run; after the
// stop only to a holder that unlocks.
nox_Sem_t s_SockGetSem(bool forUnlock) {
  intptr_t token = _nox_OneTimeInitBegin(&s_SockStateOnce, nullptr);
  if (token != 0) {
    int status = -1;
    if (token != -1) {
      s_SockState.mutex = nox_SemMCreate();
      s_SockState.entered = 0;
      s_SockState.taken = 0;
      s_SockState.given = 0;
      s_SockState.startupCount = 0;
      s_SockState.running = s_SockState.mutex != nullptr ? 1 : 0;
      status = s_SockState.mutex != nullptr ? 0 : -1;
    }
    if (_nox_OneTimeInitEnd(token, status) != 0 || status != 0) TCP_ASSERT("TCP/Darozu failed to start!");
  }
  if (s_SockState.running) return s_SockState.mutex;
  if (forUnlock && s_SockState.taken != s_SockState.given) return s_SockState.mutex;
  return nullptr;
}

int s_SockStartup() {
  const bool locked = nox_SockLock() == 0;
  if (!locked) TCP_ASSERT("s_SockStartup(): nox_SockLock() failed!");
  WSADATA data;
  int result = WSAStartup(kVersion, &data);
  ++s_SockState.startupCount;
  if (result == 0 && data.wVersion != kVersion) {
    WSACleanup();
    result = -1;
  }
  if (locked) nox_SockUnlock();
  return result;
}

int s_SockCleanup() {
  if (s_SockState.startupCount == 0) TCP_ASSERT("underflow!");
  else --s_SockState.startupCount;
  return WSACleanup();
}

int s_SockShutdown(bool withLock) {
  bool locked = false;
  if (withLock) {
    locked = nox_SockLock() == 0;
    if (!locked && !(s_SockState.running == 0 && s_SockState.startupCount == 1))
      TCP_ASSERT(nox_AssertStr("s_SockShutdown(): nox_SockLock() failed; state=%s, count=%u",
                               s_SockState.running ? "TRUE" : "FALSE", s_SockState.startupCount));
  }
  const int result = s_SockCleanup();
  if (locked && nox_SockUnlock() != 0) TCP_ASSERT("s_SockShutdown(): nox_SockUnlock()");
  return result;
}

// After a shut-down the library may be started again in the same process: the state gets a new
// mutex and runs again.
void s_SockRevive() {
  s_SockGetSem(false);
  _nox_GeneralSharedProtect(1);
  if (s_SockState.mutex == nullptr) s_SockState.mutex = nox_SemMCreate();
  if (s_SockState.mutex != nullptr) s_SockState.running = 1;
  _nox_GeneralSharedProtect(0);
}

// Whether a thread waits for the socket lock.
bool s_LockWaiters() {
  bool waiting = false;
  if (nox_SemTake(s_SockState.mutex) == 0) {
    waiting = s_SockState.entered != s_SockState.taken;
    nox_SemGive(s_SockState.mutex);
  }
  return waiting;
}

int32_t s_NewsStart() {
  const nox_DarozuInit_t *init = _nox_GetDarozuInit(1);
  s_SockRevive();
  const int startup = s_SockStartup();
  int32_t result = (startup != 0 || s_SockGetSem(false) == nullptr) ? -1 : 0;
  if (init != nullptr && _nox_RemoteNewsStart(init, startup == 0, s_LicenceSlot) != 0) result = -1;
  return result;
}

int32_t s_NewsStop() {
  const int32_t result = s_SockState.running ? 1 : 0;
  _nox_GeneralSharedProtect(1);
  s_SockState.running = 0;
  nox_SockService_t *service = _nox_RemoteNewsStopping();
  _nox_GeneralSharedProtect(0);
  if (service != nullptr) nox_SockServiceDestroy(service, 1);
  return result;
}

int32_t s_NewsShutdown() {
  if (s_SockState.mutex == nullptr) {
    TCP_ASSERT("");
    return 0;
  }
  const uint32_t port = _nox_RemoteNewsPort();
  bool taskFinished = port == 0;
  bool waiting = s_LockWaiters();
  for (int pass = 1; pass <= kShutdownPasses && (waiting || !taskFinished); ++pass) {
    if (waiting) {
      nox_TaskSleep(1);
    } else if (nox_AsyncQuery(NOX_ASYNC_QUERY_SLOT(kRemoteNewsSlot), nullptr, NOX_AQ_SLOT | NOX_AQ_NO_WAIT) == 0) {
      // Answered: give the task a moment to be gone before its query is finished.
      taskFinished = true;
      const int left = kShutdownPasses - pass;
      nox_TaskSleep(static_cast<uint32_t>(left < 100 ? left : 100));
    } else {
      nox_TaskSleep(1);
    }
    waiting = s_LockWaiters();
  }
  if (waiting) TCP_ASSERT("Failed to outwait waiters!");
  nox_Sem_t mutex = s_SockState.mutex;
  s_SockState.mutex = nullptr;
  int failed = 0;
  if (port != 0 && nox_AsyncQueryFinish(NOX_ASYNC_QUERY_SLOT(kRemoteNewsSlot), NOX_AQ_SLOT) != 0) failed = 1;
  if (s_SockShutdown(false) != 0) failed = 1;
  if (nox_SemDestroy(mutex) != 0) failed = 1;
  if (failed) TCP_ASSERT("TCP/Darozu shutdown failed!");
  return 0;
}

// The IPv4 address record of an address and port in host byte order.
sockaddr_in s_Address(uint32_t address, uint32_t port) {
  sockaddr_in record;
  std::memset(&record, 0, sizeof record);
  record.sin_family = AF_INET;
  record.sin_port = htons(static_cast<uint16_t>(port & 0xFFFFu));
  record.sin_addr.s_addr = htonl(address);
  return record;
}

}  // namespace

/* ---- Sockets ---------------------------------------------------------------------------- */

int nox_SockOpenTCP(int bindMode, uint32_t address, uint32_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) return -1;
  const sockaddr_in record = s_Address(address, port);
  int result;
  if (bindMode) {
    // Windows binds a port whose old connections still linger in TIME_WAIT; this is how Linux
    // does the same (a port that another socket listens on stays taken).
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    result = ::bind(s, reinterpret_cast<const sockaddr *>(&record), sizeof record);
  } else {
    result = ::connect(s, reinterpret_cast<const sockaddr *>(&record), sizeof record);
  }
  if (result != 0) {
    // closesocket shuts the socket down first, which fails on one that never connected.
    const int cause = errno;
    closesocket(static_cast<SOCKET>(s));
    errno = cause;
    return -1;
  }
  return s;
}

int nox_SockConnectTCP(int socket, uint32_t address, uint32_t port) {
  const sockaddr_in record = s_Address(address, port);
  return ::connect(socket, reinterpret_cast<const sockaddr *>(&record), sizeof record) == 0 ? 0 : -1;
}

namespace {

// Moves all `length` bytes with `step` (send or recv), going on after interruptions: length, 0
// when the peer has closed, minus the bytes not moved after a failure.
template <typename Byte, typename Step>
int WholeTransfer(int socket, Byte *p, int length, Step step) {
  int left = length;
  while (left > 0) {
    const ssize_t n = step(socket, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return 0;
    if (n < 0) return -left;
    p += n;
    left -= static_cast<int>(n);
  }
  return length;
}

}  // namespace

int nox_SockSend(int socket, const void *data, int length) {
  if (socket == -1) return 0;
  if (data == nullptr || length <= 0) return kSmallestInt;
  return WholeTransfer(socket, static_cast<const char *>(data), length,
                       [](int s, const char *p, size_t n) { return ::send(s, p, n, 0); });
}

int nox_SockReceive(int socket, void *buffer, int length) {
  if (socket == -1) return 0;
  if (buffer == nullptr || length <= 0) return kSmallestInt;
  return WholeTransfer(socket, static_cast<char *>(buffer), length,
                       [](int s, char *p, size_t n) { return ::recv(s, p, n, 0); });
}

int nox_SockClose(int socket) {
  if (socket == -1) return -1;
  closesocket(static_cast<SOCKET>(socket));
  return 0;
}

int nox_SockThreadUsingSockets(void *pointer, int /*flag*/) {
  if (pointer == nullptr) TCP_ASSERT("Bad param!");
  return 0;
}

/* ---- The socket lock and start-ups ------------------------------------------------------ */

int nox_SockLock(void) {
  nox_Sem_t mutex = s_SockGetSem(false);
  if (mutex == nullptr || _nox_GeneralSharedProtect(1) != 0) {
    TCP_WARN("@5:nox_SockLock(): s_SockGetSem() failed.");
    return -1;
  }
  ++s_SockState.entered;
  _nox_GeneralSharedProtect(0);
  const int taken = nox_SemTake(mutex);
  if (taken != 0) {
    _nox_GeneralSharedProtect(1);
    --s_SockState.entered;
    _nox_GeneralSharedProtect(0);
    return taken;
  }
  ++s_SockState.taken;
  if (!s_SockState.running) {
    nox_SockUnlock();
    return -1;
  }
  return 0;
}

int nox_SockUnlock(void) {
  nox_Sem_t mutex = s_SockGetSem(true);
  if (mutex == nullptr) TCP_WARN("@5:nox_SockUnlock: s_SockGetSem failed.");
  const bool held = s_SockState.taken != s_SockState.given;
  if (!held) TCP_ASSERT("Unlocked!");
  if (mutex == nullptr || !held) return -1;
  ++s_SockState.given;
  nox_SemGive(mutex);
  return 0;
}

int sock_Init(int start) {
  if (start) return s_SockStartup();
  return s_SockShutdown(true);
}

int _nox_SockRunning(void) { return s_SockState.running; }

/* ---- The TCP Darozu module -------------------------------------------------------------- */

int32_t _nox_TCPSockNewsProc(void * /*context*/, uint32_t newsType, const void * /*data*/) {
  switch (newsType) {
    case 0x1000001u:
      return s_NewsStart();
    case 0x1000004u:
      return s_NewsStop();
    case 0x1000005u:
      return s_NewsShutdown();
    default:
      return 0;
  }
}

namespace _nox {

TCPDarozuModule::TCPDarozuModule() : TransitionModule("TCP Darozu", nullptr, _nox_TCPSockNewsProc, 5, 1) {
  s_LicenceSlot = &connectionId;
}

TCPDarozuModule::~TCPDarozuModule() { s_LicenceSlot = nullptr; }

int TCPDarozuModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  if (selector != NOX_SOCK_ALLOWED_PEERS_PARAM) return TransitionModule::ParamAccess(selector, size, destination, source);
  if (size == 0 && destination == nullptr && source == nullptr) return -static_cast<int>(sizeof(nox_SockAllowedPeers_t));
  std::lock_guard<std::mutex> guard(s_PeersLock);
  if (source == nullptr) return _nox_ExactRet(&s_Peers, sizeof s_Peers, destination, size);
  if (_nox_IsParamInstall(destination, source)) return 0;
  nox_SockAllowedPeers_t peers;
  if (size != static_cast<int>(sizeof peers)) return -static_cast<int>(sizeof peers);
  std::memcpy(&peers, source, sizeof peers);
  if (peers.count > NOX_SOCK_ALLOWED_PEERS_MAX) return -static_cast<int>(sizeof peers);
  for (uint32_t i = peers.count; i < NOX_SOCK_ALLOWED_PEERS_MAX; ++i) peers.addresses[i] = 0;
  s_Peers = peers;
  return static_cast<int>(sizeof peers);
}

}  // namespace _nox

_nox::InternalModule *s_TCPDarozuModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TCPDarozuModule>(module);
}

int _nox_SockAllowedPeerCount(void) {
  std::lock_guard<std::mutex> guard(s_PeersLock);
  return static_cast<int>(s_Peers.count);
}

int _nox_SockPeerWelcome(uint32_t address) {
  if (address == INADDR_LOOPBACK) return 1;
  std::lock_guard<std::mutex> guard(s_PeersLock);
  for (uint32_t i = 0; i < s_Peers.count; ++i)
    if (s_Peers.addresses[i] == address) return 1;
  return 0;
}

/* ---- Files over sockets ----------------------------------------------------------------- */

int sock_OpenFileForSend(const char *path) { return _open(path, _O_RDONLY | _O_BINARY | _O_SEQUENTIAL); }

int sock_SendFile(int socket, int fd, uint32_t offset, uint32_t count) {
  if (count == 0) return 0;
  const intptr_t value = _get_osfhandle(fd);
  if (value == -1) return -1;
  HANDLE file = reinterpret_cast<HANDLE>(value);
  // The offset is unsigned: with a high part of 0 every 32-bit offset is a place in the file.
  LONG high = 0;
  SetLastError(0);
  if (SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != 0)
    return -1;
  return TransmitFile(static_cast<SOCKET>(socket), file, count, 0, nullptr, nullptr, TF_USE_KERNEL_APC) ? 0 : -1;
}

int sock_SendFd_Close(int fd) { return _close(fd); }
