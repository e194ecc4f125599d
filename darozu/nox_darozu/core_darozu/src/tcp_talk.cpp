// The request/reply message protocol: a client connects, sends one request (the 16-byte header
// nox_SockTalkHdr_t and a payload), reads one reply of the same shape and closes. The receiving
// side compares the header byte by byte against what it expects and stops at the first byte that
// differs, never touching the payload, so a stranger on the port is turned away at its header.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "nox_report.h"
#include "nox_sock.h"
#include "nox_task.h"
#include "tcp_talk.h"

#define TALK_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

constexpr char kRequestMagic[4] = {'N', 'o', 'X', '?'};
constexpr char kReplyMagic[4] = {'N', 'o', 'X', '*'};

/* ---- Transfers -------------------------------------------------------------------------- */

// Sends the header and the payload in one call (one segment for a small message), carrying on
// after a partial send; false when the connection failed or the peer went away.
bool SendHeaderAndPayload(int socket, const nox_SockTalkHdr_t &header, const void *data, uint32_t length) {
  iovec parts[2] = {{const_cast<nox_SockTalkHdr_t *>(&header), sizeof header}, {const_cast<void *>(data), length}};
  msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = length == 0 ? 1 : 2;
  while (message.msg_iovlen > 0) {
    const ssize_t n = ::sendmsg(socket, &message, 0);
    if (n < 0 && errno == EINTR) continue;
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

// A connected TCP socket to the peer (address and port in host order), or -1. With a bound the
// connect waits at most that long, and each later send and receive as long again.
int Connect(const nox_SockPeer_t &peer, uint32_t boundMs) {
  if (boundMs == 0) return nox_SockOpenTCP(0, peer.addr, peer.port);
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, IPPROTO_TCP);
  if (socket < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(peer.port));
  address.sin_addr.s_addr = htonl(peer.addr);
  int connected = ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  if (connected != 0 && errno == EINPROGRESS) {
    pollfd ready = {socket, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&ready, 1, static_cast<int>(boundMs > INT_MAX ? INT_MAX : boundMs)) == 1 &&
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      connected = 0;
  }
  if (connected == 0) {
    const timeval bound = {static_cast<time_t>(boundMs / 1000), static_cast<suseconds_t>(boundMs % 1000) * 1000};
    if (::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0)
      connected = -1;
  }
  if (connected != 0) {
    nox_SockClose(socket);
    return -1;
  }
  return socket;
}

// The exchange's own socket: no other thread waits on it, so a plain close does without the
// shutdown that closesocket makes first to wake such a waiter, one system call less per exchange.
void Close(int socket) { ::close(socket); }

/* ---- Messages --------------------------------------------------------------------------- */

// A record that may receive: a buffer with its room, or none; the receiver allocates only into a
// record without a buffer.
bool ReadyToReceive(const nox_SockTalkMsg_t &message) {
  return (message.data != nullptr || message.dataLen == 0) && !(message.recvAlloc != 0 && message.data != nullptr) &&
         message.recvAlloc <= 1 && message.reserved == 0;
}

// Sends the header and the payload; 0, or -1 when either did not go out whole.
int WriteMessage(int socket, const char (&magic)[4], const nox_SockTalkMsg_t &message) {
  nox_SockTalkHdr_t header;
  std::memcpy(header.magic, magic, sizeof header.magic);
  header.version = htons(NOX_SOCK_TALK_VERSION);
  header.type = message.type;  // as held in memory: it tells the receiver our byte order
  header.value = htonl(message.value);
  header.totalLen = htonl(message.dataLen + NOX_SOCK_TALK_HDR_SIZE);
  return SendHeaderAndPayload(socket, header, message.data, message.dataLen) ? 0 : -1;
}

// Receives exactly the bytes of the parts, in as few calls as their arrival allows; false when the
// peer closed first or the connection failed.
bool ReceiveParts(int socket, iovec *parts, size_t count) {
  msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  while (message.msg_iovlen > 0 && message.msg_iov->iov_len == 0) {
    ++message.msg_iov;
    --message.msg_iovlen;
  }
  while (message.msg_iovlen > 0) {
    const ssize_t n = ::recvmsg(socket, &message, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t taken = static_cast<size_t>(n);
    while (message.msg_iovlen > 0 && taken >= message.msg_iov->iov_len) {
      taken -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + taken;
      message.msg_iov->iov_len -= taken;
    }
  }
  return true;
}

// Reads a header against the expected one and compares each position whose mask byte is set, in
// order, stopping at the first that differs: the bytes after it stay unread. Then the payload, into
// the record's buffer or into one allocated for it.
int ReadMessage(int socket, const nox_SockTalkHdr_t &expected, const uint8_t (&mask)[NOX_SOCK_TALK_HDR_SIZE],
                nox_SockTalkMsg_t &message) {
  nox_SockTalkHdr_t header = expected;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&header);
  const uint8_t *wanted = reinterpret_cast<const uint8_t *>(&expected);
  // Rather than one receive per compared byte, the header is peeked at as far as it has arrived
  // (normally whole) and compared there; only then are its bytes taken, up to and including one
  // that differs, so exactly as much stays unread as when reading byte by byte. Looking ahead
  // within the header is safe: every message starts with the full 16 bytes, so a peek never
  // reaches the payload, and a mismatch ends the exchange and drops the connection anyway. A
  // header that matches so far but has not arrived whole is taken as far as it goes before waiting
  // for the rest, so the next peek waits for new bytes instead of returning the same ones.
  unsigned taken = 0;  // header bytes consumed from the socket
  unsigned seen = 0;   // header bytes compared, taken or merely peeked at
  int result = 0;
  while (seen < NOX_SOCK_TALK_HDR_SIZE && result == 0) {
    const ssize_t n = ::recv(socket, bytes + taken, NOX_SOCK_TALK_HDR_SIZE - taken, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = -2;
      break;
    }
    for (seen = taken; seen < taken + static_cast<unsigned>(n);) {
      if (mask[seen] != 0 && bytes[seen] != wanted[seen]) result = -3;
      ++seen;
      if (result != 0) break;
    }
    if (result != 0 || seen < NOX_SOCK_TALK_HDR_SIZE) {
      iovec part = {bytes + taken, seen - taken};
      if (!ReceiveParts(socket, &part, 1)) result = -2;
      taken = seen;
    }
  }
  if (result != 0) {
    // What was peeked at past the byte that differed is not part of the header read.
    std::memcpy(bytes + seen, wanted + seen, NOX_SOCK_TALK_HDR_SIZE - seen);
  }
  const uint32_t totalLen = ntohl(header.totalLen);
  if (result == 0 && totalLen < NOX_SOCK_TALK_HDR_SIZE) result = -3;
  message.value = ntohl(header.value);
  message.type = header.type;
  // The rest of the header, taken alone when the message ends here, else with the payload below.
  iovec parts[2] = {{bytes + taken, NOX_SOCK_TALK_HDR_SIZE - taken}, {nullptr, 0}};
  const uint32_t size = totalLen - NOX_SOCK_TALK_HDR_SIZE;
  if (result == 0 && size != 0) {
    if (message.data != nullptr) {
      if (size > message.dataLen) result = -3;
    } else if (message.recvAlloc == 0 || size > NOX_SOCK_TALK_ALLOC_MAX) {
      result = -3;
    } else {
      message.data = std::malloc(size);
      if (message.data == nullptr) {
        TALK_ASSERT(nox_AssertStr("nox_Malloc(%li) failed!", static_cast<long>(size)));
        result = -99;
      }
    }
  }
  if (result != 0 || size == 0) {
    // Bytes peeked at but not yet taken means the header matched whole: take it, as these
    // outcomes come after reading all of it.
    if (taken < seen && !ReceiveParts(socket, parts, 1) && result == 0) result = -2;
    if (result == 0) message.dataLen = 0;
    return result;
  }
  message.dataLen = size;
  parts[1] = {message.data, size};
  if (ReceiveParts(socket, parts, 2)) return 0;
  if (message.recvAlloc != 0) {
    std::free(message.data);
    message.data = nullptr;
    message.dataLen = 0;
  }
  return -2;
}

}  // namespace

