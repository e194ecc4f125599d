// TCP sockets as int handles (-1: no socket), the socket lock, a multi-connection socket service,
// file transmission, and the request/reply message protocol on top: a 16-byte header and a payload
// each way, one exchange per connection.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "nox_export.h"

// The message header as it travels: magic "NoX?" (request) or "NoX*" (reply); version 0x0100,
// value and totalLen (payload length + 16) in network byte order; type in the sender's own order,
// which tells the receiver the sender's byte order.
typedef struct nox_SockTalkHdr_t {
  char magic[4];
  uint16_t version;
  uint16_t type;
  uint32_t value;
  uint32_t totalLen;
} nox_SockTalkHdr_t;

#define NOX_SOCK_TALK_HDR_SIZE 16
#define NOX_SOCK_TALK_VERSION 0x0100u

// A request or a reply in memory. dataLen: before a send the payload length, before a receive the
// room in data, after it the length received. recvAlloc 1: data was (or may be) allocated by the
// receiver with malloc and is freed by the record's holder with free.
typedef struct nox_SockTalkMsg_t {
  void *data;
  uint32_t dataLen;
  uint32_t value;
  uint16_t type;
  uint8_t recvAlloc;
  uint8_t reserved;
} nox_SockTalkMsg_t;

// A peer's address: IPv4 address and TCP port, in network byte order in an exchange record, in
// host byte order (127.0.0.1 is 0x7F000001) when given to nox_SockTalkTo.
typedef struct nox_SockPeer_t {
  uint32_t addr;
  uint32_t port;
} nox_SockPeer_t;

// What a consumer of the remote news service receives: the peer, the request and the reply that
// will be sent; a reply payload of at most 8 bytes is kept in the record itself.
typedef struct nox_SockTalkMsgInfo_t {
  const nox_SockPeer_t *sender;
  nox_SockTalkMsg_t *request;
  nox_SockTalkMsg_t *response;
  uint8_t responseStorage[8];
} nox_SockTalkMsgInfo_t;

// What a socket service's per-connection procedure receives.
typedef struct nox_SockConnInfo_t {
  int socket;
  const struct sockaddr_in *peer;
} nox_SockConnInfo_t;

typedef struct nox_SockService_s nox_SockService_t;

typedef void (*nox_SockConnProc_t)(void *userData, const nox_SockConnInfo_t *connection);

// The setup of nox_SockServiceCreate; the service copies what it keeps. address and port in host
// byte order (address 0: any). serviceResultBuff, when given, receives the service once it listens.
typedef struct nox_SockServiceSetup_t {
  void *userData;
  nox_SockConnProc_t proc;
  const char *name;
  uint32_t address;
  uint32_t port;
  const char *listenerName;
  nox_SockService_t **serviceResultBuff;
} nox_SockServiceSetup_t;

// Creation flags of nox_SockServiceCreate.
#define NOX_SOCK_SERVICE_TASK_PER_CONNECTION 0x1u
#define NOX_SOCK_SERVICE_LISTEN_IN_CALLER 0x2u
#define NOX_SOCK_SERVICE_FREE_USER_DATA 0x4u

// The port of the remote news service is this plus the client's port offset.
#define NOX_REMOTE_NEWS_PORT_BASE 0xB3A0u
#define NOX_REMOTE_ALERT_PORT 0xB3AAu

// The largest payload a receiver allocates for itself (recvAlloc without a buffer); a longer one
// is refused before any allocation, so a peer cannot make the process reserve what it claims.
// A caller that gives its own buffer sets its own limit.
#define NOX_SOCK_TALK_ALLOC_MAX (1024u * 1024u)

typedef void (*sock_ServiceProc_t)(void *arg, int socket, const struct sockaddr_in *peer);

// A connection that a socket service serves waits at most this long for each receive, so that a
// peer that sends nothing, or stops in the middle of a message, cannot hold its server.
#define NOX_SOCK_SERVICE_RECV_TIMEOUT_MS 10000u

