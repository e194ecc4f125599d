// The user each thread acts as, kept once per process.
//
// Every program and shared library of the system carries its own copy of the substitute, so a
// state that must be the same for all of them (a port thread impersonates a user in the spooler
// host, and the monitor library it calls asks for that thread's token) lives in this small
// shared library, of which a process has one instance.
#pragma once

#include <sys/types.h>

extern "C" {

void w32_SetThreadIdentity(int active, uid_t uid, gid_t gid);
// Nonzero when the calling thread impersonates a user, with that user.
int w32_GetThreadIdentity(uid_t* uid, gid_t* gid);

}  // extern "C"
