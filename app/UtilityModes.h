#pragma once

#include "ipp/Client.h"
#include "value/Value.h"

#include <map>
#include <string>

namespace Poco::Util {
class Application;
}

class CredentialsInterface;
class IPPAbort;

// The IPP utility operations of QMXPrint: listing a printer's attributes, asking whether it
// takes PostScript, probing it (does it answer, does it want credentials?), contacting it with
// the user's credentials, and creating printer subscriptions. Log lines go to the application
// logger at information level; passwords never appear in them.

// Answers of ProbePrinter and ContactPrinter.
enum ProbeResult { ProbeNoAnswer = 0, ProbeAnswered = 1, ProbeWantsAuthentication = 2 };

// Get-Printer-Attributes (the printer's default set) into attributes. False without a printer
// handle, or when the query failed (logged "Unable to read attributes (<uri>)"; the words of
// what failed go into *cause when cause is given).
bool QueryPrinterAttributes(const IPP::Client::Printer* printer, Poco::Util::Application& app,
                            const std::string& printerURI, std::map<std::string, Value>& attributes,
                            std::string* cause = nullptr);

// Logs "ATTR: <name> / <value text>" for every attribute, in name order; false when reading the
// attributes failed (with its words in *cause, as QueryPrinterAttributes).
bool PrintPrinterAttributes(Poco::Util::Application& app, const std::string& printerURI,
                            const IPP::Client::Printer* printer, std::string* cause = nullptr);

// True when the printer lists "application/postscript" in "document-format-supported" (false
// also when the query failed). With the abort source of a job, a printer that answers
// server-error-busy is asked again while the job lasts.
bool SupportsPostScript(Poco::Util::Application& app, const std::string& printerURI,
    const IPP::Client::Printer* printer, IPPAbort* abort = nullptr);

// Asks the printer for its attributes: ProbeAnswered, ProbeWantsAuthentication (status 0x0402),
// or ProbeNoAnswer (no handle, no answer, any other failure).
int ProbePrinter(const IPP::Client::Printer* printer, const std::string& printerURI);

// Contacts the printer until it answers without asking for authentication, the user declines
// the prompt, or no printer handle can be made; returns the last ProbePrinter answer. The first
// attempt uses the given credentials (none with prompt); the stored credentials of the URI,
// when no user name was given, are tried once after the first refusal; the user is asked on
// every refusal after an attempt made with prompt set, which is every attempt after the first.
// secureMode: 0 Auto (TLS when a user name or password is known), 1 No, 2 (or other) Yes.
// Credentials are never sent without TLS: with 1 (No), an attempt that would carry a user name
// ends the contact instead, as ProbeWantsAuthentication.
// On return userName and password hold the credentials of the last attempt.
int ContactPrinter(const std::string& printerURI, std::string& userName, std::string& password,
                   CredentialsInterface* credentials, int secureMode, bool prompt);

// Asks for (current user name, empty password); when accepted, userName and password take the
// answer. A missing interface counts as declined.
bool PromptCredentials(CredentialsInterface* credentials, std::string& userName, std::string& password);

// Sends one Create-Printer-Subscription over plain HTTP without credentials: "printer-uri" and
// "requesting-user-name" as operation attributes, "notify-events", "notify-recipient-uri" and
// "notify-lease-duration" (the text as an integer; 0 is without end) as subscription
// attributes. Failures of the request pass through as exceptions; the result is always false.
bool CreateSubscription(const std::string& recipientURI, const std::string& leaseDuration,
                        const std::string& printerURI, const std::string& event,
                        const std::string& requestingUserName);
