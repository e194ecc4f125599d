// The spooler host (w32spoolhost.h) as an object: started and stopped with its owner's lifetime.
#pragma once

#include <string>
#include <vector>

#include "handleapi.h"
#include "w32spoolhost.h"

namespace w32host {

class SpoolHost {
public:
    struct Options {
        DWORD blockSize = 4096;      // bytes per WritePort call
        unsigned pollMs = 100;       // how often the queues are looked at
        unsigned portListMs = 1000;  // how often the monitors are asked for their ports
    };

    SpoolHost() = default;
    explicit SpoolHost(const Options& options) : options_(options) {}
    ~SpoolHost() { Stop(); }
    SpoolHost(const SpoolHost&) = delete;
    SpoolHost& operator=(const SpoolHost&) = delete;

    // Loads every registered monitor and starts serving their ports. The number of monitors
    // loaded; 0, with Running() false and the last error set, when the host did not start (for
    // ERROR_SERVICE_ALREADY_RUNNING another host serves the machine root).
    size_t Start() {
        if (host_) return monitors_;
        W32_SPOOL_HOST_OPTIONS o{options_.blockSize, options_.pollMs, options_.portListMs};
        DWORD loaded = 0;
        host_ = W32SpoolHostStart(&o, &loaded);
        monitors_ = host_ ? loaded : 0;
        return monitors_;
    }

    bool Running() const { return host_ != nullptr; }

    // Stops taking jobs, restarts the jobs under way that no application has yet, waits (a bounded time) for their ports to
    // let go, and shuts the monitors down. The number of ports left busy to their threads.
    size_t Stop() {
        DWORD busy = 0;
        if (host_) W32SpoolHostStopEx(host_, &busy);
        host_ = nullptr;
        monitors_ = 0;
        return busy;
    }

    // The ports being served, by the name their monitor gives.
    std::vector<std::u16string> Ports() const {
        std::vector<std::u16string> names;
        DWORD needed = 0;
        if (!host_) return names;
        W32SpoolHostPorts(host_, nullptr, 0, &needed);
        std::u16string list(needed, u'\0');
        if (!W32SpoolHostPorts(host_, list.data(), needed, &needed)) return names;
        for (size_t at = 0; at < list.size() && list[at];) {
            size_t end = list.find(u'\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }

private:
    Options options_;
    HANDLE host_ = nullptr;
    size_t monitors_ = 0;
};

}  // namespace w32host
