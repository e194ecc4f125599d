/*
 * Runs an HTTP server on loopback that relays a request to the printer's port only after an
 * upgrade to TLS and a correct Basic login. The accepting thread gives each socket a thread of its
 * own, where Serve loops over the requests that a Connection parses from its buffer and answers
 * them on the same socket. A refusal ends the connection, so a client that tries again must
 * connect and upgrade anew. The attempts are shared by these threads and the test, under the
 * mutex; the list of threads belongs to the accepting thread until the destructor has joined it.
 */
#include "SecureAuthFront.h"

#include "tests/support/HeaderText.h"
#include "tests/support/SelfSignedContext.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace RPCClientE2ETest {

namespace {

// Bounds how long a silent client can hold its thread: a receive that times out throws, Serve
// ends, and the destructor's join returns.
const Poco::Timespan kIoTimeout(5, 0);

using TestSupport::Lower;
using TestSupport::Trim;

struct Request {
    std::string method;
    std::string target;
    // A header that is repeated keeps its last value.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // Set when the body has no stated length; the body is then left unread on the socket.
    bool chunked = false;

    // The name must be given in lower case. A missing header and an empty one both give an empty
    // string.
    std::string Header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One connection, in clear and then perhaps over TLS.
class Connection {
public:
    explicit Connection(Poco::Net::StreamSocket socket) : m_socket(std::move(socket))
    {
        m_socket.setReceiveTimeout(kIoTimeout);
        m_socket.setSendTimeout(kIoTimeout);
    }

    bool Secure() const { return m_secure; }

    // The next request; false when the peer closed the connection before one began.
    bool Read(Request& request)
    {
        std::string line;
        if (!ReadLine(line)) return false;
        std::istringstream first(line);
        std::string version;
        first >> request.method >> request.target >> version;
        // Headers end at the first empty line. A line without a colon is skipped; "Content-Length:
        // 12" is stored as "content-length" with the value "12".
        while (ReadLine(line) && !line.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        }
        request.chunked = Lower(request.Header("transfer-encoding")) == "chunked";
        const std::string length = request.Header("content-length");
        // A length that is not a number makes stoul throw, which ends the connection in Serve
        // without an answer.
        if (!request.chunked && !length.empty()) request.body = ReadBytes(std::stoul(length));
        return true;
    }

    // Each line in `headers` must bring its own "\r\n", since the length line and the empty line
    // are appended directly after it. An empty body is stated as length 0, so the client does not
    // wait for more.
    void Answer(int status, const std::string& reason, const std::string& headers = {},
                const std::string& body = {})
    {
        const std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        m_socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }

    void StartTLS(const Poco::Net::Context::Ptr& context)
    {
        // The client sends nothing between the switch and its handshake.
        if (m_offset != m_buffer.size()) throw std::runtime_error("bytes before the TLS handshake");
        // Poco sockets are handles to a shared implementation, so the plain member can hold the
        // TLS socket, and the same receive and send calls then go through TLS.
        m_socket = Poco::Net::SecureStreamSocket::attach(m_socket, context);
        m_secure = true;
    }

private:
    // Appends what the peer has sent. False means that the peer closed its side; a time-out leaves
    // as an exception instead.
    bool Fill()
    {
        char block[16384];
        const int received = m_socket.receiveBytes(block, sizeof block);
        if (received <= 0) return false;
        m_buffer.append(block, static_cast<std::size_t>(received));
        return true;
    }

    // Gives the line without its "\r\n" and moves past both characters: with "GET / HTTP/1.1\r\n"
    // at offset 0 the end is 14 and the next read starts at 16.
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const auto end = m_buffer.find("\r\n", m_offset);
            if (end != std::string::npos) {
                line = m_buffer.substr(m_offset, end - m_offset);
                m_offset = end + 2;
                return true;
            }
            if (!Fill()) return false;
        }
    }

    // Bytes received beyond `count` stay in the buffer as the start of the next request.
    std::string ReadBytes(std::size_t count)
    {
        while (m_buffer.size() - m_offset < count)
            if (!Fill()) throw std::runtime_error("connection ended inside a body");
        std::string bytes = m_buffer.substr(m_offset, count);
        m_offset += count;
        return bytes;
    }

    Poco::Net::StreamSocket m_socket;
    std::string m_buffer;
    // The first unread byte of m_buffer. Consumed bytes stay in front of it, and it must not pass
    // the buffer's size, or the subtraction in ReadBytes would wrap.
    std::size_t m_offset = 0;
    bool m_secure = false;
};

}  // namespace

