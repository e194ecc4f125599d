// The spooler host program: serves the machine's port monitors until SIGTERM or SIGINT. A second
// host on the same machine root refuses to start (exit code 2), naming the host that serves it;
// so does a host whose machine root's files are refused, at its start or once it serves.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    if (!host.Running()) {
        const DWORD error = GetLastError();
        const char* root = std::getenv("W32_ROOT");
        const std::string where = root && *root ? std::string("the machine root ") + root : "this machine root";
        if (error == ERROR_SERVICE_ALREADY_RUNNING) {
            // Named only while it runs: the lock may outlive its host for a moment.
            const DWORD holder = W32SpoolHostHolder();
            const bool known = holder && holder != static_cast<DWORD>(-1) && W32SpoolProcessRunning(holder);
            std::fprintf(stderr, "w32spoold: another spooler host (process %s) already serves %s; not started\n",
                         known ? std::to_string(holder).c_str() : "unknown", where.c_str());
        } else {
            std::fprintf(stderr, "w32spoold: the spooler host cannot start on %s (error %u)\n", where.c_str(),
                         static_cast<unsigned>(error));
        }
        return 2;
    }
    // Its files found loosened while it serves end it as they would have kept it from starting.
    W32SpoolHostEndOnRefusal();
    std::fprintf(stderr, "w32spoold: %zu port monitor(s) loaded\n", monitors);
    std::fflush(stderr);
    int sig = 0;
    sigwait(&stop, &sig);
    // A port left to its thread (its job is its application's now, or its monitor does not let
    // go) ends with the process, before anything of the process is torn down under it.
    if (host.Stop() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
