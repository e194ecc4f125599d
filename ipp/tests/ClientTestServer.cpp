/*
 * Runs a scripted HTTP server on one background thread, and gives the tests an encoded IPP answer
 * and a client TLS context. The thread takes one connection at a time, wraps its socket, runs the
 * handler, closes the socket and then stores the bytes that came in clear; that stored entry is
 * what marks the connection as finished. Requests, lines and bodies are all cut from one growing
 * buffer with a read offset, filled from the socket on demand. Exceptions from a handler become
 * text for the test to read. A mutex guards the stored bytes and errors, and their getters wait
 * for running handlers first.
 */
#include "ClientTestServer.h"

#include "tests/support/HeaderText.h"
#include "tests/support/SelfSignedContext.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

namespace ClientTest {

namespace {

// Bounds each read and write of the server, so that a silent client ends the handler with a
// time-out and the destructor's join can return.
const Poco::Timespan IoTimeout(5, 0);

using TestSupport::Lower;
using TestSupport::Trim;

// A self-signed certificate and key for the server side of the TLS tests, made once.
Poco::Net::Context::Ptr ServerContext()
{
    static Poco::Net::Context::Ptr context = TestSupport::MakeSelfSignedServerContext("localhost");
    return context;
}

} // namespace

// A missing header and an empty one both give an empty string; Has tells them apart. The name must
// be given in lower case, as ReadRequest stores it.
std::string HttpRequest::Header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

IPP::Request HttpRequest::Ipp() const
{
    IPP::Request request;
    std::istringstream in(body);
    if (!request.Read(in))
        throw std::runtime_error("the request body is no IPP request");
    return request;
}

Connection::Connection(const Poco::Net::StreamSocket& socket) : m_socket(socket)
{
    m_socket.setReceiveTimeout(IoTimeout);
    m_socket.setSendTimeout(IoTimeout);
}

// Returns false when the client has closed; a time-out leaves as a Poco exception instead. Bytes
// are copied to m_plain until StartTLS sets m_secure.
bool Connection::Fill()
{
    char block[16384];
    if (m_readPause.count() > 0)
        std::this_thread::sleep_for(m_readPause);
    const int received = m_socket.receiveBytes(block, static_cast<int>(std::min(sizeof block, m_readSize)));
    if (received <= 0)
        return false;
    m_buffer.append(block, static_cast<std::size_t>(received));
    if (!m_secure)
        m_plain.append(block, static_cast<std::size_t>(received));
    return true;
}

std::string Connection::ReadLine()
{
    for (;;) {
        // The search starts again at m_offset after each read, so a line end split over two reads
        // ("ab\r", then "\n") is still found.
        const auto end = m_buffer.find("\r\n", m_offset);
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(m_offset, end - m_offset);
            m_offset = end + 2;
            return line;
        }
        if (!Fill())
            throw std::runtime_error("connection ended inside a line");
    }
}

// Clears complete on a short read but does not set it otherwise, so the caller must pass it in as
// true. When 10 bytes are asked for and the connection ends after 4, those 4 are returned and
// consumed.
std::string Connection::ReadBytes(std::size_t count, bool& complete)
{
    while (m_buffer.size() - m_offset < count) {
        if (!Fill()) {
            complete = false;
            std::string part = m_buffer.substr(m_offset);
            m_offset = m_buffer.size();
            return part;
        }
    }
    std::string bytes = m_buffer.substr(m_offset, count);
    m_offset += count;
    return bytes;
}

HttpRequest Connection::ReadRequest()
{
    HttpRequest request;
    std::istringstream first(ReadLine());
    first >> request.method >> request.target >> request.version;
    // The empty line ends the head. Lines without a colon are dropped, and a repeated header
    // replaces the earlier one.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    request.complete = true;
    if (Lower(request.Header("transfer-encoding")) == "chunked") {
        request.chunked = true;
        request.complete = false;
        try {
            for (;;) {
                // The size is hexadecimal, "1F4" being 500, and stoul stops at a ';', so a chunk
                // extension is ignored. For the last chunk ReadBytes returns nothing and the
                // ReadLine below takes the closing empty line before the body counts as complete.
                const std::size_t size = std::stoul(ReadLine(), nullptr, 16);
                bool whole = true;
                request.body += ReadBytes(size, whole);
                if (!whole)
                    break;
                ReadLine();
                if (size == 0) {
                    request.complete = true;
                    break;
                }
            }
        } catch (const std::exception&) {
            // the connection ended inside the chunks
        }
    } else if (request.Has("content-length")) {
        request.body = ReadBytes(std::stoul(request.Header("content-length")), request.complete);
    }
    return request;
}