/* ---- The exported calls ----------------------------------------------------------------- */

int _nox_SockTalkToWithin(const nox_SockPeer_t *peer, nox_SockTalkMsg_t *request, nox_SockTalkMsg_t *reply,
                          uint32_t boundMs) {
  if (peer == nullptr || request == nullptr || (request->data == nullptr && request->dataLen != 0) ||
      request->value == 0 || request->type == 0 || request->recvAlloc != 0 || request->reserved != 0) {
    TALK_ASSERT("nox_SockTalkTo(): bad in parameter(s)!");
    return -1;
  }
  // Without a reply record the reply must still carry the request's value.
  nox_SockTalkMsg_t noReply = {};
  noReply.value = request->value;
  if (reply == nullptr) reply = &noReply;
  if (!ReadyToReceive(*reply)) {
    TALK_ASSERT("nox_SockTalkTo(): bad out parameter(s)!");
    return -1;
  }
  const int socket = Connect(*peer, boundMs);
  if (socket == -1) return -1;
  if (WriteMessage(socket, kRequestMagic, *request) != 0) {
    Close(socket);
    return -1;
  }
  nox_SockTalkHdr_t expected = {};
  std::memcpy(expected.magic, kReplyMagic, sizeof expected.magic);
  expected.version = htons(NOX_SOCK_TALK_VERSION);
  expected.type = reply->type;
  expected.value = htonl(reply->value);
  // Magic and version always; type and value only when the reply record asks for them.
  const uint8_t t = reply->type != 0 ? 1 : 0;
  const uint8_t v = reply->value != 0 ? 1 : 0;
  const uint8_t mask[NOX_SOCK_TALK_HDR_SIZE] = {1, 1, 1, 1, 1, 1, t, t, v, v, v, v, 0, 0, 0, 0};
  const int result = ReadMessage(socket, expected, mask, *reply);
  Close(socket);
  return result;
}

