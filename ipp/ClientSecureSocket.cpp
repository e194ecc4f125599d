#include "ipp/ClientSecureSocket.h"

#include <Poco/Net/SSLException.h>
#include <Poco/Net/X509Certificate.h>

#include <mutex>

#include <openssl/x509.h>

namespace IPP::Client {

namespace {

std::mutex checkLock;
PeerCertificateCheck installedCheck;

std::string PeerCertificateDer(Poco::Net::SecureStreamSocket& socket)
{
    try {
        const Poco::Net::X509Certificate certificate = socket.peerCertificate();
        const int size = i2d_X509(const_cast<X509*>(certificate.certificate()), nullptr);
        if (size <= 0)
            return std::string();
        std::string der(static_cast<std::size_t>(size), '\0');
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        if (i2d_X509(const_cast<X509*>(certificate.certificate()), &out) != size)
            return std::string();
        return der;
    } catch (const Poco::Net::SSLException&) {
        return std::string();
    }
}

} // namespace

void SetPeerCertificateCheck(PeerCertificateCheck check)
{
    const std::lock_guard<std::mutex> lock(checkLock);
    installedCheck = std::move(check);
}

bool CheckPeerCertificate(const std::string& printerUri, Poco::Net::SecureStreamSocket& socket)
{
    PeerCertificateCheck check;
    {
        const std::lock_guard<std::mutex> lock(checkLock);
        check = installedCheck;
    }
    if (!check)
        return true;
    return check(printerUri, PeerCertificateDer(socket));
}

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
