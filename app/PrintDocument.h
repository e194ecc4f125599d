#pragma once

#include "ipp/Client.h"
#include "JobStatus.h"
#include "value/Value.h"
#include "securitybaseapi.h"

#include <Poco/Util/Application.h>

#include <functional>
#include <map>
#include <string>

// Sending a document to the chosen IPP printer and following the job to its end. Each step logs
// its progress at information level through the application's logger, a state only when it
// changes; a failure is logged and answered with false, and its words go into *cause (when cause
// is given; left alone otherwise), for the edge of the run to report. The waits poll once a
// second and stop as soon as the abort source tells them to (the Windows job was deleted or
// restarted), reporting each new state through it. A printer may stay busy and a job pending
// for as long as the Windows job lasts; a state outside IPP's ends the wait as a failure.
// A printer shared by several users answers server-error-busy to any request while it serves
// another user's: every operation of a job is then asked again after the next pause, for as long
// as the job lasts (a Cancel-Job, which comes after the Windows job is gone, for a minute).

// Validates the job, waits until the printer is ready, sends the document with Print-Job (again,
// after the next wait, each time the printer answers server-error-busy), follows the job until
// it ends and waits for the printer once more. True only when the job
// completed. Without a printer handle (null), false.
bool PrintDocument(const IPP::Client::Printer* printer, Poco::Util::Application& app, const std::string& printerUri,
                   const std::string& documentPath, const IPP::Client::AttributeMap& operationAttributes,
                   IPP::Client::AttributeMap jobAttributes, IPPAbort& abort, std::string* cause = nullptr);

// Validate-Job: true when the printer accepts the job. (PrintDocument asks again while the
// printer is busy; this call answers the first answer.)
bool ValidatePrintJob(const IPP::Client::Printer* printer, const IPP::Client::AttributeMap& operationAttributes,
                      Poco::Util::Application& app, const std::string& printerUri,
                      IPP::Client::AttributeMap jobAttributes, std::string* cause = nullptr);

// Runs one IPP operation of a job (`operation` names it in the log); while the printer answers
// server-error-busy, runs it again after a pause. True once it ran; false when the abort source
// stopped the job meanwhile. Every other failure passes through as its exception.
bool OutwaitBusyPrinter(IPPAbort& abort, Poco::Util::Application& app, const std::string& printerUri,
    const char* operation, const std::function<void()>& run);

// Polls the printer state until the printer is idle or stopped (true), reporting "drvBusy" once
// when that takes more than 10 s. False when the wait is aborted, the state cannot be read or is
// no IPP printer state (3 to 5), or there is no printer handle.
bool WaitForPrinterReady(IPPAbort& abort, Poco::Util::Application& app, const std::string& printerUri,
                         const IPP::Client::Printer* printer, std::string* cause = nullptr);

// Polls the job state until the job has ended, reporting the text of each new state; cancels
// the job when the wait is aborted. True when the job completed; false when it was canceled or
// aborted, its state cannot be read or is no IPP job state (3 to 9), or the wait was aborted.
bool WaitForJobCompletion(Poco::Util::Application& app, int jobId, const IPP::Client::Printer* printer,
                          IPPAbort& abort, std::string* cause = nullptr);

// Takes the copy count from the job header at the start of a PostScript job file into the job
// attribute "copies". True when it did; the attributes are unchanged otherwise (no readable,
// complete and valid header in the first 2048 bytes, or no positive count in it).
bool ApplyHeaderCopies(const std::string& documentPath, IPP::Client::AttributeMap& jobAttributes);

// Copies "sides" of the chosen settings into the job attributes; true when there was one.
bool ApplySettingsSides(const std::map<std::string, Value>& settings, IPP::Client::AttributeMap& jobAttributes);

// "domain\name" (UTF-8) of the user this process runs as; empty when it cannot be found.
std::string GetProcessUserName();

// "domain\name" (UTF-8) of the account of a security identifier; empty when it is unknown.
std::string GetAccountNameOfSid(PSID sid);
