// A printer that asks for credentials and can be logged in to: a front on loopback before a real
// printer that switches a connection to TLS when asked (HTTP "Upgrade: TLS/1.0" on OPTIONS) and
// passes on only the POST requests that carry the expected Basic credentials over TLS. Every
// other request (any in clear, wrong or missing credentials) is answered 401 with a challenge.
// Requests must state their length (chunked bodies are refused with 411).
#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RPCClientE2ETest {

class SecureAuthFront {
public:
    SecureAuthFront(int printerPort, const std::string& user, const std::string& password);
    ~SecureAuthFront();
    SecureAuthFront(const SecureAuthFront&) = delete;
    SecureAuthFront& operator=(const SecureAuthFront&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/ipp/print"
    std::string Uri() const;
    // Each request so far as "<tls|clear> <user:password or ->", in the order they came.
    std::vector<std::string> Attempts();

private:
    void Accept();
    void Serve(Poco::Net::StreamSocket socket);
    void Note(bool secure, const std::string& credentials);
    // The printer's answer to one IPP request: its status line and body.
    bool Forward(const std::string& target, const std::string& body, std::string& answer);

    int m_printerPort;
    std::string m_required;
    Poco::Net::Context::Ptr m_context;
    Poco::Net::ServerSocket m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<std::thread> m_connections;
    std::vector<std::string> m_attempts;
};

}  // namespace RPCClientE2ETest
