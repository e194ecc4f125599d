// Jobs handed to the application that prints them, and what a starting host takes back from a
// host that is gone.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "liveness.h"
#include "process.h"
#include "spool_db.h"
#include "spool_host.h"
#include "spool_notify.h"
#include "synchapi.h"
#include "winspool.h"

namespace w32::spool {

// job_data.claimed, as spool_port.cpp keeps it.
const int64_t kWaiting = 0;
// Marks a job that a port has taken and not yet let go of. The handover, the file record, the
// reclaim and the stranded drop below each match on this value, so a job in another state is left
// alone by them.
const int64_t kHeld = 1;
const int64_t kReleasedInError = 2;

namespace {

// How long a deletion waits for the lock of a host that is ending.
constexpr int kEndingHostWaitMs = 5000;

// The name of the program an application runs, as the queue shows it in a job's reason: the
// program file it was started on when this process started it (a port's application is recorded
// while it is still held before its program starts, when the process runs this one's program);
// else the program it runs.
std::u16string ProgramName(HANDLE process, pid_t pid) {
    // Stays empty when neither the started image nor /proc yields a name. The empty name is stored
    // as it is, and the readers put "its application" in its place.
    std::string name;
    if (!kern::StartedImage(process, &name)) {
        char target[4096];
        // readlink writes no terminating null, so the returned length alone says how much of the
        // buffer counts.
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            name.assign(target, static_cast<size_t>(n));
        } else {
            // The exe link can be unreadable, for instance for a process of another user. The
            // kernel's comm name is then the fallback, cut to 15 characters for a longer name.
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::getline(comm, name);
        }
    }
    // Keeps only the last path component: "/usr/bin/lpr" has its last slash at 8, so nine
    // characters go and "lpr" is left. A name without a slash is kept whole.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return FromUtf8(name);
}

}  // namespace

// Reads the process's start time first, then checks the job and writes its job_handover row in one
// transaction. ReclaimJobs later decides from that row whether the job is followed, ended in error
// or sent again. Each failure returns before Commit.
DWORD HandJobOver(DWORD id, int64_t printer, pid_t pid, std::u16string_view program, bool handed) {
    uint64_t started = 0;
    // The start time is stored beside the pid because the system reuses pids: the pair still
    // identifies this process when a later host reads it. A process that is already gone cannot be
    // given a job.
    if (!kern::RunningStart(pid, &started)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    {
        Database::Statement q(*db,
                              "SELECT j.status FROM jobs j JOIN job_data d ON d.job = j.id"
                              " WHERE j.id = ? AND j.printer = ? AND d.claimed = ?");
        if (DWORD err = q.Error()) return err;
        q.Bind(1, static_cast<int64_t>(id));
        q.Bind(2, printer);
        q.Bind(3, kHeld);
        const int rc = q.Step();
        // No row covers three cases alike: the job is gone, it belongs to another printer's queue,
        // or no port holds it.
        if (rc == SQLITE_DONE) return ERROR_INVALID_PARAMETER;
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        // Decided in the same transaction as a stop's restart, so that a job is either let go
        // for sending again or handed over, never both.
        if (static_cast<DWORD>(q.Int(0)) & (JOB_STATUS_DELETING | JOB_STATUS_RESTART)) return ERROR_PRINT_CANCELLED;
    }
    // REPLACE lets a second call for the same job supersede the first: an application recorded
    // with handed 0 when it was started ahead of the data is recorded again with handed 1 once it
    // has the job.
    Database::Statement s(*db,
                          "INSERT OR REPLACE INTO job_handover(job, pid, started, program, handed) VALUES(?, ?, ?, ?, ?)");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, static_cast<int64_t>(id));
    s.Bind(2, static_cast<int64_t>(pid));
    s.Bind(3, static_cast<int64_t>(started));
    s.Bind(4, program);
    s.Bind(5, static_cast<int64_t>(handed));
    if (DWORD err = FromSqlite(s.Step())) return err;
    return t.Commit();
}

