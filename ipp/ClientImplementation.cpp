#include "ClientImplementation.h"

#include "ClientException.h"
#include "ClientTransport.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace IPP::Client {

namespace {

bool IsError(std::uint16_t status)
{
    return status >= ClientErrorBadRequest;
}

} // namespace

Implementation::~Implementation() = default;

ClientPrinterImplementation::ClientPrinterImplementation(const std::string& printerUri, bool tls,
                                                         const std::string& userName,
                                                         const std::string& password)
    : m_printerUri(printerUri), m_requestingUserName("guest"), m_tls(tls), m_userName(userName),
      m_password(password)
{
}

ClientPrinterImplementation::~ClientPrinterImplementation() = default;

Response ClientPrinterImplementation::Perform(std::uint16_t operationId, int jobId,
                                              const AttributeMap& operationAttributes,
                                              const AttributeMap& jobAttributes,
                                              std::istream* document) const
{
    Request request;
    request.SetRequestId(1);
    request.SetOperationId(operationId);

    std::vector<Attribute>& operation = request.GetGroup(OperationAttributes, false).GetAttributes();
    if (jobId > 0)
        operation.emplace_back("job-id", Value(jobId));
    operation.emplace_back("printer-uri", Value(m_printerUri));
    operation.emplace_back("requesting-user-name", Value(m_requestingUserName));

    // A caller's attribute replaces a standard one of the same name where it stands.
    const std::size_t standard = operation.size();
    for (const auto& [name, value] : operationAttributes) {
        Attribute attribute(name, value);
        std::size_t index = 0;
        while (index < standard && operation[index].Name() != name)
            ++index;
        if (index < standard) {
            operation[index].SetName(attribute.GetName());
            operation[index].SetValues(attribute.GetValues());
        } else {
            operation.push_back(std::move(attribute));
        }
    }

    if (!jobAttributes.empty()) {
        std::vector<Attribute>& job = request.AddGroup(JobAttributes).GetAttributes();
        for (const auto& [name, value] : jobAttributes)
            job.emplace_back(name, value);
    }

    Response response;
    Send(request, response, document);
    return response;
}

AttributeMap ClientPrinterImplementation::FetchAttributes(int jobId,
                                                          const std::vector<std::string>& requested,
                                                          std::uint16_t& status) const
{
    const std::uint16_t operation = jobId <= 0 ? GetPrinterAttributes : GetJobAttributes;
    try {
        AttributeMap operationAttributes;
        if (!requested.empty())
            operationAttributes["requested-attributes"] =
                Value(std::vector<Value>(requested.begin(), requested.end()));
        Response response = Perform(operation, jobId, operationAttributes, {}, nullptr);
        const std::uint16_t answered = response.GetStatusCode();
        if (IsError(answered) && answered != ClientErrorNotAuthenticated)
            throw Exception(operation, answered);
        status = answered;
        return GroupToMap(response.GetGroup(
            operation == GetPrinterAttributes ? PrinterAttributes : JobAttributes, false));
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Exception(operation, ServerErrorInternalError);
    }
}

namespace {

// Validate-Job and Print-Job tell a printer URI that does not parse (0x0406) from the other
// failures.
void CheckURI(const std::string& printerUri, std::uint16_t operation)
{
    try {
        const Poco::URI checked(printerUri);
    } catch (const Poco::SyntaxException&) {
        throw Exception(operation, ClientErrorNotFound);
    }
}

} // namespace

bool ClientPrinterImplementation::ValidateJob(const AttributeMap& operationAttributes,
                                              const AttributeMap& jobAttributes) const
{
    CheckURI(m_printerUri, IPP::ValidateJob);
    try {
        const Response response =
            Perform(IPP::ValidateJob, 0, operationAttributes, jobAttributes, nullptr);
        if (IsError(response.GetStatusCode()))
            throw Exception(IPP::ValidateJob, response.GetStatusCode());
        return true;
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Exception(IPP::ValidateJob, ServerErrorInternalError);
    }
}

int ClientPrinterImplementation::PrintJob(std::istream* document,
                                          const AttributeMap& operationAttributes,
                                          const AttributeMap& jobAttributes) const
{
    const std::uint16_t operation = document ? IPP::PrintJob : PrintURI;
    CheckURI(m_printerUri, operation);
    try {
        Response response = Perform(operation, 0, operationAttributes, jobAttributes, document);
        if (IsError(response.GetStatusCode()))
            throw Exception(operation, response.GetStatusCode());
        const Group& job = response.GetGroup(JobAttributes, false);
        if (!job.IsValid())
            throw Exception(operation, ServerErrorInternalError);
        return job.GetValue("job-id", Integer).GetValue().ToInt();
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Exception(operation, ServerErrorInternalError);
    }
}

void ClientPrinterImplementation::CancelJob(int jobId) const
{
    if (jobId <= 0)
        throw Exception(IPP::CancelJob, ServerErrorInternalError);
    try {
        const Response response = Perform(IPP::CancelJob, jobId, {}, {}, nullptr);
        if (IsError(response.GetStatusCode()))
            throw Exception(IPP::CancelJob, response.GetStatusCode());
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Exception(IPP::CancelJob, ServerErrorInternalError);
    }
}

void ClientPrinterImplementation::GetJob(int jobId) const
{
    std::uint16_t status = 0;
    FetchAttributes(jobId, {"job-id"}, status);
}

void ClientPrinterImplementation::Send(const Request& request, Response& response,
                                       std::istream* document) const
{
    SendRequest(request, response, m_userName, m_printerUri, m_password, m_tls, document);
}

ClientJobImplementation::ClientJobImplementation(Poco::SharedPtr<ClientPrinterImplementation> printer,
                                                 int jobId)
    : m_printer(std::move(printer)), m_jobId(jobId)
{
}

ClientJobImplementation::~ClientJobImplementation() = default;

AttributeMap GroupToMap(const Group& group)
{
    AttributeMap result;
    for (const Attribute& attribute : group.GetAttributes()) {
        const std::vector<TaggedValue>& values = attribute.GetValues();
        if (values.empty())
            continue;
        std::vector<Value> converted;
        converted.reserve(values.size());
        for (const TaggedValue& value : values) {
            const Value& held = value.GetValue();
            if (value.GetTag() == DateTime) {
                converted.emplace_back(DateTimeText(held));
            } else if ((value.GetTag() == TextWithLanguage || value.GetTag() == NameWithLanguage) &&
                       held.IsVector()) {
                std::vector<Value> parts = held.ToVector();
                converted.push_back(!parts.empty() && parts.front().IsString() ? parts.front() : held);
            } else {
                converted.push_back(held);
            }
        }
        result[attribute.Name()] =
            converted.size() == 1 ? std::move(converted.front()) : Value(converted);
    }
    return result;
}

} // namespace IPP::Client
