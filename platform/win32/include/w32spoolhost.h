// The spooler host: runs the registered port monitors of the machine and prints the queued jobs
// of each printer on its port through them. It is the substitute's stand-in for the spooler
// service; w32spoold is the program around it.
//
// Each monitor is loaded as the spooler loads it (InitializePrintMonitor2 with registry functions
// over its own key). A port is served by the monitor that lists it; the list is asked again
// while the host runs, so a port added through the configuration channel is served too. A port
// prints one job at a time, on a thread of its own that acts as the job's owner while it calls
// the monitor: OpenPort, StartDocPort, WritePort block by block, EndDocPort, ClosePort. The job
// then leaves the queue, and its spooled data is deleted; a job its port marked in error
// (JOB_STATUS_ERROR) stays in the queue, not printed again, until it is deleted.
#pragma once

#include "w32types.h"

// W32SpoolHostStart: another host already serves the machine root.
#define ERROR_SERVICE_ALREADY_RUNNING 1056L

typedef struct _W32_SPOOL_HOST_OPTIONS {
    DWORD BlockSize;   // bytes per WritePort call; 0: 4096
    DWORD PollMs;      // how often the queues are looked at; 0: 100
    DWORD PortListMs;  // how often the monitors are asked for their ports; 0: 1000
} W32_SPOOL_HOST_OPTIONS;

W32_BEGIN_DECLS

// Loads every registered monitor (one that cannot be loaded is left out) and starts serving their
// ports. Options may be null. *pMonitors (when given) receives the number of monitors loaded. The
// host's handle, which W32SpoolHostStop ends; null on failure.
//
// One host serves a machine root at a time: it holds the root's host lock until it stops (or its
// process ends, however it ends), and a second one fails with ERROR_SERVICE_ALREADY_RUNNING. A
// starting host takes back what a host that is gone left: a job not yet handed to its application
// waits again, to be printed from its start; a job handed to an application is never sent again,
// but followed while that application runs (on its port by its monitor when the monitor exports
// W32FollowJobPort, see winsplp.h; else ended when the application ends), or, when the
// application is gone too, left in error with the reason, to be restarted by hand. The host logs
// one line on standard error for each job it takes back.
HANDLE WINAPI W32SpoolHostStart(const W32_SPOOL_HOST_OPTIONS* pOptions, LPDWORD pMonitors);

// The ports being served, by the name their monitor gives, as a list of terminated names ended
// by an empty one. *pcchNeeded receives the units the list needs; a buffer that is too small
// gets nothing and ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI W32SpoolHostPorts(HANDLE hHost, LPWSTR pBuffer, DWORD cchBuffer, LPDWORD pcchNeeded);

// Stops taking jobs and restarts the jobs under way that are not yet handed to their application
// (JOB_STATUS_RESTART): their ports are to let go of them, and each waits in its queue, with its
// spooled data, to be printed again from its start by the next host. A job handed to its
// application is left to it: the next host follows it. Waits a few seconds at most for the ports to be done, shuts the
// monitors down and closes the handle. A port still busy after that is left to its thread, which
// keeps its monitor loaded until the port returns.
BOOL WINAPI W32SpoolHostStop(HANDLE hHost);

// As W32SpoolHostStop; *pBusyPorts (when given) receives the number of ports left to their
// threads, 0 when every port was done when the host stopped.
BOOL WINAPI W32SpoolHostStopEx(HANDLE hHost, LPDWORD pBusyPorts);

// The process id of the host that serves the machine root, 0 when none does ((DWORD)-1 when one
// does whose id cannot be read).
DWORD WINAPI W32SpoolHostHolder(void);

// Whether the process still runs, as the spooler judges a host or an application it follows: one
// that has ended does not, also while its parent has not reaped it yet; one whose state cannot be
// read is judged by whether its id is in use.
BOOL WINAPI W32SpoolProcessRunning(DWORD ProcessId);

// From now on, a refusal of what the machine root holds (its databases, their folders, the machine
// root itself, as judged at every start) ends this process at once with exit code 2, after the
// refusal's one line on standard error: for the spooler host program, which serves nothing from
// files that others could have written, whether they are found so at its start or while it runs.
void WINAPI W32SpoolHostEndOnRefusal(void);

// The files that the program starting the host keeps in the spool folder (its pid file and log),
// kept as the library keeps its own. W32PutAsideW clears the name of whatever stands there, never
// following it: a folder is renamed beside it ("<name>.aside-<random>") with what it holds,
// anything else is unlinked; FALSE with the last error set when the name stays taken.
// W32CreateFreshFileW makes a new file there, the caller's alone (0600), once the name was cleared
// so, never writing through a link or into what stood there: its descriptor, open for writing, or
// -1 with the last error set. For names in a folder that no other user can change.
BOOL WINAPI W32PutAsideW(LPCWSTR lpFileName);
int WINAPI W32CreateFreshFileW(LPCWSTR lpFileName);

W32_END_DECLS
