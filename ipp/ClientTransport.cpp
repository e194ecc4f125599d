#include "ipp/ClientTransport.h"

#include "ipp/ClientException.h"
#include "ipp/ClientSettings.h"
#include "ClientSecureSocket.h"
#include "ClientSession.h"
#include "ipp/ClientStreamBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <Poco/Base64Encoder.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace IPP::Client {

namespace {

const char* const UserAgent = "Kesto/2.0";
const char* const IPPMediaType = "application/ipp";
constexpr Poco::UInt16 IPPPort = 631;
// Largest body of the answer to the upgrade request that is read and dropped.
constexpr std::streamsize MaxUpgradeAnswerBody = 65536;

// The URI's path, percent-encoded; an empty path asks for the root.
std::string RequestTarget(const Poco::URI& uri)
{
    std::string target;
    Poco::URI::encode(uri.getPath(), "", target);
    return target.empty() ? "/" : target;
}

// "ipp" and "ipps" have no port of their own in the URI parser.
Poco::UInt16 PortOf(const Poco::URI& uri)
{
    Poco::UInt16 port = uri.getPort();
    if (port == 0 && (uri.getScheme() == "ipp" || uri.getScheme() == "ipps"))
        port = IPPPort;
    return port;
}

std::string BasicCredentials(const std::string& userName, const std::string& password)
{
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    encoder.rdbuf()->setLineLength(0);
    encoder << userName << ':' << password;
    encoder.close();
    return encoded.str();
}

// Sets an exception mask on a stream for the length of a send and restores the caller's.
class ExceptionMaskGuard {
public:
    ExceptionMaskGuard(std::ios& stream, std::ios::iostate mask)
        : m_stream(stream), m_saved(stream.exceptions())
    {
        try {
            m_stream.exceptions(mask);
        } catch (const std::ios::failure&) {
            // A stream already at its end: the copy will find it so.
        }
    }
    ~ExceptionMaskGuard()
    {
        try {
            m_stream.exceptions(m_saved);
        } catch (const std::ios::failure&) {
        }
    }
    ExceptionMaskGuard(const ExceptionMaskGuard&) = delete;
    ExceptionMaskGuard& operator=(const ExceptionMaskGuard&) = delete;

private:
    std::ios& m_stream;
    std::ios::iostate m_saved;
};

// Follows the tags of an IPP message as its bytes arrive, to tell when the message is whole:
// the header, then each attribute's tag, name and value, up to the end-of-attributes tag.
// None of the answers this client asks for carries data after that tag.
class MessageEnd {
public:
    // Whether the first size bytes of the message hold all of it; each call goes on from
    // where the last one stopped, so the bytes must only grow between calls.
    bool WholeIn(const char* bytes, std::size_t size)
    {
        // Any byte below the first value tag is a group delimiter.
        constexpr unsigned char FirstValueTag = 0x10;
        while (!m_whole && m_next < size) {
            const auto tag = static_cast<unsigned char>(bytes[m_next]);
            if (tag < FirstValueTag) {
                m_whole = tag == EndOfAttributes;
                ++m_next;
                continue;
            }
            // tag, name length and name, value length and value
            if (size - m_next < 3)
                break;
            const std::size_t name = Length(bytes + m_next + 1);
            if (size - m_next - 3 < name + 2)
                break;
            const std::size_t value = Length(bytes + m_next + 3 + name);
            if (size - m_next - 5 - name < value)
                break;
            m_next += 5 + name + value;
        }
        return m_whole;
    }

private:
    static std::size_t Length(const char* at)
    {
        return static_cast<std::size_t>(static_cast<unsigned char>(at[0])) << 8 |
               static_cast<unsigned char>(at[1]);
    }

