// A Basic-authentication front before a printer on loopback: a request without the expected
// credentials, or one that is not a POST, is answered 401 with a WWW-Authenticate challenge;
// every other one is passed to the printer and its answer passed back. (ippeveprinter's own
// authentication covers job operations only, never Get-Printer-Attributes, which is what a
// first contact sends.)
#pragma once

#include <Poco/Net/ServerSocket.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

namespace TestSupport {

class BasicAuthFront {
public:
    BasicAuthFront(int printerPort, const std::string& user, const std::string& password);
    ~BasicAuthFront();
    BasicAuthFront(const BasicAuthFront&) = delete;
    BasicAuthFront& operator=(const BasicAuthFront&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>/ipp/print"
    std::string Uri() const;
    // The credentials of each request so far as "user:password", "-" for one without.
    std::vector<std::string> Attempts();

private:
    class Handler;
    class Factory;
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    int m_printerPort;
    std::string m_required;
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    std::mutex m_mutex;
    std::vector<std::string> m_attempts;
};

}  // namespace TestSupport
