#include "ClientSecureSocket.h"

#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/Session.h>
#include <Poco/Net/X509Certificate.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/ssl.h>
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

// The last resumable session each printer gave, by printer address, with one reference held
// each, so that the next connection to that printer skips the key exchange where the printer
// allows it. Each client context keeps its own, and they go with it.
class KeptSessions {
public:
    KeptSessions() = default;
    KeptSessions(const KeptSessions&) = delete;
    KeptSessions& operator=(const KeptSessions&) = delete;
    ~KeptSessions()
    {
        for (auto& entry : byAddress)
            SSL_SESSION_free(entry.second);
    }

    std::map<std::string, SSL_SESSION*> byAddress;
};

std::mutex sessionLock;

// Every store whose context is alive. A context still alive when the TLS library cleans up at
// exit is never freed through it, and its store stays listed here until the process ends.
std::set<KeptSessions*>& LiveStores()
{
    static auto* live = new std::set<KeptSessions*>;
    return *live;
}

void FreeKeptSessions(void*, void* kept, CRYPTO_EX_DATA*, int, long, void*)
{
    auto* store = static_cast<KeptSessions*>(kept);
    {
        const std::lock_guard<std::mutex> lock(sessionLock);
        LiveStores().erase(store);
    }
    delete store;
}

int KeptSessionsIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeKeptSessions);
    return index;
}

KeptSessions* KeptSessionsOf(const SSL_CTX* context)
{
    return static_cast<KeptSessions*>(SSL_CTX_get_ex_data(context, KeptSessionsIndex()));
}

std::string PeerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    unsigned port = 0;
    if (address.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text);
        port = ntohs(inet.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& inet6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &inet6.sin6_addr, text, sizeof text);
        port = ntohs(inet6.sin6_port);
    } else {
        return std::string();
    }
    return std::string(text) + "/" + std::to_string(port);
}

// Called by the TLS library when a printer hands out a session (after the handshake, or in
// a ticket later on); 1 when the reference was taken.
int KeepSession(SSL* ssl, SSL_SESSION* session)
{
    if (!SSL_SESSION_is_resumable(session))
        return 0;
    std::string address = PeerAddress(SSL_get_fd(ssl));
    if (address.empty())
        return 0;
    const std::lock_guard<std::mutex> lock(sessionLock);
    KeptSessions* store = KeptSessionsOf(SSL_get_SSL_CTX(ssl));
    if (!store)
        return 0;
    SSL_SESSION*& kept = store->byAddress[std::move(address)];
    if (kept)
        SSL_SESSION_free(kept);
    kept = session;
    return 1;
}

// A new reference to the session kept for the printer at the socket's peer, or null.
SSL_SESSION* KeptSession(const SSL_CTX* context, int socket)
{
    const std::string address = PeerAddress(socket);
    const std::lock_guard<std::mutex> lock(sessionLock);
    KeptSessions* store = KeptSessionsOf(context);
    if (!store)
        return nullptr;
    const auto found = store->byAddress.find(address);
    if (found == store->byAddress.end() || !SSL_SESSION_up_ref(found->second))
        return nullptr;
    return found->second;
}

// A context that does not verify printers' certificates (the client pins them itself, see
// CheckPeerCertificate) has no use for the library's chain verification, whose result it
// ignores: building the chain and, for a printer's self-signed certificate, reporting the
// failure through POCO's event (which copies and decodes the certificate again) cost about a
// fifth of the client's handshake.
int AcceptChainUnverified(X509_STORE_CTX*, void*)
{
    return 1;
}

// Once per client context: sessions kept for resumption (outside the library's own store,
// which a client does not search), no chain verification where nobody looks at its result,
// and records read ahead: one read takes whatever the printer has sent, where each record
// otherwise costs two (its header, then its body). The groups offered stay the context
// maker's choice.
void PrepareContext(const Poco::Net::Context::Ptr& owner)
{
    SSL_CTX* context = owner->sslContext();
    const std::lock_guard<std::mutex> lock(sessionLock);
    if (SSL_CTX_sess_get_new_cb(context) == KeepSession)
        return;
    if (owner->verificationMode() == Poco::Net::Context::VERIFY_NONE &&
        !Poco::Net::SSLManager::instance().ClientVerificationError.hasDelegates())
        SSL_CTX_set_cert_verify_callback(context, AcceptChainUnverified, nullptr);
    auto store = std::make_unique<KeptSessions>();
    LiveStores().insert(store.get());
    if (!SSL_CTX_set_ex_data(context, KeptSessionsIndex(), store.get())) {
        LiveStores().erase(store.get());
        return;
    }
    store.release();
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_sess_set_new_cb(context, KeepSession);
}

// A session of the TLS library handed to a socket; Poco makes them only for itself.
class ResumedSession : public Poco::Net::Session {
public:
    explicit ResumedSession(SSL_SESSION* session) : Poco::Net::Session(session) {}
};

// Makes the socket resume the printer's kept session, if there is one.
void ResumeSession(SecureClientStreamSocketImpl& socket, const Poco::Net::Context::Ptr& context)
{
    PrepareContext(context);
    SSL_CTX* sslContext = context->sslContext();
    if (SSL_SESSION* kept = KeptSession(sslContext, socket.sockfd()))
        socket.useSession(new ResumedSession(kept)); // takes the reference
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
    ResumeSession(*this, context);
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
