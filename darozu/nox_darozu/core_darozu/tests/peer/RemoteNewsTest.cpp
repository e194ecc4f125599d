// The remote news service between two processes: a child runs the library with the service on
// 0xB3A0 plus its offset and a consumer of the requests; this process is the client. Requests are
// broadcast by the sign of their value, a consumer's reply goes back as it made it, an unclaimed
// request gets the service's own answer, a silent client holds the service only until the
// receive time-out, and the stop news does not wait for it. Other machines (here: the other
// loopback addresses) are heard only when they are listed as allowed peers.
#include <gtest/gtest.h>

#include "RemotePeerSupport.h"

#include <atomic>
#include <thread>

#include "nox_darozu.h"
#include "nox_news.h"
#include "nox_sock.h"

namespace {

using darozu_test::Faults;
using remote_test::PeerProcess;

constexpr uint32_t kDecline = 1000;  // a request value the test consumer leaves to the service
constexpr uint16_t kConsumerType = 2;

// The test consumer's reply: the news type it came as, the payload's length and byte sum, and the
// sender's address as the service reported it (network order).
struct Seen {
  uint32_t newsType;
  uint32_t length;
  uint32_t sum;
  uint32_t sender;
};

int32_t Consume(void *, uint32_t newsType, const void *data) {
  if (newsType != 0x2000003u && newsType != 0x2000004u) return 0;  // the start and stop news
  nox_SockTalkMsgInfo_t *exchange = static_cast<nox_SockTalkMsgInfo_t *>(const_cast<void *>(data));
  if (exchange == nullptr || exchange->request->value == kDecline) return 0;
  Seen seen = {newsType, exchange->request->dataLen, 0, exchange->sender->addr};
  const uint8_t *bytes = static_cast<const uint8_t *>(exchange->request->data);
  for (uint32_t i = 0; i < seen.length; ++i) seen.sum += bytes[i];
  if (nox_SockTalkMsgCreateResponse(exchange, &seen, sizeof seen) != 0) return -1;
  exchange->response->type = kConsumerType;
  return 1;
}

// args: folder, port offset, then the allowed peers (dotted addresses).
TEST_CHILD(remote_news_server) {
  Faults f;
  const std::string dir = args.at(0);
  if (args.size() > 2) {
    nox_SockAllowedPeers_t peers = {};
    for (size_t i = 2; i < args.size(); ++i) {
      in_addr a;
      f.Check(inet_aton(args[i].c_str(), &a) != 0, "peer address " + args[i]);
      peers.addresses[peers.count++] = ntohl(a.s_addr);
    }
    f.Check(nox_DarozuParamInstall(NOX_SOCK_ALLOWED_PEERS_PARAM, &peers, sizeof peers) > 0, "allowed peers");
  }
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.remoteNewsEnable = 1;
  init.remoteNewsPortOffset = static_cast<uint8_t>(std::stoi(args.at(1)));
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj consumer;
  const nox_NewsConsumer_t name = {"Remote test", "Test"};
  const nox_NewsAddress_t address = {Consume, nullptr};
  const uint32_t stop[] = {0x1000004u, 0};
  const uint32_t requests[] = {0x2000003u, 0x2000004u, 0};
  f.Check(consumer.Connect(&name, &address, 0, stop, nullptr) == 0 && consumer.AddressChange(0x2000000u, &address) == 0 &&
              consumer.Subscribe(requests, nullptr, 0) == 0,
          "consumer");
  // Requests may come as soon as the service listens; they find the consumer from here on.
  remote_test::Touch(dir + "/ready");
  remote_test::WaitForStop(dir);
  consumer.Disconnect(0);
  const nox_DarozuExit_t stay = {1, 0};
  _nox_DarozuExit(&stay);
  return f.count;
}

uint32_t Port(int offset) { return NOX_REMOTE_NEWS_PORT_BASE + static_cast<uint32_t>(offset); }

struct Reply {
  int result;
  nox_SockTalkMsg_t record;
  Seen seen;
};

// One exchange through nox_SockTalkTo; the reply may carry any value and type.
Reply Talk(uint32_t address, uint32_t port, uint32_t value, const std::string &payload) {
  Reply r = {};
  const nox_SockPeer_t peer = {address, port};
  nox_SockTalkMsg_t request = {const_cast<char *>(payload.data()), static_cast<uint32_t>(payload.size()), value, 9, 0, 0};
  r.record.data = &r.seen;
  r.record.dataLen = sizeof r.seen;
  r.result = nox_SockTalkTo(&peer, &request, &r.record);
  return r;
}

}  // namespace

