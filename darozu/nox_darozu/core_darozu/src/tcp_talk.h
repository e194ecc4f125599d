// The message exchange for callers that cannot wait for ever on a peer (the remote alert sender).
#pragma once

#include <stdint.h>

#include "nox_sock.h"

// nox_SockTalkTo whose connect, and each send and receive, give up after boundMs milliseconds
// (0: no bound); a bound that runs out is a failed connection (-1) or a cut-short reply (-2).
int _nox_SockTalkToWithin(const nox_SockPeer_t *peer, nox_SockTalkMsg_t *request, nox_SockTalkMsg_t *reply,
                          uint32_t boundMs);
