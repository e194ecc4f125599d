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

// Takes the oldest complete job, not being deleted, of a printer on the port (names compared
// case-insensitively) and marks it printing. ERROR_NO_MORE_ITEMS when there is none.
DWORD ClaimJob(std::u16string_view port, HostJob* job);

// The status word of a job; ERROR_INVALID_PARAMETER once it is gone.
DWORD JobStatusWord(DWORD id, DWORD* status);

// Lets go of a job its port is done with and deletes its spooled data. The job leaves its queue
// for good, unless its port left it in error (JOB_STATUS_ERROR) and it is not being deleted: then
// it stays, no longer printing and never taken again.
void ReleaseJob(const HostJob& job);

// Takes out of their queues the jobs that stayed in error and have since been deleted.
void RemoveDeletedJobs();

}  // namespace w32::spool
