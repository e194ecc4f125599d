// The IPP client that the printing application works with: a printer handle made from a
// printer URI, a TLS flag and optional credentials, job handles for its jobs, and the
// subscription request. Every operation opens and closes its own connection; every failure
// raises IPP::Client::Exception (the subscription request lets transport errors through).
#pragma once

#include "ipp/ClientException.h"
#include "ipp/IPPObject.h"
#include "value/Value.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Poco/SharedPtr.h>

namespace IPP::Client {

using AttributeMap = std::map<std::string, Value>;

// The shared implementations behind the handles, private to the client.
class Implementation;
class ClientPrinterImplementation;

// Base of the handles: a shared implementation; copies share it, the last one frees it.
// A handle reaches its implementation by a checked down-cast: an empty or mismatched
// handle raises Poco::NullPointerException.
class Wrapper {
public:
    Wrapper() = default;
    explicit Wrapper(Poco::SharedPtr<Implementation> implementation);
    Wrapper(const Wrapper&) = default;
    Wrapper& operator=(const Wrapper&);
    virtual ~Wrapper();

protected:
    Poco::SharedPtr<Implementation> m_implementation;
};

class Job : public Wrapper {
public:
    Job() = default;
    explicit Job(Poco::SharedPtr<Implementation> implementation);
    ~Job() override;

    int GetId() const;
    // Get-Job-Attributes: the job group as a map. A job id of 0 or less fails with
    // (0x09, 0x0500) without any request.
    AttributeMap GetAttributes(const std::vector<std::string>& requested) const;
    // Cancel-Job. A job id of 0 or less fails with (0x08, 0x0500) without any request.
    void Cancel() const;
};

class Printer : public Wrapper {
public:
    Printer() = default;
    // Makes no network access.
    Printer(const std::string& printerUri, bool tls, const std::string& userName,
            const std::string& password);
    ~Printer() override;

    // Get-Printer-Attributes (an empty list asks for the printer's default set).
    AttributeMap GetAttributes(const std::vector<std::string>& requested) const;
    // As GetAttributes, and stores the answer's status: 0x0402 means that the printer wants
    // credentials (the map is then usually empty).
    AttributeMap QueryAttributes(const std::vector<std::string>& requested,
                                 std::uint16_t& status) const;
    // Validate-Job: true when the printer accepts; every refusal raises.
    bool ValidateJob(const AttributeMap& operationAttributes, const AttributeMap& jobAttributes) const;
    // Print-Job with the document, Print-URI without one ("document-uri" among the
    // operation attributes).
    Job PrintJob(std::istream* document, const AttributeMap& operationAttributes,
                 const AttributeMap& jobAttributes) const;
    // A handle for an existing job, checked by asking the printer for its "job-id".
    Job GetJob(int jobId) const;

private:
    Poco::SharedPtr<ClientPrinterImplementation> GetImplementation() const;
};

// The holder of a printer URI for subscriptions, which go over plain HTTP without
// credentials.
class Cups {
public:
    explicit Cups(const std::string& printerUri);
    virtual ~Cups();

    // Create-Printer-Subscription with the given groups (each pair's attributes are appended
    // to the last group of that tag, made in group order when missing). True for every
    // successful status (0x0000 to 0x00FF); exceptions of the transport and the URI parser
    // pass through.
    bool CreatePrinterSubscription(
        const std::vector<std::pair<GroupTag, std::vector<Attribute>>>& groups) const;

private:
    std::string m_printerUri;
    bool m_tls = false;
};

} // namespace IPP::Client
