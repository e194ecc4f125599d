#include "PrintDocument.h"

#include "monitor/CQMXPrintHeader.h"
#include "RunFailure.h"
#include "driver/support/StrConvert.h"
#include "securitybaseapi.h"

#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <optional>
#include <vector>

namespace {

constexpr int PrinterIdle = 3;
constexpr int PrinterProcessing = 4;
constexpr int PrinterStopped = 5;

constexpr int JobPending = 3;
constexpr int JobProcessingStopped = 6;
constexpr int JobCompleted = 9;

// How long the printer may stay busy before the user is told (microseconds).
constexpr Poco::Timestamp::TimeDiff BusyReportDelay = 10 * 1000 * 1000;

// The job header sits within the first bytes of a PostScript job file.
constexpr std::streamsize HeaderBytes = 2048;

const char* const CopyCountKey = "copies";
const char* const SidesKey = "sides";

Value Attribute(const IPP::Client::AttributeMap& attributes, const std::string& name)
{
    return LookupValue(attributes, name, Value(std::string()));
}

// Keeps the words of the exception being handled for the caller that asked for them.
void KeepCause(std::string* cause)
{
    if (cause) {
        *cause = DescribeCause(std::current_exception());
    }
}

std::string Narrow(const WCHAR* text)
{
    const StrUtil<char, WCHAR> narrow(text, CP_UTF8, 0);
    return narrow.GetStr() ? std::string(narrow.GetStr()) : std::string();
}

}  // namespace

bool PrintDocument(const IPP::Client::Printer* printer, Poco::Util::Application& app, const std::string& printerUri,
                   const std::string& documentPath, const IPP::Client::AttributeMap& operationAttributes,
                   IPP::Client::AttributeMap jobAttributes, IPPAbort& abort, std::string* cause)
{
    if (!printer) {
        return false;
    }
    if (!ValidatePrintJob(printer, operationAttributes, app, printerUri, jobAttributes, cause)) {
        return false;
    }
    if (!WaitForPrinterReady(abort, app, printerUri, printer, cause)) {
        return false;
    }

    int jobId = 0;
    {
        // Raw bytes, as the port monitor wrote them.
        std::ifstream document(documentPath, std::ios::in | std::ios::binary);
        if (!document.is_open()) {
            app.logger().information(Poco::format("can't open document (%s)", documentPath));
            return false;
        }
        try {
            jobId = printer->PrintJob(&document, operationAttributes, jobAttributes).GetId();
        } catch (const std::exception&) {
            app.logger().information(Poco::format("Unable to print (%s)", printerUri));
            KeepCause(cause);
            return false;
        }
    }
    app.logger().information(Poco::format("Printing job #%d", jobId));

    if (!WaitForJobCompletion(app, jobId, printer, abort, cause)) {
        return false;
    }
    WaitForPrinterReady(abort, app, printerUri, printer);
    return true;
}

bool ValidatePrintJob(const IPP::Client::Printer* printer, const IPP::Client::AttributeMap& operationAttributes,
                      Poco::Util::Application& app, const std::string& printerUri,
                      IPP::Client::AttributeMap jobAttributes, std::string* cause)
{
    if (!printer) {
        return false;
    }
    try {
        if (printer->ValidateJob(operationAttributes, jobAttributes)) {
            app.logger().information(Poco::format("Job validation passed (%s)", printerUri));
            return true;
        }
        app.logger().information(Poco::format("Job validation failed (%s)", printerUri));
    } catch (const std::exception&) {
        app.logger().information(Poco::format("Unable to validate job (%s)", printerUri));
        KeepCause(cause);
    }
    return false;
}

