#include "PrintDocument.h"

#include "ConsoleText.h"
#include "ipp/ClientException.h"
#include "monitor/CQMXPrintHeader.h"
#include "RunFailure.h"
#include "driver/support/StrConvert.h"
#include "securitybaseapi.h"

#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int PrinterIdle = 3;
constexpr int PrinterProcessing = 4;
constexpr int PrinterStopped = 5;

constexpr int JobPending = 3;
constexpr int JobProcessingStopped = 6;
constexpr int JobCompleted = 9;

// The printer cannot take the job now (it takes one at a time and has another).
constexpr std::uint16_t ServerErrorBusy = 0x0507;

// How long the printer may stay busy before the user is told (microseconds).
constexpr Poco::Timestamp::TimeDiff BusyReportDelay = 10 * 1000 * 1000;

// How long a Cancel-Job answered server-error-busy is asked again (microseconds): the Windows
// job is gone by then, so nothing else ends that wait.
constexpr Poco::Timestamp::TimeDiff CancelBusyWindow = 60 * 1000 * 1000;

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

// Gives the caller that asked for them the words of a failure that has no exception behind it.
void KeepCause(std::string* cause, const std::string& words)
{
    if (cause) {
        *cause = words;
    }
}

const char* PrinterStateName(int state)
{
    switch (state) {
    case PrinterIdle:
        return "STATE_IDLE";
    case PrinterProcessing:
        return "STATE_PROCESSING";
    default:
        return "STATE_STOPPED";
    }
}

bool IsBusy(const IPP::Client::Exception& error)
{
    return error.GetStatusCode() == ServerErrorBusy;
}

// Runs the operation; while the printer answers server-error-busy, asks again after a pause
// until `stop` says so. True once it ran, false when it was stopped; every other failure passes
// through.
bool RunPastBusy(Poco::Util::Application& app, const std::string& subject, const char* operation,
    const std::function<void()>& run, const std::function<bool()>& stop)
{
    for (bool logged = false;;) {
        try {
            run();
            return true;
        } catch (const IPP::Client::Exception& error) {
            if (!IsBusy(error)) {
                throw;
            }
            if (!logged) {
                app.logger().information(Poco::format(
                    "%s: the printer is busy, %s goes again when it is free", subject, std::string(operation)));
                logged = true;
            }
        }
        if (stop()) {
            return false;
        }
        JobRoadPause();
        if (stop()) {
            return false;
        }
    }
}

// Cancel-Job of the job, asked again for a while when the printer is busy. The job handle is
// made anew for each attempt, as that, too, is a request.
void CancelJob(Poco::Util::Application& app, const IPP::Client::Printer* printer, int jobId)
{
    const Poco::Timestamp start;
    RunPastBusy(
        app, Poco::format("Job #%d", jobId), "Cancel-Job", [&] { printer->GetJob(jobId).Cancel(); },
        [&] { return start.isElapsed(CancelBusyWindow); });
}

