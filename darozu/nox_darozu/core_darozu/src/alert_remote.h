// Remote alert boxes: a box shown on this machine is first offered to the listener at the remote
// alert address, and a listener shows the boxes other machines send it (alert_remote.cpp).
#pragma once

#include <stdint.h>

class AlertText;
namespace _nox {
class InternalModule;
}

// Sends the box to the listener and returns its answer, or -1 when it was not delivered (the
// caller then shows it here).
int s_RemoteAlertBox(const AlertText &box);

// Makes the Tasking module's consumer the listener: it takes the remote news requests that carry
// alert boxes. 0, or -1 when the subscription failed.
int _nox_RemoteAlertListen(_nox::InternalModule *module);

// The listener's delivery procedure for the remote news requests (news data: the exchange record).
int32_t s_RemoteAlertBoxNews(void *context, uint32_t newsType, const void *data);
