// The rule by which a folder that W32_TRUSTED_CODE names is trusted to hold code whoever owns it
// (a build of a developer's own, which root runs as it runs the developer's tests). It needs only
// the judge (judge.cpp) and the standard library, so that the scripts that run a clone's tests as
// root can compile it with them before anything of the clone is built.
#pragma once

#include <sys/types.h>

#include <string>

namespace w32::judge {

// Whose tree a trusted folder (resolved, no link on it) lies in: its own owner, or, for a folder of
// root's (a build that root made in a developer's clone with sudo), the owner of the nearest folder
// above it that is not root's. Root and that one user alone may own the folders on its way.
uid_t TreeOwner(const std::string& folder, uid_t owner);

struct TrustedFolder {
    std::string fault;  // why it is not trusted, in the judge's words; "" when it is
    std::string path;   // the folder with its links resolved
};

// Judges a folder named in W32_TRUSTED_CODE. The name is kept for the whole process, and trusts
// whatever stands there when code is loaded: so it is resolved as root gave it, following only
// links of root's in folders no one else can write, a sticky one included, and then the folder and
// every folder on its way must be root's or its tree's owner's (TreeOwner), closed to every other
// user's writes (sticky folders not excepted). A folder that anyone could make at a name while it
// is missing, or put in place of another in a folder open to her, is never trusted.
// With `madeByRoot`, what is missing of the folder is taken as root would make it now (root's, with
// the mode that the process's umask leaves) instead of being refused as not there: for a build
// folder that root is about to make.
TrustedFolder JudgeTrustedFolder(const std::string& folder, bool madeByRoot = false);

}  // namespace w32::judge
