// Where the files of a machine root's named objects and window table live, out of other users'
// reach.
//
// The machine root's owner makes one folder for them in the shared-memory folder, under a name
// no one can choose for it (mkdtemp), mode 0711: nobody else can create anything in it or list
// it. Its path is recorded in the machine root ("objects", a link), where only the owner and root
// read it. Inside it, each user has a folder of their own, named by the user id, owned by that
// user and open to nobody else (0700); only the base folder's owner (root, when it serves other
// users) makes one for another user. Every object of a user is in that user's folder, so nobody
// but that user and root can create a name there: a name of another user's cannot be taken at
// all. A process of another user cannot read the machine root: the process that starts it as that
// user hands the base folder down in the environment (kObjectsVariable), and it is used only when
// the judge finds it a real folder of root, of the machine root's owner or of the process's own
// user (one of its own can mislead none but that user's processes) that nobody else may write.
//
// Base folders are made in the shared-memory folder (else in TMPDIR or /tmp), or in the folder
// that kParentVariable names: a test runner gives each test program one of its own, so that what
// a program leaves behind is seen. Like every folder root trusts, that one is used only when it is
// a real folder of the caller or root that nobody else may write, its name walked from "/" as the
// machine root's is (judge::Resolve): no link that another user could have chosen is followed.
#pragma once

#include "w32types.h"

#include <sys/types.h>

#include <string>

namespace w32::kern {

inline constexpr const char* kObjectsVariable = "W32_OBJECTS";
inline constexpr const char* kParentVariable = "W32_OBJECTS_PARENT";

// The folder in which a new base folder is made: the one kParentVariable names (its name with its
// links resolved), else the shared-memory folder, else TMPDIR or /tmp. False, with the last error
// set, when the setting names no absolute path to a folder of the caller or root that others may
// not write, reached through no folder that others may write (a sticky one aside) and no link but
// the caller's or root's.
bool BaseParent(std::string* parent);

// The folder of the objects of `uid`, made for that user when missing and the caller may; a
// descriptor kept open for the life of the process, checked again on every call (a folder of the
// user, a real folder, open to nobody else). -1 with the last error set otherwise.
int ObjectFolder(uid_t uid, gid_t gid);

// For a process about to be started as `uid`: makes the user's folder, and gives the environment
// entry that tells the process where it is. False when there is no folder to hand down.
bool ObjectsEntryFor(uid_t uid, gid_t gid, std::string* entry);

// Serialises making, opening and removing files in an object folder among the processes of its
// user and root. The lock file may be held for ever by that user: it is waited for only for a
// bound, and Held() tells whether it was had. The folder is the user's, who may have put anything
// under the lock file's name: what is found there is used only when it is a plain file of that
// user (or root) that admits its owner alone and has no other name, and only a lock file made
// here and now is handed over to the user. A file locked is the lock only when the name still
// names it once it is locked. She may move the name to another file of hers at any moment, so
// two takers could each hold a file of that name: the folder, which she cannot replace, is locked
// first. Held by one thread, it keeps out the other threads of the process too.
class FolderLock {
public:
    FolderLock(int folder, uid_t uid, gid_t gid);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    // Why it was not had: ERROR_TIMEOUT when another process kept it past the bound,
    // ERROR_ACCESS_DENIED when the file under its name is not one to trust, else the error met.
    DWORD Error() const { return error_; }

private:
    int fd_ = -1;
    int folderFd_ = -1;
    DWORD error_ = 0;
};

// Removes the files of the folder that no process uses any more (left by processes that were
// killed). Called with the folder's lock held, by a process of the folder's own user.
void SweepFolder(int folder);

}  // namespace w32::kern
