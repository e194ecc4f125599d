// The spooler's printer and job calls over the machine's spooler database.
#include "winspool.h"
#include "winddiui.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "internal.h"
#include "spool_db.h"
#include "spool_driver.h"
#include "spool_host.h"
#include "spool_monitor.h"
#include "spool_notify.h"
#include "token.h"

namespace w32::spool {

namespace {

// A handle from OpenPrinterW: one printer's queue, or the local print server.
class PrinterHandle : public Object {
public:
    // The handle keeps the row id and not the name, so calls made through it look the printer up
    // by id each time. Zero is kept for the print server and must not be used as a printer's id.
    PrinterHandle(int64_t printer, ACCESS_MASK access) : printer_(printer), access_(access) {}
    bool IsServer() const { return printer_ == 0; }
    int64_t Printer() const { return printer_; }
    ACCESS_MASK Access() const { return access_; }

private:
    int64_t printer_;  // row of the printers table; 0 for the server
    ACCESS_MASK access_;
};

// Bits a port may report about its device through SetJobW level 1; the others are the
// spooler's own.
const DWORD kDeviceStatusBits = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTED |
                                JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION;

// Returns FALSE so that a BOOL call can set the last error and leave in one statement.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// One row of the jobs table, joined with its printer's name and driver and copied out of the
// database, so that it can be packed after the transaction has ended. The optional texts keep NULL
// apart from an empty text: NULL becomes a null pointer in the caller's record, an empty text a
// pointer to a lone terminator.
struct Job {
    DWORD id = 0;
    std::u16string printer, machine, user, document, notify, datatype, processor, driver;
    std::optional<std::u16string> parameters, statusText;
    DWORD status = 0, priority = 0, position = 0, totalPages = 0, pagesPrinted = 0, size = 0;
    DWORD startTime = 0, untilTime = 0, elapsed = 0;
    int64_t submitted = 0;
};

// Keeps the low 32 bits of the database's signed 64-bit integer, so a stored -1 would read as
// 0xFFFFFFFF.
DWORD ToDword(int64_t v) { return static_cast<DWORD>(v); }

// Reads a job of the printer's queue; ERROR_INVALID_PARAMETER when the queue holds no such job.
DWORD ReadJob(Database& db, int64_t printer, DWORD id, Job* job) {
    // The position is not stored but counted: the jobs of the same queue whose id is not above
    // this one's. With ids 4, 7 and 9 in a queue, job 7 has position 2, and position 1 once job 4
    // is gone.
    Database::Statement s(db,
                          "SELECT j.id, p.name, j.machine, j.user, j.document, j.notify, j.datatype, j.processor,"
                          " p.driver, j.parameters, j.status_text, j.status, j.priority,"
                          " (SELECT COUNT(*) FROM jobs k WHERE k.printer = j.printer AND k.id <= j.id),"
                          " j.total_pages, j.pages_printed, j.size, j.start_time, j.until_time, j.elapsed,"
                          " j.submitted"
                          " FROM jobs j JOIN printers p ON p.id = j.printer WHERE j.id = ? AND j.printer = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, static_cast<int64_t>(id));
    s.Bind(2, printer);
    int rc = s.Step();
    // No row means that the id is unknown or belongs to another printer's queue; the caller cannot
    // tell which.
    if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    // Columns are numbered from 0 in the order of the SELECT list, while the parameters above are
    // numbered from 1. A column added in the middle of the list shifts every number after it.
    job->id = ToDword(s.Int(0));
    job->printer = s.Text(1);
    job->machine = s.Text(2);
    job->user = s.Text(3);
    job->document = s.Text(4);
    job->notify = s.Text(5);
    job->datatype = s.Text(6);
    job->processor = s.Text(7);
    job->driver = s.Text(8);
    if (!s.IsNull(9)) job->parameters = s.Text(9);
    if (!s.IsNull(10)) job->statusText = s.Text(10);
    job->status = ToDword(s.Int(11));
    job->priority = ToDword(s.Int(12));
    job->position = ToDword(s.Int(13));
    job->totalPages = ToDword(s.Int(14));
    job->pagesPrinted = ToDword(s.Int(15));
    job->size = ToDword(s.Int(16));
    job->startTime = ToDword(s.Int(17));
    job->untilTime = ToDword(s.Int(18));
    job->elapsed = ToDword(s.Int(19));
    // Kept at 64 bits, since milliseconds since 1970 do not fit a DWORD.
    job->submitted = s.Int(20);
    return ERROR_SUCCESS;
}

// Turns milliseconds since 1970 into UTC, not local time. For example 1700000000123 splits into
// 1700000000 seconds and 123 ms, which gives 2023-11-14 22:13:20.123, a Tuesday (wDayOfWeek 2).
SYSTEMTIME ToSystemTime(int64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    ::gmtime_r(&seconds, &tm);
    SYSTEMTIME st{};
    // struct tm counts years from 1900 and months from 0; SYSTEMTIME holds the full year and
    // counts months from 1. Both count weekdays from Sunday as 0.
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
    return st;
}

// Wall-clock time in the unit that ToSystemTime expects.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Places the texts of a record behind it in the caller's buffer. Without a buffer it only
// measures, so that the same filling code gives the size and the content.
class TextArea {
public:
    // The end starts behind the fixed-size part, so the first text lands right after the record,
    // or after the whole array when PackList passes the size of all records.
    TextArea(BYTE* base, size_t recordSize) : base_(base), end_(recordSize) {}
    // Appends the text with its terminator, so "RAW" takes 8 bytes. The end moves on whether or
    // not there is a buffer; this is what makes the measured size equal to the size written. While
    // measuring, the returned pointer is null.
    LPWSTR Put(const std::u16string& text) {
        size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        LPWSTR at = nullptr;
        if (base_) {
            at = reinterpret_cast<LPWSTR>(base_ + end_);
            // Copied as bytes, because a caller's buffer may start at an odd address.
            std::memcpy(at, text.c_str(), bytes);
        }
        end_ += bytes;
        return at;
    }
    // An absent text takes no room and leaves a null pointer in the record.
    LPWSTR Put(const std::optional<std::u16string>& text) { return text ? Put(*text) : nullptr; }
    // Total bytes so far, the records included, not just the texts.
    size_t End() const { return end_; }

private:
    BYTE* base_;
    size_t end_;
};

// The Fill overloads run twice for each record, once to measure and once to write, so they must
// make the same Put calls both times. The order of those calls is the order of the texts in the
// buffer.
void Fill(const Job& job, TextArea& texts, JOB_INFO_1W* info) {
    info->JobId = job.id;
    info->pPrinterName = texts.Put(job.printer);
    info->pMachineName = texts.Put(job.machine);
    info->pUserName = texts.Put(job.user);
    info->pDocument = texts.Put(job.document);
    info->pDatatype = texts.Put(job.datatype);
    info->pStatus = texts.Put(job.statusText);
    info->Status = job.status;
    info->Priority = job.priority;
    info->Position = job.position;
    info->TotalPages = job.totalPages;
    info->PagesPrinted = job.pagesPrinted;
    info->Submitted = ToSystemTime(job.submitted);
}

void Fill(const Job& job, TextArea& texts, JOB_INFO_2W* info) {
    info->JobId = job.id;
    info->pPrinterName = texts.Put(job.printer);
    info->pMachineName = texts.Put(job.machine);
    info->pUserName = texts.Put(job.user);
    info->pDocument = texts.Put(job.document);
    info->pNotifyName = texts.Put(job.notify);
    info->pDatatype = texts.Put(job.datatype);
    info->pPrintProcessor = texts.Put(job.processor);
    info->pParameters = texts.Put(job.parameters);
    info->pDriverName = texts.Put(job.driver);
    // No device mode or security descriptor is read with a job, so level 2 reports both as null.
    info->pDevMode = nullptr;
    info->pStatus = texts.Put(job.statusText);
    info->pSecurityDescriptor = nullptr;
    info->Status = job.status;
    info->Priority = job.priority;
    info->Position = job.position;
    info->StartTime = job.startTime;
    info->UntilTime = job.untilTime;
    info->TotalPages = job.totalPages;
    info->Size = job.size;
    info->Submitted = ToSystemTime(job.submitted);
    info->Time = job.elapsed;
    info->PagesPrinted = job.pagesPrinted;
}

// Writes the record of the level into the buffer, or reports the size it needs.
template <class Info>
BOOL Pack(const Job& job, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) {
    // A local record takes the fields in both passes. The pointers left by the measuring pass are
    // null, and the second Fill replaces them.
    Info info{};
    TextArea measure(nullptr, sizeof(Info));
    Fill(job, measure, &info);
    *pcbNeeded = static_cast<DWORD>(measure.End());
    // The needed size is already stored by now, so a caller may ask with a null buffer, allocate
    // that many bytes and call again. A buffer of exactly that size is enough; a smaller one is
    // left untouched.
    if (!buffer || cbBuf < measure.End()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The record is copied in whole rather than written in place, so that a buffer with no
    // particular alignment is filled all the same.
    TextArea texts(buffer, sizeof(Info));
    // The pointers put into the record now are absolute addresses inside the caller's buffer, so
    // the filled buffer cannot be moved by a plain copy.
    Fill(job, texts, &info);
    std::memcpy(buffer, &info, sizeof info);
    return TRUE;
}

// The queue behind a printer handle; the server handle has none.
std::shared_ptr<PrinterHandle> QueueHandle(HANDLE h) {
    // The shared pointer keeps the object alive for the rest of the call, even if another thread
    // closes the handle meanwhile.
    auto printer = LookupHandleAs<PrinterHandle>(h);
    if (!printer || printer->IsServer()) return nullptr;
    return printer;
}

// The job's status word after a SetJobW command; false for an unknown command.
bool ApplyCommand(DWORD command, DWORD* status) {
    // Works on a copy of the status that SetJobRow writes back later, and changes only the
    // command's own bit.
    switch (command) {
        // No command is valid here because a level 1 call may change only the fields; SetJobRow
        // has already refused it at level 0.
        case 0:
            return true;
        case JOB_CONTROL_PAUSE:
            *status |= JOB_STATUS_PAUSED;
            return true;
        case JOB_CONTROL_RESUME:
            *status &= ~JOB_STATUS_PAUSED;
            return true;
        case JOB_CONTROL_CANCEL:
        // Cancel and delete only mark the job. Its row stays in the queue, and counts for
        // positions, until W32SpoolRemoveJob deletes it.
        case JOB_CONTROL_DELETE:
            *status |= JOB_STATUS_DELETING;
            return true;
        case JOB_CONTROL_RESTART:
            *status |= JOB_STATUS_RESTART;
            return true;
        default:
            return false;
    }
}

void Fill(const PrinterRow& printer, TextArea& texts, PRINTER_INFO_2W* info) {
    // Fields without a value get an empty text instead of a null pointer; each takes two bytes in
    // the buffer for its terminator.
    static const std::u16string empty;
    info->pServerName = nullptr;
    info->pPrinterName = texts.Put(printer.name);
    info->pShareName = texts.Put(empty);
    info->pPortName = texts.Put(printer.port);
    info->pDriverName = texts.Put(printer.driver);
    info->pComment = texts.Put(empty);
    info->pLocation = texts.Put(empty);
    info->pDevMode = nullptr;
    info->pSepFile = texts.Put(empty);
    info->pPrintProcessor = texts.Put(std::u16string(u"WinPrint"));
    info->pDatatype = texts.Put(std::u16string(u"RAW"));
    info->pParameters = texts.Put(empty);
    info->pSecurityDescriptor = nullptr;
    info->Attributes = PRINTER_ATTRIBUTE_LOCAL;
    info->Priority = DEF_PRIORITY;
    info->DefaultPriority = DEF_PRIORITY;
    info->StartTime = 0;
    info->UntilTime = 0;
    info->Status = printer.status;
    info->cJobs = printer.jobs;
    info->AveragePPM = 0;
}

// Writes a list of records, then all their texts, into the buffer, or reports the size it needs.
template <class Info, class Item>
BOOL PackList(const std::vector<Item>& items, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) {
    // The records lie side by side at the start and the texts follow the last one. With three
    // records the first text starts at 3 * sizeof(Info).
    const size_t records = items.size() * sizeof(Info);
    TextArea measure(nullptr, records);
    // One TextArea runs through all items, so its end adds up the texts of the whole list.
    for (const Item& item : items) {
        Info info{};
        Fill(item, measure, &info);
    }
    *pcbNeeded = static_cast<DWORD>(measure.End());
    // All or nothing: when the list does not fit, no part of it is written.
    if (!buffer || cbBuf < measure.End()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    TextArea texts(buffer, records);
    // Same item order as in the measuring loop; each record goes to its place in the array by a
    // byte copy, so the array needs no alignment.
    for (size_t i = 0; i < items.size(); ++i) {
        Info info{};
        Fill(items[i], texts, &info);
        std::memcpy(buffer + i * sizeof(Info), &info, sizeof info);
    }
    return TRUE;
}

}  // namespace

// Unlike QueueHandle this accepts the server handle and reports it as 0. On false, *printer is
// unchanged and no last error is set here.
bool PrinterOfHandle(HANDLE h, int64_t* printer) {
    auto handle = LookupHandleAs<PrinterHandle>(h);
    if (!handle) return false;
    *printer = handle->Printer();
    return true;
}

}  // namespace w32::spool

using w32::spool::Database;
using w32::spool::Fail;

extern "C" {

BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault) {
    if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    // Without defaults the requested access is 0. Of the defaults only DesiredAccess is read.
    ACCESS_MASK access = pDefault ? pDefault->DesiredAccess : 0;
    DWORD xcvError = ERROR_SUCCESS;
    // OpenXcv sees the name first. When it returns true the name was its to handle and xcvError
    // holds the outcome; only on false is the name looked up as a printer.
    if (w32::spool::OpenXcv(pPrinterName, access, phPrinter, &xcvError))
        return xcvError == ERROR_SUCCESS ? TRUE : Fail(xcvError);
    int64_t printer = 0;
    // A null or empty name skips the lookup and leaves 0, which opens the print server.
    if (pPrinterName && *pPrinterName) {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return Fail(err);
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        if (DWORD err = FindPrinter(*db, pPrinterName, &printer)) return Fail(err);
    }
    // By now the transaction and this call's hold on the database have ended. Each open makes a
    // handle of its own, also for the same printer.
    HANDLE h = w32::NewHandle(std::make_shared<w32::spool::PrinterHandle>(printer, access));
    if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *phPrinter = h;
    return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
    if (w32::spool::CloseXcv(hPrinter)) return TRUE;
    // The kind is checked before anything is dropped, so that a handle of another kind passed here
    // by mistake is not released.
    if (!w32::LookupHandleAs<w32::spool::PrinterHandle>(hPrinter)) return Fail(ERROR_INVALID_HANDLE);
    // Must come before the release, as it finds the document by the handle.
    w32::spool::DropOpenDocument(hPrinter);
    if (!w32::ReleaseHandle(hPrinter)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    // A server handle fails here as well, since it has no queue to hold the job.
    auto printer = w32::spool::QueueHandle(hPrinter);
    if (!printer) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbNeeded) return Fail(ERROR_INVALID_PARAMETER);

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    w32::spool::Job job;
    {
        // The block ends the transaction before packing starts; from then on only the copy in
        // memory is used.
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        if (DWORD err = w32::spool::ReadJob(*db, printer->Printer(), JobId, &job)) return Fail(err);
    }
    return Level == 1 ? w32::spool::Pack<JOB_INFO_1W>(job, pJob, cbBuf, pcbNeeded)
                      : w32::spool::Pack<JOB_INFO_2W>(job, pJob, cbBuf, pcbNeeded);
}

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
    auto printer = w32::spool::QueueHandle(hPrinter);
    if (!printer) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    *pcReturned = 0;

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    std::vector<w32::spool::Job> jobs;
    {
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        // Order by id is also the order of the positions. FirstJob counts from 0: FirstJob 2 and
        // NoJobs 3 give the jobs at positions 3, 4 and 5.
        Database::Statement s(*db, "SELECT id FROM jobs WHERE printer = ? ORDER BY id LIMIT ? OFFSET ?");
        if (DWORD err = s.Error()) return Fail(err);
        s.Bind(1, printer->Printer());
        // Widened as an unsigned value, so 0xFFFFFFFF becomes a limit of 4294967295. A negative
        // limit would mean no limit to SQLite.
        s.Bind(2, static_cast<int64_t>(NoJobs));
        s.Bind(3, static_cast<int64_t>(FirstJob));
        std::vector<DWORD> ids;
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(static_cast<DWORD>(s.Int(0)));
        if (rc != SQLITE_DONE) return Fail(w32::spool::FromSqlite(rc));
        // The ids are collected first and the rows read afterwards in the same transaction, so a
        // listed job cannot disappear in between. An error on one job fails the whole call.
        for (DWORD id : ids) {
            jobs.emplace_back();
            if (DWORD err = w32::spool::ReadJob(*db, printer->Printer(), id, &jobs.back())) return Fail(err);
        }
    }
    BOOL done = Level == 1 ? w32::spool::PackList<JOB_INFO_1W>(jobs, pJob, cbBuf, pcbNeeded)
                           : w32::spool::PackList<JOB_INFO_2W>(jobs, pJob, cbBuf, pcbNeeded);
    // When the buffer is too small the count stays 0, while *pcbNeeded already holds the size for
    // the next attempt.
    if (done) *pcReturned = static_cast<DWORD>(jobs.size());
    return done;
}

BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto printer = w32::spool::QueueHandle(hPrinter);
    if (!printer) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbNeeded) return Fail(ERROR_INVALID_PARAMETER);

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    // A list of one, so that PackList can be used; with a single record its layout is the same as
    // Pack's.
    std::vector<w32::spool::PrinterRow> rows(1);
    {
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        if (DWORD err = w32::spool::ReadPrinter(*db, printer->Printer(), &rows[0])) return Fail(err);
    }
    return w32::spool::PackList<PRINTER_INFO_2W>(rows, pPrinter, cbBuf, pcbNeeded);
}

