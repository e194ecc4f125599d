/*
 * Gives the interrogator a socket that it can make readable itself, to break off a poll that has
 * no timeout. The constructor connects two loopback sockets within one thread; Send writes to one
 * end and ProcessResult drains the other, with m_pending carrying the byte count between them.
 * When draining fails, the interrogator's loop calls Finish and a new pair takes this one's place.
 */
#include "DNSDummyReq.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/DNSInterrogator.h"
#include "discovery/DNSUpdater.h"

const char DNSDummyReq::kWakeUpText[] = "Time to get up now...";
// Send reads kWakeUpSize bytes from the text: 21 characters plus the NUL make 22, and the build
// stops if the two drift apart.
static_assert(sizeof(DNSDummyReq::kWakeUpText) == DNSDummyReq::kWakeUpSize);

namespace {

// Resets the descriptor to -1, so that a later close or validity check sees it as gone.
void CloseSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

DNSDummyReq::DNSDummyReq(DNSInterrogator* interrogator, DNSDefaultReqUpdater* updater)
    : DNSRequest(interrogator), m_updater(updater) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);

    m_listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a port, and getsockname writes it into address for connect to
    // use. Listening comes before connect, so that the connection completes from the backlog
    // although this same thread calls accept only afterwards.
    if (m_listenSocket >= 0 &&
        ::bind(m_listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::listen(m_listenSocket, 1) == 0) {
        m_sendSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_sendSocket >= 0 &&
            ::connect(m_sendSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            do {
                m_receiveSocket = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            } while (m_receiveSocket < 0 && errno == EINTR);
        }
    }
    if (m_receiveSocket < 0) {
        CloseSocket(m_listenSocket);
        CloseSocket(m_sendSocket);
        return;
    }
    m_port = ntohs(address.sin_port);
}

DNSDummyReq::~DNSDummyReq() {
    CloseSocket(m_receiveSocket);
    CloseSocket(m_sendSocket);
    CloseSocket(m_listenSocket);
}

int DNSDummyReq::GetSocket() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_receiveSocket;
}

bool DNSDummyReq::IsValid() { return GetSocket() >= 0; }

// OnEnd clears the interrogator's m_wakeUp first, so the WakeUp inside RemoveRequest finds none
// and makes a new pair.
bool DNSDummyReq::Finish() {
    DNSInterrogator* interrogator = GetInterrogator();
    if (interrogator && m_updater && interrogator->IsActive(this)) m_updater->OnEnd();
    return DNSRequest::Finish();
}

int DNSDummyReq::Send() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_sendSocket < 0) return -1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default
        // ends the process.
        sent = ::send(m_sendSocket, kWakeUpText, kWakeUpSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return -1;
    m_pending = static_cast<int>(sent);
    return m_pending;
}

DNSServiceErrorType DNSDummyReq::ProcessResult() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_receiveSocket < 0 || m_pending == 0) return kDNSServiceErr_Unknown;
    char buffer[kWakeUpSize];
    const int expected = m_pending;
    // Cleared before the read, so that a failed read leaves no count behind. expected is at most
    // 22, the buffer's size, because Send writes no more than that.
    m_pending = 0;
    ssize_t received;
    do {
        received = ::recv(m_receiveSocket, buffer, static_cast<size_t>(expected), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    return received == expected ? kDNSServiceErr_NoError : kDNSServiceErr_Unknown;
}