// The TCP Darozu module's parameter of the machines whose remote news requests are served
// besides this one (127.0.0.1): up to 8 IPv4 addresses in host byte order, none by default.
// Installed and looked up as a whole nox_SockAllowedPeers_t; with none, the remote news service
// listens on 127.0.0.1 only.
#define NOX_SOCK_ALLOWED_PEERS_PARAM (-0x7FF7)
#define NOX_SOCK_ALLOWED_PEERS_MAX 8
typedef struct nox_SockAllowedPeers_t {
  uint32_t count;
  uint32_t addresses[NOX_SOCK_ALLOWED_PEERS_MAX];
} nox_SockAllowedPeers_t;

#ifdef __cplusplus
static_assert(sizeof(nox_SockTalkHdr_t) == NOX_SOCK_TALK_HDR_SIZE, "the header's bytes on the wire");
static_assert(offsetof(nox_SockTalkHdr_t, version) == 4 && offsetof(nox_SockTalkHdr_t, type) == 6 &&
                  offsetof(nox_SockTalkHdr_t, value) == 8 && offsetof(nox_SockTalkHdr_t, totalLen) == 12,
              "the header's fields on the wire");
static_assert(sizeof(nox_SockTalkMsg_t) == sizeof(void *) + 12 + (sizeof(void *) - 4), "nox_SockTalkMsg_t");
static_assert(sizeof(nox_SockTalkMsgInfo_t) == 3 * sizeof(void *) + 8, "nox_SockTalkMsgInfo_t");
static_assert(sizeof(nox_SockServiceSetup_t) == 5 * sizeof(void *) + 8, "nox_SockServiceSetup_t");
static_assert(sizeof(nox_SockAllowedPeers_t) == 4 + 4 * NOX_SOCK_ALLOWED_PEERS_MAX, "nox_SockAllowedPeers_t");
#endif

NOX_BEGIN_DECLS

// The message protocol. Receiving calls: 0 received and matched, -1 bad parameter or connection,
// -2 cut short, -3 a header byte differed or the payload did not fit, -99 no memory.
NOX_API int nox_SockTalkTo(const nox_SockPeer_t *peer, nox_SockTalkMsg_t *request, nox_SockTalkMsg_t *reply);
NOX_API int nox_SockTalkReceive(int socket, nox_SockTalkMsg_t *request);
NOX_API int nox_SockTalkBack(int socket, const nox_SockTalkMsg_t *reply);
NOX_API int nox_SockTalkMsgCreateResponse(nox_SockTalkMsgInfo_t *exchange, const void *data, uint32_t length);

// Sockets. Send and receive transfer everything: the length, 0 when the peer closed, minus the
// bytes not transferred on failure, 0x80000000 for a NULL buffer or a length <= 0. A socket that
// cannot be opened, bound or connected is -1 with the cause in errno.
NOX_API int nox_SockOpenTCP(int bind, uint32_t address, uint32_t port);
NOX_API int nox_SockConnectTCP(int socket, uint32_t address, uint32_t port);
NOX_API int nox_SockSend(int socket, const void *data, int length);
NOX_API int nox_SockReceive(int socket, void *buffer, int length);
NOX_API int nox_SockClose(int socket);
NOX_API int nox_SockLock(void);
NOX_API int nox_SockUnlock(void);
NOX_API int nox_SockThreadUsingSockets(void *pointer, int flag);
NOX_API int sock_Init(int start);
NOX_API int32_t _nox_TCPSockNewsProc(void *context, uint32_t newsType, const void *data);

// The socket service. A service that cannot listen is NULL with the cause in errno.
NOX_API nox_SockService_t *nox_SockServiceCreate(const nox_SockServiceSetup_t *setup, uint32_t flags);
NOX_API int nox_SockServiceDestroy(nox_SockService_t *service, int wait);
NOX_API nox_SockService_t *sock_Service_Create(sock_ServiceProc_t proc, void *arg, uint32_t address, uint32_t port);

// Sending a file over a socket.
NOX_API int sock_OpenFileForSend(const char *path);
NOX_API int sock_SendFile(int socket, int fd, uint32_t offset, uint32_t count);
NOX_API int sock_SendFd_Close(int fd);

// The allowed peers: how many are installed, and whether a peer (IPv4, host byte order) may be
// served: 127.0.0.1 always, another address only when installed.
NOX_API int _nox_SockAllowedPeerCount(void);
NOX_API int _nox_SockPeerWelcome(uint32_t address);

NOX_END_DECLS
