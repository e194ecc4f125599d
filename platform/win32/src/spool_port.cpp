// Port status, jobs submitted with their spooled data, and the jobs the spooler host takes.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fileapi.h"
#include "internal.h"
#include "judge.h"
#include "own_files.h"
#include "spool_db.h"
#include "spool_host.h"
#include "spool_notify.h"
#include "token.h"
#include "winspool.h"

namespace w32::spool {

namespace {

BOOL FailWith(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

std::string DataFolder() { return MachineRoot() + "/spool/jobs"; }

// Copies what is left to read of one file into another; false with the last error set.
bool CopyRest(int in, int out, int64_t* copied) {
    std::vector<char> block(65536);
    *copied = 0;
    while (true) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                SetLastErrorFromErrno(w < 0 ? errno : ENOSPC);
                return false;
            }
            done += w;
        }
        *copied += n;
    }
}

// The uid of the account a job is queued in the name of; false when the system knows none.
bool AccountUid(const std::u16string& name, uid_t* uid) {
    const std::string account = ToUtf8(name);
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found) {
        *uid = found->pw_uid;
        return true;
    }
    // A user without a login name is named by the uid in decimal.
    if (account.empty() || account.size() > 10 || account.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::stoul(account);
    if (number >= static_cast<uid_t>(-1)) return false;
    *uid = static_cast<uid_t>(number);
    return true;
}

// What keeps the file at `path`, as `sb` describes it, from being a job's spooled data ("" when
// nothing does), in the judge's words: it must be one that only the spooler, or the job's owner for
// a job of her own, can have written, and a second link would be a name that others may reach it by.
std::string DataFault(const std::string& path, const struct stat& sb, const judge::Owners& owners) {
    if (std::string fault = judge::Fault(path, sb, judge::Is::kFile, owners); !fault.empty()) return fault;
    if (sb.st_nlink != 1) return judge::Printable(path) + " has " + std::to_string(sb.st_nlink) + " links";
    return {};
}

// Ends a job in error with the reason, for its owner to see why it was not printed.
void FailJob(DWORD id, const std::u16string& reason) {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    Wakeups wake;
    Database::Transaction t(*db, true);
    if (t.Begin() != ERROR_SUCCESS) return;
    Database::Statement printer(*db, "SELECT printer FROM jobs WHERE id = ?");
    Database::Statement s(*db, "UPDATE jobs SET status = status | ?, status_text = ? WHERE id = ?");
    if (printer.Error() != ERROR_SUCCESS || s.Error() != ERROR_SUCCESS) return;
    printer.Bind(1, static_cast<int64_t>(id));
    if (printer.Step() != SQLITE_ROW) return;
    s.Bind(1, static_cast<int64_t>(JOB_STATUS_ERROR));
    s.Bind(2, reason);
    s.Bind(3, static_cast<int64_t>(id));
    if (FromSqlite(s.Step()) == ERROR_SUCCESS &&
        wake.Record(*db, printer.Int(0), PRINTER_CHANGE_SET_JOB) == ERROR_SUCCESS)
        wake.Commit(t);
}

// job_data.claimed: 0 waiting, 1 held by a port, 2 let go in error (the job stays; its spooled
// data is kept when the job may be restarted by hand).
const int64_t kWaiting = 0;
const int64_t kHeld = 1;
const int64_t kReleasedInError = 2;

}  // namespace

