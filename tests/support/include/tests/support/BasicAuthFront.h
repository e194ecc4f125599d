// A Basic-authentication front before a printer on loopback: a request without the expected
// credentials, or one that is not a POST, is answered 401 with a WWW-Authenticate challenge;
// every other one is passed to the printer and its answer passed back. (ippeveprinter's own
// authentication covers job operations only, never Get-Printer-Attributes, which is what a
// first contact sends.)
#pragma once

#include "tests/support/LoopbackFront.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class BasicAuthFront {
public:
    BasicAuthFront(int printerPort, const std::string& user, const std::string& password);
    BasicAuthFront(const BasicAuthFront&) = delete;
    BasicAuthFront& operator=(const BasicAuthFront&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>/ipp/print"
    std::string Uri() const;
    // The credentials of each request so far as "user:password", "-" for one without.
    std::vector<std::string> Attempts();

private:
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    int m_printerPort;
    std::string m_required;
    std::mutex m_mutex;
    std::vector<std::string> m_attempts;
    LoopbackFront m_front;  // last: it stops serving before the members above go
};

}  // namespace TestSupport
