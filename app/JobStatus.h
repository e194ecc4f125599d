#pragma once

#include "IPPTestApp.h"
#include "win32.h"

#include <string>

// What ties a print to the Windows job that carries its document: the abort source over that
// job, the wait for the port monitor's job file, and the status texts that the port monitor
// shows as the status of its port. The Windows job, the printer and the two named objects are
// given by the "/jobstatus=" keys "JobID", "Printer", "EvtStatusReady" and "EvtFileReady".

// Told by the print operations whether to stop, and handed each status text to report.
class IPPAbort {
public:
    virtual bool IsAborted() = 0;
    // The result has no meaning to the callers.
    virtual bool Report(const std::string& status) = 0;
    virtual ~IPPAbort() = default;
};

// The abort source of one print: stops it once the Windows job is deleted, restarted or gone,
// or once the spooler could not tell anything of it for two minutes in a row, and reports
// status into the named status buffer. Holds its own handle of the Windows printer; without one
// (no printer or job id given, or the printer cannot be opened) it never aborts.
class IPPJobAbort : public IPPAbort {
public:
    IPPJobAbort(const std::string& printer, const std::string& jobId, const std::string& statusBuffer);
    ~IPPJobAbort() override;
    IPPJobAbort(const IPPJobAbort&) = delete;
    IPPJobAbort& operator=(const IPPJobAbort&) = delete;

    bool IsAborted() override;
    // Writes the status for the held job id; answers false.
    bool Report(const std::string& status) override;

private:
    std::string m_jobId;
    std::string m_statusBuffer;
    HANDLE m_printer = nullptr;
    // When the job last became unreadable (GetTickCount64); 0 while it can be read.
    ULONGLONG m_unreadableSince = 0;
};

// The state of the Windows job of that decimal id on the open printer: 0 while it goes on,
// 1 when it is being deleted or restarted, 2 when it is gone (the spooler has no such job in the
// printer's queue, the handle is no printer's, or the id is not a positive number), 3 when the
// spooler could not answer this time (busy, out of memory): that says nothing of the job.
int TestWindowsJob(const std::string& jobId, HANDLE printer);

// Replaces the content of the named status buffer with the record of the job id and status
// (UTF-8) and wakes its reader. The buffer must exist already; when it does not, or the name is
// empty, the report is lost without a trace. Answers false.
bool ReportJobStatus(const std::string& jobId, const std::string& statusBuffer, const std::string& status);

// Waits until the port monitor signals the "EvtFileReady" event, testing the Windows job every
// second. True when the document may be read: the event was set, or no event is named. False
// when a needed key is missing, the printer or the event cannot be opened, or the Windows job
// was deleted or restarted meanwhile.
bool WaitForFileReady(const JobStatusSettings& settings);

// After a failed print: reports "Failed to print, please cancel" and waits, without a limit,
// until the user deletes or restarts the Windows job (or the spooler cannot tell anything of it
// for two minutes in a row). True when the job was found deleted,
// restarted or gone (at once when it already was); false without writing or waiting when a key
// is missing or the printer cannot be opened.
bool ReportPrintFailure(const JobStatusSettings& settings);

// The translated status text (UTF-8) of an IPP job state; empty outside 3 to 9.
std::string JobStateText(int state);

// The translated text (UTF-8) of a status key.
std::string StatusText(const char* key);

// One step of the job road's waits: sleeps a second, then lets the Qt application, when the
// process has one, handle its pending events.
void JobRoadPause();
