// The request/reply message protocol against a raw peer: the bytes that go on the wire, how a
// reply that differs from what was asked for is turned away (and how much of it stays unread),
// the receiver's allocation and its cap, the parameter checks and the response builder. A reply
// comes from a plain loopback server thread that answers scripted bytes; receiving alone runs on a
// socket pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nox_sock.h"

namespace {

// The cap counts payload bytes, not the header: a total length of kCap + 16 is still accepted,
// kCap + 17 is refused.
constexpr uint32_t kCap = NOX_SOCK_TALK_ALLOC_MAX;

// A header as it travels; the type is put down as this machine holds it.
std::string Header(const char *magic, uint16_t version, uint16_t type, uint32_t value, uint32_t totalLen) {
  // Sixteen bytes in a fixed order: magic at 0, version at 4, type at 6, value at 8, total length
  // at 12. Version, value and length are big-endian. The magic is "NoX?" for a request and "NoX*"
  // for a reply. Nothing is checked here, so a test can announce a length that its payload does
  // not match.
  std::string bytes(magic, 4);
  const uint16_t v = htons(version);
  const uint32_t val = htonl(value);
  const uint32_t len = htonl(totalLen);
  bytes.append(reinterpret_cast<const char *>(&v), 2);
  bytes.append(reinterpret_cast<const char *>(&type), 2);
  bytes.append(reinterpret_cast<const char *>(&val), 4);
  bytes.append(reinterpret_cast<const char *>(&len), 4);
  return bytes;
}

// A well-formed reply: the announced length counts the header too, so "abcd" gives 4 + 16 = 20.
std::string Reply(uint16_t type, uint32_t value, const std::string &payload) {
  return Header("NoX*", 0x0100, type, value, static_cast<uint32_t>(payload.size() + 16)) + payload;
}

bool WriteAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. That happens when a receiver turns a message away and
    // closes early.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void *buffer, size_t length) {
  char *at = static_cast<char *>(buffer);
  while (length > 0) {
    const ssize_t n = recv(fd, at, length, 0);
    // An end of stream (0) counts as failure just like an error, so true means that the full
    // length arrived. A length of 0 succeeds without touching the socket.
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The number of bytes that have arrived but are not read yet, or -1 if the query fails. Looking
// does not consume them.
int Pending(int fd) {
  int n = -1;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Two connected stream sockets; what is written into `peer` is read by the calls from `ours`.
struct Pair {
  // Both ends stay -1 if the pair cannot be made. A test that closes an end itself must put -1
  // back, or the destructor closes that number again.
  int ours = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = fds[0];
      peer = fds[1];
    }
  }
  ~Pair() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
  // Writes the bytes from a thread of its own (they may not fit the socket's buffer) and ends
  // the peer's sending side.
  std::thread Feed(std::string bytes) {
    // The thread uses this object's peer descriptor, so the caller has to join it before the pair
    // goes away.
    return std::thread([this, bytes = std::move(bytes)] {
      WriteAll(peer, bytes);
      // The end of stream after the last byte lets a receiver of a cut-off message see that
      // nothing more comes, instead of waiting for it.
      shutdown(peer, SHUT_WR);
    });
  }
};

// One connection on a loopback port of the system's choosing: reads the request (its header and
// the payload its length announces), answers the scripted bytes and closes.
class ReplyServer {
 public:
  explicit ReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address still holds port 0 at bind, which makes the system choose a free one;
    // getsockname then reads the choice back. Because listen is done before the constructor
    // returns, a client may connect before the thread has reached its accept.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
    // Started last, as Serve uses the listener and the reply from its first moment.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReplyServer() {
    shutdown(listener_, SHUT_RDWR);  // wakes an accept that no client came to
    if (thread_.joinable()) thread_.join();
    // Closed only after the join: while the thread may still be in accept, the descriptor's number
    // must not become free for another socket.
    close(listener_);
  }
  nox_SockPeer_t Peer() const { return {INADDR_LOOPBACK, port_}; }
  // The request as it arrived; waits for the exchange to end.
  std::string Request() {
    // The join is also what makes request_ and extra_ fit to read from the test's thread, as Serve
    // writes them without a lock. Without a client it would wait for good, since only the
    // destructor wakes the accept. Later calls skip the join.
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  // Whether the client sent more than its header announced.
  bool SentMore() {
    Request();
    return extra_;
  }

 private:
  void Serve() {
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    char header[16];
    if (ReadAll(connection, header, sizeof header)) {
      request_.assign(header, sizeof header);
      uint32_t totalLen;
      std::memcpy(&totalLen, header + 12, 4);
      totalLen = ntohl(totalLen);
      // Only a length that leaves a payload and stays below 16 MiB is followed, so a wrong header
      // cannot cause a huge allocation. In other cases, or if the payload breaks off, request_
      // holds the header alone and the comparison in the test shows it.
      if (totalLen > 16 && totalLen < (1u << 24)) {
        std::string payload(totalLen - 16, '\0');
        if (ReadAll(connection, payload.data(), payload.size())) request_ += payload;
      }
      char more;
      // Looks without waiting, since a client that has sent everything is now silent until its
      // reply comes. It sees just what has already arrived.
      extra_ = recv(connection, &more, 1, MSG_DONTWAIT) > 0;
    }
    // The reply goes out after the request was read: closing a TCP connection with unread input
    // can reset it and cost the client the reply. The result is ignored because a client may
    // rightly hang up in the middle of a reply it refuses.
    WriteAll(connection, reply_);
    close(connection);
  }

  std::string reply_;
  std::string request_;
  bool extra_ = false;
  int listener_ = -1;
  uint32_t port_ = 0;
  std::thread thread_;
};

// A record over the payload's bytes, which must outlive it.
nox_SockTalkMsg_t Request(uint16_t type, uint32_t value, const char *payload) {
  // The length comes from strlen, so a payload ends at its first zero byte. The bytes are
  // borrowed, not copied.
  nox_SockTalkMsg_t m = {};
  m.data = const_cast<char *>(payload);
  m.dataLen = static_cast<uint32_t>(std::strlen(payload));
  m.type = type;
  m.value = value;
  return m;
}

}  // namespace