// SetJobW's change of the job's row; *deleting tells whether the job is being deleted after it.
static BOOL SetJobRow(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command, bool* deleting) {
    auto printer = w32::spool::QueueHandle(hPrinter);
    if (!printer) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 0 && Level != 1) return Fail(ERROR_INVALID_LEVEL);
    // Level 0 carries nothing but the command, so it needs one; its pJob is ignored. Level 1 needs
    // the record, and its command may be 0.
    if ((Level == 0 && Command == 0) || (Level == 1 && !pJob)) return Fail(ERROR_INVALID_PARAMETER);

    JOB_INFO_1W info{};
    if (Level == 1) {
        // Only the record is copied. Its text pointers still lead to the caller's memory and are
        // read further down, when the texts are bound.
        std::memcpy(&info, pJob, sizeof info);
        if (info.Priority < MIN_PRIORITY || info.Priority > MAX_PRIORITY) return Fail(ERROR_INVALID_PARAMETER);
    }

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    w32::spool::Wakeups wake;
    // The job is read and updated within one transaction, so the new status is built from the very
    // status it replaces.
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return Fail(err);
    w32::spool::Job job;
    if (DWORD err = w32::spool::ReadJob(*db, printer->Printer(), JobId, &job)) return Fail(err);

    DWORD status = job.status;
    if (Level == 1) {
        // A job cannot be moved. For a job at position 2, JOB_POSITION_UNSPECIFIED and 2 are
        // accepted, and any other position fails before anything is written.
        if (info.Position != JOB_POSITION_UNSPECIFIED && info.Position != job.position)
            return Fail(ERROR_NOT_SUPPORTED);
        // The device bits are replaced as a group and the others kept. If the row holds PAUSED and
        // OFFLINE (0x21) and the port reports PAPEROUT (0x40), the result is PAUSED and PAPEROUT
        // (0x41).
        status = (status & ~w32::spool::kDeviceStatusBits) | (info.Status & w32::spool::kDeviceStatusBits);
    }
    // Applied after the port's bits, so one level 1 call can report a device state and give a
    // command. An unknown command fails before the update and also discards the level 1 changes.
    if (!w32::spool::ApplyCommand(Command, &status)) return Fail(ERROR_INVALID_PARAMETER);

    // A NULL parameter keeps the old document, datatype or priority. The status text cannot work
    // that way, because NULL is a value of its own there, so a separate flag says whether to
    // replace it. The id alone selects the row, as ReadJob has already found it in this printer's
    // queue.
    Database::Statement s(*db,
                          "UPDATE jobs SET document = COALESCE(?, document), datatype = COALESCE(?, datatype),"
                          " status_text = CASE WHEN ? THEN ? ELSE status_text END,"
                          " priority = COALESCE(?, priority), status = ? WHERE id = ?");
    if (DWORD err = s.Error()) return Fail(err);
    if (Level == 1 && info.pDocument) s.Bind(1, std::u16string_view(info.pDocument));
    else s.BindNull(1);
    if (Level == 1 && info.pDatatype) s.Bind(2, std::u16string_view(info.pDatatype));
    else s.BindNull(2);
    // At level 1 a null pStatus therefore clears the stored text; at level 0 the text stays as it
    // was.
    s.Bind(3, static_cast<int64_t>(Level == 1));
    if (Level == 1 && info.pStatus) s.Bind(4, std::u16string_view(info.pStatus));
    else s.BindNull(4);
    if (Level == 1) s.Bind(5, static_cast<int64_t>(info.Priority));
    else s.BindNull(5);
    s.Bind(6, static_cast<int64_t>(status));
    s.Bind(7, static_cast<int64_t>(JobId));
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return Fail(err);
    // The change is recorded on the same connection before the commit, so it belongs to the same
    // transaction as the update.
    if (DWORD err = wake.Record(*db, printer->Printer(), PRINTER_CHANGE_SET_JOB)) return Fail(err);
    if (DWORD err = wake.Commit(t)) return Fail(err);
    *deleting = (status & JOB_STATUS_DELETING) != 0;
    return TRUE;
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    // Set from the final status, so it is also true when an earlier call marked the job and this
    // one changed something else.
    bool deleting = false;
    // The transaction is over when this returns, so the stranded job is dropped only after the
    // deleting mark is committed.
    if (!SetJobRow(hPrinter, JobId, Level, pJob, Command, &deleting)) return FALSE;
    // A job that a host which is gone left on its port has nobody else to let go of it.
    if (deleting) w32::spool::DropStrandedJob(JobId);
    return TRUE;
}