    std::size_t m_next = 8; // version, operation or status, request id
    bool m_whole = false;
};

// Reads the whole answer body into memory, so that the decoder works on a buffer instead of
// many small socket reads. Empty when it was read whole, else why not: the body is larger than
// MaxResponseSize or shorter than its stated length.
//
// Some printers state a length longer than the message they send (two answers written at
// once can lose collection members on the way) and then wait with the connection open: a
// message that is whole is taken as soon as nothing more has arrived, instead of waiting for
// bytes that never come.
std::string ReadBody(std::istream& in, const Poco::Net::HTTPResponse& answer, std::string& body)
{
    const std::string tooLarge =
        "the answer's body is larger than " + std::to_string(MaxResponseSize) + " bytes";
    if (answer.hasContentLength() && !answer.getChunkedTransferEncoding()) {
        const auto length = answer.getContentLength64();
        if (length < 0 || length > static_cast<Poco::Int64>(MaxResponseSize))
            return tooLarge;
        const auto stated = static_cast<std::size_t>(length);
        body.resize(stated);
        std::streambuf& source = *in.rdbuf();
        MessageEnd end;
        std::size_t received = 0;
        while (received < stated) {
            std::streamsize ready = source.in_avail();
            if (ready <= 0) {
                if (end.WholeIn(body.data(), received)) {
                    body.resize(received);
                    return std::string();
                }
                // Waits for the next bytes.
                if (std::istream::traits_type::eq_int_type(source.sgetc(), std::istream::traits_type::eof()))
                    break;
                ready = std::max<std::streamsize>(source.in_avail(), 1);
            }
            const std::streamsize taken = source.sgetn(
                body.data() + received,
                std::min<std::streamsize>(ready, static_cast<std::streamsize>(stated - received)));
            if (taken <= 0)
                break;
            received += static_cast<std::size_t>(taken);
        }
        if (received == stated)
            return std::string();
        return "the answer's body ends after " + std::to_string(received) + " of " +
               std::to_string(length) + " bytes";
    }
    std::size_t block = 16384;
    for (;;) {
        const std::size_t old = body.size();
        body.resize(old + block);
        in.read(body.data() + old, static_cast<std::streamsize>(block));
        body.resize(old + static_cast<std::size_t>(in.gcount()));
        if (!in)
            return std::string();
        if (body.size() > MaxResponseSize)
            return tooLarge;
        block = std::min<std::size_t>(block * 2, 1024 * 1024);
    }
}

std::mutex LimitsMutex;
RequestLimits Limits;

// The IPP major versions this client reads answers of.
bool SpokenVersion(std::uint8_t major)
{
    return major == 1 || major == 2;
}

} // namespace

void SetRequestLimits(const RequestLimits& limits)
{
    std::lock_guard<std::mutex> lock(LimitsMutex);
    Limits = limits;
}

RequestLimits GetRequestLimits()
{
    std::lock_guard<std::mutex> lock(LimitsMutex);
    return Limits;
}

class RequestDeadline;

// The one thread that watches every request in flight, started with the first request and kept
// for the life of the process: a thread of its own per request cost more than a short request's
// whole work (making it, and at its end giving its stack back, which stops every processor).
// While requests come, it looks at them every Beat and is woken only for a time that comes
// before its next look, so that a request costs it no wake-up of its own (each cost about a
// twentieth of a short request's processor time); it rests until woken once no request has
// been watched for Linger. Never destroyed, since its thread may still wait when the process
// ends.
class DeadlineWatcher {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Beat{250};
    static constexpr std::chrono::seconds Linger{2};

    static DeadlineWatcher& Instance()
    {
        static DeadlineWatcher* const watcher = new DeadlineWatcher;
        return *watcher;
    }

    DeadlineWatcher(const DeadlineWatcher&) = delete;
    DeadlineWatcher& operator=(const DeadlineWatcher&) = delete;

    // Guards every watched request's connection and state.
    std::mutex& Mutex() { return m_mutex; }