TEST(RemoteNews, RequestsAreBroadcastByTheirValueAndAnswered) {
  PeerProcess server("remote_news_server", {"1"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(Port(1)));
  std::string whole(3072, '\0');
  uint32_t wholeSum = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    whole[i] = static_cast<char>(i * 7);
    wholeSum += static_cast<uint8_t>(whole[i]);
  }
  const struct {
    uint32_t value;
    std::string payload;
    uint32_t newsType;
    uint32_t sum;
  } cases[] = {
      {7, "abc", 0x2000004u, 'a' + 'b' + 'c'},
      {0xFFFFFFFBu, "", 0x2000003u, 0},
      {0x7FFFFFFFu, "x", 0x2000004u, 'x'},
      {0x80000000u, "x", 0x2000003u, 'x'},
      {8, whole, 0x2000004u, wholeSum},
  };
  for (const auto &c : cases) {
    const Reply r = Talk(INADDR_LOOPBACK, Port(1), c.value, c.payload);
    ASSERT_EQ(r.result, 0) << c.value;
    EXPECT_EQ(r.record.value, c.value) << "the consumer's reply keeps the request's value";
    EXPECT_EQ(r.record.type, kConsumerType);
    EXPECT_EQ(r.record.dataLen, sizeof(Seen));
    EXPECT_EQ(r.seen.newsType, c.newsType) << c.value;
    EXPECT_EQ(r.seen.length, c.payload.size()) << c.value;
    EXPECT_EQ(r.seen.sum, c.sum) << c.value;
    EXPECT_EQ(r.seen.sender, htonl(INADDR_LOOPBACK));
  }

  // No consumer takes it: value 1, type 1, four zero bytes; a requester that insists on its own
  // value is turned away.
  const Reply unclaimed = Talk(INADDR_LOOPBACK, Port(1), kDecline, "?");
  ASSERT_EQ(unclaimed.result, 0);
  EXPECT_EQ(unclaimed.record.value, 1u);
  EXPECT_EQ(unclaimed.record.type, 1);
  ASSERT_EQ(unclaimed.record.dataLen, 4u);
  EXPECT_EQ(unclaimed.seen.newsType, 0u);
  const nox_SockPeer_t peer = {INADDR_LOOPBACK, Port(1)};
  nox_SockTalkMsg_t request = {const_cast<char *>("?"), 1, kDecline, 9, 0, 0};
  EXPECT_EQ(nox_SockTalkTo(&peer, &request, nullptr), -3);

  // Only this machine's own loopback address is served by default.
  EXPECT_EQ(Talk(0x7F000002u, Port(1), 7, "abc").result, -1);
  EXPECT_EQ(server.Stop(), 0u);
}

TEST(RemoteNews, ASilentClientIsDroppedAfterTheTimeOutAndTheNextServed) {
  PeerProcess server("remote_news_server", {"2"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(Port(2)));
  const int silent = remote_test::ConnectFrom(0, INADDR_LOOPBACK, Port(2));
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto begun = std::chrono::steady_clock::now();
  const Reply next = Talk(INADDR_LOOPBACK, Port(2), 7, "after");
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.seen.newsType, 0x2000004u);
  EXPECT_LT(waited, std::chrono::milliseconds(NOX_SOCK_SERVICE_RECV_TIMEOUT_MS + 5000));
  char byte;
  EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "the silent client was dropped without a reply";
  close(silent);
  EXPECT_EQ(server.Stop(), 0u);
}

TEST(RemoteNews, TheStopNewsDoesNotWaitForASilentClient) {
  PeerProcess server("remote_news_server", {"3"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(Port(3)));
  const int silent = remote_test::ConnectFrom(0, INADDR_LOOPBACK, Port(3));
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::chrono::milliseconds took{0};
  EXPECT_EQ(server.Stop(&took), 0u);
  EXPECT_LT(took, std::chrono::milliseconds(NOX_SOCK_SERVICE_RECV_TIMEOUT_MS / 2)) << "the exchange in progress was cut";
  close(silent);
}

TEST(RemoteNews, AllowedPeersAreHeardAndOthersGetNoReply) {
  PeerProcess server("remote_news_server", {"4", "127.0.0.3"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(server.WaitReady());
  ASSERT_TRUE(remote_test::WaitForListener(Port(4)));
  const std::string listed = remote_test::RawExchange(0x7F000003u, INADDR_LOOPBACK, Port(4), 9, 7, "hi");
  ASSERT_EQ(listed.size(), 16 + sizeof(Seen)) << "a listed peer is answered";
  EXPECT_EQ(listed.substr(0, 4), "NoX*");
  Seen seen;
  std::memcpy(&seen, listed.data() + 16, sizeof seen);
  EXPECT_EQ(seen.sender, htonl(0x7F000003u));
  EXPECT_EQ(remote_test::RawExchange(0x7F000004u, INADDR_LOOPBACK, Port(4), 9, 7, "hi"), "")
      << "an unlisted one is closed without a reply";
  EXPECT_EQ(Talk(0x7F000002u, Port(4), 7, "abc").result, 0) << "every interface listens now";
  EXPECT_EQ(server.Stop(), 0u);
}
