// The installing and chaining of the library's processor-fault handlers (view_guard.cpp for bus
// errors on shrunk views, seh_guard.cpp for guarded calls): each takes the faults it knows and
// hands every other one to what was installed before it.
#pragma once

#include <signal.h>

namespace w32::kern {

using FaultHandler = void (*)(int sig, siginfo_t* info, void* uc);

// Installs handler for sig on the alternate signal stack (SA_SIGINFO | SA_ONSTACK, plus
// extraFlags) and keeps what was installed before in *previous.
void InstallFaultHandler(int sig, FaultHandler handler, int extraFlags, struct sigaction* previous);

// Hands a fault that no handler of ours took to the one installed before: its handler, or the
// default action (a hardware fault recurs on return and ends the process; a sent signal is sent
// again and arrives once this handler has returned). Async-signal-safe.
void PassOnFault(const struct sigaction& previous, int sig, siginfo_t* info, void* uc);

}  // namespace w32::kern
