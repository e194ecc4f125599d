/*
 * An HTTP server on loopback that hands each request to a function given by the test, so that the
 * test can stand between a client and a printer. The server asks Factory for a Handler per
 * request, and the Handler calls the function. That function can use Forward to pass the request
 * on to a printer's port and Reply to send the answer back.
 */
#include "tests/support/LoopbackFront.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

namespace TestSupport {

class LoopbackFront::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(const Serve& serve) : m_serve(serve) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_serve(request, response);
    }

private:
    // Refers to the function kept in LoopbackFront, which must outlive the handlers; they run on
    // the server's threads, so with several threads the function can be called concurrently.
    const Serve& m_serve;
};

class LoopbackFront::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(const Serve& serve) : m_serve(serve) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // The server takes ownership of the handler and deletes it after the request.
        return new Handler(m_serve);
    }

private:
    const Serve& m_serve;
};

// Port 0 lets the kernel choose a free port, which Port() reads back from the socket.
LoopbackFront::LoopbackFront(Serve serve, int maxThreads, Poco::Timespan timeout)
    : m_serve(std::move(serve)), m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(maxThreads);
    params->setTimeout(timeout);
    // The server takes over the factory and the parameters, hence the plain new for both.
    m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(m_serve), m_socket, params);
    m_server->start();
}

// Stops the server, open connections included, while m_serve still exists.
LoopbackFront::~LoopbackFront() { m_server->stopAll(true); }

int LoopbackFront::Port() const { return m_socket.address().port(); }

std::string LoopbackFront::Uri(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port()) + "/ipp/print";
}

std::string LoopbackFront::Forward(int printerPort, const Poco::Net::HTTPServerRequest& request,
                                   const std::string& body, Poco::Timespan timeout, Poco::Net::HTTPResponse* answer) {
    std::string answerBody;
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(printerPort));
        session.setTimeout(timeout);
        Poco::Net::HTTPRequest forward(request.getMethod(), request.getURI(), Poco::Net::HTTPMessage::HTTP_1_1);
        // Of the headers only the content type is copied; the length is that of body, which the
        // caller has already read and may have changed.
        forward.setContentType(request.getContentType());
        forward.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(forward) << body;
        // receiveResponse fills in *answer, so the pointer must not be null.
        Poco::StreamCopier::copyToString(session.receiveResponse(*answer), answerBody);
    } catch (const Poco::Exception&) {
        // A printer that cannot be reached or breaks off becomes a 502 for the client, and a
        // partly read body is dropped.
        answer->setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY);
        answerBody.clear();
    }
    return answerBody;
}

void LoopbackFront::Reply(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                          const std::string& contentType, const std::string& body) {
    response.setStatusAndReason(status);
    response.setContentType(contentType);
    // Status, type and length must be set before send(), which writes the header out.
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.send() << body;
}

}  // namespace TestSupport
