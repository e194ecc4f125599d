// The interrogator's wake-up request: a connected loopback TCP pair. Sending a few bytes into it
// makes the interrogator's thread return from its wait, so that it sees added and removed
// requests at once. It has no DNS-SD reference; it is valid while its receiving socket exists.
#pragma once

#include "discovery/DNSRequest.h"

class DNSDefaultReqUpdater;

class DNSDummyReq : public DNSRequest {
public:
    // The bytes of one wake-up, the terminating NUL included (22).
    static const char kWakeUpText[];
    static constexpr int kWakeUpSize = 22;

    // Makes the loopback pair (listen on 127.0.0.1, port 0; connect; accept). On failure every
    // socket opened is closed again and the request is not valid.
    DNSDummyReq(DNSInterrogator* interrogator, DNSDefaultReqUpdater* updater);
    ~DNSDummyReq() override;

    // The receiving socket.
    int GetSocket() override;
    // Tells the updater (while the request is active), then removes it.
    bool Finish() override;
    // Reads and discards the bytes of the last wake-up: 0 when all of them arrived;
    // kDNSServiceErr_Unknown without a receiving socket, with nothing pending or when fewer
    // bytes came.
    DNSServiceErrorType ProcessResult() override;
    bool IsValid() override;

    // Sends one wake-up without blocking; on success the pending count becomes the number of
    // bytes sent (replacing the previous count). Returns that number, or -1.
    int Send();
    int GetPort() const { return m_port; }

private:
    DNSDefaultReqUpdater* m_updater;
    int m_listenSocket = -1;
    int m_sendSocket = -1;
    int m_receiveSocket = -1;
    int m_pending = 0;
    int m_port = 0;
};
