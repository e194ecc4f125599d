#include "JobStatus.h"

#include "monitor/CSharedBuffer.h"
#include "monitor/FileReadyEvent.h"
#include "monitor/JobStatusMessage.h"
#include "driver/support/StrConvert.h"
#include "winspool.h"

#include <Poco/NumberParser.h>

#include <QCoreApplication>
#include <QObject>

#include <memory>
#include <vector>

namespace {

const char* const kJobIdKey = "JobID";
const char* const kPrinterKey = "Printer";
const char* const kStatusBufferKey = "EvtStatusReady";
const char* const kFileReadyKey = "EvtFileReady";

const char* const kFailureStatus = "Failed to print, please cancel";

constexpr DWORD kWaitStep = 1000;
constexpr DWORD kDeletedOrRestarted = JOB_STATUS_DELETING | JOB_STATUS_RESTART;

// TestWindowsJob's answers.
constexpr int kJobGoesOn = 0;
constexpr int kJobDeletedOrRestarted = 1;
constexpr int kJobGone = 2;
constexpr int kJobUnreadable = 3;

// How often the job's record is read: the first call measures it, and a record that grew
// between measuring and reading is measured again.
constexpr int kReadAttempts = 4;
// A spooler that cannot tell anything of the job for this long is not waited for any more: a
// wait on the job must end even when the spooler's database stays unusable.
constexpr ULONGLONG kUnreadableLimitMs = 120000;

// A key that was not given reads as the empty text.
std::string Setting(const JobStatusSettings& settings, const char* key)
{
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

std::u16string Wide(const std::string& text)
{
    const StrUtil<WCHAR, char> wide(text.c_str(), CP_UTF8, 0);
    return wide.GetStr() ? std::u16string(wide.GetStr()) : std::u16string();
}

// The Windows printer of that name, or null.
HANDLE OpenWindowsPrinter(const std::string& name)
{
    std::u16string wide = Wide(name);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(wide.data(), &printer, nullptr)) {
        return nullptr;
    }
    return printer;
}

// The printer handle of one wait, closed on every way out.
struct PrinterHandle {
    explicit PrinterHandle(HANDLE h) : handle(h) {}
    ~PrinterHandle()
    {
        if (handle) {
            ClosePrinter(handle);
        }
    }
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    HANDLE handle;
};

// Whether a wait on the job ends at this answer of TestWindowsJob: the job was deleted,
// restarted or is gone, or it has been unreadable since *unreadableSince for too long. A job the
// spooler could not answer about this time goes on.
bool JobWaitEnds(int state, ULONGLONG* unreadableSince)
{
    if (state != kJobUnreadable) {
        *unreadableSince = 0;
        return state != kJobGoesOn;
    }
    const ULONGLONG now = GetTickCount64();
    if (*unreadableSince == 0) {
        *unreadableSince = now;
    }
    return now - *unreadableSince >= kUnreadableLimitMs;
}

void ProcessQtEvents()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace

IPPJobAbort::IPPJobAbort(const std::string& printer, const std::string& jobId, const std::string& statusBuffer)
    : m_jobId(jobId), m_statusBuffer(statusBuffer)
{
    if (!printer.empty() && !jobId.empty()) {
        m_printer = OpenWindowsPrinter(printer);
    }
}

IPPJobAbort::~IPPJobAbort()
{
    if (m_printer) {
        ClosePrinter(m_printer);
    }
}

bool IPPJobAbort::IsAborted()
{
    return m_printer && JobWaitEnds(TestWindowsJob(m_jobId, m_printer), &m_unreadableSince);
}

bool IPPJobAbort::Report(const std::string& status)
{
    return ReportJobStatus(m_jobId, m_statusBuffer, status);
}

int TestWindowsJob(const std::string& jobId, HANDLE printer)
{
    int id = 0;
    if (jobId.empty() || !Poco::NumberParser::tryParse(jobId, id) || id <= 0) {
        return kJobGone;
    }
    // The record's texts follow it in the same buffer, which must be aligned for the record. They
    // may grow between one call and the next (a status text set meanwhile): the record is then
    // measured again.
    std::vector<JOB_INFO_2W> record(1);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        DWORD needed = 0;
        const DWORD size = static_cast<DWORD>(record.size() * sizeof(JOB_INFO_2W));
        if (GetJobW(printer, static_cast<DWORD>(id), 2, reinterpret_cast<LPBYTE>(record.data()), size, &needed)) {
            return (record.front().Status & kDeletedOrRestarted) != 0 ? kJobDeletedOrRestarted : kJobGoesOn;
        }
        const DWORD error = GetLastError();
        // Only the spooler's own word makes the job gone: no such job in the printer's queue.
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_HANDLE) {
            return kJobGone;
        }
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
            return kJobUnreadable;
        }
        record.resize(needed / sizeof(JOB_INFO_2W) + 1);
    }
    return kJobUnreadable;
}