    // Watches a request that wants to be looked at by `due`.
    void Add(RequestDeadline* deadline, Clock::time_point due)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_watched.push_back(deadline);
            wake = due < m_next;
        }
        if (wake)
            m_wake.notify_one();
    }

    // A watched request wants to be looked at by `due`; the caller holds Mutex().
    bool WakeBy(Clock::time_point due) const { return due < m_next; }
    void Wake() { m_wake.notify_one(); }

    // Once this returns, the watcher no longer touches the request.
    void Remove(RequestDeadline* deadline)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watched.erase(std::find(m_watched.begin(), m_watched.end(), deadline));
    }

private:
    DeadlineWatcher() { std::thread([this] { Run(); }).detach(); }

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<RequestDeadline*> m_watched;
    // When the thread looks next (max: not before it is woken), and when it last watched a request.
    Clock::time_point m_next = Clock::time_point::max();
    Clock::time_point m_lastWatched;
};

// Ends a request that outlives its deadline, or whose connection carries no byte either way for
// the read limit: the watcher shuts the watched connection down, so that whatever read or write
// waits on it returns at once, however the printer trickles. The read limit is watched here
// because the TLS layer does not end a blocked read at the socket's time-out. Must be destroyed
// before the connection's socket is closed.
//
// A document may take far longer than any deadline to cross a slow link: while it is sent, only
// a printer that takes none of its bytes for the read limit ends the request, and the deadline
// runs again once the printer has taken the document's last byte, to bound the answer.
class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    RequestDeadline(Poco::Timespan limit, Poco::Timespan idleLimit)
        : m_limit(limit),
          m_idleLimit(std::chrono::milliseconds(idleLimit.totalMilliseconds())),
          m_end(Clock::now() + Limit()),
          m_watcher(DeadlineWatcher::Instance())
    {
        m_watcher.Add(this, m_end);
    }
    ~RequestDeadline() { m_watcher.Remove(this); }
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // The connection to cut; one that comes after the deadline is cut at once.
    void Watch(const Poco::Net::Socket& socket)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_watcher.Mutex());
            m_socket = socket.impl()->sockfd();
            m_watched = Clock::now();
            if (m_expired)
                ::shutdown(m_socket, SHUT_RDWR);
            wake = m_watcher.WakeBy(std::min(m_end, m_watched + QuietCheck));
        }
        if (wake)
            m_watcher.Wake();
    }
    // The document's first byte is about to be sent: from now until the printer has taken its
    // last byte, the deadline does not run.
    void DocumentStarts()
    {
        std::lock_guard<std::mutex> lock(m_watcher.Mutex());
        if (m_phase == Phase::Request) {
            m_phase = Phase::Document;
            m_taken = Clock::now();
        }
    }
    // The document's last byte is written; the deadline runs again once the printer has taken
    // every byte written. The answer is awaited meanwhile, and the printer may still be taking
    // the document for longer than one read may wait: the connection's own read time-out goes,
    // and this watch alone bounds the wait from here (a stall, then the deadline and the read
    // limit on the answer).
    void DocumentSent()
    {
        std::lock_guard<std::mutex> lock(m_watcher.Mutex());
        if (m_phase != Phase::Document)
            return;
        m_phase = Phase::Draining;
        if (m_socket >= 0) {
            const timeval none{};
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        }
    }

    bool Expired() const { return m_expired; }
    std::string Cause() const
    {
        const Phase phase = m_phase;
        const std::string idle = std::to_string(m_idleLimit.count() / 1000) + " s";
        if (m_idle && (phase == Phase::Document || phase == Phase::Draining))
            return "the printer took no byte of the document for " + idle;
        if (m_idle)
            return "the printer sent nothing for " + idle;
        return "the printer did not complete its answer within " +
               std::to_string(m_limit.totalSeconds()) + " s" +
               (phase == Phase::Answer ? " after the document" : "");
    }

    // Called by the watcher, under its mutex: cuts the connection when its time has come, and
    // answers when it wants to be looked at next. A connection's quiet is looked at every
    // QuietCheck.
    Clock::time_point Check(Clock::time_point now)
    {
        if (m_expired)
            return Clock::time_point::max();
        if (m_phase == Phase::Document || m_phase == Phase::Draining)
            return CheckDocument(now);
        if (now >= m_end) {
            Expire();
            return Clock::time_point::max();
        }
        if (m_socket < 0)
            return m_end;
        if (Quiet(now) >= m_idleLimit) {
            m_idle = true;
            Expire();
            return Clock::time_point::max();
        }
        return std::min(m_end, now + QuietCheck);
    }

