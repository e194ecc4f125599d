#include "tests/support/BasicAuthFront.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

namespace TestSupport {

class BasicAuthFront::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(BasicAuthFront& front) : m_front(front) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        m_front.Serve(request, response);
    }

private:
    BasicAuthFront& m_front;
};

class BasicAuthFront::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(BasicAuthFront& front) : m_front(front) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(m_front);
    }

private:
    BasicAuthFront& m_front;
};

BasicAuthFront::BasicAuthFront(int printerPort, const std::string& user, const std::string& password)
    : m_printerPort(printerPort), m_required(user + ":" + password),
      m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(2);
    params->setTimeout(Poco::Timespan(5, 0));
    m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_socket, params);
    m_server->start();
}

BasicAuthFront::~BasicAuthFront()
{
    m_server->stopAll(true);
}

int BasicAuthFront::Port() const
{
    return m_socket.address().port();
}

std::string BasicAuthFront::Uri() const
{
    return "http://127.0.0.1:" + std::to_string(Port()) + "/ipp/print";
}

std::vector<std::string> BasicAuthFront::Attempts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
}

void BasicAuthFront::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    std::string credentials;
    if (request.hasCredentials()) {
        const Poco::Net::HTTPBasicCredentials basic(request);
        credentials = basic.getUsername() + ":" + basic.getPassword();
    }
    std::string body;
    if (request.hasContentLength() || request.getChunkedTransferEncoding())
        Poco::StreamCopier::copyToString(request.stream(), body);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attempts.push_back(credentials.empty() ? "-" : credentials);
    }
    response.setKeepAlive(false);
    if (credentials != m_required || request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
        response.set("WWW-Authenticate", "Basic realm=\"printer\"");
        response.setContentLength(0);
        response.send();
        return;
    }
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_printerPort));
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest forward(Poco::Net::HTTPRequest::HTTP_POST, request.getURI(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    forward.setContentType("application/ipp");
    forward.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(forward) << body;
    Poco::Net::HTTPResponse answer;
    std::string answerBody;
    Poco::StreamCopier::copyToString(session.receiveResponse(answer), answerBody);
    response.setStatusAndReason(answer.getStatus());
    response.setContentType("application/ipp");
    response.setContentLength(static_cast<std::streamsize>(answerBody.size()));
    response.send() << answerBody;
}

}  // namespace TestSupport
