// The socket service on a fixed port of the private test network, with clients from other
// loopback addresses: the peer a procedure receives is the client's own address, and a service
// bound to 127.0.0.1 is not reached through another address.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "SockTestSupport.h"

#include "nox_sock.h"

namespace {

constexpr uint32_t kPort = NOX_REMOTE_NEWS_PORT_BASE + 0x50;

struct Peers {
  std::mutex lock;
  std::set<uint32_t> seen;
};

void RecordPeer(void *arg, int socket, const struct sockaddr_in *peer) {
  auto *peers = static_cast<Peers *>(arg);
  {
    std::lock_guard<std::mutex> hold(peers->lock);
    peers->seen.insert(ntohl(peer->sin_addr.s_addr));
  }
  char byte = 0;
  if (nox_SockReceive(socket, &byte, 1) == 1) nox_SockSend(socket, &byte, 1);
}

// Connects from `source` to `target` at the port: whether the byte came back.
bool Exchange(uint32_t source, uint32_t target) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  to.sin_addr.s_addr = htonl(target);
  to.sin_port = htons(static_cast<uint16_t>(kPort));
  char byte = 'x';
  const bool ok = ::bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
                  ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 && nox_SockSend(s, &byte, 1) == 1 &&
                  nox_SockReceive(s, &byte, 1) == 1;
  ::close(s);
  return ok;
}

}  // namespace

TEST(SockPeer, ThePeerIsTheClientsOwnAddress) {
  Peers peers;
  nox_SockService_t *service = sock_Service_Create(RecordPeer, &peers, 0, kPort);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(Exchange(0x7F000003u, 0x7F000001u));
  EXPECT_TRUE(Exchange(0x7F000004u, 0x7F000002u)) << "bound to every address";
  EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);
  EXPECT_EQ(peers.seen, (std::set<uint32_t>{0x7F000003u, 0x7F000004u}));

  // Bound to 127.0.0.1, the service is not reached at 127.0.0.2.
  service = sock_Service_Create(RecordPeer, &peers, sock_test::kLoopback, kPort);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(Exchange(0x7F000003u, 0x7F000001u));
  EXPECT_FALSE(Exchange(0x7F000003u, 0x7F000002u));
  EXPECT_EQ(nox_SockServiceDestroy(service, 1), 0);
}
