// Each user's own temporary folder in the machine root, for threads and processes that act as a
// user other than the one the process was started with; and the handing over of a folder that
// root makes for a user.
#pragma once

#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32 {

// The user's temporary folder, "<machine root>/users/<uid>/Temp", made 0700 for the user when
// missing. A folder in that place that is not a real folder of the user, open to nobody else, is
// refused (ERROR_ACCESS_DENIED): whoever else could enter it could read or swap the user's files.
DWORD UserTempFolder(uid_t uid, gid_t gid, std::string* folder);

// Gives the folder that root has just made at `path` to the user. The folder above it may be the
// user's, who may have swapped the name for a link or a folder of somebody else's meanwhile: the
// name is opened without following a link, and only a folder that is still root's own is handed
// over. False with errno set.
bool HandOverFolder(const std::string& path, uid_t uid, gid_t gid);

}  // namespace w32
