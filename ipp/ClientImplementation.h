// The shared implementations behind the printer and job handles: what a printer handle
// knows (URI, TLS flag, credentials) and how each operation builds its request, sends it and
// reads the answer.
#pragma once

#include "ipp/Client.h"
#include "ipp/IPPObject.h"
#include "value/Value.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

namespace IPP::Client {

// Base of the implementations that handles share.
class Implementation {
public:
    virtual ~Implementation();
};

// A printer as the handles see it. Never changed after construction, so handles on several
// threads may share it.
class ClientPrinterImplementation : public Implementation {
public:
    // The HTTP session of one send (ClientSession.h).
    class HTTPClientSessionWrap;

    ClientPrinterImplementation(const std::string& printerUri, bool tls, const std::string& userName,
                                const std::string& password);
    ~ClientPrinterImplementation() override;

    // Builds a version 1.1 request with request id 1: charset, language, "job-id" (when
    // above 0), "printer-uri", "requesting-user-name", then the operation attributes (one
    // of the same name among those already present is replaced in place), and a job group
    // when job attributes are given; sends it and returns the answer.
    Response Perform(std::uint16_t operationId, int jobId, const AttributeMap& operationAttributes,
                     const AttributeMap& jobAttributes, std::istream* document) const;

    // Get-Printer-Attributes (job id 0 or less) or Get-Job-Attributes: the printer or job
    // group as a map. Status 0x0402 is answered like a success and reported in status.
    AttributeMap FetchAttributes(int jobId, const std::vector<std::string>& requested,
                                 std::uint16_t& status) const;
    bool ValidateJob(const AttributeMap& operationAttributes, const AttributeMap& jobAttributes) const;
    // Print-Job with a document, Print-URI without one; returns the new job's id.
    int PrintJob(std::istream* document, const AttributeMap& operationAttributes,
                 const AttributeMap& jobAttributes) const;
    void CancelJob(int jobId) const;
    // Checks that the job exists by asking for its "job-id".
    void GetJob(int jobId) const;

    // One send with this printer's URI, credentials and TLS flag.
    void Send(const Request& request, Response& response, std::istream* document) const;

    const std::string& GetURI() const { return m_printerUri; }

private:
    std::string m_printerUri;
    std::string m_requestingUserName;
    bool m_tls;
    std::string m_userName;
    std::string m_password;
};

class ClientJobImplementation : public Implementation {
public:
    ClientJobImplementation(Poco::SharedPtr<ClientPrinterImplementation> printer, int jobId);
    ~ClientJobImplementation() override;

    const ClientPrinterImplementation& GetPrinter() const { return *m_printer; }
    int GetJobId() const { return m_jobId; }

private:
    Poco::SharedPtr<ClientPrinterImplementation> m_printer;
    int m_jobId;
};

// A response group as a map from attribute name to value: dates become their text,
// with-language values their text, several values a list; the tags are dropped. The null
// group gives an empty map.
AttributeMap GroupToMap(const Group& group);

} // namespace IPP::Client
