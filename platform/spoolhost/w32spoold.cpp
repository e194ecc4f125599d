// The spooler host program: serves the machine's port monitors until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>

#include "platform/spoolhost/SpoolHost.h"
#include "winsta.h"

int main() {
    // A service: no visible window station, for itself and the programs it starts.
    W32MarkServiceProcess();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    w32host::SpoolHost host;
    size_t monitors = host.Start();
    std::fprintf(stderr, "w32spoold: %zu port monitor(s) loaded\n", monitors);
    std::fflush(stderr);
    int sig = 0;
    sigwait(&stop, &sig);
    host.Stop();
    return 0;
}