// The printer's row; its driver hears of it once the row is committed and the connection free.
static BOOL AddPrinterRow(LPCWSTR pPrinterName, LPCWSTR pPortName, LPCWSTR pDriverName) {
    if (!pPrinterName || !*pPrinterName) return Fail(ERROR_INVALID_PRINTER_NAME);
    std::u16string_view name(pPrinterName);
    // A comma or a backslash anywhere in the name is refused, with the same error as a missing
    // name.
    if (name.find_first_of(u",\\") != std::u16string_view::npos) return Fail(ERROR_INVALID_PRINTER_NAME);

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    w32::spool::Wakeups wake;
    // The check for the name and the insert share one transaction, so no other process can add the
    // same name between them.
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return Fail(err);
    int64_t existing = 0;
    DWORD err = FindPrinter(*db, name, &existing);
    if (err == ERROR_SUCCESS) return Fail(ERROR_PRINTER_ALREADY_EXISTS);
    // Here the "invalid name" error is the wanted answer: it says that no printer has this name
    // yet. Anything else is a real failure of the lookup.
    if (err != ERROR_INVALID_PRINTER_NAME) return Fail(err);

    Database::Statement s(*db, "INSERT INTO printers(name, folded, port, driver) VALUES(?, ?, ?, ?)");
    if (DWORD e = s.Error()) return Fail(e);
    s.Bind(1, name);
    s.Bind(2, w32::FoldCase(name));
    // A missing port or driver is stored as an empty text, not as NULL. Columns not named in the
    // INSERT take the table's defaults.
    s.Bind(3, std::u16string_view(pPortName ? pPortName : u""));
    s.Bind(4, std::u16string_view(pDriverName ? pDriverName : u""));
    if (DWORD e = w32::spool::FromSqlite(s.Step())) return Fail(e);
    // Recorded under 0, the print server's id, and not under the new printer's row.
    if (DWORD e = wake.Record(*db, 0, PRINTER_CHANGE_ADD_PRINTER)) return Fail(e);
    if (DWORD e = wake.Commit(t)) return Fail(e);
    return TRUE;
}