bool ReportJobStatus(const std::string& jobId, const std::string& statusBuffer, const std::string& status)
{
    if (statusBuffer.empty()) {
        return false;
    }
    const std::u16string name = Wide(statusBuffer);
    CSharedBuffer buffer(name.c_str());
    const std::string record = JobStatusMessage::Format(jobId, status);
    buffer.Write(record.data(), static_cast<DWORD>(record.size()));
    return false;
}

bool WaitForFileReady(const JobStatusSettings& settings)
{
    const std::string jobId = Setting(settings, kJobIdKey);
    const std::string printerName = Setting(settings, kPrinterKey);
    const std::string fileReady = Setting(settings, kFileReadyKey);
    IPPJobAbort abort(printerName, jobId, Setting(settings, kStatusBufferKey));

    if (fileReady.empty()) {
        return true;
    }
    if (jobId.empty() || printerName.empty()) {
        return false;
    }
    const PrinterHandle printer(OpenWindowsPrinter(printerName));
    if (!printer.handle) {
        return false;
    }
    const std::u16string eventName = Wide(fileReady);
    const std::unique_ptr<void, BOOL (*)(HANDLE)> event(CreateFileReadyEvent(eventName.c_str()), &CloseHandle);
    if (!event) {
        return false;
    }
    for (;;) {
        const DWORD waited = WaitForSingleObject(event.get(), kWaitStep);
        // A job deleted while the file became ready is still not printed.
        if (abort.IsAborted()) {
            return false;
        }
        ProcessQtEvents();
        if (waited == WAIT_OBJECT_0) {
            return true;
        }
        if (waited != WAIT_TIMEOUT) {
            return false;
        }
    }
}

bool ReportPrintFailure(const JobStatusSettings& settings)
{
    const std::string jobId = Setting(settings, kJobIdKey);
    const std::string printerName = Setting(settings, kPrinterKey);
    const std::string statusBuffer = Setting(settings, kStatusBufferKey);
    IPPJobAbort abort(printerName, jobId, statusBuffer);
    if (abort.IsAborted()) {
        return true;
    }
    if (jobId.empty() || printerName.empty() || statusBuffer.empty()) {
        return false;
    }
    const PrinterHandle printer(OpenWindowsPrinter(printerName));
    if (!printer.handle) {
        return false;
    }
    const std::u16string name = Wide(statusBuffer);
    {
        CSharedBuffer buffer(name.c_str());
        const std::string record = JobStatusMessage::Format(jobId, kFailureStatus);
        buffer.Write(record.data(), static_cast<DWORD>(record.size()));
    }
    // Tested on the handle of this wait, which is open, so that the wait always has a way out.
    ULONGLONG unreadableSince = 0;
    while (!JobWaitEnds(TestWindowsJob(jobId, printer.handle), &unreadableSince)) {
        JobRoadPause();
    }
    return true;
}

std::string StatusText(const char* key)
{
    return QObject::tr(key).toUtf8().toStdString();
}

std::string JobStateText(int state)
{
    static const char* const keys[] = {"drvJobSubPend", "drvJobHold",  "drvPrint",   "drvPrntStop",
                                       "drvJobCanel",   "drvJobAbort", "drvPrintEnd"};
    if (state < 3 || state > 9) {
        return std::string();
    }
    return StatusText(keys[state - 3]);
}

void JobRoadPause()
{
    Sleep(kWaitStep);
    ProcessQtEvents();
}
