// Sockets and the message protocol against a plain client and server written with plain sockets
// doing the same exchange on loopback (connect, 16-byte header and payload, the reply, close).
// Both sides do the same work: the plain side sends header and payload in one call, as the
// library does, and its server for many clients hands connections to a pool of threads that it
// reuses, as the library's service does with its tasks. Rows:
//   latency of one nox_SockTalkTo exchange with 64-byte payloads against a socket service
//     (goal: at least 0.9x the plain side's speed, that is at most 1/0.9 of its time);
//   throughput with 1 MiB payloads each way into the callers' own buffers (goal: at least 0.9x);
//   16 clients at once against a service with a task per connection, beside a plain server with
//     a pool of threads (goal: at least 0.9x the plain side's speed).
// Two more rows keep the earlier plain sides for comparison, named for what they measure: the
// plain side sending header and payload in two calls, and a thread started per connection.
// Both sides of a row run in turns over several rounds; each row prints the median ratio with
// its spread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"
#include "nox_sock.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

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

// Header and payload in one call (carrying on after a partial send).
bool SendTwoParts(int s, const void *first, size_t firstLength, const void *second, size_t secondLength) {
  iovec parts[2] = {{const_cast<void *>(first), firstLength}, {const_cast<void *>(second), secondLength}};
  msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = secondLength == 0 ? 1 : 2;
  while (message.msg_iovlen > 0) {
    const ssize_t n = ::sendmsg(s, &message, MSG_NOSIGNAL);
    if (n <= 0) return false;
    size_t sent = static_cast<size_t>(n);
    while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
      sent -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + sent;
      message.msg_iov->iov_len -= sent;
    }
  }
  return true;
}

// Whether the plain side sends header and payload in two calls (the earlier plain side) rather
// than one.
bool g_twoSends = false;

// One message: header (magic, version, type, value, totalLen) and payload.
bool RawSend(int s, const char magic[4], const void *payload, uint32_t length) {
  nox_SockTalkHdr_t header;
  memcpy(header.magic, magic, 4);
  header.version = htons(NOX_SOCK_TALK_VERSION);
  header.type = 1;
  header.value = htonl(7);
  header.totalLen = htonl(length + NOX_SOCK_TALK_HDR_SIZE);
  if (g_twoSends) return SendAll(s, &header, sizeof header) && (length == 0 || SendAll(s, payload, length));
  return SendTwoParts(s, &header, sizeof header, payload, length);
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

// How a plain server serves its connections.
enum class Serving {
  kInline,     // in the accepting thread
  kPool,       // handed to an idle thread of a pool, which grows when none is idle
  kNewThread,  // in a thread started for the connection
};

// A plain server: each connection takes one request and answers `replyLength` bytes.
class RawServer {
 public:
  RawServer(uint32_t port, uint32_t replyLength, Serving serving)
      : reply_(replyLength, 'r'), capacity_(replyLength), serving_(serving) {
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
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (Worker *w : idle_) {
        w->stop = true;
        w->go.notify_one();
      }
    }
    for (auto &w : workers_) w->thread.join();
    // Threads started per connection end on their own: wait for the last.
    while (running_.load() > 0) std::this_thread::yield();
  }

 private:
  // A pooled thread: it waits on its own condition for the next connection.
  struct Worker {
    std::condition_variable go;
    int socket = -1;
    bool stop = false;
    std::thread thread;
  };

  void Serve(int s) {
    std::unique_ptr<char[]> request(new char[capacity_]);
    if (RawRecv(s, request.get(), capacity_)) RawSend(s, "NoX*", reply_.data(), static_cast<uint32_t>(reply_.size()));
    ::close(s);
  }
  void Work(Worker *w) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      w->go.wait(hold, [w] { return w->socket >= 0 || w->stop; });
      if (w->socket < 0) return;
      const int s = w->socket;
      w->socket = -1;
      hold.unlock();
      Serve(s);
      hold.lock();
      idle_.push_back(w);
    }
  }
  void Dispatch(int s) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!idle_.empty()) {
      Worker *w = idle_.back();
      idle_.pop_back();
      w->socket = s;
      hold.unlock();
      w->go.notify_one();
      return;
    }
    workers_.push_back(std::make_unique<Worker>());
    Worker *w = workers_.back().get();
    w->socket = s;
    w->thread = std::thread([this, w] { Work(w); });
  }
  void Accept() {
    while (!stopping_) {
      const int s = ::accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      switch (serving_) {
        case Serving::kInline: Serve(s); break;
        case Serving::kPool: Dispatch(s); break;
        case Serving::kNewThread:
          ++running_;
          std::thread([this, s] {
            Serve(s);
            --running_;
          }).detach();
          break;
      }
    }
  }
  std::string reply_;
  uint32_t capacity_;  // requests are as long as replies
  Serving serving_;
  int listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};
  std::mutex lock_;
  std::vector<Worker *> idle_;
  std::vector<std::unique_ptr<Worker>> workers_;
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

