// The socket service: which creation flags run, what a connection's procedure receives (its
// socket with the service's options, the peer), connections served at once or one after the
// other, a listener in the caller's task, destruction while a procedure waits on a silent peer,
// a port in use, and the plain-procedure form sock_Service_Create.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SockTestSupport.h"

#include "nox_sock.h"
#include "nox_task.h"

namespace {

using sock_test::kLoopback;

// A bound that only keeps a broken service from hanging the test program.
constexpr auto kHang = std::chrono::seconds(20);

// What the procedures of one service saw and did.
struct Served {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int finished = 0;
  int running = 0;
  int mostAtOnce = 0;
  int releaseAfter = 0;  // procedures wait until this many have started (0: none waits)
  bool receiveFirst = false;  // the procedure first waits for one byte
  int receiveResult = 1;
  uint32_t peerAddress = 0;
  int keepAlive = -1;
  int lingerOn = -1;
  long timeoutMs = -1;

  bool WaitFor(int *field, int value) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kHang, [&] { return *field >= value; });
  }
};

// Echoes one line of the client back, after whatever the test asked for.
void EchoProc(void *userData, const nox_SockConnInfo_t *connection) {
  auto *served = static_cast<Served *>(userData);
  {
    std::unique_lock<std::mutex> hold(served->lock);
    ++served->started;
    ++served->running;
    if (served->running > served->mostAtOnce) served->mostAtOnce = served->running;
    served->peerAddress = connection->peer != nullptr ? ntohl(connection->peer->sin_addr.s_addr) : 0;
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(connection->socket, SOL_SOCKET, SO_KEEPALIVE, &value, &length) == 0) served->keepAlive = value;
    linger seen{};
    length = sizeof seen;
    if (getsockopt(connection->socket, SOL_SOCKET, SO_LINGER, &seen, &length) == 0) served->lingerOn = seen.l_onoff;
    timeval limit{};
    length = sizeof limit;
    if (getsockopt(connection->socket, SOL_SOCKET, SO_RCVTIMEO, &limit, &length) == 0)
      served->timeoutMs = limit.tv_sec * 1000 + limit.tv_usec / 1000;
    served->changed.notify_all();
    served->changed.wait_for(hold, kHang, [&] { return served->started >= served->releaseAfter; });
  }
  if (served->receiveFirst) {
    char byte;
    const int got = nox_SockReceive(connection->socket, &byte, 1);
    std::lock_guard<std::mutex> hold(served->lock);
    served->receiveResult = got;
  } else {
    char text[4];
    if (nox_SockReceive(connection->socket, text, 4) == 4) nox_SockSend(connection->socket, text, 4);
  }
  std::lock_guard<std::mutex> hold(served->lock);
  --served->running;
  ++served->finished;
  served->changed.notify_all();
}

nox_SockServiceSetup_t ServiceSetup(Served *served, uint32_t port, nox_SockService_t **slot = nullptr) {
  nox_SockServiceSetup_t setup{};
  setup.userData = served;
  setup.proc = EchoProc;
  setup.name = "SockTest";
  setup.address = kLoopback;
  setup.port = port;
  setup.listenerName = "SockTestListen";
  setup.serviceResultBuff = slot;
  return setup;
}

// One exchange with the echo procedure: what came back.
std::string Echo(uint32_t port, const char *four) {
  const int s = sock_test::Connect(port);
  if (s == -1) return "<no connection>";
  std::string back = "<nothing>";
  char text[4];
  if (nox_SockSend(s, four, 4) == 4 && nox_SockReceive(s, text, 4) == 4) back.assign(text, 4);
  ::close(s);
  return back;
}

}  // namespace

TEST(SockService, CreationFlagsAndParameters) {
  Served served;
  const uint32_t port = sock_test::FreePort();
  ASSERT_NE(port, 0u);
  nox_SockServiceSetup_t setup = ServiceSetup(&served, port);
  nox_SockServiceSetup_t noProc = setup;
  noProc.proc = nullptr;
  testing::internal::CaptureStderr();
  for (uint32_t flags : {4u, 6u, 7u, 8u, 0x101u}) EXPECT_EQ(nox_SockServiceCreate(&setup, flags), nullptr) << flags;
  EXPECT_EQ(nox_SockServiceCreate(nullptr, 0), nullptr);
  EXPECT_EQ(nox_SockServiceCreate(&noProc, 1), nullptr);
  EXPECT_EQ(nox_SockServiceDestroy(nullptr, 1), -1);
  const std::string out = testing::internal::GetCapturedStderr();
  size_t reports = 0;
  const std::string line = "FATAL: nox_SockServiceCreate(): invalid parameter(s)!";
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
    ++reports;
  EXPECT_EQ(reports, 7u) << out;

  // The flags that run; 5 frees its user data with the service (ASan sees a leak otherwise).
  for (uint32_t flags : {0u, 1u, 5u}) {
    Served *data = flags == 5 ? static_cast<Served *>(std::malloc(sizeof(Served))) : &served;
    if (flags == 5) new (data) Served;
    nox_SockServiceSetup_t each = ServiceSetup(data, port);
    nox_SockService_t *service = nox_SockServiceCreate(&each, flags);
    ASSERT_NE(service, nullptr) << flags;
    EXPECT_EQ(Echo(port, "ping"), "ping") << flags;
    EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);
  }
}