bool WaitForPrinterReady(IPPAbort& abort, Poco::Util::Application& app, const std::string& printerUri,
                         const IPP::Client::Printer* printer, std::string* cause)
{
    Poco::Timestamp deadline;
    deadline += BusyReportDelay;
    bool busyPending = true;
    try {
        for (;;) {
            if (!printer || abort.IsAborted()) {
                return false;
            }
            if (busyPending && deadline.isElapsed(0)) {
                abort.Report(StatusText("drvBusy"));
                busyPending = false;
            }
            JobRoadPause();
            const Value state = Attribute(printer->GetAttributes({}), "printer-state");
            if (!state.IsInt()) {
                app.logger().information(
                    Poco::format("Printer (%s): Invalid job-state type (expected an integer)", printerUri));
                return false;
            }
            if (abort.IsAborted()) {
                return false;
            }
            switch (state.ToInt()) {
            case PrinterIdle:
            case PrinterStopped:
                app.logger().information(Poco::format(state.ToInt() == PrinterIdle ? "Printer (%s): STATE_IDLE"
                                                                                    : "Printer (%s): STATE_STOPPED",
                                                      printerUri));
                app.logger().information(Poco::format("Printer (%s): Printer ready for the next job", printerUri));
                return true;
            case PrinterProcessing:
                app.logger().information(Poco::format("Printer (%s): STATE_PROCESSING", printerUri));
                break;
            default:
                app.logger().information(
                    Poco::format("Printer (%s): Unknown printer state (%d)", printerUri, state.ToInt()));
                break;
            }
        }
    } catch (const std::exception&) {
        app.logger().information(Poco::format("Unable to query printer (%s)", printerUri));
        KeepCause(cause);
    }
    return false;
}

bool WaitForJobCompletion(Poco::Util::Application& app, int jobId, const IPP::Client::Printer* printer,
                          IPPAbort& abort, std::string* cause)
{
    std::optional<int> reported;
    try {
        while (printer) {
            const IPP::Client::Job job = printer->GetJob(jobId);
            const Value state = Attribute(job.GetAttributes({}), "job-state");
            JobRoadPause();
            if (abort.IsAborted()) {
                job.Cancel();
                return false;
            }
            // Printers commonly leave out "job-media-sheets-completed"; the state alone tells
            // how the job goes.
            if (!state.IsInt()) {
                app.logger().information(Poco::format(
                    "Job #%d: Invalid job-state or job-media-sheets-completed type (expected an integer)", jobId));
                return false;
            }
            const int current = state.ToInt();
            if (reported != current) {
                reported = current;
                abort.Report(JobStateText(current));
            }
            if (current < JobPending || current > JobCompleted) {
                app.logger().information(Poco::format("Job #%d: Unknown job state (%d)", jobId, current));
                continue;
            }
            app.logger().information(Poco::format("Job #%d: %s", jobId, JobStateText(current)));
            if (current <= JobProcessingStopped) {
                continue;
            }
            app.logger().information(Poco::format("Job #%d: Processing completed", jobId));
            return current == JobCompleted;
        }
    } catch (const std::exception&) {
        app.logger().information(Poco::format("Unable to query Job #%d", jobId));
        KeepCause(cause);
    }
    return false;
}

bool ApplyHeaderCopies(const std::string& documentPath, IPP::Client::AttributeMap& jobAttributes)
{
    try {
        Poco::FileInputStream document(documentPath, std::ios::in | std::ios::binary);
        std::vector<char> start(HeaderBytes);
        document.read(start.data(), HeaderBytes);
        // Only bytes that were read are parsed: a shorter file has no complete header to offer.
        if (document.gcount() != HeaderBytes) {
            return false;
        }
        CQMXPrintHeader header;
        header.Parse(start.data(), static_cast<DWORD>(start.size()));
        if (header.GetState() != CQMXPrintHeader::kComplete) {
            return false;
        }
        const WCHAR* value = header.GetValue(u"%%QMXCopyCount");
        int copies = 0;
        if (!value || !Poco::NumberParser::tryParse(Narrow(value), copies) || copies <= 0) {
            return false;
        }
        jobAttributes[CopyCountKey] = Value(copies);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ApplySettingsSides(const std::map<std::string, Value>& settings, IPP::Client::AttributeMap& jobAttributes)
{
    const auto sides = settings.find(SidesKey);
    if (sides == settings.end() || sides->second.IsNil()) {
        return false;
    }
    jobAttributes[SidesKey] = sides->second;
    return true;
}

std::string GetProcessUserName()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::string();
    }
    std::string name;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        // The SID follows the record in the same buffer, which must be aligned for the record.
        std::vector<TOKEN_USER> user(size / sizeof(TOKEN_USER) + 1);
        if (GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
            name = GetAccountNameOfSid(user.front().User.Sid);
        }
    }
    CloseHandle(token);
    return name;
}

std::string GetAccountNameOfSid(PSID sid)
{
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use = SidTypeUser;
    if (LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || nameLength == 0 || domainLength == 0) {
        return std::string();
    }
    std::vector<WCHAR> name(nameLength);
    std::vector<WCHAR> domain(domainLength);
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use)) {
        return std::string();
    }
    return Narrow(domain.data()) + "\\" + Narrow(name.data());
}
