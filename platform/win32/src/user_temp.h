// Each user's own temporary folder in the machine root, for threads and processes that act as a
// user other than the one the process was started with; and the folders that root finds or makes
// for a user below a folder of hers.
#pragma once

#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32 {

// The user's temporary folder, "<machine root>/users/<uid>/Temp", made 0700 for the user when
// missing. A folder in that place that is not a real folder of the user, open to nobody else, is
// refused (ERROR_ACCESS_DENIED): whoever else could enter it could read or swap the user's files.
DWORD UserTempFolder(uid_t uid, gid_t gid, std::string* folder);

// Opens the folder `relative` (names joined by '/') below the folder `base`, a descriptor, for
// the user `uid`, who may own the folders on the way and put anything under their names. The
// path is walked one name at a time without following a link, each folder being opened in the
// one above it. A link on the way, or a folder that is neither the user's nor root's, is refused
// (ERROR_ACCESS_DENIED); something else than a folder is ERROR_DIRECTORY. With `create`, a
// missing folder is made 0700 for the user: in a folder of the user's own it is made as the user
// (this thread's file-system identity), so that nothing of root's is ever left in her folders;
// elsewhere root makes it and hands it over, or removes it again when it cannot. On success,
// *folder is the last folder's descriptor (O_RDONLY), the caller's to close.
DWORD OpenFolderFor(int base, const std::string& relative, uid_t uid, gid_t gid, bool create, int* folder);

}  // namespace w32
