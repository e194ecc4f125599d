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

// Takes the job out of its queue for good (when it is still there) and deletes its spooled data.
void ReleaseJob(const HostJob& job);

}  // namespace w32::spool