DWORD ClaimJob(std::u16string_view port, HostJob* job) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    Database::Statement s(*db,
                          "SELECT j.id, p.name, j.document, j.user, j.datatype, d.path, p.port, p.id FROM jobs j"
                          " JOIN printers p ON p.id = j.printer JOIN job_data d ON d.job = j.id"
                          " WHERE (d.claimed = ? OR (d.claimed = ? AND d.path != '' AND (j.status & ?) != 0))"
                          " AND (j.status & ?) = 0 ORDER BY j.id");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, kWaiting);
    s.Bind(2, kReleasedInError);
    s.Bind(3, static_cast<int64_t>(JOB_STATUS_RESTART));
    s.Bind(4, static_cast<int64_t>(JOB_STATUS_DELETING | JOB_STATUS_PAUSED));
    const std::u16string folded = FoldCase(port);
    bool found = false;
    int64_t printer = 0;
    for (int rc = s.Step(); rc == SQLITE_ROW; rc = s.Step()) {
        if (FoldCase(s.Text(6)) != folded) continue;
        job->id = static_cast<DWORD>(s.Int(0));
        job->printer = s.Text(1);
        job->document = s.Text(2);
        job->user = s.Text(3);
        job->datatype = s.Text(4);
        job->dataPath = ToUtf8(s.Text(5));
        printer = s.Int(7);
        found = true;
        break;
    }
    if (!found) return ERROR_NO_MORE_ITEMS;
    // A job restarted by hand out of error starts afresh: its error and reason go.
    Database::Statement printing(*db,
                                 "UPDATE jobs SET status = (status | ?) & ~?, status_text = CASE WHEN"
                                 " (SELECT claimed FROM job_data WHERE job = ?) = ? THEN NULL ELSE status_text END"
                                 " WHERE id = ?");
    if (DWORD err = printing.Error()) return err;
    printing.Bind(1, static_cast<int64_t>(JOB_STATUS_PRINTING));
    printing.Bind(2, static_cast<int64_t>(JOB_STATUS_RESTART | JOB_STATUS_ERROR));
    printing.Bind(3, static_cast<int64_t>(job->id));
    printing.Bind(4, kReleasedInError);
    printing.Bind(5, static_cast<int64_t>(job->id));
    if (DWORD err = FromSqlite(printing.Step())) return err;
    Database::Statement claim(*db, "UPDATE job_data SET claimed = ? WHERE job = ?");
    if (DWORD err = claim.Error()) return err;
    claim.Bind(1, kHeld);
    claim.Bind(2, static_cast<int64_t>(job->id));
    if (DWORD err = FromSqlite(claim.Step())) return err;
    // Whatever an earlier sending handed over is over: this one starts from nothing.
    Database::Statement fresh(*db, "DELETE FROM job_handover WHERE job = ?");
    if (DWORD err = fresh.Error()) return err;
    fresh.Bind(1, static_cast<int64_t>(job->id));
    if (DWORD err = FromSqlite(fresh.Step())) return err;
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_SET_JOB)) return err;
    return wake.Commit(t);
}

DWORD JobStatusWord(DWORD id, DWORD* status) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, false);
    if (DWORD err = t.Begin()) return err;
    Database::Statement s(*db, "SELECT status FROM jobs WHERE id = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, static_cast<int64_t>(id));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    *status = static_cast<DWORD>(s.Int(0));
    return ERROR_SUCCESS;
}

DWORD RestartJob(DWORD id) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    int64_t printer = 0;
    {
        // Only a job a port holds: one done with meanwhile is left as its port left it, and one
        // its application has is left to that application.
        Database::Statement q(*db,
                              "SELECT j.printer FROM jobs j JOIN job_data d ON d.job = j.id"
                              " WHERE j.id = ? AND d.claimed = ?"
                              " AND NOT EXISTS (SELECT 1 FROM job_handover h WHERE h.job = j.id AND h.handed != 0)");
        if (DWORD err = q.Error()) return err;
        q.Bind(1, static_cast<int64_t>(id));
        q.Bind(2, kHeld);
        const int rc = q.Step();
        if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        printer = q.Int(0);
    }
    Database::Statement s(*db, "UPDATE jobs SET status = status | ? WHERE id = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, static_cast<int64_t>(JOB_STATUS_RESTART));
    s.Bind(2, static_cast<int64_t>(id));
    if (DWORD err = FromSqlite(s.Step())) return err;
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_SET_JOB)) return err;
    return wake.Commit(t);
}

