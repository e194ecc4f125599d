// A TLS client socket made from a plain socket that is already connected, for the HTTP
// upgrade to TLS: the handshake runs on the same connection that carried the upgrade request.
#pragma once

#include "ipp/ClientSettings.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <string>

namespace IPP::Client {

// Takes over the connected plain socket and completes the TLS client handshake in its
// constructor (no peer host name is sent; the context decides what is verified). Throws
// the TLS library's exception when the handshake fails.
class SecureClientStreamSocketImpl : public Poco::Net::SecureStreamSocketImpl {
public:
    SecureClientStreamSocketImpl(Poco::Net::StreamSocketImpl* plainSocket,
                                 Poco::Net::Context::Ptr context);

protected:
    ~SecureClientStreamSocketImpl() override;
};

class SecureClientStreamSocket : public Poco::Net::SecureStreamSocket {
public:
    SecureClientStreamSocket(Poco::Net::StreamSocketImpl* plainSocket,
                             Poco::Net::Context::Ptr context);
    ~SecureClientStreamSocket() override;
};

// Runs the installed check for the connected secure socket; true when none is installed.
bool CheckPeerCertificate(const std::string& printerUri, Poco::Net::SecureStreamSocket& socket);

} // namespace IPP::Client