private:
    static constexpr std::chrono::milliseconds QuietCheck = DeadlineWatcher::Beat;

    // Request: connecting, the upgrade and the request itself, within the deadline. Document:
    // the document is being written. Draining: it is written and the printer has still to take
    // some of it. Answer: the printer has it all and answers within the deadline.
    enum class Phase { Request, Document, Draining, Answer };

    std::chrono::microseconds Limit() const { return std::chrono::microseconds(m_limit.totalMicroseconds()); }

    // While the document goes out, a stall is bytes waiting in the connection that the printer
    // does not take for the read limit; a document source that is slow to give its bytes is no
    // stall. Bytes the printer takes leave the waiting bytes, and each sent shows that the
    // printer's window opened.
    Clock::time_point CheckDocument(Clock::time_point now)
    {
        const int waiting = WaitingBytes();
        if (waiting <= 0) {
            m_taken = now;
            if (m_phase == Phase::Draining) {
                m_phase = Phase::Answer;
                m_end = now + Limit();
                return std::min(m_end, now + QuietCheck);
            }
        } else {
            const auto notTaken = std::min(SinceDataSent(),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(now - m_taken));
            if (notTaken >= m_idleLimit) {
                m_idle = true;
                Expire();
                return Clock::time_point::max();
            }
        }
        return now + QuietCheck;
    }

    void Expire()
    {
        m_expired = true;
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }

    // Bytes written to the connection that the printer has not yet acknowledged; 0 without a
    // connection or when the system does not tell.
    int WaitingBytes() const
    {
        if (m_socket < 0)
            return 0;
        int waiting = 0;
        if (::ioctl(m_socket, SIOCOUTQ, &waiting) != 0)
            return 0;
        return waiting;
    }

    bool ConnectionInfo(tcp_info& info) const
    {
        socklen_t size = sizeof info;
        return ::getsockopt(m_socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0;
    }

    // How long the connection sent no data (0 when the system does not tell).
    std::chrono::milliseconds SinceDataSent() const
    {
        tcp_info info{};
        return ConnectionInfo(info) ? std::chrono::milliseconds(info.tcpi_last_data_sent)
                                    : std::chrono::milliseconds(0);
    }

    // How long no byte went either way on the watched connection (kernel counters, capped by
    // the time it has been watched).
    std::chrono::milliseconds Quiet(Clock::time_point now) const
    {
        tcp_info info{};
        if (!ConnectionInfo(info))
            return std::chrono::milliseconds(0);
        const auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_watched);
        return std::min({std::chrono::milliseconds(info.tcpi_last_data_recv),
                         std::chrono::milliseconds(info.tcpi_last_data_sent), watched});
    }

    const Poco::Timespan m_limit;
    const std::chrono::milliseconds m_idleLimit;
    Clock::time_point m_end;
    DeadlineWatcher& m_watcher;
    Clock::time_point m_watched;
    // When the printer was last seen to have taken every byte written (while the document goes).
    Clock::time_point m_taken;
    std::atomic<Phase> m_phase{Phase::Request};
    std::atomic<bool> m_idle{false};
    std::atomic<bool> m_expired{false};
    int m_socket = -1;
};

void DeadlineWatcher::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (RequestDeadline* deadline : m_watched)
            next = std::min(next, deadline->Check(now));
        if (!m_watched.empty())
            m_lastWatched = now;
        if (now - m_lastWatched < Linger)
            next = std::min(next, now + Beat);
        m_next = next;
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