// Port 0 lets the system choose a free port, which is read back before anything can ask for it.
// The thread starts in the body and not in the initializer list, because Accept uses members that
// are declared after m_acceptor.
SecureAuthFront::SecureAuthFront(int printerPort, const std::string& user, const std::string& password)
    : m_printerPort(printerPort), m_required(user + ":" + password), m_context(TestSupport::MakeSelfSignedServerContext("127.0.0.1")),
      m_listener(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    m_port = m_listener.address().port();
    m_acceptor = std::thread([this] { Accept(); });
}

// The order matters: once the accepting thread is joined, no connection can be added while the
// list is walked.
SecureAuthFront::~SecureAuthFront()
{
    m_stop = true;
    m_acceptor.join();
    m_listener.close();
    // Each connection ends at its peer's end or its read time-out.
    for (std::thread& connection : m_connections) connection.join();
}

std::string SecureAuthFront::Uri() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/ipp/print";
}

std::vector<std::string> SecureAuthFront::Attempts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
}

// Gives entries such as "tls u:p", or "clear -" for a request without Basic credentials.
void SecureAuthFront::Note(bool secure, const std::string& credentials)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attempts.push_back(std::string(secure ? "tls " : "clear ") + (credentials.empty() ? "-" : credentials));
}

void SecureAuthFront::Accept()
{
    while (!m_stop) {
        try {
            // Waits at most 50 ms at a time, so that m_stop is noticed soon even when nobody
            // connects.
            if (!m_listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket accepted = m_listener.acceptConnection();
            // The thread holds its own handle to the socket. Finished threads stay in the list
            // until the destructor joins them.
            m_connections.emplace_back([this, accepted] { Serve(accepted); });
        } catch (const Poco::Exception&) {
            // a connection that went before it was taken
        }
    }
}

void SecureAuthFront::Serve(Poco::Net::StreamSocket socket)
{
    try {
        Connection connection(std::move(socket));
        // The request is replaced after each round, so that no header or body of one request is
        // seen in the next.
        for (Request request; connection.Read(request); request = Request()) {
            // "TLS/1.0" matches once lowered. This switch is not noted as an attempt, and once the
            // connection is secure an OPTIONS request is treated like any other.
            if (!connection.Secure() && request.method == "OPTIONS" &&
                Lower(request.Header("upgrade")).find("tls/") != std::string::npos) {
                connection.Answer(101, "Switching Protocols", "Connection: Upgrade\r\nUpgrade: TLS/1.2, HTTP/1.1\r\n");
                connection.StartTLS(m_context);
                // The upgraded request is answered again over TLS.
                connection.Answer(200, "OK");
                continue;
            }
            std::string credentials;
            const std::string authorization = request.Header("authorization");
            // The scheme is six characters with its space, in any case. "Basic dTpw" decodes to
            // "u:p", the same form as m_required.
            if (Lower(authorization.substr(0, 6)) == "basic ") {
                const Poco::Net::HTTPBasicCredentials basic(Trim(authorization.substr(6)));
                credentials = basic.getUsername() + ":" + basic.getPassword();
            }
            // Noted before any answer is sent, so a client that has its answer finds the attempt
            // listed, refused or not.
            Note(connection.Secure(), credentials);
            // Comes before the credentials check, so even a correct login gets 411. The unread
            // chunks would be taken for the next request, hence the close.
            if (request.chunked) {
                connection.Answer(411, "Length Required", "Connection: close\r\n");
                return;
            }
            if (!connection.Secure() || credentials != m_required || request.method != "POST") {
                connection.Answer(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"printer\"\r\nConnection: close\r\n");
                return;
            }
            std::string answer;
            if (!Forward(request.target, request.body, answer)) {
                connection.Answer(502, "Bad Gateway", "Connection: close\r\n");
                return;
            }
            // The connection stays open here, and further requests may follow over the same TLS
            // session.
            connection.Answer(200, "OK", "Content-Type: application/ipp\r\n", answer);
        }
    } catch (const std::exception&) {
        // the client went, or its handshake failed: the connection ends
    }
}

// Opens a new session for each request, so connection threads share nothing here. Only the target
// and the body go on; the client's credentials do not reach the printer.
bool SecureAuthFront::Forward(const std::string& target, const std::string& body, std::string& answer)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_printerPort));
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest forward(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);
        forward.setContentType("application/ipp");
        forward.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(forward) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        answer.clear();
        Poco::StreamCopier::copyToString(in, answer);
        // Any other status counts as a failure, and the client then gets 502 instead of the
        // printer's own status.
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace RPCClientE2ETest
