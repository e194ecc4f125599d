// The spooler host: runs the registered port monitors of the machine and prints the queued jobs
// of each printer on its port through them.
//
// Each monitor is loaded as the spooler loads it (InitializePrintMonitor2 with registry functions
// over its own key). A port is served by the monitor that lists it; the list is asked again
// while the host runs, so a port added through the configuration channel is served too. A port
// prints one job at a time, on a thread of its own that acts as the job's owner while it calls
// the monitor: OpenPort, StartDocPort, WritePort block by block, EndDocPort, ClosePort. The job
// then leaves the queue, and its spooled data is deleted.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "w32types.h"

namespace w32::spool {
class Monitor;
struct HostJob;
}  // namespace w32::spool

namespace w32host {

class SpoolHost {
public:
    struct Options {
        DWORD blockSize = 4096;      // bytes per WritePort call
        unsigned pollMs = 100;       // how often the queues are looked at
        unsigned portListMs = 1000;  // how often the monitors are asked for their ports
    };

    SpoolHost();
    explicit SpoolHost(const Options& options);
    ~SpoolHost();
    SpoolHost(const SpoolHost&) = delete;
    SpoolHost& operator=(const SpoolHost&) = delete;

    // Loads every registered monitor (one that cannot be loaded is left out) and starts serving
    // their ports. The number of monitors loaded.
    size_t Start();
    // Stops taking jobs, waits for the jobs under way to end, and shuts the monitors down.
    void Stop();

    // The ports being served, by the name their monitor gives.
    std::vector<std::u16string> Ports();

private:
    struct Served {
        w32::spool::Monitor* monitor = nullptr;
        std::u16string port;
        std::thread worker;
        bool busy = false;
    };

    void Dispatch();
    void ListPorts();
    void RunJob(Served* served, w32::spool::HostJob job);
    void Deliver(w32::spool::Monitor& monitor, const std::u16string& port, const w32::spool::HostJob& job);

    Options options_;
    std::vector<std::unique_ptr<w32::spool::Monitor>> monitors_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::u16string, std::unique_ptr<Served>> ports_;  // by folded name
    std::thread dispatcher_;
    bool stopping_ = false;
};

}  // namespace w32host