TEST(SockTalk, MessagesGoOnTheWireAsTheHeaderSays) {
  const std::string payload = "abc";
  {
    // The scripted reply repeats the request's value, as a call without a reply record accepts no
    // other.
    ReplyServer server(Reply(1, 0x01020304, ""));
    nox_SockTalkMsg_t request = Request(0x0102, 0x01020304, payload.c_str());
    const nox_SockPeer_t peer = server.Peer();
    EXPECT_EQ(nox_SockTalkTo(&peer, &request, nullptr), 0);
    // The two bytes of 0x0102 differ, so a swapped type would show up. Copying them from memory
    // keeps the expectation right on a machine of either byte order.
    uint16_t type = 0x0102;
    std::string expected = "NoX?";
    expected += std::string("\x01\x00", 2) + std::string(reinterpret_cast<const char *>(&type), 2);
    // The last four bytes are the total length, 0x13 = 19: 16 for the header and 3 for "abc". The
    // explicit counts are needed because the literals contain zero bytes.
    expected += std::string("\x01\x02\x03\x04\x00\x00\x00\x13", 8) + payload;
    EXPECT_EQ(server.Request(), expected);
    EXPECT_FALSE(server.SentMore());
  }
  {
    ReplyServer server(Reply(1, 5, ""));
    nox_SockTalkMsg_t request = Request(1, 5, "");
    // A null pointer is accepted as long as the length is 0 too;
    // BadRecordsAreReportedAndNothingIsSent covers a length without data.
    request.data = nullptr;
    const nox_SockPeer_t peer = server.Peer();
    EXPECT_EQ(nox_SockTalkTo(&peer, &request, nullptr), 0);
    EXPECT_EQ(server.Request(), Header("NoX?", 0x0100, 1, 5, 16)) << "an empty payload is the header alone";
    EXPECT_FALSE(server.SentMore());
  }
  Pair pair;
  nox_SockTalkMsg_t reply = Request(0x0200, 0xFFFFFFFB, "wxyz!");
  EXPECT_EQ(nox_SockTalkBack(pair.ours, &reply), 0);
  char sent[64];
  // No wait is needed, as nox_SockTalkBack has returned and a local socket pair delivers at once.
  // The total is 16 + 5 = 21.
  const ssize_t n = recv(pair.peer, sent, sizeof sent, MSG_DONTWAIT);
  EXPECT_EQ(std::string(sent, n > 0 ? static_cast<size_t>(n) : 0), Header("NoX*", 0x0100, 0x0200, 0xFFFFFFFB, 21) + "wxyz!");
}