// The figures of one kind of exchange: the library against its service on one side, the plain
// client against a plain server on the other, each server started once and used by every round.
// Rates (exchanges or bytes per second), so that a ratio at or above the goal is good.
void Compare(const std::string &row, const std::string &payload, uint32_t replyLength, int clients, int count,
             Serving serving, uint32_t serviceFlags, double unitsPerExchange, const char *unit, double goal,
             int *failures) {
  const uint32_t rawPort = FreePort();
  RawServer server(rawPort, replyLength, serving);
  Reply reply{std::string(replyLength, 'r')};
  const uint32_t port = FreePort();
  nox_SockService_t *service = TalkService(port, &reply, serviceFlags);
  const double units = unitsPerExchange * clients * count;
  BenchRounds::Row(
      row, [&] { return units / Clients(TalkExchange, port, payload, replyLength, clients, count, failures); },
      [&] { return units / Clients(RawExchange, rawPort, payload, replyLength, clients, count, failures); }, unit, 1,
      BenchRounds::AtLeast(goal));
  nox_SockServiceDestroy(service, 1);
}

}  // namespace

// Without an argument every row runs; "1" (latency), "2" (throughput), "3" (16 clients) or "4"
// (the earlier plain sides) runs those rows alone.
int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout, {"1", "2", "3", "4"}); code >= 0) return code;
  const int only = argc > 1 ? atoi(argv[1]) : 0;
  // The tasks' own log lines are held below the output level.
  const uint8_t quiet = nox_LVL_FATAL;
  nox_DarozuParamInstall(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &quiet, 1);
  int failures = 0;
  const std::string small(64, 's');
  const std::string big(kMiB, 'b');

  if (only == 0 || only == 1)
    Compare("latency, 64-byte exchange, exchanges/s, nox / plain", small, 64, 1, 1000, Serving::kInline, 0, 1, "1/s", 0.9,
            &failures);
  if (only == 0 || only == 2)
    Compare("throughput, 1 MiB each way, MiB/s, nox / plain", big, kMiB, 1, 60, Serving::kInline, 0, 2, "MiB/s", 0.9,
            &failures);
  if (only == 0 || only == 3)
    Compare("16 clients, pooled, exchanges/s, nox / plain", small, 64, 16, 400, Serving::kPool,
            NOX_SOCK_SERVICE_TASK_PER_CONNECTION, 1, "1/s", 0.9, &failures);
  if (only == 0 || only == 4) {
    g_twoSends = true;
    Compare("latency, 64 B, plain side sends twice, nox / plain", small, 64, 1, 1000, Serving::kInline, 0, 1, "1/s", 0.9,
            &failures);
    Compare("16 clients, plain thread per connection, two sends", small, 64, 16, 100, Serving::kNewThread,
            NOX_SOCK_SERVICE_TASK_PER_CONNECTION, 1, "1/s", 0.9, &failures);
    g_twoSends = false;
  }
  if (failures != 0) printf("failed exchanges: %d\n", failures);
  return 0;
}
