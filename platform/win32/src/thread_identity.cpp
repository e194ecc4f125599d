/*
 * Keeps one impersonated uid and gid per thread in thread-local storage, so setting them touches
 * no other thread and changes no kernel credentials.
 */
#include "thread_identity.h"

namespace w32 {

namespace {

struct Identity {
    bool active = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

thread_local Identity t_identity;

}  // namespace

void SetThreadIdentity(bool active, uid_t uid, gid_t gid) { t_identity = Identity{active, uid, gid}; }

bool GetThreadIdentity(uid_t* uid, gid_t* gid) {
    if (t_identity.active) {
        *uid = t_identity.uid;
        *gid = t_identity.gid;
    }
    return t_identity.active;
}

}  // namespace w32
