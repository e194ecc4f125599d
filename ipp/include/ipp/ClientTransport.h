// Carries one IPP operation to a printer: one HTTP connection per operation, optionally
// upgraded to TLS on the same connection (HTTP Upgrade, RFC 2817), the encoded request as
// an "application/ipp" POST with the print document streamed behind it, and the answer's
// body decoded into a response.
#pragma once

#include "ipp/ClientImplementation.h"

#include <cstddef>
#include <iosfwd>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace IPP::Client {

// Largest answer body that is read; a printer that sends more fails the operation.
constexpr std::size_t MaxResponseSize = 64u * 1024u * 1024u;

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

class RequestDeadline;

// An HTTP client session whose socket can be replaced by a secure one on the same
// connection. A session made over a socket that the caller connects never connects again
// by itself: were the connection lost, a new one would be plain, and the request with its
// credentials must not travel that way.
class ClientPrinterImplementation::HTTPClientSessionWrap : public Poco::Net::HTTPClientSession {
public:
    // Plain HTTP: connects on first use.
    HTTPClientSessionWrap(const std::string& host, Poco::UInt16 port);
    // Over a socket that the caller connects itself.
    explicit HTTPClientSessionWrap(const Poco::Net::StreamSocket& socket);
    ~HTTPClientSessionWrap() override;

    void ReplaceSocket(const Poco::Net::StreamSocket& socket);
    // The connection this session makes is cut when the deadline passes.
    void SetDeadline(RequestDeadline* deadline) { m_deadline = deadline; }
    // Bytes received but not yet consumed by the session.
    int BufferedBytes() const;

    // Ends the request's body and sends whatever of it is still held back.
    void SendRequestEnd();
    // Sends what is still held back before the answer is read.
    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override;
    // Drops the connection with a reset and whatever is held back.
    void abort() override;

protected:
    void connect(const Poco::Net::SocketAddress& address) override;
    // Gathers the small writes of the HTTP streams (a chunk of a few KiB each) into blocks of
    // up to WriteBlockSize bytes, so that a document costs few socket writes and TLS records.
    int write(const char* buffer, std::streamsize length) override;

private:
    static constexpr std::size_t WriteBlockSize = 256 * 1024;

    void SendPending();

    bool m_mayConnect;
    RequestDeadline* m_deadline = nullptr;
    std::string m_pending;
};

// Sends the request to the printer and rebuilds the response from the answer.
//  - The URI parser's syntax exception leaves before any connection; socket and HTTP library
//    exceptions pass through.
//  - With tls, the connection is upgraded first; when that fails nothing more is sent and
//    Exception (operation, 0x0500) is raised, its cause telling which step failed.
//  - User name not empty: Basic credentials of "user:password", only with tls; without it
//    Exception (operation, 0x0500) is raised before any connection.
//  - With a document, the request body is chunked and the document follows the encoded
//    request; a document that fails while it is read drops the connection without the last
//    chunk and raises Exception (operation, 0x0500).
//  - An HTTP 401 answer gives a response with status 0x0402 and only the operation group;
//    any other answer that is not a 2xx with a body that decodes raises
//    Exception (operation, 0x0500) whose cause names the HTTP status, the short body or
//    where the decoding stopped (Object::GetReadError), or that the answer's IPP major
//    version is not one this client speaks (1 or 2).
//  - A request that outlives the deadline of RequestLimits, or whose printer stops taking the
//    document or stops sending for the read limit, raises Exception (operation, 0x0500) whose
//    cause says so, whatever step it was in.
void SendRequest(const Request& request, Response& response, const std::string& userName,
                 const std::string& printerUri, const std::string& password, bool tls,
                 std::istream* document);

// The upgrade exchange on the connected plain socket: OPTIONS with "Upgrade: TLS/1.0,
// HTTP/1.1", the 101 answer, the TLS handshake on the same connection with the process's
// default client context, the process's check of the printer's certificate for printerUri
// (ClientSecureSocket.h), then the answer to the OPTIONS over TLS. The session then uses the
// secure socket. False when any step fails or the check refuses (nothing is raised); the
// second form then tells why in cause.
bool UpgradeToTLS(ClientPrinterImplementation::HTTPClientSessionWrap& session,
                  const std::string& target, Poco::Net::StreamSocketImpl* plainSocket,
                  const std::string& printerUri);
bool UpgradeToTLS(ClientPrinterImplementation::HTTPClientSessionWrap& session,
                  const std::string& target, Poco::Net::StreamSocketImpl* plainSocket,
                  const std::string& printerUri, std::string& cause);

} // namespace IPP::Client
