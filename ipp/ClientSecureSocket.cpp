#include "ClientSecureSocket.h"

namespace IPP::Client {

SecureClientStreamSocketImpl::SecureClientStreamSocketImpl(Poco::Net::StreamSocketImpl* plainSocket,
                                                           Poco::Net::Context::Ptr context)
    : Poco::Net::SecureStreamSocketImpl(plainSocket, context)
{
    connectSSL();
    completeHandshake();
}

SecureClientStreamSocketImpl::~SecureClientStreamSocketImpl() = default;

SecureClientStreamSocket::SecureClientStreamSocket(Poco::Net::StreamSocketImpl* plainSocket,
                                                   Poco::Net::Context::Ptr context)
    : Poco::Net::SecureStreamSocket(new SecureClientStreamSocketImpl(plainSocket, context))
{
}

SecureClientStreamSocket::~SecureClientStreamSocket() = default;

} // namespace IPP::Client
