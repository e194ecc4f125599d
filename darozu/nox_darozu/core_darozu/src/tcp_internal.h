// Inside the library: what the TCP Darozu module's news procedure (tcp_darozu.cpp) and the remote
// news service (tcp_news.cpp) ask of each other.
#pragma once

#include <stdint.h>

#include "nox_darozu.h"
#include "nox_sock.h"

// The remote news steps of the start news, after the sockets' start-up (socketsStarted non-zero
// when it succeeded): starts the service when the client record asks for it and publishes the
// record's remote IP address. licenceSlot holds the module's broadcast licence once the module is
// a broadcaster. 0, or -1 to fail the start news.
int _nox_RemoteNewsStart(const nox_DarozuInit_t *init, int socketsStarted, const volatile uint32_t *licenceSlot);
// Called by the stop news under _nox_GeneralSharedProtect: marks the running service as the one
// the stop news destroys and answers it (NULL when none runs).
nox_SockService_t *_nox_RemoteNewsStopping(void);
// The port of the remote news service; 0 when it was not asked for.
uint32_t _nox_RemoteNewsPort(void);

// Whether the sockets still run (until the stop news); read under _nox_GeneralSharedProtect.
int _nox_SockRunning(void);