void ReleaseJob(const HostJob& job) {
    DWORD status = 0;
    const bool present = JobStatusWord(job.id, &status) == ERROR_SUCCESS;
    const bool deleting = (status & JOB_STATUS_DELETING) != 0;
    // A job its port left in error stays in the queue, no longer printing, so that its owner
    // sees why it did not print; deleting it then takes it out (RemoveDeletedJobs).
    const bool keep = present && !deleting && (status & JOB_STATUS_ERROR);
    // A restarted job waits again with its spooled data. It keeps its mark until it is taken
    // again, so that whatever still acts on the job (its owner's application) hears of it.
    const bool resend = present && !deleting && !keep && (status & JOB_STATUS_RESTART);
    if (present && !keep && !resend) W32SpoolRemoveJob(job.id);
    std::shared_ptr<Database> db;
    if (Database::Open(&db) == ERROR_SUCCESS) {
        // A job that stays (waiting again, or in error) changed its state: its watchers hear of
        // it, as they hear of a job that leaves.
        Wakeups wake;
        Database::Transaction t(*db, true);
        if (t.Begin() == ERROR_SUCCESS) {
            Database::Statement s(*db, keep     ? "UPDATE job_data SET claimed = ?, path = '' WHERE job = ?"
                                       : resend ? "UPDATE job_data SET claimed = ? WHERE job = ?"
                                                : "DELETE FROM job_data WHERE job = ?");
            Database::Statement printing(*db, "UPDATE jobs SET status = status & ~? WHERE id = ?");
            Database::Statement handover(*db, "DELETE FROM job_handover WHERE job = ?");
            Database::Statement printer(*db, "SELECT printer FROM jobs WHERE id = ?");
            if (s.Error() == ERROR_SUCCESS && printing.Error() == ERROR_SUCCESS && handover.Error() == ERROR_SUCCESS &&
                printer.Error() == ERROR_SUCCESS) {
                int at = 1;
                if (keep || resend) s.Bind(at++, keep ? kReleasedInError : kWaiting);
                s.Bind(at, static_cast<int64_t>(job.id));
                // A job kept in error is not printed again, whatever was asked for it before.
                printing.Bind(
                    1, static_cast<int64_t>(keep ? JOB_STATUS_PRINTING | JOB_STATUS_RESTART : JOB_STATUS_PRINTING));
                printing.Bind(2, static_cast<int64_t>(job.id));
                handover.Bind(1, static_cast<int64_t>(job.id));
                printer.Bind(1, static_cast<int64_t>(job.id));
                const int64_t queue = printer.Step() == SQLITE_ROW ? printer.Int(0) : 0;
                if (FromSqlite(s.Step()) == ERROR_SUCCESS && FromSqlite(handover.Step()) == ERROR_SUCCESS &&
                    (!(keep || resend) ||
                     (FromSqlite(printing.Step()) == ERROR_SUCCESS &&
                      wake.Record(*db, queue, PRINTER_CHANGE_SET_JOB) == ERROR_SUCCESS)))
                    wake.Commit(t);
            }
        }
    }
    if (!resend && !job.dataPath.empty()) ::unlink(job.dataPath.c_str());
}

void RemoveDeletedJobs() {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    std::vector<std::pair<int64_t, std::u16string>> jobs;
    {
        Database::Transaction t(*db, false);
        if (t.Begin() != ERROR_SUCCESS) return;
        Database::Statement s(*db,
                              "SELECT j.id, d.path FROM jobs j JOIN job_data d ON d.job = j.id"
                              " WHERE d.claimed != ? AND (j.status & ?) != 0");
        if (s.Error() != ERROR_SUCCESS) return;
        s.Bind(1, kHeld);
        s.Bind(2, static_cast<int64_t>(JOB_STATUS_DELETING));
        for (int rc = s.Step(); rc == SQLITE_ROW; rc = s.Step()) jobs.emplace_back(s.Int(0), s.Text(1));
    }
    for (const auto& [id, path] : jobs) {
        // The spooled data of a job deleted while it waited goes with it.
        if (W32SpoolRemoveJob(static_cast<DWORD>(id)) && !path.empty()) ::unlink(ToUtf8(path).c_str());
    }
}

