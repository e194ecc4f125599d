// The server part of the fronts that a test puts before a printer on loopback: an HTTP server on
// a free loopback port that hands every request to one function, and the passing of a request on
// to the printer.
#pragma once

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Timespan.h>

#include <functional>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

namespace TestSupport {

class LoopbackFront {
public:
    using Serve = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    // Serves at once, up to maxThreads requests at a time; timeout bounds each connection's idle
    // time. A front that owns one declares it last, so that the server stops before what serve
    // uses goes.
    LoopbackFront(Serve serve, int maxThreads, Poco::Timespan timeout);
    ~LoopbackFront();
    LoopbackFront(const LoopbackFront&) = delete;
    LoopbackFront& operator=(const LoopbackFront&) = delete;

    int Port() const;
    // "<scheme>://127.0.0.1:<port>/ipp/print"
    std::string Uri(const char* scheme) const;

    // Passes a request (its method, path and content type, with the body already read) to the
    // printer on loopback and answers its body, its status in *answer. A printer that cannot be
    // reached or answers nothing whole gives 502 and an empty body.
    static std::string Forward(int printerPort, const Poco::Net::HTTPServerRequest& request, const std::string& body,
                               Poco::Timespan timeout, Poco::Net::HTTPResponse* answer);
    // Sends a body with the given status and content type as the whole answer.
    static void Reply(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                      const std::string& contentType, const std::string& body);

private:
    class Handler;
    class Factory;

    Serve m_serve;
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

}  // namespace TestSupport