int nox_SockTalkTo(const nox_SockPeer_t *peer, nox_SockTalkMsg_t *request, nox_SockTalkMsg_t *reply) {
  return _nox_SockTalkToWithin(peer, request, reply, 0);
}

int nox_SockTalkReceive(int socket, nox_SockTalkMsg_t *request) {
  nox_SockTalkMsg_t noRequest = {};
  if (request == nullptr) request = &noRequest;
  if (!ReadyToReceive(*request)) {
    TALK_ASSERT("nox_SockTalkReceive(): bad out parameter(s)!");
    return -1;
  }
  if (socket == -1) return -1;
  nox_SockTalkHdr_t expected = {};
  std::memcpy(expected.magic, kRequestMagic, sizeof expected.magic);
  expected.version = htons(NOX_SOCK_TALK_VERSION);
  static constexpr uint8_t kMagicAndVersion[NOX_SOCK_TALK_HDR_SIZE] = {1, 1, 1, 1, 1, 1};
  return ReadMessage(socket, expected, kMagicAndVersion, *request);
}

int nox_SockTalkBack(int socket, const nox_SockTalkMsg_t *reply) {
  if (reply == nullptr || (reply->data == nullptr && reply->dataLen != 0) || reply->value == 0 || reply->type == 0) {
    TALK_ASSERT("nox_SockTalkBack(): bad in parameter(s)!");
    return -1;
  }
  if (socket == -1) return -1;
  return WriteMessage(socket, kReplyMagic, *reply);
}

int nox_SockTalkMsgCreateResponse(nox_SockTalkMsgInfo_t *exchange, const void *data, uint32_t length) {
  if (exchange == nullptr || exchange->response == nullptr) {
    TALK_ASSERT("");
    return -1;
  }
  nox_SockTalkMsg_t &response = *exchange->response;
  if (response.data != nullptr) {
    if (response.dataLen < length) return -1;
  } else if (length <= sizeof exchange->responseStorage) {
    response.data = exchange->responseStorage;
    response.recvAlloc = 0;
  } else {
    response.data = std::malloc(length);
    if (response.data == nullptr) {
      TALK_ASSERT("nox_Malloc() failed!");
      return -99;
    }
    response.recvAlloc = 1;
  }
  response.dataLen = length;
  if (data != nullptr) std::memcpy(response.data, data, length);
  return 0;
}
