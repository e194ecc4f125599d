// Remote news: when the client asks for it, the library takes requests of the message protocol
// on port 0xB3A0 plus the client's offset, broadcasts each inside the process as news 0x2000004
// (0x2000003 for a value with its sign bit set) with the exchange record as data, and answers
// with what a consumer put into the reply, or with a 4-byte 0 when none took the request. The
// service runs in the asynchronous query of slot 3 and serves one connection after the other.
// It listens on 127.0.0.1 unless the client named the other machines it may hear (the allowed
// peers), and it closes a connection from anyone else without a word.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_news.h"
#include "nox_sock.h"
#include "nox_task.h"
#include "tcp_internal.h"

#define NEWS_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr uint32_t kRequestNews = 0x2000004u;
constexpr uint32_t kNegativeRequestNews = 0x2000003u;
constexpr uint32_t kQuerySlot = 3;
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kUnclaimedType = 1;
constexpr uint32_t kUnclaimedValue = 1;

// The service and who may destroy it: the stop news marks the service it destroys, and the query
// task leaves that one alone. Both are handed over under _nox_GeneralSharedProtect.
struct RemoteNews {
  nox_SockService_t *service = nullptr;
  nox_SockService_t *stoppingService = nullptr;
  uint32_t port = 0;
  const volatile uint32_t *licenceSlot = nullptr;
  uint32_t broadcastLicence = 0;  // the query task's own copy
};
RemoteNews s_remoteNews;

// The TCP Darozu module's broadcast licence, which it holds once it is connected: waited for a
// little at first, asked for again on the next request while it is still 0.
uint32_t BroadcastLicence() {
  if (s_remoteNews.broadcastLicence == 0 && s_remoteNews.licenceSlot != nullptr) {
    for (int i = 0; i < 100 && *s_remoteNews.licenceSlot == 0; ++i) nox_TaskSleep(1);
    s_remoteNews.broadcastLicence = *s_remoteNews.licenceSlot;
  }
  return s_remoteNews.broadcastLicence;
}

// One request per connection: received whole (any length up to the allocation cap), broadcast,
// answered.
void s_RemoteNewsRequest(void *, const nox_SockConnInfo_t *connection) {
  if (connection == nullptr || connection->peer == nullptr) return;
  if (!_nox_SockPeerWelcome(ntohl(connection->peer->sin_addr.s_addr))) return;
  nox_SockTalkMsg_t request = {};
  request.recvAlloc = 1;
  if (nox_SockTalkReceive(connection->socket, &request) != 0) {
    nox_LvlLog(nox_LVL_ERROR, "Error from nox_SockTalkReceive()!\n");
    std::free(request.data);
    return;
  }
  const nox_SockPeer_t sender = {connection->peer->sin_addr.s_addr, connection->peer->sin_port};
  nox_SockTalkMsg_t response = {};
  response.value = request.value;
  nox_SockTalkMsgInfo_t exchange = {&sender, &request, &response, {}};
  const uint32_t newsType = (request.value & 0x80000000u) ? kNegativeRequestNews : kRequestNews;
  const int answer =
      nox_NewsBroadcastReportEx(nullptr, BroadcastLicence(), newsType, &exchange, NOX_NEWS_BROADCAST_FIRST_ANSWER);
  if (answer == 0) {
    const uint32_t nothing = 0;
    nox_SockTalkMsgCreateResponse(&exchange, &nothing, sizeof nothing);
    response.value = kUnclaimedValue;
    response.type = kUnclaimedType;
  }
  if (nox_SockTalkBack(connection->socket, &response) != 0) nox_LvlLog(nox_LVL_ERROR, "Error from nox_SockTalkBack()!\n");
  if (response.recvAlloc) std::free(response.data);
  if (request.recvAlloc) std::free(request.data);
}

// The query task: runs the service's listener until the stop news destroys the service.
int Task0xB3An(uintptr_t, int32_t *result) {
  // Without allowed peers nothing but this machine can reach the port.
  const uint32_t address = _nox_SockAllowedPeerCount() > 0 ? 0 : kLoopback;
  const nox_SockServiceSetup_t setup = {nullptr,     s_RemoteNewsRequest, "Dsp0xB3An", address, s_remoteNews.port,
                                        "Chk0xB3An", &s_remoteNews.service};
  if (nox_SockServiceCreate(&setup, NOX_SOCK_SERVICE_LISTEN_IN_CALLER) == nullptr) {
    // The port is a fixed number that another socket may hold: the line names it and the cause.
    const int cause = errno;
    char because[128];
    char line[256];
    std::snprintf(line, sizeof line, "Task0xB3An(): nox_SockServiceCreate() failed! Port %u on %s: %s",
                  static_cast<unsigned>(s_remoteNews.port), address == 0 ? "every address" : "127.0.0.1",
                  strerror_r(cause, because, sizeof because));
    NEWS_ASSERT(line);
  }
  nox_SockService_t *orphan = nullptr;
  _nox_GeneralSharedProtect(1);
  if (s_remoteNews.service == s_remoteNews.stoppingService) {
    // The stop news owns it.
  } else if (_nox_SockRunning()) {
    if (result != nullptr) *result = 1;
  } else {
    orphan = s_remoteNews.service;
    s_remoteNews.service = nullptr;
  }
  _nox_GeneralSharedProtect(0);
  if (orphan != nullptr) nox_SockServiceDestroy(orphan, 0);
  _nox_LogInternal("darozu_obj", __FILE__, __LINE__, nox_LVL_TRACE, "Task0xB3An(): exiting (no 0xB3An response now).");
  return 1;
}

}  // namespace

int _nox_RemoteNewsStart(const nox_DarozuInit_t *init, int socketsStarted, const volatile uint32_t *licenceSlot) {
  int result = 0;
  if (init != nullptr && init->remoteNewsEnable) {
    bool started = false;
    if (socketsStarted) {
      s_remoteNews.port = NOX_REMOTE_NEWS_PORT_BASE + init->remoteNewsPortOffset;
      s_remoteNews.licenceSlot = licenceSlot;
      nox_AsyncQuery_t descriptor = {};
      descriptor.arg = reinterpret_cast<uintptr_t>("_0xB3An");
      started = nox_AsyncQueryStart(&descriptor, Task0xB3An, kQuerySlot, NOX_AQ_SLOT | NOX_AQ_NAMED) == 0;
    }
    if (!started) {
      NEWS_ASSERT("TCP Sock News: 0xB3An start failed!");
      result = -1;
    }
  }
  if (init != nullptr && init->remoteIpAddr != 0 &&
      nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &init->remoteIpAddr, sizeof init->remoteIpAddr) <= 0) {
    NEWS_ASSERT("TCP Sock News: Remote IP failed!");
    result = -1;
  }
  return result;
}

nox_SockService_t *_nox_RemoteNewsStopping(void) {
  s_remoteNews.stoppingService = s_remoteNews.service;
  return s_remoteNews.service;
}

uint32_t _nox_RemoteNewsPort(void) { return s_remoteNews.port; }
