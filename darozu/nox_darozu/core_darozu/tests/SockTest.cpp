// Sockets of the support library: complete sends and receives and their results, opening and
// closing, the socket lock, the start-up counts kept across the TCP Darozu module's news, the
// allowed-peers parameter, and sending a file over a socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "SockTestSupport.h"

#include "nox_darozu.h"
#include "nox_sock.h"
#include "tests/support/Child.h"
#include "winsock2.h"

namespace {

using darozu_test::Faults;
using sock_test::kLoopback;
using sock_test::Pair;

constexpr int kSmallest = static_cast<int>(0x80000000u);

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 13 + i / 251) % 26);
  return text;
}

}  // namespace

TEST(Sock, TransfersAreCompleteOrSayWhatIsMissing) {
  char buffer[16] = {};
  // Arguments that move nothing.
  struct {
    int socket;
    const char *what;
    bool nullData;
    int length;
    int result;
  } cases[] = {
      {-1, "no socket", false, 10, 0},          {-1, "no socket, no data", true, 0, 0},
      {0, "length 0", false, 0, kSmallest},     {0, "negative length", false, -5, kSmallest},
      {0, "no buffer", true, 10, kSmallest},
  };
  Pair pair;
  ASSERT_NE(pair.b, -1);
  for (const auto &c : cases) {
    const int s = c.socket == -1 ? -1 : pair.a;
    void *data = c.nullData ? nullptr : buffer;
    EXPECT_EQ(nox_SockSend(s, data, c.length), c.result) << c.what;
    EXPECT_EQ(nox_SockReceive(s, data, c.length), c.result) << c.what;
  }

  // A large transfer arrives whole, however the kernel cuts it.
  const std::string big = Pattern(3 << 20);
  auto sent = std::async(std::launch::async,
                         [&] { return nox_SockSend(pair.a, big.data(), static_cast<int>(big.size())); });
  std::string got(big.size(), '\0');
  EXPECT_EQ(nox_SockReceive(pair.b, got.data(), static_cast<int>(got.size())), static_cast<int>(big.size()));
  EXPECT_EQ(sent.get(), static_cast<int>(big.size()));
  EXPECT_TRUE(got == big);
}

