// The spooler's side of the jobs that the spooler host prints: taking the next job of a port and
// letting it go when the port is done with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "w32types.h"

namespace w32::spool {

struct HostJob {
    DWORD id = 0;
    std::u16string printer, document, user, datatype;
    std::string dataPath;  // the spooled data
};

// Takes the oldest complete job, not being deleted or paused, of a printer on the port (names
// compared case-insensitively) and marks it printing; a restart asked for before is thereby
// served. A job that ended in error with its spooled data kept (its outcome unknown when a host
// went) is taken again once it is restarted by hand. ERROR_NO_MORE_ITEMS when there is none.
DWORD ClaimJob(std::u16string_view port, HostJob* job);

// The status word of a job; ERROR_INVALID_PARAMETER once it is gone.
DWORD JobStatusWord(DWORD id, DWORD* status);

// Marks a job under way restarted (JOB_STATUS_RESTART): its port is to let go of it, and it is
// to be printed again from its start. A job already handed to its application is left to it
// (ERROR_INVALID_PARAMETER), as is one no port holds.
DWORD RestartJob(DWORD id);

// Lets go of a job its port is done with. Unless it is being deleted, a job its port left in error
// (JOB_STATUS_ERROR) stays in the queue, no longer printing and never taken again, and a restarted
// job goes back to waiting with its spooled data, to be taken again. Any other job leaves its queue
// for good, and its spooled data is deleted.
void ReleaseJob(const HostJob& job);

// Takes out of their queues the deleted jobs that no port holds: those that stayed in error and
// those deleted while they waited.
void RemoveDeletedJobs();

// A new file for the spooled data of a job being submitted, <root>/spool/jobs/<id>.spl, made
// fresh and this process's alone (own::FreshFile) in the job folder, which is made or closed to
// others first. Its descriptor for writing and its path; -1 with the last error set.
int NewJobFile(DWORD id, std::string* path);

// The job's spooled data, opened for reading without following a link or waiting on a FIFO, when
// it can only be the spooler's or its owner's: a regular file with one link that neither group nor
// others can write, of root, of the job's owner, or of this process's user on a machine root of
// that user's own. Anything else is refused: nullptr, with a line in the host's log (standard
// error) that names the file and why, and with `failJob` the job ends in error with that reason.
FILE* OpenJobData(const HostJob& job, bool failJob);

// --- One host per machine root (spool_host_lock.cpp) ---------------------------------------------

// The lock a spooler host holds for its whole life: an open-file-description lock on
// <root>/spool/host.lock, which holds the holder's process id. The system lets go of it when the
// host ends, however it ends, so a host that finds it free knows that no other host works on the
// machine's jobs. The file is its owner's alone (mode 0600), so that no other user can hold a lock
// on it and keep every host out; a lock no host would take (a read lock, or one on a file others
// could write) is nobody's, and a file others could open is replaced without its lock being asked
// for. Takers go one at a time (own_files.h's gate).
class HostLock {
public:
    // ERROR_SUCCESS with the lock held; ERROR_SERVICE_ALREADY_RUNNING when another host holds it,
    // with that host's process id in *holder (0 when unknown); else the error of the lock file.
    static DWORD Take(std::unique_ptr<HostLock>* lock, DWORD* holder);
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    explicit HostLock(int fd) : fd_(fd) {}
    int fd_;
};

// Whether a host holds the machine root's lock; *holder (when given) the process id its file names.
bool HostRunning(DWORD* holder = nullptr);

// Whether the host process that holds the lock is ending and will never work on a job again:
// gone, a zombie, exiting, or with a SIGKILL on its way. Its lock goes once the system has ended
// all its threads and closed its files.
bool HostEnding(DWORD holder);

// --- Jobs handed to their application (spool_handover.cpp) ---------------------------------------

// Records that the job (of the printer's queue) has reached the application running as pid, whose
// program is named program: from now on the job is that application's to finish, and the system
// never sends it again. Refused (ERROR_INVALID_PARAMETER) for a job no port holds, and
// (ERROR_PRINT_CANCELLED) for one being deleted or restarted, which its port is to let go of
// instead.
// With handed false, records only that the application was started for the job ahead of its
// data (it waits for the job file): a host that is gone leaves such an application behind, and
// the next one ends it before the job is sent again.
DWORD HandJobOver(DWORD id, int64_t printer, pid_t pid, std::u16string_view program, bool handed = true);

// Whether the job has been handed to its application.
bool JobHandedOver(DWORD id);

// A job a host follows without a port: handed to its application before the host that held it
// went, and ended once that application ends.
struct FollowedJob {
    HostJob job;
    std::u16string port;  // its printer's port
    pid_t pid = 0;
    uint64_t started = 0;
};

// What a starting host did with a job that a host that is gone held.
struct ReclaimedJob {
    enum Fate { kResent, kFollowed, kEndedInError };
    DWORD id = 0;
    std::u16string printer;
    Fate fate = kResent;
    std::u16string program;  // the application that has it (followed, or gone)
    pid_t pid = 0;
};

// Takes back what a host that is gone left held; only a host holding the lock may do so. A job not
// yet handed to its application waits again, to be printed from its start (an application started
// for it ahead of its data is ended first). A job handed to an
// application that still runs is left to it, listed in *followed; one whose application is gone
// (its outcome unknown) ends in error with the reason and its spooled data kept, so that it can
// be restarted by hand. *reclaimed (when given) lists each job taken back and what became of it.
void ReclaimJobs(std::vector<FollowedJob>* followed, std::vector<ReclaimedJob>* reclaimed = nullptr);

// One line for the host's log about a job taken back, without its line end.
std::string DescribeReclaimed(const ReclaimedJob& job);

// Whether the followed job's application still runs.
bool StillRunning(const FollowedJob& followed);

// Drops a job being deleted that a port still holds when no host runs: nobody else would. A host
// that is ending (killed, or crashed) while it still holds the lock counts as none: its lock is
// waited for, a few seconds at most, and the job dropped once it is free.
void DropStrandedJob(DWORD id);

}  // namespace w32::spool
