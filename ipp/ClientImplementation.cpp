#include "ClientImplementation.h"

#include "ipp/ClientException.h"
#include "ipp/ClientTransport.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace IPP::Client {

namespace {

bool IsError(std::uint16_t status)
{
    return status >= ClientErrorBadRequest;
}

// The printer's own words on a refused operation: the "status-message" of the answer's
// operation group, when it sent one.
std::string StatusMessage(Response& response)
{
    const std::vector<TaggedValue>& values =
        response.GetGroup(OperationAttributes, false).FindValues("status-message", false);
    if (values.empty())
        return std::string();
    const Value& held = values.front().GetValue();
    if (held.IsString())
        return held.ToString();
    if (held.IsVector()) {
        const std::vector<Value> parts = held.ToVector();
        if (!parts.empty() && parts.front().IsString())
            return parts.front().ToString();
    }
    return std::string();
}

// The error of a status the printer answered, with its words as the cause.
Exception Refused(std::uint16_t operation, Response& response)
{
    return Exception(operation, response.GetStatusCode(), StatusMessage(response));
}

// What a catch-all turns a failure without an IPP status into: 0x0500, with the caught
// exception's words as the cause.
Exception Wrapped(std::uint16_t operation)
{
    return Exception(operation, ServerErrorInternalError, DescribeException(std::current_exception()));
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
            throw Refused(operation, response);
        status = answered;
        return GroupToMap(response.GetGroup(
            operation == GetPrinterAttributes ? PrinterAttributes : JobAttributes, false));
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Wrapped(operation);
    }
}

namespace {

// Validate-Job and Print-Job tell a printer URI that does not parse (0x0406) from the other
// failures.
void CheckURI(const std::string& printerUri, std::uint16_t operation)
{
    try {
        const Poco::URI checked(printerUri);
    } catch (const Poco::SyntaxException& error) {
        throw Exception(operation, ClientErrorNotFound, error.displayText());
    }
}

} // namespace

bool ClientPrinterImplementation::ValidateJob(const AttributeMap& operationAttributes,
                                              const AttributeMap& jobAttributes) const
{
    CheckURI(m_printerUri, IPP::ValidateJob);
    try {
        Response response = Perform(IPP::ValidateJob, 0, operationAttributes, jobAttributes, nullptr);
        if (IsError(response.GetStatusCode()))
            throw Refused(IPP::ValidateJob, response);
        return true;
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Wrapped(IPP::ValidateJob);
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
            throw Refused(operation, response);
        const Group& job = response.GetGroup(JobAttributes, false);
        if (!job.IsValid())
            throw Exception(operation, ServerErrorInternalError, "the answer has no job group");
        const int jobId = job.GetValue("job-id", Integer).GetValue().ToInt();
        // Every later operation on the job names it by this id, which must be positive.
        if (jobId <= 0)
            throw Exception(operation, ServerErrorInternalError,
                            "the printer answered job id " + std::to_string(jobId) +
                                ", which is not a positive number");
        return jobId;
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Wrapped(operation);
    }
}

void ClientPrinterImplementation::CancelJob(int jobId) const
{
    if (jobId <= 0)
        throw Exception(IPP::CancelJob, ServerErrorInternalError, "the job has no id");
    try {
        Response response = Perform(IPP::CancelJob, jobId, {}, {}, nullptr);
        if (IsError(response.GetStatusCode()))
            throw Refused(IPP::CancelJob, response);
    } catch (const Exception&) {
        throw;
    } catch (...) {
        throw Wrapped(IPP::CancelJob);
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
