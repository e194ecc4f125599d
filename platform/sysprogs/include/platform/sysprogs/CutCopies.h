// What a copy into the machine root leaves when its process is killed half-way: the cut copy
// ".<name>.new-<pid>-<n>" (or the file put aside, ".<name>.old-<pid>-<n>") beside the name. The
// next copy into the folder removes those of processes that are gone.
#pragma once

#include <string>

namespace sysprogs {

// Removes from the folder every such file whose process no longer runs, when it is a regular file
// of this process's user; anything else at such a name is left as it is. Never follows a link.
// The number of files removed.
int RemoveCutCopies(const std::string& folder);

}  // namespace sysprogs