// Answers true only for a row with handed set. An application merely started ahead of its data
// gives false, and so does a database error, so false does not prove that the job was not handed
// over.
bool JobHandedOver(DWORD id) {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return false;
    Database::Transaction t(*db, false);
    if (t.Begin() != ERROR_SUCCESS) return false;
    Database::Statement q(*db, "SELECT 1 FROM job_handover WHERE job = ? AND handed != 0");
    if (q.Error() != ERROR_SUCCESS) return false;
    q.Bind(1, static_cast<int64_t>(id));
    return q.Step() == SQLITE_ROW;
}

// A start time of 0 means that no process was recorded, and counts as not running. Otherwise pid
// and start time are checked together, so that a newer process with a reused pid is not taken for
// the application.
bool StillRunning(const FollowedJob& followed) {
    return followed.started != 0 && kern::ProcessAlive(followed.pid, followed.started);
}

std::string DescribeReclaimed(const ReclaimedJob& job) {
    std::string line = "job " + std::to_string(job.id) + " of printer \"" + ToUtf8(job.printer) + "\": ";
    const std::string program = job.program.empty() ? "its application" : ToUtf8(job.program);
    switch (job.fate) {
    case ReclaimedJob::kResent:
        return line + "sent again from its start (its application did not have it yet)";
    case ReclaimedJob::kFollowed:
        return line + "followed: " + program + " (process " + std::to_string(job.pid) + ") has it and still runs";
    case ReclaimedJob::kEndedInError:
        return line + "ended in error: " + program + " (process " + std::to_string(job.pid) +
               ") had it and is gone; whether it printed is not known";
    }
    // Reached only by a value outside the three fates, since each case above returns.
    return line;
}

