#include "RunFailure.h"

#include "ConsoleText.h"
#include "ipp/ClientException.h"
#include "ipp/IPPTags.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include <cstdio>

namespace {

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// What a status that a printer answered means for the user; empty for the internal error
// (0x0500), which also stands for every failure without a status of its own.
std::string StatusWords(std::uint16_t status)
{
    switch (status) {
    case IPP::ClientErrorBadRequest:
        return "the printer could not read the request (client-error-bad-request)";
    case IPP::ClientErrorForbidden:
        return "the printer forbids the request (client-error-forbidden)";
    case IPP::ClientErrorNotAuthenticated:
        return "the printer did not accept the user name and password (HTTP 401)";
    case IPP::ClientErrorNotAuthorized:
        return "the user may not print on this printer (client-error-not-authorized)";
    case IPP::ClientErrorNotPossible:
        return "the printer cannot do what the job asks (client-error-not-possible)";
    case IPP::ClientErrorNotFound:
        return "no printer was found at this address (client-error-not-found)";
    case 0x040A:
        return "the printer does not support the document format (client-error-document-format-not-supported)";
    case 0x040B:
        return "the printer does not support some of the job's options "
               "(client-error-attributes-or-values-not-supported)";
    case IPP::ServerErrorInternalError:
        return std::string();
    case 0x0506:
        return "the printer is not accepting jobs (server-error-not-accepting-jobs)";
    case 0x0507:
        return "the printer is busy (server-error-busy)";
    default:
        break;
    }
    char code[8];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(status));
    return status < IPP::ServerErrorInternalError ? std::string("the printer refused the request (status ") + code + ")"
                                                  : std::string("the printer failed (status ") + code + ")";
}

// The words of a failure that has no status the printer answered: what the client met on the way,
// said plainly where it is a common one.
std::string TransportWords(const std::string& cause)
{
    if (Contains(cause, "Connection refused")) {
        return "the printer refused the connection (" + cause + ")";
    }
    if (Contains(cause, "certificate was refused")) {
        return "the printer's certificate does not match the certificate pinned for it (certificate pin mismatch)";
    }
    if (Contains(cause, "Timeout") || Contains(cause, "timed out")) {
        return "the printer did not answer in time (" + cause + ")";
    }
    if (Contains(cause, "Host not found") || Contains(cause, "No address found")) {
        return "the printer's host name is unknown (" + cause + ")";
    }
    return cause.empty() ? std::string("no cause known") : cause;
}

}  // namespace

std::string DescribeCause(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const IPP::Client::Exception& e) {
        const std::string operation = IPP::OperationName(e.GetOperationId());
        const std::string status = StatusWords(e.GetStatusCode());
        // A status the printer answered carries its "status-message" as the cause.
        const std::string said = EscapeForConsole(e.GetCause());
        std::string words = status.empty() ? TransportWords(said)
                                           : said.empty() ? status : status + "; the printer says: \"" + said + "\"";
        return operation.empty() ? words : operation + ": " + words;
    } catch (...) {
    }
    return EscapeForConsole(IPP::Client::DescribeException(error));
}

int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what, const std::string& cause)
{
    logger.error(what + " failed: " + (cause.empty() ? std::string("no cause known") : cause));
    switch (failure) {
    case RunFailure::kUsage:
        return Poco::Util::Application::EXIT_USAGE;
    case RunFailure::kConfiguration:
        return Poco::Util::Application::EXIT_CONFIG;
    case RunFailure::kMode:
        break;
    }
    return Poco::Util::Application::EXIT_SOFTWARE;
}

int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what, const std::exception_ptr& error)
{
    return ReportFailure(logger, failure, what, DescribeCause(error));
}
