// The user each thread acts as while it impersonates one (ImpersonateLoggedOnUser), asked by
// every call that needs the thread's token.
#pragma once

#include <sys/types.h>

namespace w32 {

void SetThreadIdentity(bool active, uid_t uid, gid_t gid);
// True when the calling thread impersonates a user, with that user.
bool GetThreadIdentity(uid_t* uid, gid_t* gid);

}  // namespace w32