// Works in two passes inside one write transaction: it first copies the held jobs into memory,
// then settles them one by one. An early return leaves both output lists as the caller passed
// them, and none of the database changes are committed.
void ReclaimJobs(std::vector<FollowedJob>* followed, std::vector<ReclaimedJob>* reclaimed) {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    // Gathers the printers whose jobs change. Its Commit takes the place of the transaction's own
    // at the end.
    Wakeups wake;
    Database::Transaction t(*db, true);
    if (t.Begin() != ERROR_SUCCESS) return;
    struct Held {
        FollowedJob followed;
        int64_t printer = 0;
        bool handed = false;
        bool started = false;  // an application was started for it ahead of its data
        std::u16string program;
    };
    // The rows are copied out so that the query is finished before the updates below change
    // claimed, the column it selects on.
    std::vector<Held> held;
    {
        // The LEFT JOIN keeps held jobs that have no job_handover row; their columns 7 to 10 are
        // then NULL.
        Database::Statement q(*db,
                              "SELECT j.id, j.printer, p.name, j.document, j.user, j.datatype, d.path,"
                              " h.pid, h.started, h.program, h.handed, p.port FROM jobs j JOIN printers p"
                              " ON p.id = j.printer"
                              " JOIN job_data d ON d.job = j.id LEFT JOIN job_handover h ON h.job = j.id"
                              " WHERE d.claimed = ?");
        if (q.Error() != ERROR_SUCCESS) return;
        q.Bind(1, kHeld);
        for (int rc = q.Step(); rc == SQLITE_ROW; rc = q.Step()) {
            Held h;
            h.followed.job.id = static_cast<DWORD>(q.Int(0));
            h.printer = q.Int(1);
            h.followed.job.printer = q.Text(2);
            h.followed.job.document = q.Text(3);
            h.followed.job.user = q.Text(4);
            h.followed.job.datatype = q.Text(5);
            h.followed.job.dataPath = ToUtf8(q.Text(6));
            h.followed.port = q.Text(11);
            // A NULL pid means no handover row, so both flags are false. A row with handed 0 gives
            // started alone, and one with handed 1 gives both. These three cases decide the job's
            // fate below.
            h.started = !q.IsNull(7);
            h.handed = h.started && q.Int(10) != 0;
            if (h.started) {
                h.followed.pid = static_cast<pid_t>(q.Int(7));
                h.followed.started = static_cast<uint64_t>(q.Int(8));
                h.program = q.Text(9);
            }
            held.push_back(std::move(h));
        }
    }
    // Only the bound bits are cleared, here and in the error update, so other flags survive. A job
    // that was printing and deleting ends up as just deleting, or as deleting and in error.
    Database::Statement waiting(*db,
                                "UPDATE jobs SET status = status & ~? WHERE id = ?");
    Database::Statement released(*db, "UPDATE job_data SET claimed = ? WHERE job = ?");
    Database::Statement failed(*db,
                               "UPDATE jobs SET status = (status | ?) & ~?, status_text = ? WHERE id = ?");
    Database::Statement forget(*db, "DELETE FROM job_handover WHERE job = ?");
    if (waiting.Error() || released.Error() || failed.Error() || forget.Error()) return;
    // Filled locally and given to the caller only after the commit, so that no job is reported as
    // taken back while the database still says otherwise.
    std::vector<FollowedJob> running;
    std::vector<ReclaimedJob> done;
    for (Held& h : held) {
        const int64_t id = h.followed.job.id;
        ReclaimedJob r;
        r.id = h.followed.job.id;
        r.printer = h.followed.job.printer;
        r.program = h.program;
        r.pid = h.followed.pid;
        // A followed job keeps its claim and its job_handover row. Should this host go as well,
        // the next one finds the job by the same query and can follow it again.
        if (h.handed && StillRunning(h.followed)) {
            running.push_back(h.followed);
            r.fate = ReclaimedJob::kFollowed;
            done.push_back(std::move(r));
            continue;
        }
        // A handed job that gets here has lost its application, because a running one was dealt
        // with above.
        r.fate = h.handed ? ReclaimedJob::kEndedInError : ReclaimedJob::kResent;
        done.push_back(std::move(r));
        if (h.handed) {
            // Whether the application printed it cannot be known: the job is not sent again by
            // the system, but stays, with its spooled data, for its owner to restart or delete.
            const std::u16string program = h.program.empty() ? u"its application" : h.program;
            failed.Bind(1, static_cast<int64_t>(JOB_STATUS_ERROR));
            // Besides the printing bit, a pending restart is cleared: the job must wait for a new
            // restart by hand, not be sent again on an old request.
            failed.Bind(2, static_cast<int64_t>(JOB_STATUS_PRINTING | JOB_STATUS_RESTART));
            failed.Bind(3, u"The spooler stopped while " + program +
                               u" was printing this job; whether it printed is not known. Restart the job to"
                               u" print it again.");
            failed.Bind(4, id);
            if (FromSqlite(failed.Step()) != ERROR_SUCCESS) return;
            // Neither waiting nor held: the job leaves the set this function selects, so the next
            // host's start does not settle it a second time.
            released.Bind(1, kReleasedInError);
        } else {
            // Nothing of it reached an application: it is printed again from its start. An
            // application started for it ahead of its data would wait for it for good, or take
            // the next sending's data as well: it is ended.
            if (h.started && StillRunning(h.followed)) ::kill(h.followed.pid, SIGKILL);
            // A restart asked for earlier is served by this very return to waiting, so its bit
            // goes together with the printing bit.
            waiting.Bind(1, static_cast<int64_t>(JOB_STATUS_PRINTING | JOB_STATUS_RESTART));
            waiting.Bind(2, id);
            if (FromSqlite(waiting.Step()) != ERROR_SUCCESS) return;
            released.Bind(1, kWaiting);
        }
        // Parameter 1 was bound in the branch above; the job id is common to both. Deleting the
        // handover row keeps an old pid from being taken for the application of the job's next
        // sending.
        released.Bind(2, id);
        forget.Bind(1, id);
        if (FromSqlite(released.Step()) != ERROR_SUCCESS || FromSqlite(forget.Step()) != ERROR_SUCCESS) return;
        // SQLite takes new bindings only on a statement that has been reset. Resetting the one
        // this job did not use does no harm.
        waiting.Reset();
        failed.Reset();
        released.Reset();
        forget.Reset();
        if (wake.Record(*db, h.printer, PRINTER_CHANGE_SET_JOB) != ERROR_SUCCESS) return;
    }
    if (wake.Commit(t) != ERROR_SUCCESS) return;
    // The lists replace what the caller's vectors held; they are not appended. Either pointer may
    // be null.
    if (followed) *followed = std::move(running);
    if (reclaimed) *reclaimed = std::move(done);
}

