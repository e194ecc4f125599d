#include "thread_identity.h"

namespace {

struct Identity {
    int active = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

thread_local Identity t_identity;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void w32_SetThreadIdentity(int active, uid_t uid, gid_t gid) {
    t_identity = Identity{active, uid, gid};
}

__attribute__((visibility("default"))) int w32_GetThreadIdentity(uid_t* uid, gid_t* gid) {
    if (t_identity.active) {
        *uid = t_identity.uid;
        *gid = t_identity.gid;
    }
    return t_identity.active;
}

}  // extern "C"