ClientPrinterImplementation::HTTPClientSessionWrap::HTTPClientSessionWrap(const std::string& host,
                                                                          Poco::UInt16 port)
    : Poco::Net::HTTPClientSession(host, port), m_mayConnect(true)
{
}

ClientPrinterImplementation::HTTPClientSessionWrap::HTTPClientSessionWrap(
    const Poco::Net::StreamSocket& socket)
    : Poco::Net::HTTPClientSession(socket), m_mayConnect(false)
{
}

ClientPrinterImplementation::HTTPClientSessionWrap::~HTTPClientSessionWrap() = default;

void ClientPrinterImplementation::HTTPClientSessionWrap::ReplaceSocket(
    const Poco::Net::StreamSocket& socket)
{
    attachSocket(socket);
}

int ClientPrinterImplementation::HTTPClientSessionWrap::BufferedBytes() const
{
    return buffered();
}

void ClientPrinterImplementation::HTTPClientSessionWrap::SendRequestEnd()
{
    flushRequest();
    SendPending();
}

std::istream& ClientPrinterImplementation::HTTPClientSessionWrap::receiveResponse(
    Poco::Net::HTTPResponse& response)
{
    SendRequestEnd();
    return Poco::Net::HTTPClientSession::receiveResponse(response);
}

void ClientPrinterImplementation::HTTPClientSessionWrap::abort()
{
    m_pending.clear();
    // A reset, not an orderly end: a printer that read an orderly end (FIN, or the TLS
    // close alert) in the middle of a chunked body might take what it got for the whole
    // document.
    try {
        Poco::Net::StreamSocket& connection = socket();
        connection.setLinger(true, 0);
        if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(connection.impl()))
            secure->abort();
        else
            connection.close();
    } catch (const Poco::Exception&) {
        // already closed
    }
}

int ClientPrinterImplementation::HTTPClientSessionWrap::write(const char* buffer,
                                                              std::streamsize length)
{
    const auto size = static_cast<std::size_t>(length);
    if (m_pending.size() + size > WriteBlockSize)
        SendPending();
    if (size >= WriteBlockSize)
        return Poco::Net::HTTPClientSession::write(buffer, length);
    m_pending.append(buffer, size);
    return static_cast<int>(length);
}

void ClientPrinterImplementation::HTTPClientSessionWrap::SendPending()
{
    std::size_t sent = 0;
    while (sent < m_pending.size()) {
        const int written = Poco::Net::HTTPClientSession::write(
            m_pending.data() + sent, static_cast<std::streamsize>(m_pending.size() - sent));
        if (written <= 0)
            throw Poco::Net::NetException("the connection takes no more data");
        sent += static_cast<std::size_t>(written);
    }
    m_pending.clear();
}

void ClientPrinterImplementation::HTTPClientSessionWrap::connect(const Poco::Net::SocketAddress& address)
{
    if (!m_mayConnect)
        throw Poco::Net::ConnectionAbortedException("the connection of a secured session was lost");
    Poco::Net::HTTPClientSession::connect(address);
    if (m_deadline)
        m_deadline->Watch(socket());
}

bool UpgradeToTLS(ClientPrinterImplementation::HTTPClientSessionWrap& session,
                  const std::string& target, Poco::Net::StreamSocketImpl* plainSocket,
                  const std::string& printerUri)
{
    std::string cause;
    return UpgradeToTLS(session, target, plainSocket, printerUri, cause);
}