// Makes sure first that no host is at work, then reads the data path, removes the job and deletes
// its file. It returns silently when a host is alive, the wait runs out, or the job no longer
// qualifies.
void DropStrandedJob(DWORD id) {
    DWORD holder = 0;
    if (HostRunning(&holder)) {
        // A host that is ending lets go of nothing any more: once the system has ended its
        // threads, its lock is free and the job is nobody's.
        if (!HostEnding(holder)) return;
        // The steady clock keeps a change of the system time from stretching or cutting the wait.
        // With 10 ms between looks, 5000 ms allows about 500 of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndingHostWaitMs);
        // Asks whether any host holds the lock, not just the one that was ending. If a new host
        // takes it meanwhile, the loop runs to its deadline and leaves the job to that host.
        while (HostRunning()) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::u16string path;
    {
        // The block ends the read transaction, so this function has none open when it calls
        // W32SpoolRemoveJob.
        std::shared_ptr<Database> db;
        if (Database::Open(&db) != ERROR_SUCCESS) return;
        Database::Transaction t(*db, false);
        if (t.Begin() != ERROR_SUCCESS) return;
        // Looks again after the wait: a job that was let go of, or is not being deleted, gives no
        // row and is left alone.
        Database::Statement q(*db,
                              "SELECT d.path FROM jobs j JOIN job_data d ON d.job = j.id"
                              " WHERE j.id = ? AND d.claimed = ? AND (j.status & ?) != 0");
        if (q.Error() != ERROR_SUCCESS) return;
        q.Bind(1, static_cast<int64_t>(id));
        q.Bind(2, kHeld);
        q.Bind(3, static_cast<int64_t>(JOB_STATUS_DELETING));
        if (q.Step() != SQLITE_ROW) return;
        path = q.Text(0);
    }
    // The file goes only after the job has been removed, so a failed removal leaves a queued job
    // with its data still there.
    if (W32SpoolRemoveJob(id) && !path.empty()) ::unlink(ToUtf8(path).c_str());
}

}  // namespace w32::spool