// What nox_SockTalkTo makes of each reply, by the reply record it was given.
TEST(SockTalk, RepliesAreMatchedAgainstTheReplyRecord) {
  // Both markers are negative, so a room of 0 or more can be taken as a real buffer size.
  constexpr int kAllocate = -1;
  constexpr int kNoBuffer = -2;
  const std::string twenty(20, 'p');
  const std::string atCap = Reply(1, 2, std::string(kCap, 'c'));
  const struct {
    const char *name;
    std::string reply;
    // A wanted type or value of 0 accepts whatever comes; other numbers must match exactly. The
    // type is compared as it travelled: a receiver that swapped its bytes would read 0x0100 as 1
    // and wrongly accept that case.
    uint16_t wantType;
    uint32_t wantValue;
    int room;  // buffer bytes, or kAllocate, or kNoBuffer
    // 0 is a match, -2 a stream that ended early, and -3 a message refused for its header or its
    // size. The cases over the cap send a header without payload, so -3 instead of -2 shows that
    // the length is judged before any payload is read.
    int result;
    // What the record's length holds afterwards: the payload's size on success, otherwise what the
    // caller had put there, 16 with the buffer and 0 without. In "closed mid-payload" 26 - 16 = 10
    // bytes are announced and 5 come, and the length stays 0.
    uint32_t dataLen;
  } cases[] = {
      {"matching reply", Reply(1, 2, "abcd"), 1, 2, 16, 0, 4},
      {"any type and value", Reply(9, 77, "xy"), 0, 0, 16, 0, 2},
      {"request magic in a reply", Header("NoX?", 0x0100, 1, 2, 16), 1, 2, 16, -3, 16},
      {"version 0x0101", Header("NoX*", 0x0101, 1, 2, 16), 1, 2, 16, -3, 16},
      {"other type", Reply(2, 2, ""), 1, 2, 16, -3, 16},
      {"type in the other byte order", Reply(0x0100, 2, ""), 1, 2, 16, -3, 16},
      {"type not asked for", Reply(2, 2, ""), 0, 2, 16, 0, 0},
      {"other value", Reply(1, 3, ""), 1, 2, 16, -3, 16},
      {"value not asked for", Reply(1, 3, ""), 1, 0, 16, 0, 0},
      {"total length 15", Header("NoX*", 0x0100, 1, 2, 15), 1, 2, 16, -3, 16},
      {"total length 16 into a buffer", Header("NoX*", 0x0100, 1, 2, 16), 1, 2, 16, 0, 0},
      {"total length 16, allocation allowed", Header("NoX*", 0x0100, 1, 2, 16), 1, 2, kAllocate, 0, 0},
      {"20 bytes into 16", Reply(1, 2, twenty), 1, 2, 16, -3, 16},
      {"20 bytes allocated", Reply(1, 2, twenty), 1, 2, kAllocate, 0, 20},
      {"closed mid-header", Reply(1, 2, "").substr(0, 7), 1, 2, 16, -2, 16},
      {"closed before the header", "", 1, 2, 16, -2, 16},
      {"closed mid-payload", Header("NoX*", 0x0100, 1, 2, 26) + "12345", 1, 2, kAllocate, -2, 0},
      {"at the allocation cap", atCap, 1, 2, kAllocate, 0, kCap},
      {"over the allocation cap", Header("NoX*", 0x0100, 1, 2, 16 + kCap + 1), 1, 2, kAllocate, -3, 0},
      {"length 0xFFFFFFFF", Header("NoX*", 0x0100, 1, 2, 0xFFFFFFFF), 1, 2, kAllocate, -3, 0},
      {"no buffer, empty payload", Reply(1, 2, ""), 1, 2, kNoBuffer, 0, 0},
      {"no buffer, a payload", Reply(1, 2, "a"), 1, 2, kNoBuffer, -3, 0},
  };
  for (const auto &c : cases) {
    ReplyServer server(c.reply);
    const nox_SockPeer_t peer = server.Peer();
    // The request's value is 2 throughout, yet replies with 77 or 3 pass when the record asks for
    // 0: once there is a reply record, it decides and not the request.
    nox_SockTalkMsg_t request = Request(3, 2, "question");
    char buffer[16];
    nox_SockTalkMsg_t reply = {};
    reply.type = c.wantType;
    reply.value = c.wantValue;
    if (c.room >= 0) {
      reply.data = buffer;
      reply.dataLen = static_cast<uint32_t>(c.room);
    }
    reply.recvAlloc = c.room == kAllocate ? 1 : 0;
    EXPECT_EQ(nox_SockTalkTo(&peer, &request, &reply), c.result) << c.name;
    EXPECT_EQ(reply.dataLen, c.dataLen) << c.name;
    // Only a success overwrites the record's type and value. The check also keeps the two copies
    // below from reading past scripted replies that are shorter than a header.
    if (c.result == 0) {
      uint16_t type;
      uint32_t value;
      std::memcpy(&type, c.reply.data() + 6, 2);
      std::memcpy(&value, c.reply.data() + 8, 4);
      EXPECT_EQ(reply.type, type) << c.name << ": the type as it came";
      EXPECT_EQ(reply.value, ntohl(value)) << c.name;
    }
    if (c.room == kAllocate) {
      // Memory is handed over only with a successful, non-empty payload; a failure or a bare
      // header leaves the pointer null. What is handed over belongs to the caller, who releases it
      // with free.
      EXPECT_EQ(reply.data != nullptr, c.result == 0 && c.dataLen > 0) << c.name;
      if (reply.data != nullptr && c.dataLen == 20) {
        EXPECT_EQ(std::string(static_cast<char *>(reply.data), 20), twenty);
      }
      std::free(reply.data);
    } else if (c.room >= 0) {
      EXPECT_EQ(reply.data, buffer) << c.name;
    }
    // The result is tested first because substr(16) would throw on the replies cut off before byte
    // 16.
    if (c.result == 0 && c.room == 16) {
      EXPECT_EQ(std::string(buffer, c.dataLen), c.reply.substr(16)) << c.name;
    }
  }
}