TEST(Sock, ShortTransfersAndClosing) {
  // The peer sends 5 bytes and closes: a receive of 10 gives 0.
  {
    Pair pair;
    ASSERT_NE(pair.b, -1);
    ASSERT_EQ(nox_SockSend(pair.a, "12345", 5), 5);
    EXPECT_EQ(nox_SockClose(pair.a), 0);
    pair.a = -1;
    char buffer[10];
    EXPECT_EQ(nox_SockReceive(pair.b, buffer, 10), 0);
  }
  // A receive that fails after 3 of 10 bytes (its time-out ran out) gives minus the 7 missing.
  {
    Pair pair;
    ASSERT_NE(pair.b, -1);
    const struct timeval limit = {0, 100000};
    ASSERT_EQ(setsockopt(pair.b, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(nox_SockSend(pair.a, "abc", 3), 3);
    char buffer[10];
    EXPECT_EQ(nox_SockReceive(pair.b, buffer, 10), -7);
  }
  // Sends to a peer that has gone: a failure or 0, never SIGPIPE.
  {
    Pair pair;
    ASSERT_NE(pair.b, -1);
    ::close(pair.b);
    pair.b = -1;
    const std::string block = Pattern(1 << 16);
    int result = 1;
    for (int i = 0; i < 100 && result > 0; ++i) result = nox_SockSend(pair.a, block.data(), static_cast<int>(block.size()));
    EXPECT_LE(result, 0);
  }
  EXPECT_EQ(nox_SockClose(-1), -1);
}

TEST(Sock, OpenBindsOrConnects) {
  const uint32_t port = sock_test::FreePort();
  ASSERT_NE(port, 0u);
  const int bound = nox_SockOpenTCP(1, kLoopback, port);
  ASSERT_NE(bound, -1);
  ASSERT_EQ(::listen(bound, 4), 0);
  EXPECT_EQ(nox_SockOpenTCP(1, kLoopback, port), -1) << "a port another socket listens on is taken";
  EXPECT_EQ(nox_SockOpenTCP(1, 0, port), -1) << "also for every address";

  const int client = nox_SockOpenTCP(0, kLoopback, port);
  ASSERT_NE(client, -1);
  const int served = ::accept(bound, nullptr, nullptr);
  ASSERT_NE(served, -1);
  EXPECT_EQ(nox_SockSend(client, "hi", 2), 2);
  char two[2];
  EXPECT_EQ(nox_SockReceive(served, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "hi");

  // An existing socket connects on its own.
  const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(nox_SockConnectTCP(plain, kLoopback, port), 0);
  EXPECT_EQ(nox_SockClose(plain), 0);

  EXPECT_EQ(nox_SockClose(served), 0);
  EXPECT_EQ(nox_SockClose(client), 0);
  EXPECT_EQ(nox_SockClose(bound), 0);
  EXPECT_EQ(nox_SockOpenTCP(0, kLoopback, port), -1) << "nobody listens any more";
  const int another = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(nox_SockConnectTCP(another, kLoopback, port), -1);
  ::close(another);
  // A port that another socket's old connections still hold (TIME_WAIT) can be bound again.
  const int again = nox_SockOpenTCP(1, kLoopback, port);
  EXPECT_NE(again, -1);
  nox_SockClose(again);
}

TEST(Sock, LockAndThreadMarks) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_SockLock(), 0);
  EXPECT_EQ(nox_SockLock(), 0) << "the holder takes it again";
  auto other = std::async(std::launch::async, [] {
    const int taken = nox_SockLock();
    return taken == 0 ? nox_SockUnlock() : -2;
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "held: others wait";
  EXPECT_EQ(nox_SockUnlock(), 0);
  EXPECT_EQ(nox_SockUnlock(), 0);
  EXPECT_EQ(other.get(), 0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_SockUnlock(), -1);
  EXPECT_EQ(nox_SockThreadUsingSockets(nullptr, 1), 0);
  int mark = 0;
  EXPECT_EQ(nox_SockThreadUsingSockets(&mark, 1), 0);
  EXPECT_EQ(nox_SockThreadUsingSockets(&mark, 0), 0);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Unlocked!"), std::string::npos) << out;
  EXPECT_NE(out.find("Bad param!"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL: Bad param!"), out.rfind("FATAL: Bad param!")) << "only the missing pointer is reported: " << out;
}

// The module's news driven by hand (the library is not initialised here, so nothing else sends
// it): the start makes one start-up, client start-ups and clean-ups pair up, one clean-up too many
// is reported, the stop closes the lock to new takers but lets its holder give it back, and the
// shut-down ends the last start-up. Reports go to stderr, which the parent reads.
TEST_CHILD(sock_startup_counts) {
  Faults f;
  testing::internal::CaptureStderr();
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000001u, nullptr) == 0, "start");
  f.Check(sock_Init(1) == 0 && sock_Init(1) == 0, "two client start-ups");
  f.Check(sock_Init(0) == 0 && sock_Init(0) == 0, "two client clean-ups");
  std::string out = testing::internal::GetCapturedStderr();
  f.Check(out.find("underflow!") == std::string::npos, "paired start-ups leave the start news' one: " + out);

  // The count is back at the start news' one: taking it and one more runs under.
  testing::internal::CaptureStderr();
  f.Check(sock_Init(0) == 0, "the start news' start-up ends");
  f.Check(sock_Init(0) != 0, "no start-up left: WSACleanup fails");
  out = testing::internal::GetCapturedStderr();
  f.Check(out.find("underflow!") != std::string::npos, "one clean-up too many is reported: " + out);
  f.Check(sock_Init(1) == 0, "start-up again");
  f.Check(sock_Init(1) == 0, "and the shut-down's");

  f.Check(nox_SockLock() == 0, "lock before the stop");
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000002u, nullptr) == 0, "other news pass");
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000004u, nullptr) == 1, "the stop keeps the module for the shut-down");
  testing::internal::CaptureStderr();
  f.Check(nox_SockLock() != 0, "no lock after the stop");
  out = testing::internal::GetCapturedStderr();
  f.Check(out.find("nox_SockLock(): s_SockGetSem() failed.") != std::string::npos, "its warning: " + out);
  f.Check(nox_SockUnlock() == 0, "the holder gives it back");
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000004u, nullptr) == 0, "a second stop: nothing was running");
  // A clean-up after the stop goes on without the lock; with more than the shut-down's start-up
  // left, that is reported.
  testing::internal::CaptureStderr();
  f.Check(sock_Init(0) == 0, "a client clean-up after the stop");
  out = testing::internal::GetCapturedStderr();
  f.Check(out.find("s_SockShutdown(): nox_SockLock() failed; state=FALSE, count=2") != std::string::npos,
          "the clean-up without the lock is reported: " + out);
  testing::internal::CaptureStderr();
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000005u, nullptr) == 0, "shut down");
  out = testing::internal::GetCapturedStderr();
  f.Check(out.find("shutdown failed") == std::string::npos, "the last start-up ends cleanly: " + out);
  f.Check(WSACleanup() != 0, "no start-up is left behind");

  // The library may start again in the same process.
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000001u, nullptr) == 0, "start again");
  f.Check(nox_SockLock() == 0 && nox_SockUnlock() == 0, "the lock works again");
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000004u, nullptr) == 1, "stop again");
  f.Check(_nox_TCPSockNewsProc(nullptr, 0x1000005u, nullptr) == 0, "shut down again");
  return f.count;
}

TEST(Sock, StartupCountsFollowTheModulesNews) {
  TestSupport::Child child("sock_startup_counts", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(30000), 0u);
}

