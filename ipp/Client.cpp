#include "ipp/Client.h"

#include "ClientImplementation.h"
#include "ipp/ClientTransport.h"

namespace IPP::Client {

Wrapper::Wrapper(Poco::SharedPtr<Implementation> implementation)
    : m_implementation(std::move(implementation))
{
}

Wrapper::~Wrapper() = default;

// Out of line: the assignment may free the implementation, which only this file knows.
Wrapper& Wrapper::operator=(const Wrapper&) = default;

Job::Job(Poco::SharedPtr<Implementation> implementation) : Wrapper(std::move(implementation))
{
}

Job::~Job() = default;

int Job::GetId() const
{
    return m_implementation.cast<ClientJobImplementation>()->GetJobId();
}

AttributeMap Job::GetAttributes(const std::vector<std::string>& requested) const
{
    const auto job = m_implementation.cast<ClientJobImplementation>();
    if (job->GetJobId() <= 0)
        throw Exception(GetJobAttributes, ServerErrorInternalError, "the job has no id");
    std::uint16_t status = 0;
    return job->GetPrinter().FetchAttributes(job->GetJobId(), requested, status);
}

void Job::Cancel() const
{
    const auto job = m_implementation.cast<ClientJobImplementation>();
    job->GetPrinter().CancelJob(job->GetJobId());
}

Printer::Printer(const std::string& printerUri, bool tls, const std::string& userName,
                 const std::string& password)
    : Wrapper(new ClientPrinterImplementation(printerUri, tls, userName, password))
{
}

Printer::~Printer() = default;

Poco::SharedPtr<ClientPrinterImplementation> Printer::GetImplementation() const
{
    auto printer = m_implementation.cast<ClientPrinterImplementation>();
    if (printer.isNull())
        throw Poco::NullPointerException();
    return printer;
}

AttributeMap Printer::GetAttributes(const std::vector<std::string>& requested) const
{
    std::uint16_t status = 0;
    return GetImplementation()->FetchAttributes(0, requested, status);
}

AttributeMap Printer::QueryAttributes(const std::vector<std::string>& requested,
                                      std::uint16_t& status) const
{
    return GetImplementation()->FetchAttributes(0, requested, status);
}

bool Printer::ValidateJob(const AttributeMap& operationAttributes,
                          const AttributeMap& jobAttributes) const
{
    return GetImplementation()->ValidateJob(operationAttributes, jobAttributes);
}

Job Printer::PrintJob(std::istream* document, const AttributeMap& operationAttributes,
                      const AttributeMap& jobAttributes) const
{
    const auto printer = GetImplementation();
    const int jobId = printer->PrintJob(document, operationAttributes, jobAttributes);
    return Job(new ClientJobImplementation(printer, jobId));
}

Job Printer::GetJob(int jobId) const
{
    const auto printer = GetImplementation();
    printer->GetJob(jobId);
    return Job(new ClientJobImplementation(printer, jobId));
}

Cups::Cups(const std::string& printerUri) : m_printerUri(printerUri)
{
}

Cups::~Cups() = default;

bool Cups::CreatePrinterSubscription(
    const std::vector<std::pair<GroupTag, std::vector<Attribute>>>& groups) const
{
    Request request;
    request.SetRequestId(1);
    request.SetOperationId(IPP::CreatePrinterSubscription);
    for (const auto& [tag, attributes] : groups) {
        std::vector<Attribute>& target = request.GetGroup(tag, true).GetAttributes();
        target.insert(target.end(), attributes.begin(), attributes.end());
    }
    Response response;
    SendRequest(request, response, "", m_printerUri, "", m_tls, nullptr);
    return response.GetStatusCode() <= 0x00FF;
}

} // namespace IPP::Client
