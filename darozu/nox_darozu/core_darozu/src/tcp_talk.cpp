// The request/reply message protocol: a client connects, sends one request (the 16-byte header
// nox_SockTalkHdr_t and a payload), reads one reply of the same shape and closes. The receiving
// side compares the header byte by byte against what it expects and stops at the first byte that
// differs, leaving the rest unread, so a stranger on the port is turned away after a few bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// The socket calls move at most INT_MAX bytes at a time.
constexpr uint32_t kChunk = INT_MAX;

// Sends every byte; false when the connection failed or the peer went away.
bool SendAll(int socket, const void *data, uint32_t length) {
  const char *at = static_cast<const char *>(data);
  while (length > 0) {
    const int part = static_cast<int>(length < kChunk ? length : kChunk);
    if (nox_SockSend(socket, at, part) != part) return false;
    at += part;
    length -= static_cast<uint32_t>(part);
  }
  return true;
}

// Receives exactly length bytes; false when the peer closed first or the connection failed.
bool ReceiveAll(int socket, void *buffer, uint32_t length) {
  char *at = static_cast<char *>(buffer);
  while (length > 0) {
    const int part = static_cast<int>(length < kChunk ? length : kChunk);
    if (nox_SockReceive(socket, at, part) != part) return false;
    at += part;
    length -= static_cast<uint32_t>(part);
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

void Close(int socket) { nox_SockClose(socket); }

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
  if (!SendAll(socket, &header, sizeof header)) return -1;
  if (message.dataLen == 0) return 0;
  return SendAll(socket, message.data, message.dataLen) ? 0 : -1;
}

// Reads a header against the expected one: a position whose mask byte is set is read alone and
// compared, the runs between them are read whole. Then the payload, into the record's buffer or
// into one allocated for it.
int ReadMessage(int socket, const nox_SockTalkHdr_t &expected, const uint8_t (&mask)[NOX_SOCK_TALK_HDR_SIZE],
                nox_SockTalkMsg_t &message) {
  nox_SockTalkHdr_t header = expected;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&header);
  const uint8_t *wanted = reinterpret_cast<const uint8_t *>(&expected);
  int result = 0;
  for (unsigned at = 0; at < NOX_SOCK_TALK_HDR_SIZE && result == 0;) {
    if (mask[at] != 0) {
      if (!ReceiveAll(socket, bytes + at, 1)) result = -2;
      else if (bytes[at] != wanted[at]) result = -3;
      ++at;
    } else {
      unsigned end = at;
      while (end < NOX_SOCK_TALK_HDR_SIZE && mask[end] == 0) ++end;
      if (!ReceiveAll(socket, bytes + at, end - at)) result = -2;
      at = end;
    }
  }
  const uint32_t totalLen = ntohl(header.totalLen);
  if (result == 0 && totalLen < NOX_SOCK_TALK_HDR_SIZE) result = -3;
  message.value = ntohl(header.value);
  message.type = header.type;
  if (result != 0) return result;

  const uint32_t size = totalLen - NOX_SOCK_TALK_HDR_SIZE;
  if (size == 0) {
    message.dataLen = 0;
    return 0;
  }
  if (message.data != nullptr) {
    if (size > message.dataLen) return -3;
  } else if (message.recvAlloc == 0 || size > NOX_SOCK_TALK_ALLOC_MAX) {
    return -3;
  } else {
    message.data = std::malloc(size);
    if (message.data == nullptr) {
      TALK_ASSERT(nox_AssertStr("nox_Malloc(%li) failed!", static_cast<long>(size)));
      return -99;
    }
  }
  message.dataLen = size;
  if (ReceiveAll(socket, message.data, size)) return 0;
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
