#include "SpoolHost.h"

#include <chrono>
#include <cstdio>

#include "handleapi.h"
#include "internal.h"
#include "securitybaseapi.h"
#include "spool_host.h"
#include "spool_monitor.h"
#include "winsplp.h"

namespace w32host {

using w32::spool::HostJob;
using w32::spool::Monitor;

SpoolHost::SpoolHost() : SpoolHost(Options{}) {}

SpoolHost::SpoolHost(const Options& options) : options_(options) {
    if (options_.blockSize == 0) options_.blockSize = 4096;
}

SpoolHost::~SpoolHost() { Stop(); }

size_t SpoolHost::Start() {
    if (dispatcher_.joinable()) return monitors_.size();
    for (const auto& name : w32::spool::RegisteredMonitors()) {
        std::unique_ptr<Monitor> monitor;
        if (Monitor::Load(name, &monitor) == ERROR_SUCCESS) monitors_.push_back(std::move(monitor));
    }
    stopping_ = false;
    ListPorts();
    dispatcher_ = std::thread([this] { Dispatch(); });
    return monitors_.size();
}

void SpoolHost::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (dispatcher_.joinable()) dispatcher_.join();
    for (auto& [name, served] : ports_)
        if (served->worker.joinable()) served->worker.join();
    ports_.clear();
    monitors_.clear();
}

std::vector<std::u16string> SpoolHost::Ports() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::u16string> names;
    for (const auto& [folded, served] : ports_) names.push_back(served->port);
    return names;
}

void SpoolHost::ListPorts() {
    for (auto& monitor : monitors_) {
        for (const auto& port : monitor->Ports()) {
            std::lock_guard<std::mutex> guard(lock_);
            auto& served = ports_[w32::FoldCase(port)];
            if (!served) {
                served = std::make_unique<Served>();
                served->monitor = monitor.get();
                served->port = port;
            }
        }
    }
}

void SpoolHost::Dispatch() {
    auto listed = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        for (auto& [folded, served] : ports_) {
            if (served->busy) continue;
            HostJob job;
            if (w32::spool::ClaimJob(served->port, &job) != ERROR_SUCCESS) continue;
            if (served->worker.joinable()) served->worker.join();
            served->busy = true;
            served->worker = std::thread([this, s = served.get(), job] { RunJob(s, job); });
        }
        wake_.wait_for(guard, std::chrono::milliseconds(options_.pollMs));
        if (std::chrono::steady_clock::now() - listed >= std::chrono::milliseconds(options_.portListMs)) {
            guard.unlock();
            ListPorts();
            guard.lock();
            listed = std::chrono::steady_clock::now();
        }
    }
}

void SpoolHost::RunJob(Served* served, HostJob job) {
    // The port thread acts as the job's owner, so that what the monitor starts runs as that user.
    HANDLE token = nullptr;
    bool impersonating = W32OpenUserToken(job.user.c_str(), TOKEN_ALL_ACCESS, &token) && ImpersonateLoggedOnUser(token);
    Deliver(*served->monitor, served->port, job);
    if (impersonating) RevertToSelf();
    if (token) CloseHandle(token);
    w32::spool::ReleaseJob(job);
    {
        std::lock_guard<std::mutex> guard(lock_);
        served->busy = false;
    }
    wake_.notify_all();
}

void SpoolHost::Deliver(Monitor& monitor, const std::u16string& port, const HostJob& job) {
    const MONITOR2& table = monitor.Table();
    if (!table.pfnOpenPort || !table.pfnStartDocPort || !table.pfnWritePort || !table.pfnEndDocPort ||
        !table.pfnClosePort)
        return;
    std::u16string portName = port;
    HANDLE hPort = nullptr;
    if (!table.pfnOpenPort(monitor.Handle(), portName.data(), &hPort)) return;
    std::u16string printer = job.printer, document = job.document, datatype = job.datatype;
    DOC_INFO_1W doc{document.data(), nullptr, datatype.data()};
    if (table.pfnStartDocPort(hPort, printer.data(), job.id, 1, reinterpret_cast<LPBYTE>(&doc))) {
        if (FILE* data = std::fopen(job.dataPath.c_str(), "rb")) {
            std::vector<BYTE> block(options_.blockSize);
            bool failed = false;
            size_t n;
            while (!failed && (n = std::fread(block.data(), 1, block.size(), data)) > 0) {
                DWORD status = 0;
                if (w32::spool::JobStatusWord(job.id, &status) != ERROR_SUCCESS || (status & JOB_STATUS_DELETING))
                    break;
                // A port may take part of a block; the rest is offered again until it takes none.
                size_t done = 0;
                while (done < n) {
                    DWORD written = 0;
                    if (!table.pfnWritePort(hPort, block.data() + done, static_cast<DWORD>(n - done), &written) ||
                        written == 0) {
                        failed = true;
                        break;
                    }
                    done += written < n - done ? written : n - done;
                }
            }
            std::fclose(data);
        }
        table.pfnEndDocPort(hPort);
    }
    table.pfnClosePort(hPort);
}

}  // namespace w32host
