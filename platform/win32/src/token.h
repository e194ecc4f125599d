// Internal pieces of the token and account calls, shared with the spooler (which names the
// submitter of a job and its machine the same way).
#pragma once

#include <sys/types.h>

#include <string>

#include "internal.h"

namespace w32 {

// An access token: the Linux user it stands for and the rights its handle was opened with.
class Token : public Object {
public:
    Token(uid_t uid, gid_t gid, DWORD access, bool primary = true)
        : uid_(uid), gid_(gid), access_(access), primary_(primary) {}
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    DWORD Access() const { return access_; }
    bool Primary() const { return primary_; }

private:
    uid_t uid_;
    gid_t gid_;
    DWORD access_;
    bool primary_;
};

// The login name of a user; false when the system knows no such user.
bool AccountName(uid_t uid, std::u16string* name);
// The login name of the calling process's effective user, its uid in decimal when it has none.
std::u16string CurrentAccountName();
// The effective user and group a running process acts as; false when it cannot be read.
bool ProcessUser(pid_t pid, uid_t* uid, gid_t* gid);
// The machine's name as local accounts carry it: the host name up to its first dot.
std::u16string MachineName();

}  // namespace w32
