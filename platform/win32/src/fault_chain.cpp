/*
 * Installs signal handlers that remember their predecessor, and passes on to that predecessor, or
 * to the default action, the faults they do not take.
 */
#include "fault_chain.h"

namespace w32::kern {

void InstallFaultHandler(int sig, FaultHandler handler, int extraFlags, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | extraFlags;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, previous);
}

void PassOnFault(const struct sigaction& previous, int sig, siginfo_t* info, void* uc) {
    // The two handler fields may share storage, so SA_SIGINFO decides which of them may be read.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, uc);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Faults raised by the kernel have a positive si_code.
    if (info->si_code <= 0) ::raise(sig);
}

}  // namespace w32::kern
