// The message protocol and the remote news service.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_sock.h"
#include "pending.h"
#include "tcp_internal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int nox_SockTalkTo(const nox_SockPeer_t *peer, nox_SockTalkMsg_t *request, nox_SockTalkMsg_t *reply) {
  NotAvailable("nox_SockTalkTo");
  return -1;
}

int nox_SockTalkReceive(int socket, nox_SockTalkMsg_t *request) {
  NotAvailable("nox_SockTalkReceive");
  return -1;
}

int nox_SockTalkBack(int socket, const nox_SockTalkMsg_t *reply) {
  NotAvailable("nox_SockTalkBack");
  return -1;
}

int nox_SockTalkMsgCreateResponse(nox_SockTalkMsgInfo_t *exchange, const void *data, uint32_t length) {
  NotAvailable("nox_SockTalkMsgCreateResponse");
  return -1;
}

// The remote news service's steps of the TCP Darozu module's news: asked for, it is not there.
int _nox_RemoteNewsStart(const nox_DarozuInit_t *init, int socketsStarted, const volatile uint32_t *licenceSlot) {
  if (init->remoteNewsEnable == 0 && init->remoteIpAddr == 0) return 0;
  NotAvailable("remote news");
  return init->remoteNewsEnable != 0 ? -1 : 0;
}

nox_SockService_t *_nox_RemoteNewsStopping(void) { return nullptr; }

uint32_t _nox_RemoteNewsPort(void) { return 0; }