std::string Connection::ReadSome(std::size_t count)
{
    bool complete = true;
    return ReadBytes(count, complete);
}

void Connection::ReadSlowly(std::size_t bytes, std::chrono::milliseconds pause)
{
    m_socket.setReceiveBufferSize(64 * 1024);
    // A size of 0 would make the next read return 0, which Fill takes for the end of the
    // connection.
    m_readSize = std::max<std::size_t>(bytes, 1);
    m_readPause = pause;
}

void Connection::Send(const std::string& bytes)
{
    m_socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

void Connection::Answer(int status, const std::string& reason, const std::string& body,
                        const std::string& extraHeaders)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders;
    if (extraHeaders.find("Content-Length") == std::string::npos &&
        extraHeaders.find("Transfer-Encoding") == std::string::npos)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    Send(head + "\r\n" + body);
}

void Connection::StartTLS()
{
    // Bytes already in the buffer are gone from the socket, so the handshake, which reads from the
    // socket, would miss them.
    if (m_offset != m_buffer.size())
        throw std::runtime_error("bytes before the TLS handshake");
    m_socket = Poco::Net::SecureStreamSocket::attach(m_socket, ServerContext());
    m_secure = true;
}

void Connection::Close()
{
    m_socket.close();
}

std::string Connection::PlainBytes() const
{
    return m_plain;
}

TestServer::TestServer(Handler handler)
    : m_handler(std::move(handler)), m_listener(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // Port 0 lets the system choose a free port. It is read back before the thread starts, so Uri
    // and Port are right from the first use.
    m_port = m_listener.address().port();
    m_thread = std::thread([this] { Run(); });
}

TestServer::~TestServer()
{
    // An idle server sees the flag within one 20 ms poll; a running handler is waited for. The
    // listener is closed after the join because the thread uses it until then.
    m_stop = true;
    m_thread.join();
    m_listener.close();
}

std::string TestServer::Uri(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestServer::Run()
{
    while (!m_stop) {
        if (!m_listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
            continue;
        Poco::Net::StreamSocket accepted = m_listener.acceptConnection();
        // Counted before the handler runs, so that WaitFinished also waits for a connection still
        // being served.
        ++m_connections;
        Connection connection(accepted);
        try {
            m_handler(connection);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors += std::string(e.what()) + "\n";
        }
        try {
            connection.Close();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plain.push_back(connection.PlainBytes());
    }
}

void TestServer::WaitFinished(int count) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // With count 0 and one accepted connection, one stored entry is needed. When the 10
            // seconds run out the function returns without reporting it.
            if (static_cast<int>(m_plain.size()) >= std::max(count, m_connections.load()))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> TestServer::PlainBytes() const
{
    WaitFinished(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plain;
}

std::string TestServer::Errors() const
{
    WaitFinished(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

std::string IppAnswer(std::uint16_t status, const std::vector<IPP::Group>& groups)
{
    IPP::Response response;
    response.SetStatusCode(status);
    response.SetRequestId(1);
    for (const IPP::Group& group : groups) {
        IPP::Group& added = response.AddGroup(group.GetTag());
        added.GetAttributes() = group.GetAttributes();
    }
    std::ostringstream out;
    response.Write(out);
    return out.str();
}

void InstallClientContext()
{
    // The static local runs the set-up once, even when several tests call this. Verification is
    // off because the server's certificate is self-signed.
    static const bool installed = [] {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE, 9, false,
            "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        Poco::Net::SSLManager::instance().initializeClient(nullptr, nullptr, context);
        return true;
    }();
    (void)installed;
}

} // namespace ClientTest
