// Documents written to a printer by its client: StartDocPrinterW queues a job at once (so that
// its id is known while the document is written), WritePrinter adds to its spooled data, and
// EndDocPrinter hands the data to the spooler host, which prints it on the printer's port as it
// prints every job. Until then the job is spooling and no port takes it. A handle closed with its
// document still open drops it, as AbortPrinter does.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "spool_db.h"
#include "spool_host.h"
#include "spool_notify.h"
#include "winspool.h"

namespace w32::spool {

namespace {

// The document being written on one printer handle.
struct OpenDoc {
    DWORD job = 0;
    int fd = -1;
    std::string path;
    int64_t bytes = 0;
};

std::mutex& DocsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<HANDLE, OpenDoc>& Docs() {
    static auto* docs = new std::map<HANDLE, OpenDoc>;
    return *docs;
}

// Sets or clears bits of a job's status word.
DWORD UpdateStatus(DWORD job, DWORD set, DWORD clear) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    Database::Statement s(*db, "UPDATE jobs SET status = (status & ~?) | ? WHERE id = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, static_cast<int64_t>(clear));
    s.Bind(2, static_cast<int64_t>(set));
    s.Bind(3, static_cast<int64_t>(job));
    if (DWORD err = FromSqlite(s.Step())) return err;
    return t.Commit();
}

// Makes the written data the job's spooled data and lets the host take it.
DWORD Complete(const OpenDoc& doc) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    int64_t printer = 0;
    {
        Database::Statement q(*db, "SELECT printer FROM jobs WHERE id = ?");
        if (DWORD err = q.Error()) return err;
        q.Bind(1, static_cast<int64_t>(doc.job));
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;  // deleted while it was written
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        printer = q.Int(0);
    }
    Database::Statement data(*db, "INSERT INTO job_data(job, path) VALUES(?, ?)");
    if (DWORD err = data.Error()) return err;
    data.Bind(1, static_cast<int64_t>(doc.job));
    data.Bind(2, FromUtf8(doc.path));
    if (DWORD err = FromSqlite(data.Step())) return err;
    Database::Statement job(*db, "UPDATE jobs SET size = ?, status = status & ? WHERE id = ?");
    if (DWORD err = job.Error()) return err;
    job.Bind(1, doc.bytes);
    job.Bind(2, static_cast<int64_t>(~JOB_STATUS_SPOOLING & 0xFFFFFFFFu));
    job.Bind(3, static_cast<int64_t>(doc.job));
    if (DWORD err = FromSqlite(job.Step())) return err;
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_SET_JOB)) return err;
    return wake.Commit(t);
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// Takes the document open on the handle out of the table; false when there is none.
bool TakeDoc(HANDLE printer, OpenDoc* doc) {
    std::lock_guard<std::mutex> guard(DocsLock());
    auto found = Docs().find(printer);
    if (found == Docs().end()) return false;
    *doc = found->second;
    Docs().erase(found);
    return true;
}

// Ends a document without printing it: the data written so far and its job go.
void Drop(const OpenDoc& doc) {
    ::close(doc.fd);
    ::unlink(doc.path.c_str());
    W32SpoolRemoveJob(doc.job);
}

}  // namespace

void DropOpenDocument(HANDLE printer) {
    // A later handle may get the same value: it must not find this document.
    OpenDoc doc;
    if (TakeDoc(printer, &doc)) Drop(doc);
}

}  // namespace w32::spool

using namespace w32::spool;

extern "C" {

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    int64_t printer = 0;
    if (!PrinterOfHandle(hPrinter, &printer) || printer == 0) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (!pDocInfo) return Fail(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    {
        std::lock_guard<std::mutex> guard(DocsLock());
        if (Docs().count(hPrinter)) return Fail(ERROR_INVALID_PRINTER_STATE);
    }
    PrinterRow row;
    {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return Fail(err);
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        if (DWORD err = ReadPrinter(*db, printer, &row)) return Fail(err);
    }
    DWORD id = W32SpoolAddJob(row.name.c_str(), info->pDocName ? info->pDocName : u"", nullptr);
    if (!id) return 0;
    OpenDoc doc;
    doc.job = id;
    DWORD err = UpdateStatus(id, JOB_STATUS_SPOOLING, 0);
    if (err == ERROR_SUCCESS) {
        doc.fd = NewJobFile(id, &doc.path);
        if (doc.fd < 0) err = ::GetLastError();
    }
    if (err != ERROR_SUCCESS) {
        W32SpoolRemoveJob(id);
        return Fail(err);
    }
    std::lock_guard<std::mutex> guard(DocsLock());
    Docs()[hPrinter] = doc;
    return id;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    if (pcWritten) *pcWritten = 0;
    if (!pBuf && cbBuf) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(DocsLock());
    auto found = Docs().find(hPrinter);
    if (found == Docs().end()) return Fail(ERROR_SPL_NO_STARTDOC);
    OpenDoc& doc = found->second;
    const char* p = static_cast<const char*>(pBuf);
    DWORD done = 0;
    while (done < cbBuf) {
        ssize_t n = ::write(doc.fd, p + done, cbBuf - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w32::SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            doc.bytes += done;
            if (pcWritten) *pcWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    doc.bytes += done;
    if (pcWritten) *pcWritten = done;
    return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
    OpenDoc doc;
    if (!TakeDoc(hPrinter, &doc)) return Fail(ERROR_SPL_NO_STARTDOC);
    DWORD err = ERROR_SUCCESS;
    if (::close(doc.fd) != 0) {
        w32::SetLastErrorFromErrno(errno);
        err = ::GetLastError();
    }
    if (err == ERROR_SUCCESS) err = Complete(doc);
    if (err != ERROR_SUCCESS) {
        // A document that cannot be handed over is not printed in part.
        ::unlink(doc.path.c_str());
        W32SpoolRemoveJob(doc.job);
        return Fail(err);
    }
    return TRUE;
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
    OpenDoc doc;
    if (!TakeDoc(hPrinter, &doc)) return Fail(ERROR_SPL_NO_STARTDOC);
    Drop(doc);
    return TRUE;
}

BOOL WINAPI SetThreadToken(PHANDLE Thread, HANDLE Token) {
    // Only the calling thread's own token can be set: the substitute keeps a thread's user with
    // the thread itself. A process started as a user already runs as that user.
    if (Thread && *Thread != ::GetCurrentThread()) return Fail(ERROR_NOT_SUPPORTED);
    if (!Token) return ::RevertToSelf();
    return ::ImpersonateLoggedOnUser(Token);
}

}  // extern "C"