// Validate-Job; with an abort source, a busy printer is asked again while the job lasts.
bool Validate(const IPP::Client::Printer* printer, const IPP::Client::AttributeMap& operationAttributes,
    Poco::Util::Application& app, const std::string& printerUri, const IPP::Client::AttributeMap& jobAttributes,
    IPPAbort* abort, std::string* cause)
{
    if (!printer) {
        KeepCause(cause, "no printer to print on");
        return false;
    }
    try {
        bool accepted = false;
        const auto run = [&] { accepted = printer->ValidateJob(operationAttributes, jobAttributes); };
        if (!abort) {
            run();
        } else if (!RunPastBusy(app, "Printer (" + printerUri + ")", "Validate-Job", run,
                       [abort] { return abort->IsAborted(); })) {
            KeepCause(cause, "the job was deleted while it waited for the printer");
            return false;
        }
        if (accepted) {
            app.logger().information(Poco::format("Job validation passed (%s)", printerUri));
            return true;
        }
        app.logger().information(Poco::format("Job validation failed (%s)", printerUri));
        KeepCause(cause, "the printer did not accept the job");
    } catch (const std::exception&) {
        app.logger().information(Poco::format("Unable to validate job (%s)", printerUri));
        KeepCause(cause);
    }
    return false;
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
        KeepCause(cause, "no printer to print on");
        return false;
    }
    if (!Validate(printer, operationAttributes, app, printerUri, jobAttributes, &abort, cause)) {
        return false;
    }
    int jobId = 0;
    // Another client may send its job between our last look at the printer and our Print-Job:
    // a printer that takes one job at a time then answers server-error-busy, and the document
    // goes again once the printer is ready, for as long as the Windows job lasts.
    for (;;) {
        if (!WaitForPrinterReady(abort, app, printerUri, printer, cause)) {
            return false;
        }
        // Raw bytes, as the port monitor wrote them.
        std::ifstream document(documentPath, std::ios::in | std::ios::binary);
        if (!document.is_open()) {
            app.logger().information(Poco::format("can't open document (%s)", documentPath));
            KeepCause(cause, "the document " + documentPath + " cannot be opened");
            return false;
        }
        try {
            jobId = printer->PrintJob(&document, operationAttributes, jobAttributes).GetId();
            break;
        } catch (const IPP::Client::Exception& error) {
            if (error.GetStatusCode() != ServerErrorBusy) {
                app.logger().information(Poco::format("Unable to print (%s)", printerUri));
                KeepCause(cause);
                return false;
            }
            app.logger().information(
                Poco::format("Printer (%s): busy with another job, the job goes again when it is ready", printerUri));
            JobRoadPause();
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
    return Validate(printer, operationAttributes, app, printerUri, jobAttributes, nullptr, cause);
}

bool OutwaitBusyPrinter(IPPAbort& abort, Poco::Util::Application& app, const std::string& printerUri,
    const char* operation, const std::function<void()>& run)
{
    return RunPastBusy(app, "Printer (" + printerUri + ")", operation, run, [&abort] { return abort.IsAborted(); });
}

bool WaitForPrinterReady(IPPAbort& abort, Poco::Util::Application& app, const std::string& printerUri,
                         const IPP::Client::Printer* printer, std::string* cause)
{
    const std::string deleted = "the job was deleted while it waited for the printer";
    Poco::Timestamp deadline;
    deadline += BusyReportDelay;
    bool busyPending = true;
    bool busyLogged = false;
    std::optional<int> reported;
    try {
        for (;;) {
            if (!printer) {
                KeepCause(cause, "no printer to print on");
                return false;
            }
            if (abort.IsAborted()) {
                KeepCause(cause, deleted);
                return false;
            }
            if (busyPending && deadline.isElapsed(0)) {
                abort.Report(StatusText("drvBusy"));
                busyPending = false;
            }
            JobRoadPause();
            IPP::Client::AttributeMap attributes;
            try {
                attributes = printer->GetAttributes({});
            } catch (const IPP::Client::Exception& error) {
                // A printer busy with another user's request is not ready either: it is asked
                // again at the next poll, and reported busy as one that stays processing.
                if (!IsBusy(error)) {
                    throw;
                }
                if (!busyLogged) {
                    app.logger().information(Poco::format(
                        "Printer (%s): the printer is busy, Get-Printer-Attributes goes again when it is free",
                        printerUri));
                    busyLogged = true;
                }
                continue;
            }
            const Value state = Attribute(attributes, "printer-state");
            if (!state.IsInt()) {
                app.logger().information(
                    Poco::format("Printer (%s): Invalid printer-state type (expected an integer)", printerUri));
                KeepCause(cause, "the printer answered a \"printer-state\" that is not an integer");
                return false;
            }
            if (abort.IsAborted()) {
                KeepCause(cause, deleted);
                return false;
            }
            const int current = state.ToInt();
            if (current < PrinterIdle || current > PrinterStopped) {
                app.logger().information(
                    Poco::format("Printer (%s): Unknown printer state (%d)", printerUri, current));
                KeepCause(cause, "the printer answered the printer state " + std::to_string(current) +
                                     ", which is not an IPP printer state");
                return false;
            }
            // A printer that stays busy is reported once, not at every poll.
            if (reported != current) {
                reported = current;
                app.logger().information(Poco::format("Printer (%s): %s", printerUri, std::string(PrinterStateName(current))));
            }
            if (current != PrinterProcessing) {
                app.logger().information(Poco::format("Printer (%s): Printer ready for the next job", printerUri));
                return true;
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
    const std::string job = "job #" + std::to_string(jobId);
    std::optional<int> reported;
    try {
        bool busyLogged = false;
        while (printer) {
            // A printer busy with another user's request is asked again at the next poll.
            Value state;
            bool busy = false;
            try {
                state = Attribute(printer->GetJob(jobId).GetAttributes({}), "job-state");
            } catch (const IPP::Client::Exception& error) {
                if (!IsBusy(error)) {
                    throw;
                }
                busy = true;
                if (!busyLogged) {
                    app.logger().information(Poco::format(
                        "Job #%d: the printer is busy, Get-Job-Attributes goes again when it is free", jobId));
                    busyLogged = true;
                }
            }
            JobRoadPause();
            if (abort.IsAborted()) {
                CancelJob(app, printer, jobId);
                KeepCause(cause, "the job was deleted while the printer processed " + job + " (canceled there)");
                return false;
            }
            if (busy) {
                continue;
            }
            // Printers commonly leave out "job-media-sheets-completed"; the state alone tells
            // how the job goes.
            if (!state.IsInt()) {
                app.logger().information(Poco::format(
                    "Job #%d: Invalid job-state or job-media-sheets-completed type (expected an integer)", jobId));
                KeepCause(cause, "the printer answered a \"job-state\" of " + job + " that is not an integer");
                return false;
            }
            const int current = state.ToInt();
            // A state outside IPP's would be polled for ever: nothing tells when it ends.
            if (current < JobPending || current > JobCompleted) {
                app.logger().information(Poco::format("Job #%d: Unknown job state (%d)", jobId, current));
                KeepCause(cause, "the printer answered the job state " + std::to_string(current) + " for " + job +
                                     ", which is not an IPP job state");
                return false;
            }
            if (reported != current) {
                reported = current;
                abort.Report(JobStateText(current));
                app.logger().information(Poco::format("Job #%d: %s", jobId, JobStateText(current)));
            }
            if (current <= JobProcessingStopped) {
                continue;
            }
            app.logger().information(Poco::format("Job #%d: Processing completed", jobId));
            if (current != JobCompleted) {
                KeepCause(cause, "the printer ended " + job + " without printing it (" + (current == 7 ? "canceled" : "aborted") + ")");
            }
            return current == JobCompleted;
        }
        KeepCause(cause, "no printer to print on");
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