int NewJobFile(DWORD id, std::string* path) {
    // Whatever another user left in the folders while a hand had opened them stays out of the
    // job's way: the folders are refused unless closed to others, and the job's name is cleared.
    for (const std::string& folder : {MachineRoot() + "/spool", DataFolder()}) {
        if (DWORD err = own::PrivateFolder(folder)) {
            ::SetLastError(err);
            return -1;
        }
    }
    *path = DataFolder() + "/" + std::to_string(id) + ".spl";
    const int fd = own::FreshFile(*path);
    if (fd < 0) SetLastErrorFromErrno(errno);
    return fd;
}

FILE* OpenJobData(const HostJob& job, bool failJob) {
    // A job's data may be its owner's, besides root's or the spooler's own.
    uid_t ownerUid = 0;
    const judge::Owners owners = AccountUid(job.user, &ownerUid) ? judge::Owners{ownerUid} : judge::Owners{};
    // Looked at before it is opened, so that no FIFO or device is ever opened; what is read is the
    // file judged once open.
    const std::string& path = job.dataPath;
    const std::string shown = judge::Printable(path);
    struct stat sb {};
    std::string fault;
    int fd = -1;
    if (::lstat(path.c_str(), &sb) != 0) {
        fault = shown +
                (errno == ENOENT ? " is missing" : std::string(" cannot be examined (") + std::strerror(errno) + ")");
    } else if (fault = DataFault(path, sb, owners); fault.empty()) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fault = shown + (errno == ELOOP ? " is a symbolic link"
                                            : std::string(" cannot be opened (") + std::strerror(errno) + ")");
        else if (::fstat(fd, &sb) != 0)
            fault = shown + " cannot be examined (" + std::strerror(errno) + ")";
        else
            fault = DataFault(path, sb, owners);
    }
    if (fault.empty()) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (FILE* data = ::fdopen(fd, "rb")) return data;
        fault = shown + " cannot be read (" + std::strerror(errno) + ")";
    }
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "spooler host: the spooled data of job %u (printer \"%s\") is refused: %s%s\n",
                 static_cast<unsigned>(job.id), ToUtf8(job.printer).c_str(), fault.c_str(),
                 failJob ? "; the job is not printed" : "");
    std::fflush(stderr);
    if (failJob) FailJob(job.id, FromUtf8("Not printed: its spooled data " + fault + "."));
    return nullptr;
}

}  // namespace w32::spool

using w32::spool::Database;