bool UpgradeToTLS(ClientPrinterImplementation::HTTPClientSessionWrap& session,
                  const std::string& target, Poco::Net::StreamSocketImpl* plainSocket,
                  const std::string& printerUri, std::string& cause)
{
    try {
        Poco::Net::Context::Ptr context = Poco::Net::SSLManager::instance().defaultClientContext();

        Poco::Net::HTTPRequest options(Poco::Net::HTTPRequest::HTTP_OPTIONS, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        options.setContentType(IPPMediaType);
        options.set("User-Agent", UserAgent);
        options.set("Connection", "Upgrade");
        options.set("Upgrade", "TLS/1.0, HTTP/1.1");
        session.sendRequest(options);

        // Only a server that switches protocols starts the handshake; with any other answer
        // the handshake would wait for bytes that never come. Bytes behind the answer would
        // be taken for the handshake.
        Poco::Net::HTTPResponse switching;
        session.receiveResponse(switching);
        if (switching.getStatus() != Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
            cause = "the printer did not switch to TLS (HTTP " +
                    std::to_string(static_cast<int>(switching.getStatus())) + " " +
                    switching.getReason() + ")";
            return false;
        }
        if (session.BufferedBytes() != 0) {
            cause = "bytes follow the printer's switch to TLS";
            return false;
        }

        SecureClientStreamSocket secure(plainSocket, context);
        if (!CheckPeerCertificate(printerUri, secure)) {
            cause = "the printer's certificate was refused";
            return false;
        }
        session.ReplaceSocket(secure);

        // The server answers the OPTIONS request again over TLS. Only a body of a stated
        // length is read and dropped: printers that announce a chunked answer to OPTIONS
        // send no chunks at all.
        Poco::Net::HTTPResponse answer;
        std::istream& body = session.receiveResponse(answer);
        if (!answer.getChunkedTransferEncoding() && answer.hasContentLength() &&
            answer.getContentLength64() > 0) {
            if (answer.getContentLength64() > MaxUpgradeAnswerBody) {
                cause = "the answer to the upgrade request over TLS is too long";
                return false;
            }
            body.ignore(MaxUpgradeAnswerBody);
        }
        return true;
    } catch (...) {
        cause = DescribeException(std::current_exception());
        return false;
    }
}

namespace {

void SendWithin(RequestDeadline& deadline, const Poco::Timespan& readTimeout,
                const Request& request, Response& response, const std::string& userName,
                const std::string& printerUri, const std::string& password, bool tls,
                std::istream* document,
                Poco::SharedPtr<ClientPrinterImplementation::HTTPClientSessionWrap>& session,
                Poco::Net::StreamSocket& plainSocket)
{
    const std::uint16_t operation = request.GetOperationId();

    const Poco::URI uri(printerUri);
    const std::string host = uri.getHost();
    const Poco::UInt16 port = PortOf(uri);
    // Basic credentials in clear would give the password to anyone on the way.
    if (!tls && !userName.empty())
        throw Exception(operation, ServerErrorInternalError,
                        "the printer must be reached over TLS to authenticate: credentials are "
                        "never sent without TLS");

    if (tls) {
        session = new ClientPrinterImplementation::HTTPClientSessionWrap(plainSocket);
        session->setKeepAlive(true);
        session->setTimeout(readTimeout);
        // The session is made and used at once: it must never take itself for expired.
        session->setKeepAliveTimeout(Poco::Timespan(3600, 0));
        session->setHost(host);
        session->setPort(port);
        plainSocket.connect(Poco::Net::SocketAddress(host, port), readTimeout);
        deadline.Watch(plainSocket);
        plainSocket.setReceiveTimeout(readTimeout);
        plainSocket.setSendTimeout(readTimeout);
        plainSocket.setNoDelay(true);
    } else {
        session = new ClientPrinterImplementation::HTTPClientSessionWrap(host, port);
        session->setKeepAlive(false);
        session->setTimeout(readTimeout);
        session->SetDeadline(&deadline);
    }

    std::string message;
    {
        std::ostringstream encoded;
        request.Write(encoded);
        message = std::move(encoded).str();
    }

    Poco::Net::HTTPRequest post(Poco::Net::HTTPRequest::HTTP_POST, RequestTarget(uri),
                                Poco::Net::HTTPMessage::HTTP_1_1);
    post.setContentType(IPPMediaType);
    post.set("User-Agent", UserAgent);
    if (document)
        post.setChunkedTransferEncoding(true);
    else
        post.setContentLength64(static_cast<Poco::Int64>(message.size()));

    if (tls) {
        std::string cause;
        if (!UpgradeToTLS(*session, post.getURI(),
                          static_cast<Poco::Net::StreamSocketImpl*>(plainSocket.impl()),
                          printerUri, cause))
            throw Exception(operation, ServerErrorInternalError, "upgrade to TLS failed: " + cause);
        if (!dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(session->socket().impl()))
            throw Exception(operation, ServerErrorInternalError,
                            "upgrade to TLS failed: the connection is not secured");
    }

    if (!userName.empty())
        post.setCredentials("Basic", BasicCredentials(userName, password));

    Poco::Net::HTTPResponse answer;
    std::istream* received = nullptr;
    try {
        std::ostream& body = session->sendRequest(post);
        body.exceptions(std::ios::badbit);
        body.write(message.data(), static_cast<std::streamsize>(message.size()));
        if (document) {
            deadline.DocumentStarts();
            ExceptionMaskGuard guard(*document,
                                     std::ios::badbit | std::ios::failbit | std::ios::eofbit);
            const auto input = std::make_unique<char[]>(StreamBuffer::BlockSize);
            const auto output = std::make_unique<char[]>(StreamBuffer::BlockSize);
            StreamBuffer copier(input.get(), output.get(), *document, body);
            copier.CopyAll();
            copier.Flush();
            session->SendRequestEnd();
            deadline.DocumentSent();
        }
        received = &session->receiveResponse(answer);
    } catch (...) {
        // A request cut short must not be completed on the way out (the HTTP stream would
        // write the last chunk): without it the printer cannot take what it got for a whole
        // document.
        session->abort();
        if (document && document->bad())
            throw Exception(operation, ServerErrorInternalError,
                            "the document could not be read: " +
                                DescribeException(std::current_exception()));
        throw;
    }
    std::istream& in = *received;
    response = Response();
    if (answer.getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        response.SetStatusCode(ClientErrorNotAuthenticated);
        return;
    }
    if (answer.getStatus() < 200 || answer.getStatus() > 299)
        throw Exception(operation, ServerErrorInternalError,
                        "the printer answered HTTP " +
                            std::to_string(static_cast<int>(answer.getStatus())) + " " +
                            answer.getReason());

    std::string content;
    {
        ExceptionMaskGuard guard(in, std::ios::badbit);
        const std::string cut = ReadBody(in, answer, content);
        if (!cut.empty())
            throw Exception(operation, ServerErrorInternalError, cut);
    }
    Poco::MemoryInputStream decoded(content.data(), content.size());
    if (!response.Read(decoded))
        throw Exception(operation, ServerErrorInternalError,
                        "the answer is no IPP message: " + response.GetReadError().what);
    if (!SpokenVersion(response.GetMajorVersion()))
        throw Exception(operation, ServerErrorInternalError,
                        "the printer answered in IPP version " +
                            std::to_string(response.GetMajorVersion()) + "." +
                            std::to_string(response.GetMinorVersion()) +
                            ", which this client does not speak");
}

} // namespace

void SendRequest(const Request& request, Response& response, const std::string& userName,
                 const std::string& printerUri, const std::string& password, bool tls,
                 std::istream* document)
{
    const RequestLimits limits = GetRequestLimits();
    // The connection outlives the deadline's watcher, which may still cut it.
    Poco::Net::StreamSocket plainSocket;
    Poco::SharedPtr<ClientPrinterImplementation::HTTPClientSessionWrap> session;
    RequestDeadline deadline(limits.deadline, limits.readTimeout);
    try {
        SendWithin(deadline, limits.readTimeout, request, response, userName, printerUri, password,
                   tls, document, session, plainSocket);
    } catch (...) {
        if (deadline.Expired())
            throw Exception(request.GetOperationId(), ServerErrorInternalError, deadline.Cause());
        throw;
    }
}

} // namespace IPP::Client
