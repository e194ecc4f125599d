#include "UtilityModes.h"

#include "AppLogger.h"

#include "ConsoleText.h"
#include "CredentialsInterface.h"
#include "ipp/IPPAttribute.h"
#include "ipp/IPPTags.h"
#include "PrintDocument.h"
#include "RunFailure.h"
#include "StoredSettings.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

const std::uint16_t kNotAuthenticated = IPP::ClientErrorNotAuthenticated;

}  // namespace

bool QueryPrinterAttributes(const IPP::Client::Printer* printer, Poco::Util::Application& app,
                            const std::string& printerURI, std::map<std::string, Value>& attributes,
                            std::string* cause)
{
    if (!printer) {
        return false;
    }
    try {
        attributes = printer->GetAttributes({});
        return true;
    } catch (...) {
        app.logger().information(Poco::format("Unable to read attributes (%s)", printerURI));
        if (cause) {
            *cause = DescribeCause(std::current_exception());
        }
        return false;
    }
}

bool PrintPrinterAttributes(Poco::Util::Application& app, const std::string& printerURI,
                            const IPP::Client::Printer* printer, std::string* cause)
{
    std::map<std::string, Value> attributes;
    if (!QueryPrinterAttributes(printer, app, printerURI, attributes, cause)) {
        return false;
    }
    for (const auto& [name, value] : attributes) {
        // The printer chooses these words: shown escaped, they cannot forge lines or drive the terminal.
        app.logger().information(
            Poco::format("ATTR: %s / %s", EscapeForConsole(name), EscapeForConsole(value.ToString())));
    }
    return true;
}

bool SupportsPostScript(
    Poco::Util::Application& app, const std::string& printerURI, const IPP::Client::Printer* printer, IPPAbort* abort)
{
    std::map<std::string, Value> attributes;
    if (!abort || !printer) {
        if (!QueryPrinterAttributes(printer, app, printerURI, attributes)) {
            return false;
        }
    } else {
        try {
            if (!OutwaitBusyPrinter(*abort, app, printerURI, "Get-Printer-Attributes",
                    [&] { attributes = printer->GetAttributes({}); })) {
                return false;
            }
        } catch (...) {
            app.logger().information(Poco::format("Unable to read attributes (%s)", printerURI));
            return false;
        }
    }
    for (const Value& format : LookupValue(attributes, "document-format-supported", Value()).ToVector()) {
        if (format.ToString() == "application/postscript") {
            return true;
        }
    }
    return false;
}

int ProbePrinter(const IPP::Client::Printer* printer, const std::string& printerURI)
{
    if (!printer) {
        return ProbeNoAnswer;
    }
    try {
        std::uint16_t status = 0;
        printer->QueryAttributes({}, status);
        return status == kNotAuthenticated ? ProbeWantsAuthentication : ProbeAnswered;
    } catch (const IPP::Client::Exception& error) {
        return error.GetStatusCode() == kNotAuthenticated ? ProbeWantsAuthentication : ProbeNoAnswer;
    } catch (...) {
        AppLogger().information(Poco::format("Unable to read attributes (%s)", printerURI));
        return ProbeNoAnswer;
    }
}

int ContactPrinter(const std::string& printerURI, std::string& userName, std::string& password,
                   CredentialsInterface* credentials, int secureMode, bool prompt)
{
    std::string savedUserName = userName;
    std::string savedPassword = password;
    if (savedUserName.empty()) {
        ReadStoredCredentials(savedUserName, savedPassword, printerURI);
    }
    if (prompt) {
        userName.clear();
        password.clear();
    }

    int result = ProbeNoAnswer;
    std::unique_ptr<IPP::Client::Printer> printer;
    for (bool promptThisAttempt = prompt;; promptThisAttempt = true) {
        bool tls = true;
        if (secureMode == 0) {
            tls = !userName.empty() || !password.empty();
        } else if (secureMode == 1) {
            tls = false;
        }

        // Credentials go only over TLS: in clear the printer cannot be authenticated to.
        if (!tls && !userName.empty()) {
            AppLogger().information(
                Poco::format("The printer must be reached over TLS to authenticate (%s)", printerURI));
            result = ProbeWantsAuthentication;
            break;
        }
        printer.reset();
        try {
            printer = std::make_unique<IPP::Client::Printer>(printerURI, tls, userName, password);
        } catch (...) {
            AppLogger().information(Poco::format("Unable to contact printer (%s)", printerURI));
            return result;
        }

        result = ProbePrinter(printer.get(), printerURI);
        if (result != ProbeWantsAuthentication) {
            break;
        }
        // The stored (or given) credentials get one try.
        if (!savedUserName.empty()) {
            userName = savedUserName;
            password = savedPassword;
            savedUserName.clear();
        }
        if (promptThisAttempt && !PromptCredentials(credentials, userName, password)) {
            result = ProbeWantsAuthentication;
            break;
        }
    }
    printer.reset();
    return result;
}

bool PromptCredentials(CredentialsInterface* credentials, std::string& userName, std::string& password)
{
    if (!credentials) {
        return false;
    }
    std::pair<std::string, std::string> pair(userName, std::string());
    const bool accepted = credentials->Prompt(pair);
    if (accepted) {
        userName = pair.first;
        password = pair.second;
    }
    return accepted;
}

bool CreateSubscription(const std::string& recipientURI, const std::string& leaseDuration,
                        const std::string& printerURI, const std::string& event,
                        const std::string& requestingUserName)
{
    const IPP::Client::Cups cups(printerURI);
    std::vector<IPP::Attribute> operation;
    operation.emplace_back("printer-uri", Value(printerURI));
    operation.emplace_back("requesting-user-name", Value(requestingUserName));
    std::vector<IPP::Attribute> subscription;
    subscription.emplace_back("notify-events", Value(event));
    subscription.emplace_back("notify-recipient-uri", Value(recipientURI));
    subscription.emplace_back("notify-lease-duration", Value(Value(leaseDuration).ToInt()));
    cups.CreatePrinterSubscription({{IPP::OperationAttributes, operation},
                                    {IPP::SubscriptionAttributes, subscription}});
    return false;
}