TEST(SockTalk, WithoutAReplyRecordTheReplyCarriesTheRequestsValueAndNoPayload) {
  const struct {
    std::string reply;
    // Type 7 passes although the request had type 1, so only the value is matched. The one byte
    // "x" is refused because there is nowhere to put it.
    int result;
  } cases[] = {{Reply(7, 41, ""), 0}, {Reply(7, 42, ""), -3}, {Reply(7, 41, "x"), -3}};
  for (const auto &c : cases) {
    ReplyServer server(c.reply);
    const nox_SockPeer_t peer = server.Peer();
    nox_SockTalkMsg_t request = Request(1, 41, "q");
    EXPECT_EQ(nox_SockTalkTo(&peer, &request, nullptr), c.result) << c.reply.size();
  }
}

// A receiver stops at the first byte that differs: the rest of the message stays unread.
TEST(SockTalk, ReceivingStopsAtTheFirstWrongByte) {
  const struct {
    const char *name;
    std::string bytes;
    int result;
    // Bytes sent minus bytes consumed. The reply's magic differs at its 4th byte, so 19 - 4 = 15
    // stay. "Nox?" differs at the 3rd: 16 - 3 = 13. Version 0x0101 differs at the 6th: 10, and
    // 0x0001 at the 5th: 11. A bad length is known only after the whole header, which leaves the
    // payload's 3 or 9.
    int leftUnread;
  } cases[] = {
      {"a request", Header("NoX?", 0x0100, 0x0200, 0xFFFFFFFF, 19) + "abc", 0, 0},
      {"a reply's magic", Reply(1, 1, "abc"), -3, 15},
      {"another magic", Header("Nox?", 0x0100, 1, 1, 16), -3, 13},
      {"version 0x0101", Header("NoX?", 0x0101, 1, 1, 16), -3, 10},
      {"version 0x0001", Header("NoX?", 0x0001, 1, 1, 16), -3, 11},
      {"total length 15", Header("NoX?", 0x0100, 1, 1, 15) + "abc", -3, 3},
      {"payload longer than the buffer", Header("NoX?", 0x0100, 1, 1, 16 + 9) + "123456789", -3, 9},
  };
  for (const auto &c : cases) {
    Pair pair;
    ASSERT_TRUE(WriteAll(pair.peer, c.bytes));
    char buffer[8];
    // Type and value stay 0, so the receiver takes any request and fills them in.
    nox_SockTalkMsg_t request = {};
    request.data = buffer;
    request.dataLen = sizeof buffer;
    EXPECT_EQ(nox_SockTalkReceive(pair.ours, &request), c.result) << c.name;
    EXPECT_EQ(Pending(pair.ours), c.leftUnread) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(request.type, 0x0200);
      EXPECT_EQ(request.value, 0xFFFFFFFFu);
      EXPECT_EQ(std::string(buffer, request.dataLen), "abc");
    }
  }
}