extern "C" BOOL WINAPI W32SpoolSetJobApplication(HANDLE hPrinter, DWORD JobId, HANDLE hProcess, BOOL bHandedOver) {
    int64_t printer = 0;
    pid_t pid = 0;
    // A handle that resolves to printer 0 is refused just like an invalid one, since the job has
    // to belong to a printer's queue.
    if (!w32::spool::PrinterOfHandle(hPrinter, &printer) || printer == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!w32::kern::LiveProcessId(hProcess, SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION,
                                  &pid))
        return FALSE;
    // Taken now, while the process is alive, and stored with the job: a later host may need the
    // name when the process can no longer be asked.
    const std::u16string program = w32::spool::ProgramName(hProcess, pid);
    if (DWORD err = w32::spool::HandJobOver(JobId, printer, pid, program, bHandedOver != FALSE)) {
        ::SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Records the path of a held job's file with its device, inode and birth, for W32SpoolGetJobFile
// to return. Each step runs only while err is still ERROR_SUCCESS, so the first failure skips the
// rest, including the commit, and becomes the last error.
extern "C" BOOL WINAPI W32SpoolSetJobFile(HANDLE hPrinter, DWORD JobId, LPCWSTR pPath, ULONGLONG Device,
                                          ULONGLONG Inode, ULONGLONG Birth) {
    using w32::spool::Database;
    int64_t printer = 0;
    if (!w32::spool::PrinterOfHandle(hPrinter, &printer) || printer == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!pPath || !*pPath) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Database> db;
    DWORD err = Database::Open(&db);
    if (err == ERROR_SUCCESS) {
        Database::Transaction t(*db, true);
        err = t.Begin();
        if (err == ERROR_SUCCESS) {
            // Only the job a port holds: what its port makes is the job's.
            Database::Statement q(*db,
                                  "SELECT 1 FROM jobs j JOIN job_data d ON d.job = j.id"
                                  " WHERE j.id = ? AND j.printer = ? AND d.claimed = ?");
            err = q.Error();
            if (err == ERROR_SUCCESS) {
                q.Bind(1, static_cast<int64_t>(JobId));
                q.Bind(2, printer);
                q.Bind(3, w32::spool::kHeld);
                const int rc = q.Step();
                // No row means that the job is gone, is in another printer's queue or is not held
                // by a port; other results are database errors.
                err = rc == SQLITE_ROW    ? ERROR_SUCCESS
                      : rc == SQLITE_DONE ? ERROR_INVALID_PARAMETER
                                          : w32::spool::FromSqlite(rc);
            }
            Database::Statement s(*db,
                                  "INSERT OR REPLACE INTO job_file(job, path, device, inode, birth)"
                                  " VALUES(?, ?, ?, ?, ?)");
            if (err == ERROR_SUCCESS) err = s.Error();
            if (err == ERROR_SUCCESS) {
                s.Bind(1, static_cast<int64_t>(JobId));
                s.Bind(2, std::u16string_view(pPath));
                // The unsigned values are stored as signed 64-bit integers and cast back when
                // read. One with its top bit set is negative in the table but comes back
                // unchanged: all bits set is stored as -1.
                s.Bind(3, static_cast<int64_t>(Device));
                s.Bind(4, static_cast<int64_t>(Inode));
                s.Bind(5, static_cast<int64_t>(Birth));
                err = w32::spool::FromSqlite(s.Step());
            }
            if (err == ERROR_SUCCESS) err = t.Commit();
        }
    }
    if (err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Unlike the setter, it does not ask for a held job, so the record can be read as long as both the
// job and its job_file row exist. The query joins jobs to make sure that the job is in this
// printer's queue.
extern "C" BOOL WINAPI W32SpoolGetJobFile(HANDLE hPrinter, DWORD JobId, LPWSTR pPath, DWORD cchPath,
                                          LPDWORD pcchNeeded, ULONGLONG* pDevice, ULONGLONG* pInode,
                                          ULONGLONG* pBirth) {
    using w32::spool::Database;
    int64_t printer = 0;
    if (!w32::spool::PrinterOfHandle(hPrinter, &printer) || printer == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null buffer is accepted only with a length of 0, which is how a caller asks for the size.
    if (!pcchNeeded || (!pPath && cchPath)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string path;
    int64_t device = 0, inode = 0, birth = 0;
    std::shared_ptr<Database> db;
    DWORD err = Database::Open(&db);
    if (err == ERROR_SUCCESS) {
        Database::Transaction t(*db, false);
        err = t.Begin();
        Database::Statement q(*db,
                              "SELECT f.path, f.device, f.inode, f.birth FROM job_file f JOIN jobs j ON j.id = f.job"
                              " WHERE f.job = ? AND j.printer = ?");
        if (err == ERROR_SUCCESS) err = q.Error();
        if (err == ERROR_SUCCESS) {
            q.Bind(1, static_cast<int64_t>(JobId));
            q.Bind(2, printer);
            const int rc = q.Step();
            if (rc == SQLITE_ROW) {
                path = q.Text(0);
                device = q.Int(1);
                inode = q.Int(2);
                birth = q.Int(3);
            } else {
                // ERROR_FILE_NOT_FOUND covers a job without a recorded file as well as a job that
                // is not in this printer's queue.
                err = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : w32::spool::FromSqlite(rc);
            }
        }
    }
    if (err != ERROR_SUCCESS) {
        ::SetLastError(err);
        return FALSE;
    }
    *pcchNeeded = static_cast<DWORD>(path.size() + 1);
    // Lengths count UTF-16 units with the terminator. A path of 12 units needs 13: a buffer of 12
    // fails with 13 in *pcchNeeded, and so does the null buffer of a size query. The identity
    // values are not written in that case.
    if (!pPath || cchPath < path.size() + 1) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(path.begin(), path.end(), pPath);
    pPath[path.size()] = u'\0';
    // The three identity outputs are optional, each skipped when its pointer is null.
    if (pDevice) *pDevice = static_cast<ULONGLONG>(device);
    if (pInode) *pInode = static_cast<ULONGLONG>(inode);
    if (pBirth) *pBirth = static_cast<ULONGLONG>(birth);
    return TRUE;
}
