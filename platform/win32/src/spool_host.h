// The spooler's side of the jobs that the spooler host prints: taking the next job of a port and
// letting it go when the port is done with it.
#pragma once

#include <string>
#include <string_view>

#include "w32types.h"

namespace w32::spool {

struct HostJob {
    DWORD id = 0;
    std::u16string printer, document, user, datatype;
    std::string dataPath;  // the spooled data
};

// Takes the oldest complete job, not being deleted or paused, of a printer on the port (names
// compared case-insensitively) and marks it printing; a restart asked for before is thereby
// served. ERROR_NO_MORE_ITEMS when there is none.
DWORD ClaimJob(std::u16string_view port, HostJob* job);

// The status word of a job; ERROR_INVALID_PARAMETER once it is gone.
DWORD JobStatusWord(DWORD id, DWORD* status);

// Marks a job under way restarted (JOB_STATUS_RESTART): its port is to let go of it, and it is
// to be printed again from its start.
DWORD RestartJob(DWORD id);

// Lets go of a job its port is done with. Unless it is being deleted, a job its port left in error
// (JOB_STATUS_ERROR) stays in the queue, no longer printing and never taken again, and a restarted
// job goes back to waiting with its spooled data, to be taken again. Any other job leaves its queue
// for good, and its spooled data is deleted.
void ReleaseJob(const HostJob& job);

// Takes out of their queues the deleted jobs that no port holds: those that stayed in error and
// those deleted while they waited.
void RemoveDeletedJobs();

}  // namespace w32::spool