TEST(SockTalk, BadRecordsAreReportedAndNothingIsSent) {
  char byte = 0;
  const nox_SockPeer_t nowhere = {INADDR_LOOPBACK, 9};
  // A valid record with no payload; each case below spoils one aspect of a copy of it.
  nox_SockTalkMsg_t good = Request(1, 1, "");
  good.data = nullptr;
  auto with = [&](auto change) {
    nox_SockTalkMsg_t m = good;
    change(m);
    return m;
  };
  const struct {
    const char *name;
    nox_SockTalkMsg_t message;
  } badRequests[] = {
      {"length without data", with([](nox_SockTalkMsg_t &m) { m.dataLen = 4; })},
      {"value 0", with([](nox_SockTalkMsg_t &m) { m.value = 0; })},
      {"type 0", with([](nox_SockTalkMsg_t &m) { m.type = 0; })},
      {"recvAlloc", with([](nox_SockTalkMsg_t &m) { m.recvAlloc = 1; })},
      {"reserved", with([](nox_SockTalkMsg_t &m) { m.reserved = 1; })},
  };
  for (const auto &c : badRequests) {
    nox_SockTalkMsg_t request = c.message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_SockTalkTo(&nowhere, &request, nullptr), -1) << c.name;
    // The text matters as much as the code, since a connection that cannot be made gives -1 as
    // well.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_SockTalkTo(): bad in parameter(s)!"), std::string::npos)
        << c.name;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_SockTalkTo(nullptr, &good, nullptr), -1);
  EXPECT_EQ(nox_SockTalkTo(&nowhere, nullptr, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad in parameter(s)!"), std::string::npos);

  const struct {
    const char *name;
    nox_SockTalkMsg_t message;
  } badOut[] = {
      {"length without data", with([](nox_SockTalkMsg_t &m) { m.dataLen = 4; })},
      {"allocation into a buffer", with([&](nox_SockTalkMsg_t &m) {
         // Offering a buffer and asking for an allocation exclude each other.
         m.data = &byte;
         m.dataLen = 1;
         m.recvAlloc = 1;
       })},
      {"recvAlloc 2", with([](nox_SockTalkMsg_t &m) { m.recvAlloc = 2; })},
      {"reserved", with([](nox_SockTalkMsg_t &m) { m.reserved = 1; })},
  };
  for (const auto &c : badOut) {
    nox_SockTalkMsg_t request = good;
    nox_SockTalkMsg_t reply = c.message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_SockTalkTo(&nowhere, &request, &reply), -1) << c.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_SockTalkTo(): bad out parameter(s)!"), std::string::npos)
        << c.name;
    Pair pair;
    // Set afresh, so that the receiver is judged on the same bad record whatever the call before
    // did to it.
    reply = c.message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_SockTalkReceive(pair.ours, &reply), -1) << c.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_SockTalkReceive(): bad out parameter(s)!"),
              std::string::npos)
        << c.name;
  }

  Pair pair;
  // The unary plus turns each lambda into a plain function pointer. Without it the three have
  // different types and the braced list does not compile.
  for (auto change : {+[](nox_SockTalkMsg_t &m) { m.type = 0; }, +[](nox_SockTalkMsg_t &m) { m.value = 0; },
                      +[](nox_SockTalkMsg_t &m) { m.dataLen = 3; }}) {
    nox_SockTalkMsg_t reply = good;
    change(reply);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_SockTalkBack(pair.ours, &reply), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_SockTalkBack(): bad in parameter(s)!"), std::string::npos);
  }
  EXPECT_EQ(Pending(pair.peer), 0) << "nothing was sent";

  // Socket -1 fails quietly.
  testing::internal::CaptureStderr();
  // The null record draws no report here, so the socket is looked at before the record.
  EXPECT_EQ(nox_SockTalkReceive(-1, nullptr), -1);
  EXPECT_EQ(nox_SockTalkBack(-1, &good), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SockTalk, NoListenerMeansNoExchange) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Binding without listening is enough to learn a port number that was free a moment ago.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
  close(probe);  // the port is free again and nobody listens there
  const nox_SockPeer_t peer = {INADDR_LOOPBACK, ntohs(address.sin_port)};
  nox_SockTalkMsg_t request = Request(1, 1, "x");
  EXPECT_EQ(nox_SockTalkTo(&peer, &request, nullptr), -1);
}

