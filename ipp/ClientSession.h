// The HTTP session behind one operation of the transport (ipp/ClientTransport.h): its
// connection, the deadline that cuts it, and the upgrade of that connection to TLS.
#pragma once

#include "ClientImplementation.h"

#include <cstddef>
#include <iosfwd>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace IPP::Client {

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
