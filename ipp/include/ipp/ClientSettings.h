// The process-wide settings of the IPP client that the application installs: how long a request
// may wait on its printer, and which printers' certificates are accepted over TLS.
#pragma once

#include <functional>
#include <string>

#include <Poco/Timespan.h>

namespace IPP::Client {

// How long a request may wait on its printer, over plain HTTP and TLS alike: each connect,
// read or write at most readTimeout, and a printer that takes none of the document's bytes for
// readTimeout ends the request. The exchange without its document (upgrade, request and answer)
// takes at most deadline, so that a printer that trickles its answer cannot hold a request for
// long; a document may take as long as its link needs, and the answer to it at most deadline
// from when the printer has taken its last byte. Process-wide; the application sets them from
// its settings.
struct RequestLimits {
    Poco::Timespan readTimeout{30, 0};
    Poco::Timespan deadline{120, 0};
};
void SetRequestLimits(const RequestLimits& limits);
RequestLimits GetRequestLimits();

// Decides after the handshake whether the printer at printerUri, which showed this certificate
// (DER; empty when it showed none), may be talked to. The application installs it; the IPP
// client sends nothing more on a connection it refuses.
using PeerCertificateCheck =
    std::function<bool(const std::string& printerUri, const std::string& certificateDer)>;

// Installs the process's check; an empty function accepts every printer.
void SetPeerCertificateCheck(PeerCertificateCheck check);

} // namespace IPP::Client