TEST(SockTalk, CreateResponseUsesTheInlineRoomAllocatesOrRefuses) {
  nox_SockTalkMsg_t response = {};
  nox_SockTalkMsgInfo_t exchange = {};
  exchange.response = &response;

  EXPECT_EQ(nox_SockTalkMsgCreateResponse(&exchange, "abcd", 4), 0);
  // Four bytes fit the room inside the exchange, so the response points into it and must not
  // outlive it. recvAlloc 0 marks data that is not to be freed.
  EXPECT_EQ(response.data, exchange.responseStorage);
  EXPECT_EQ(response.recvAlloc, 0);
  EXPECT_EQ(response.dataLen, 4u);
  EXPECT_EQ(std::memcmp(exchange.responseStorage, "abcd", 4), 0);

  // Cleared because a record whose data is set counts as the caller's own buffer, as the third
  // part shows.
  response = {};
  EXPECT_EQ(nox_SockTalkMsgCreateResponse(&exchange, "twelve bytes", 12), 0);
  EXPECT_NE(response.data, exchange.responseStorage);
  // Twelve bytes do not fit inline, so they are allocated; recvAlloc 1 tells the owner to free
  // them.
  EXPECT_EQ(response.recvAlloc, 1);
  EXPECT_EQ(std::string(static_cast<char *>(response.data), response.dataLen), "twelve bytes");
  std::free(response.data);

  char eight[8] = "1234567";
  response = {};
  response.data = eight;
  response.dataLen = sizeof eight;
  // A buffer supplied by the caller is never swapped for an allocation: 12 bytes into 8 fail.
  EXPECT_EQ(nox_SockTalkMsgCreateResponse(&exchange, "twelve bytes", 12), -1);
  EXPECT_EQ(response.data, eight);
  EXPECT_EQ(response.dataLen, 8u);
  EXPECT_STREQ(eight, "1234567") << "nothing changes";
  // With a null source the 6 bytes fit into 8, so only the length changes.
  EXPECT_EQ(nox_SockTalkMsgCreateResponse(&exchange, nullptr, 6), 0) << "room is made, nothing copied";
  EXPECT_EQ(response.dataLen, 6u);
  EXPECT_STREQ(eight, "1234567");

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_SockTalkMsgCreateResponse(nullptr, "x", 1), -1);
  exchange.response = nullptr;
  EXPECT_EQ(nox_SockTalkMsgCreateResponse(&exchange, "x", 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "both are reported";
}

// Malformed input for the receiver, each against a record that allocates, one with a 16-byte
// buffer and one without either: every answer is one of the codes, an allocation never exceeds
// the cap and a failed one leaves nothing behind (the address sanitizer sees the rest).
TEST(SockTalk, MalformedInputIsAnsweredWithACode) {
  const std::string good = Header("NoX?", 0x0100, 2, 2, 20) + "body";
  std::vector<std::string> inputs;
  for (size_t cut = 0; cut < good.size(); ++cut) inputs.push_back(good.substr(0, cut));
  // Lengths below 16 are impossible, 16 is an empty payload, and from 33 on the payload no longer
  // fits the 16-byte buffer. The condition keeps length - 16 from wrapping around below 16.
  for (uint32_t length = 0; length <= 40; ++length)
    inputs.push_back(Header("NoX?", 0x0100, 1, 1, length) + std::string(length > 16 ? length - 16 : 0, 'z'));
  // These lie around the cap and at the ends of the signed and unsigned ranges. No payload
  // follows, so kCap + 16 is an acceptable length whose stream then ends.
  for (uint32_t length : {kCap + 15, kCap + 16, kCap + 17, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu})
    inputs.push_back(Header("NoX?", 0x0100, 1, 1, length));
  inputs.push_back(Header("NoX?", 0x0100, 1, 1, kCap + 16) + std::string(kCap, 'c'));
  // The seed is fixed and the standard defines this generator's sequence, so a failing input comes
  // back on the next run.
  std::mt19937 random(20261215);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good.substr(0, random() % 7);  // often a sound start, so the rest is read
    const size_t more = random() % 40;
    for (size_t j = 0; j < more; ++j) bytes += static_cast<char>(random());
    inputs.push_back(bytes);
  }

  for (const std::string &input : inputs) {
    for (int form = 0; form < 3; ++form) {
      Pair pair;
      std::thread feed = pair.Feed(input);
      char buffer[16];
      nox_SockTalkMsg_t record = {};
      if (form == 0) record.recvAlloc = 1;
      if (form == 1) {
        record.data = buffer;
        record.dataLen = sizeof buffer;
      }
      const int result = nox_SockTalkReceive(pair.ours, &record);
      close(pair.ours);  // a feeder still writing what was not read gives up
      // Keeps the pair's destructor from closing the same number twice.
      pair.ours = -1;
      feed.join();
      // -1 is not among them: the records are valid in all three forms, so a parameter error would
      // be wrong here.
      const bool known = result == 0 || result == -2 || result == -3;
      EXPECT_TRUE(known) << result << " for " << input.size() << " bytes, form " << form;
      if (form == 0) {
        EXPECT_EQ(record.data != nullptr, result == 0 && record.dataLen > 0) << input.size();
        EXPECT_LE(record.dataLen, kCap);
        std::free(record.data);
      } else {
        // A buffer's length may shrink to the payload but never grow past 16, and without a buffer
        // it stays 0.
        EXPECT_LE(record.dataLen, form == 1 ? 16u : 0u);
      }
      if (input == good) {
        EXPECT_EQ(result, form == 2 ? -3 : 0);
      }
    }
  }
}
