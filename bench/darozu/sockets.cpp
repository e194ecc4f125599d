// Sockets and the message protocol against a raw client and server written with plain sockets
// doing the same exchange on loopback (connect, 16-byte header and payload, the reply, close):
//   latency of one nox_SockTalkTo exchange with 64-byte payloads against a socket service
//     (goal: at most 1.25x the raw one);
//   throughput with 1 MiB payloads each way into the callers' own buffers (goal: at least 0.9x);
//   16 clients at once against a service with a task per connection, beside a raw server with a
//     thread per connection (goal: at most 1.3x).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nox_sock.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kMiB = 1u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint32_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

/* ---- The raw side: plain sockets, the same bytes on the wire ---------------------------- */

bool SendAll(int s, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    const ssize_t n = ::send(s, p, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int s, void *data, size_t length) {
  char *p = static_cast<char *>(data);
  while (length > 0) {
    const ssize_t n = ::recv(s, p, length, 0);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// One message: header (magic, version, type, value, totalLen) and payload.
bool RawSend(int s, const char magic[4], const void *payload, uint32_t length) {
  nox_SockTalkHdr_t header;
  memcpy(header.magic, magic, 4);
  header.version = htons(NOX_SOCK_TALK_VERSION);
  header.type = 1;
  header.value = htonl(7);
  header.totalLen = htonl(length + NOX_SOCK_TALK_HDR_SIZE);
  return SendAll(s, &header, sizeof header) && (length == 0 || SendAll(s, payload, length));
}

bool RawRecv(int s, void *buffer, uint32_t capacity) {
  nox_SockTalkHdr_t header;
  if (!RecvAll(s, &header, sizeof header)) return false;
  const uint32_t length = ntohl(header.totalLen) - NOX_SOCK_TALK_HDR_SIZE;
  return length <= capacity && (length == 0 || RecvAll(s, buffer, length));
}

int RawConnect(uint32_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A raw server: each connection takes one request and answers `replyLength` bytes, in the
// accepting thread or in a thread of its own.
class RawServer {
 public:
  RawServer(uint32_t port, uint32_t replyLength, bool threadPerConnection)
      : reply_(replyLength, 'r'), capacity_(replyLength), threadPerConnection_(threadPerConnection) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(kLoopback);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listener_, SOMAXCONN);
    thread_ = std::thread([this] { Accept(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  void Serve(int s) {
    std::unique_ptr<char[]> request(new char[capacity_]);
    if (RawRecv(s, request.get(), capacity_)) RawSend(s, "NoX*", reply_.data(), static_cast<uint32_t>(reply_.size()));
    ::close(s);
  }
  void Accept() {
    while (!stopping_) {
      const int s = ::accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      if (threadPerConnection_) std::thread([this, s] { Serve(s); }).detach();
      else Serve(s);
    }
  }
  std::string reply_;
  uint32_t capacity_;  // requests are as long as replies
  bool threadPerConnection_;
  int listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One raw exchange as nox_SockTalkTo makes it.
bool RawExchange(uint32_t port, const std::string &request, void *reply, uint32_t capacity) {
  const int s = RawConnect(port);
  if (s < 0) return false;
  const bool ok = RawSend(s, "NoX?", request.data(), static_cast<uint32_t>(request.size())) && RawRecv(s, reply, capacity);
  ::close(s);
  return ok;
}

/* ---- The library's side ------------------------------------------------------------------ */

struct Reply {
  std::string bytes;
};

// The service's procedure: one request into the service's buffer, one reply.
void TalkProc(void *userData, const nox_SockConnInfo_t *connection) {
  const auto *reply = static_cast<const Reply *>(userData);
  const uint32_t capacity = static_cast<uint32_t>(reply->bytes.size());
  std::unique_ptr<char[]> buffer(new char[capacity]);
  nox_SockTalkMsg_t request{};
  request.data = buffer.get();
  request.dataLen = capacity;
  if (nox_SockTalkReceive(connection->socket, &request) != 0) return;
  nox_SockTalkMsg_t answer{};
  answer.data = const_cast<char *>(reply->bytes.data());
  answer.dataLen = static_cast<uint32_t>(reply->bytes.size());
  answer.value = request.value;
  answer.type = 1;
  nox_SockTalkBack(connection->socket, &answer);
}

bool TalkExchange(uint32_t port, const std::string &payload, void *reply, uint32_t capacity) {
  const nox_SockPeer_t peer = {kLoopback, port};
  nox_SockTalkMsg_t request{};
  request.data = const_cast<char *>(payload.data());
  request.dataLen = static_cast<uint32_t>(payload.size());
  request.value = 7;
  request.type = 1;
  nox_SockTalkMsg_t answer{};
  answer.data = reply;
  answer.dataLen = capacity;
  return nox_SockTalkTo(&peer, &request, &answer) == 0;
}

nox_SockService_t *TalkService(uint32_t port, Reply *reply, uint32_t flags) {
  nox_SockServiceSetup_t setup{};
  setup.userData = reply;
  setup.proc = TalkProc;
  setup.name = "bench";
  setup.address = kLoopback;
  setup.port = port;
  return nox_SockServiceCreate(&setup, flags);
}

using Exchange = bool (*)(uint32_t, const std::string &, void *, uint32_t);

// Seconds for `count` exchanges by each of `clients` threads at once.
double Clients(Exchange exchange, uint32_t port, const std::string &payload, uint32_t replyCapacity, int clients,
               int count, int *failures) {
  std::atomic<int> failed{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      std::unique_ptr<char[]> reply(new char[replyCapacity]);
      for (int i = 0; i < count; ++i)
        if (!exchange(port, payload, reply.get(), replyCapacity)) ++failed;
    });
  for (auto &t : threads) t.join();
  *failures += failed;
  return Seconds(t0);
}

}  // namespace

// Without an argument every row runs; "1", "2" or "3" runs that row alone.
int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout, {"1", "2", "3"}); code >= 0) return code;
  const int only = argc > 1 ? atoi(argv[1]) : 0;
  int failures = 0;
  const std::string small(64, 's');
  const std::string big(kMiB, 'b');

  // Latency: 64-byte payloads both ways, one client.
  if (only == 0 || only == 1) {
    const int count = 3000;
    const uint32_t rawPort = FreePort();
    double raw;
    {
      RawServer server(rawPort, 64, false);
      Clients(RawExchange, rawPort, small, 64, 1, 100, &failures);
      raw = Clients(RawExchange, rawPort, small, 64, 1, count, &failures);
    }
    Reply reply{small};
    const uint32_t port = FreePort();
    nox_SockService_t *service = TalkService(port, &reply, 0);
    Clients(TalkExchange, port, small, 64, 1, 100, &failures);
    const double nox = Clients(TalkExchange, port, small, 64, 1, count, &failures);
    nox_SockServiceDestroy(service, 1);
    printf("latency, 64-byte exchange:     raw %7.1f us  nox_SockTalkTo %7.1f us  ratio %.2f (goal <= 1.25)\n",
           raw / count * 1e6, nox / count * 1e6, nox / raw);
  }

  // Throughput: 1 MiB each way into buffers of the callers.
  if (only == 0 || only == 2) {
    const int count = 300;
    const uint32_t rawPort = FreePort();
    double raw;
    {
      RawServer server(rawPort, kMiB, false);
      Clients(RawExchange, rawPort, big, kMiB, 1, 10, &failures);
      raw = Clients(RawExchange, rawPort, big, kMiB, 1, count, &failures);
    }
    Reply reply{big};
    const uint32_t port = FreePort();
    nox_SockService_t *service = TalkService(port, &reply, 0);
    Clients(TalkExchange, port, big, kMiB, 1, 10, &failures);
    const double nox = Clients(TalkExchange, port, big, kMiB, 1, count, &failures);
    nox_SockServiceDestroy(service, 1);
    const double mib = 2.0 * count;
    printf("throughput, 1 MiB each way:    raw %7.0f MiB/s  nox %7.0f MiB/s  ratio %.2f (goal >= 0.9)\n", mib / raw,
           mib / nox, raw / nox);  // nox's throughput over raw's
  }

  // 16 clients at once: a task per connection beside a thread per connection.
  if (only == 0 || only == 3) {
    const int clients = 16, count = 300;
    const uint32_t rawPort = FreePort();
    double raw;
    {
      RawServer server(rawPort, 64, true);
      Clients(RawExchange, rawPort, small, 64, clients, 20, &failures);
      raw = Clients(RawExchange, rawPort, small, 64, clients, count, &failures);
    }
    Reply reply{small};
    const uint32_t port = FreePort();
    nox_SockService_t *service = TalkService(port, &reply, NOX_SOCK_SERVICE_TASK_PER_CONNECTION);
    Clients(TalkExchange, port, small, 64, clients, 20, &failures);
    const double nox = Clients(TalkExchange, port, small, 64, clients, count, &failures);
    nox_SockServiceDestroy(service, 1);
    printf("16 clients x %d exchanges:    raw %7.3f s  service %7.3f s  ratio %.2f (goal <= 1.3)\n", count, raw, nox,
           nox / raw);
  }
  if (failures != 0) printf("failed exchanges: %d\n", failures);
  return 0;
}