extern "C" {

BOOL WINAPI SetPortW(LPWSTR pName, LPWSTR pPortName, DWORD dwLevel, LPBYTE pPortInfo) {
    if (pName && *pName) return w32::spool::FailWith(ERROR_INVALID_NAME);
    if (dwLevel != 3) return w32::spool::FailWith(ERROR_INVALID_LEVEL);
    if (!pPortName || !*pPortName || !pPortInfo) return w32::spool::FailWith(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const PORT_INFO_3W*>(pPortInfo);
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return w32::spool::FailWith(err);
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return w32::spool::FailWith(err);
    Database::Statement s(*db,
                          "INSERT INTO ports(folded, name, code, status, severity) VALUES(?, ?, ?, ?, ?)"
                          " ON CONFLICT(folded) DO UPDATE SET code = excluded.code, status = excluded.status,"
                          " severity = excluded.severity");
    if (DWORD err = s.Error()) return w32::spool::FailWith(err);
    std::u16string_view name(pPortName);
    s.Bind(1, w32::FoldCase(name));
    s.Bind(2, name);
    s.Bind(3, static_cast<int64_t>(info->dwStatus));
    if (info->pszStatus && *info->pszStatus)
        s.Bind(4, std::u16string_view(info->pszStatus));
    else
        s.BindNull(4);
    s.Bind(5, static_cast<int64_t>(info->dwSeverity));
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return w32::spool::FailWith(err);
    if (DWORD err = t.Commit()) return w32::spool::FailWith(err);
    return TRUE;
}

BOOL WINAPI W32SpoolGetPortStatus(LPCWSTR pPortName, LPWSTR pszStatus, DWORD cchStatus, LPDWORD pcchNeeded,
                                  LPDWORD pdwSeverity) {
    if (!pPortName || !pcchNeeded) return w32::spool::FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return w32::spool::FailWith(err);
    Database::Transaction t(*db, false);
    if (DWORD err = t.Begin()) return w32::spool::FailWith(err);
    Database::Statement s(*db, "SELECT status, severity FROM ports WHERE folded = ?");
    if (DWORD err = s.Error()) return w32::spool::FailWith(err);
    s.Bind(1, w32::FoldCase(std::u16string_view(pPortName)));
    std::u16string text;
    DWORD severity = 0;
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        if (!s.IsNull(0)) text = s.Text(0);
        severity = static_cast<DWORD>(s.Int(1));
    } else if (rc != SQLITE_DONE) {
        return w32::spool::FailWith(w32::spool::FromSqlite(rc));
    }
    *pcchNeeded = static_cast<DWORD>(text.size() + 1);
    if (pdwSeverity) *pdwSeverity = severity;
    if (!pszStatus || cchStatus < text.size() + 1) return w32::spool::FailWith(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pszStatus, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

DWORD WINAPI W32SpoolSubmitJob(LPCWSTR pPrinterName, LPCWSTR pDocument, LPCWSTR pUserName, LPCWSTR pSpoolFile) {
    if (!pSpoolFile || !*pSpoolFile) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The host prints a job as its owner, so only root may queue one in another user's name.
    if (pUserName && *pUserName && ::geteuid() != 0 && std::u16string_view(pUserName) != w32::CurrentAccountName()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const std::string source = w32::ToLinuxPath(pSpoolFile);
    // The caller's file as it names it, and only a file: no FIFO is waited on, no device opened.
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) {
        w32::SetLastErrorFromErrno(errno);
        return 0;
    }
    const int in = S_ISREG(st.st_mode) ? ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (in < 0 && S_ISREG(st.st_mode)) {
        w32::SetLastErrorFromErrno(errno);
        return 0;
    }
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) ::close(in);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    DWORD id = W32SpoolAddJob(pPrinterName, pDocument, pUserName);
    if (!id) {
        ::close(in);
        return 0;
    }
    std::string data;
    DWORD err = ERROR_SUCCESS;
    int64_t copied = 0;
    const int out = w32::spool::NewJobFile(id, &data);
    if (out < 0 || !w32::spool::CopyRest(in, out, &copied)) err = ::GetLastError();
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && err == ERROR_SUCCESS) err = w32::ErrorFromErrno(errno);
    if (err != ERROR_SUCCESS && out >= 0) ::unlink(data.c_str());
    if (err == ERROR_SUCCESS) {
        std::shared_ptr<Database> db;
        err = Database::Open(&db);
        if (err == ERROR_SUCCESS) {
            Database::Transaction t(*db, true);
            err = t.Begin();
            Database::Statement s(*db, "INSERT INTO job_data(job, path) VALUES(?, ?)");
            if (err == ERROR_SUCCESS) err = s.Error();
            if (err == ERROR_SUCCESS) {
                s.Bind(1, static_cast<int64_t>(id));
                s.Bind(2, w32::FromUtf8(data));
                err = w32::spool::FromSqlite(s.Step());
            }
            Database::Statement size(*db, "UPDATE jobs SET size = ? WHERE id = ?");
            if (err == ERROR_SUCCESS) err = size.Error();
            if (err == ERROR_SUCCESS) {
                size.Bind(1, copied);
                size.Bind(2, static_cast<int64_t>(id));
                err = w32::spool::FromSqlite(size.Step());
            }
            if (err == ERROR_SUCCESS) err = t.Commit();
        }
        if (err != ERROR_SUCCESS) ::unlink(data.c_str());
    }
    if (err != ERROR_SUCCESS) {
        W32SpoolRemoveJob(id);
        ::SetLastError(err);
        return 0;
    }
    return id;
}

}  // extern "C"
