// A scripted HTTP server on loopback for the client tests: each accepted connection is given
// to the test's handler, which reads requests, answers them (or misbehaves) and may switch
// the connection to TLS. Everything the client sent in clear is recorded per connection.
#pragma once

#include "ipp/IPPObject.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace ClientTest {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                            // de-chunked
    bool chunked = false;
    bool complete = false; // the whole body arrived (last chunk or full length)

    bool Has(const std::string& name) const { return headers.count(name) != 0; }
    std::string Header(const std::string& name) const;
    // The body decoded as an IPP request (the document, if any, follows it).
    IPP::Request Ipp() const;
};

class Connection {
public:
    explicit Connection(const Poco::Net::StreamSocket& socket);

    // Reads one request; complete is false when the connection ended inside its body.
    // Throws when the connection ends before a request head.
    HttpRequest ReadRequest();
    // Reads the next count bytes as they come (fewer when the connection ends first).
    std::string ReadSome(std::size_t count);
    // From now on takes what the client sends as a printer on a slow link does: at most bytes
    // at a time, each after a pause, with a small receive buffer, so that the client's writes
    // wait on it.
    void ReadSlowly(std::size_t bytes, std::chrono::milliseconds pause);
    void Send(const std::string& bytes);
    // An answer with a Content-Length (unless the headers give their own framing).
    void Answer(int status, const std::string& reason, const std::string& body,
                const std::string& extraHeaders = "Content-Type: application/ipp\r\n");
    // Server side of the TLS handshake on this connection.
    void StartTLS();
    void Close();
    // What arrived in clear on this connection.
    std::string PlainBytes() const;

private:
    bool Fill();
    std::string ReadLine();
    std::string ReadBytes(std::size_t count, bool& complete);

    Poco::Net::StreamSocket m_socket;
    bool m_secure = false;
    std::string m_buffer;
    std::size_t m_offset = 0;
    std::string m_plain;
    std::size_t m_readSize = 16384;
    std::chrono::milliseconds m_readPause{0};
};

class TestServer {
public:
    using Handler = std::function<void(Connection&)>;

    explicit TestServer(Handler handler);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return m_port; }
    std::string Uri(const std::string& path = "/ipp/print") const;
    int Connections() const { return m_connections; }
    // What arrived in clear, one entry per connection (waits until the handler of every
    // accepted connection has finished).
    std::vector<std::string> PlainBytes() const;
    // Waits (bounded) until count connections, and every connection accepted so far, are
    // finished.
    void WaitFinished(int count) const;
    // Failures inside the handlers (an unexpected request, a time-out); empty when none.
    std::string Errors() const;

private:
    void Run();

    Handler m_handler;
    Poco::Net::ServerSocket m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_plain;
    std::string m_errors;
    std::thread m_thread;
};

// An IPP answer: version 1.1, the status, request id 1, the operation group and the given
// further groups.
std::string IppAnswer(std::uint16_t status, const std::vector<IPP::Group>& groups = {});

// Installs, once per process, the default client TLS context that does not verify the
// server's certificate (as the application's own identity set-up does).
void InstallClientContext();

} // namespace ClientTest