TEST(Sock, AllowedPeersParameter) {
  const uint32_t listed = 0x7F000003u, unlisted = 0x7F000004u, remote = 0xC0A80105u;
  nox_SockAllowedPeers_t peers{};
  ASSERT_EQ(nox_DarozuParamLookup(NOX_SOCK_ALLOWED_PEERS_PARAM, &peers, sizeof peers), static_cast<int>(sizeof peers));
  EXPECT_EQ(peers.count, 0u) << "none by default";
  EXPECT_EQ(_nox_SockAllowedPeerCount(), 0);
  EXPECT_EQ(_nox_SockPeerWelcome(kLoopback), 1);
  EXPECT_EQ(_nox_SockPeerWelcome(listed), 0);

  peers.count = 2;
  peers.addresses[0] = listed;
  peers.addresses[1] = remote;
  peers.addresses[2] = unlisted;  // beyond the count: not listed
  ASSERT_EQ(nox_DarozuParamInstall(NOX_SOCK_ALLOWED_PEERS_PARAM, &peers, sizeof peers), static_cast<int>(sizeof peers));
  EXPECT_EQ(_nox_SockAllowedPeerCount(), 2);
  struct {
    uint32_t address;
    int welcome;
  } cases[] = {{kLoopback, 1}, {listed, 1}, {remote, 1}, {unlisted, 0}, {0, 0}, {0xFFFFFFFFu, 0}};
  for (const auto &c : cases) EXPECT_EQ(_nox_SockPeerWelcome(c.address), c.welcome) << std::hex << c.address;
  nox_SockAllowedPeers_t back{};
  ASSERT_EQ(nox_DarozuParamLookup(NOX_SOCK_ALLOWED_PEERS_PARAM, &back, sizeof back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.count, 2u);
  EXPECT_EQ(back.addresses[1], remote);
  EXPECT_EQ(back.addresses[2], 0u);

  // Refused: more than 8, or not the whole record; the installed list stays.
  nox_SockAllowedPeers_t tooMany{};
  tooMany.count = NOX_SOCK_ALLOWED_PEERS_MAX + 1;
  EXPECT_LT(nox_DarozuParamInstall(NOX_SOCK_ALLOWED_PEERS_PARAM, &tooMany, sizeof tooMany), 1);
  EXPECT_LT(nox_DarozuParamInstall(NOX_SOCK_ALLOWED_PEERS_PARAM, &peers, 8), 1);
  EXPECT_EQ(_nox_SockAllowedPeerCount(), 2);

  nox_SockAllowedPeers_t none{};
  EXPECT_EQ(nox_DarozuParamInstall(NOX_SOCK_ALLOWED_PEERS_PARAM, &none, sizeof none), static_cast<int>(sizeof none));
  EXPECT_EQ(_nox_SockPeerWelcome(listed), 0);
  EXPECT_EQ(_nox_SockPeerWelcome(kLoopback), 1);
}

class SockFile : public darozu_test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    content = Pattern(200000);
    path = dir + "/data.bin";
    ASSERT_TRUE(darozu_test::WriteAll(path, content));
  }
  std::string content;
  std::string path;
};

TEST_F(SockFile, SendFileRangesAgainstTheFile) {
  const int fd = sock_OpenFileForSend(path.c_str());
  ASSERT_GE(fd, 0);
  const int size = static_cast<int>(content.size());
  struct {
    uint32_t offset;
    uint32_t count;
    int result;
    int arrives;  // bytes from the offset that the peer receives
  } cases[] = {
      {0, 10, 0, 10},           {0, 200000, 0, 200000},    {1234, 5000, 0, 5000},
      {199999, 1, 0, 1},        {150000, 50000, 0, 50000}, {199990, 20, -1, 10},
      {200000, 1, -1, 0},       {300000, 5, -1, 0},
  };
  for (const auto &c : cases) {
    Pair pair;
    ASSERT_NE(pair.b, -1);
    const int receiver = pair.b;
    auto got = std::async(std::launch::async, [receiver] { return sock_test::ReadToEnd(receiver); });
    EXPECT_EQ(sock_SendFile(pair.a, fd, c.offset, c.count), c.result) << c.offset << "+" << c.count;
    ::shutdown(pair.a, SHUT_WR);
    const std::string arrived = got.get();
    const size_t from = c.offset < static_cast<uint32_t>(size) ? c.offset : content.size();
    EXPECT_TRUE(arrived == content.substr(from, static_cast<size_t>(c.arrives)))
        << c.offset << "+" << c.count << ": " << arrived.size() << " bytes";
  }
  // Nothing to send: the socket is not even looked at.
  EXPECT_EQ(sock_SendFile(-1, fd, 0, 0), 0);
  EXPECT_EQ(sock_SendFile(-1, fd, 0, 1), -1);
  EXPECT_EQ(sock_SendFd_Close(fd), 0);
  EXPECT_EQ(sock_SendFile(-1, fd, 0, 1), -1) << "a closed descriptor";
  EXPECT_EQ(sock_SendFd_Close(fd), -1);
  EXPECT_EQ(sock_OpenFileForSend((dir + "/missing").c_str()), -1);
}