TEST(SockService, ConnectionsGetTheServicesSocketOptionsAndPeer) {
  Served served;
  const uint32_t port = sock_test::FreePort();
  nox_SockService_t *slot = nullptr;
  nox_SockServiceSetup_t setup = ServiceSetup(&served, port, &slot);
  nox_SockService_t *service = nox_SockServiceCreate(&setup, NOX_SOCK_SERVICE_TASK_PER_CONNECTION);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(slot, service) << "the result slot holds the service";
  EXPECT_EQ(Echo(port, "abcd"), "abcd");
  EXPECT_EQ(served.peerAddress, kLoopback);
  EXPECT_EQ(served.keepAlive, 1);
  EXPECT_EQ(served.lingerOn, 0);
  EXPECT_EQ(served.timeoutMs, static_cast<long>(NOX_SOCK_SERVICE_RECV_TIMEOUT_MS)) << "a silent peer cannot hold it";

  // A second service on a port that is in use is not made; a filled result slot is reported.
  Served other;
  nox_SockServiceSetup_t clash = ServiceSetup(&other, port, &slot);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_SockServiceCreate(&clash, 1), nullptr);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("nox_SockServiceCreate(): *(setup->serviceResultBuff) != NULL!"), std::string::npos) << out;
  EXPECT_EQ(slot, service);
  EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);
}

TEST(SockService, TaskPerConnectionServesAtOnceTheListenerOneAfterTheOther) {
  for (uint32_t flags : {0u, 1u}) {
    Served served;
    served.releaseAfter = flags == 1 ? 3 : 0;
    const uint32_t port = sock_test::FreePort();
    nox_SockServiceSetup_t setup = ServiceSetup(&served, port);
    nox_SockService_t *service = nox_SockServiceCreate(&setup, flags);
    ASSERT_NE(service, nullptr);
    std::future<std::string> clients[3];
    const char *texts[3] = {"one1", "two2", "thr3"};
    for (int i = 0; i < 3; ++i)
      clients[i] = std::async(std::launch::async, [port, text = texts[i]] { return Echo(port, text); });
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(clients[i].wait_for(kHang), std::future_status::ready);
      EXPECT_EQ(clients[i].get(), texts[i]);
    }
    // With a task each, every procedure waited for the third to start: all ran at once.
    EXPECT_EQ(served.mostAtOnce, flags == 1 ? 3 : 1) << flags;
    EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);
  }
}

TEST(SockService, ListenerInTheCallersTaskUntilDestroyed) {
  Served served;
  const uint32_t port = sock_test::FreePort();
  nox_SockService_t *slot = nullptr;
  nox_SockServiceSetup_t setup = ServiceSetup(&served, port, &slot);
  auto created = std::async(std::launch::async, [&setup] {
    return nox_SockServiceCreate(&setup, NOX_SOCK_SERVICE_LISTEN_IN_CALLER);
  });
  std::string back = "<no connection>";
  for (int i = 0; i < 2000 && back == "<no connection>"; ++i) {
    back = Echo(port, "wait");
    if (back == "<no connection>") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(back, "wait");
  EXPECT_EQ(created.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the caller listens";
  nox_SockService_t *service = slot;
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(nox_SockServiceDestroy(service, 0), 0);
  ASSERT_EQ(created.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(created.get(), service);
}

// A procedure waits on a client that sends nothing: destroying the service with wait shuts the
// connection down, so the procedure returns and the destroyer after it, in both modes.
TEST(SockService, DestroyWithWaitEndsAProcedureBlockedOnASilentPeer) {
  for (uint32_t flags : {0u, 1u}) {
    Served served;
    served.receiveFirst = true;
    const uint32_t port = sock_test::FreePort();
    nox_SockServiceSetup_t setup = ServiceSetup(&served, port);
    nox_SockService_t *service = nox_SockServiceCreate(&setup, flags);
    ASSERT_NE(service, nullptr);
    const int silent = sock_test::Connect(port);
    ASSERT_NE(silent, -1);
    ASSERT_TRUE(served.WaitFor(&served.started, 1));
    auto destroyed = std::async(std::launch::async, [service] { return nox_SockServiceDestroy(service, 1); });
    ASSERT_EQ(destroyed.wait_for(kHang), std::future_status::ready) << flags;
    EXPECT_EQ(destroyed.get(), 0);
    std::lock_guard<std::mutex> hold(served.lock);
    EXPECT_EQ(served.finished, 1) << "the procedure ended before the destroyer returned, flags " << flags;
    EXPECT_LE(served.receiveResult, 0);
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the client sees its connection end";
    ::close(silent);
    EXPECT_EQ(sock_test::Connect(port), -1) << "nothing listens any more";
  }
}

namespace {

struct PlainCall {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> peer{0};
};

void PlainProc(void *arg, int socket, const struct sockaddr_in *peer) {
  auto *call = static_cast<PlainCall *>(arg);
  call->peer = peer != nullptr ? ntohl(peer->sin_addr.s_addr) : 0;
  ++call->calls;
  char text[4];
  if (nox_SockReceive(socket, text, 4) == 4) nox_SockSend(socket, text, 4);
}

}  // namespace

TEST(SockService, PlainProcedureForm) {
  PlainCall call;
  const uint32_t port = sock_test::FreePort();
  nox_SockService_t *service = sock_Service_Create(PlainProc, &call, kLoopback, port);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Echo(port, "plan"), "plan");
  EXPECT_EQ(Echo(port, "agin"), "agin");
  EXPECT_EQ(call.calls, 2);
  EXPECT_EQ(call.peer, kLoopback);
  EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(sock_Service_Create(nullptr, &call, kLoopback, port), nullptr);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("invalid parameter(s)!"), std::string::npos) << out;
}
