// Each user's own temporary folder in the machine root, for threads and processes that act as a
// user other than the one the process was started with.
#pragma once

#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32 {

// The user's temporary folder, "<machine root>/users/<uid>/Temp", made 0700 for the user when
// missing. A folder in that place that is not a real folder of the user, open to nobody else, is
// refused (ERROR_ACCESS_DENIED): whoever else could enter it could read or swap the user's files.
DWORD UserTempFolder(uid_t uid, gid_t gid, std::string* folder);

}  // namespace w32