BOOL WINAPI W32SpoolAddPrinter(LPCWSTR pPrinterName, LPCWSTR pPortName, LPCWSTR pDriverName) {
    if (!AddPrinterRow(pPrinterName, pPortName, pDriverName)) return FALSE;
    // The event's outcome does not affect the result: the printer is already committed.
    w32::spool::SendPrinterEvent(pPrinterName, PRINTER_EVENT_INITIALIZE);
    return TRUE;
}

// Returns the new job's id, or 0 with the last error set.
DWORD WINAPI W32SpoolAddJob(LPCWSTR pPrinterName, LPCWSTR pDocument, LPCWSTR pUserName) {
    if (!pPrinterName || !*pPrinterName) {
        ::SetLastError(ERROR_INVALID_PRINTER_NAME);
        return 0;
    }
    // Only a null user name stands for the current account; an empty one is stored as it is.
    std::u16string user = pUserName ? std::u16string(pUserName) : w32::CurrentAccountName();
    // The machine name is stored with two leading backslashes, so PC1 becomes \\PC1.
    std::u16string machine = u"\\\\" + w32::MachineName();

    // Fail returns a BOOL, so this call has its own helper that gives 0 as a DWORD job id.
    auto fail = [](DWORD error) -> DWORD {
        ::SetLastError(error);
        return 0;
    };
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return fail(err);
    w32::spool::Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return fail(err);
    int64_t printer = 0;
    if (DWORD err = FindPrinter(*db, pPrinterName, &printer)) return fail(err);

    Database::Statement s(*db,
                          "INSERT INTO jobs(printer, document, user, machine, notify, submitted)"
                          " VALUES(?, ?, ?, ?, ?, ?)");
    if (DWORD err = s.Error()) return fail(err);
    s.Bind(1, printer);
    s.Bind(2, std::u16string_view(pDocument ? pDocument : u""));
    s.Bind(3, user);
    s.Bind(4, machine);
    // The user who owns the job is also the one to be notified.
    s.Bind(5, user);
    s.Bind(6, w32::spool::NowMs());
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return fail(err);
    // Must be read before wake.Record: the last insert id belongs to the connection, and another
    // insert on it would replace it.
    int64_t id = db->LastInsertId();
    // The printer is reported as changed too, because its job count is part of what GetPrinterW
    // returns.
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_PRINTER)) return fail(err);
    if (DWORD err = wake.Commit(t)) return fail(err);
    return static_cast<DWORD>(id);
}

// Deletes the row whatever the job's status is and needs no printer handle, unlike SetJobW, which
// only marks the job.
BOOL WINAPI W32SpoolRemoveJob(DWORD JobId) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    w32::spool::Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return Fail(err);
    int64_t printer = 0;
    {
        // The printer has to be read before the delete, since afterwards no row tells whose queue
        // changed. The block ends this query before the delete and the commit run.
        Database::Statement q(*db, "SELECT printer FROM jobs WHERE id = ?");
        if (DWORD err = q.Error()) return Fail(err);
        q.Bind(1, static_cast<int64_t>(JobId));
        int rc = q.Step();
        if (rc == SQLITE_DONE) return Fail(ERROR_INVALID_PARAMETER);
        if (rc != SQLITE_ROW) return Fail(w32::spool::FromSqlite(rc));
        printer = q.Int(0);
    }
    Database::Statement s(*db, "DELETE FROM jobs WHERE id = ?");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, static_cast<int64_t>(JobId));
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return Fail(err);
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_DELETE_JOB | PRINTER_CHANGE_SET_PRINTER))
        return Fail(err);
    if (DWORD err = wake.Commit(t)) return Fail(err);
    return TRUE;
}

}  // extern "C"
