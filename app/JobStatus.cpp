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
    return m_printer && TestWindowsJob(m_jobId, m_printer) != 0;
}

bool IPPJobAbort::Report(const std::string& status)
{
    return ReportJobStatus(m_jobId, m_statusBuffer, status);
}

int TestWindowsJob(const std::string& jobId, HANDLE printer)
{
    int id = 0;
    if (jobId.empty() || !Poco::NumberParser::tryParse(jobId, id) || id <= 0) {
        return 2;
    }
    DWORD needed = 0;
    if (!GetJobW(printer, static_cast<DWORD>(id), 2, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return 2;
    }
    // The record's texts follow it in the same buffer, which must be aligned for the record.
    std::vector<JOB_INFO_2W> record(needed / sizeof(JOB_INFO_2W) + 1);
    if (!GetJobW(printer, static_cast<DWORD>(id), 2, reinterpret_cast<LPBYTE>(record.data()), needed, &needed)) {
        return 2;
    }
    return (record.front().Status & kDeletedOrRestarted) != 0 ? 1 : 0;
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
    while (TestWindowsJob(jobId, printer.handle) == 0) {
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
