// The remote news service's steps of the TCP Darozu module's news: asked for, it is not there
// yet; never a silent success.
#include "nox_sock.h"
#include "pending.h"
#include "tcp_internal.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int _nox_RemoteNewsStart(const nox_DarozuInit_t *init, int socketsStarted, const volatile uint32_t *licenceSlot) {
  if (init->remoteNewsEnable == 0 && init->remoteIpAddr == 0) return 0;
  NotAvailable("remote news");
  return init->remoteNewsEnable != 0 ? -1 : 0;
}

nox_SockService_t *_nox_RemoteNewsStopping(void) { return nullptr; }

uint32_t _nox_RemoteNewsPort(void) { return 0; }
