/*
 * Puts HTTP Basic authentication in front of a printer. Serve reads the request, notes its
 * credentials, then either refuses it with 401 or forwards it to the printer and passes the answer
 * back. The noted attempts are shared with the caller under m_mutex, and Attempts returns a copy.
 */
#include "tests/support/BasicAuthFront.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

namespace TestSupport {

BasicAuthFront::BasicAuthFront(int printerPort, const std::string& user, const std::string& password)
    : m_printerPort(printerPort), m_required(user + ":" + password),
      m_front([this](Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) { Serve(request, response); },
              2, Poco::Timespan(5, 0))
{
}

int BasicAuthFront::Port() const
{
    return m_front.Port();
}

std::string BasicAuthFront::Uri() const
{
    return m_front.Uri("http");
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
    // Without a length or chunked encoding the body has no marked end, and reading could wait
    // until the client closes the connection.
    if (request.hasContentLength() || request.getChunkedTransferEncoding())
        Poco::StreamCopier::copyToString(request.stream(), body);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Noted before the check, so refused attempts are listed too. A client that tries without
        // credentials and then with them leaves "-" followed by "user:password".
        m_attempts.push_back(credentials.empty() ? "-" : credentials);
    }
    response.setKeepAlive(false);
    // A request other than POST is refused even with the right credentials.
    if (credentials != m_required || request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
        response.set("WWW-Authenticate", "Basic realm=\"printer\"");
        response.setContentLength(0);
        response.send();
        return;
    }
    Poco::Net::HTTPResponse answer;
    const std::string answerBody = LoopbackFront::Forward(m_printerPort, request, body, Poco::Timespan(10, 0), &answer);
    LoopbackFront::Reply(response, answer.getStatus(), answer.getContentType(), answerBody);
}

}  // namespace TestSupport
