// The spooler host behind w32spoolhost.h: one object per started host, named by a handle.
#include "w32spoolhost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handleapi.h"
#include "internal.h"
#include "judge.h"
#include "processthreadsapi.h"
#include "registry_hive.h"
#include "securitybaseapi.h"
#include "spool_db.h"
#include "spool_host.h"
#include "spool_admin.h"
#include "spool_monitor.h"
#include "synchapi.h"
#include "winsplp.h"

namespace w32::spool {

namespace {

// How long a stopping host waits for the ports under way to let go of their jobs.
constexpr int kStopGraceMs = 5000;
// How long a monitor whose library was refused waits before it is looked at again.
constexpr auto kRefusedMonitorPause = std::chrono::seconds(60);

class SpoolHost : public Object {
public:
    explicit SpoolHost(const W32_SPOOL_HOST_OPTIONS& options);
    ~SpoolHost() override;

    // ERROR_SUCCESS once the host serves, with the number of monitors loaded in *monitors;
    // ERROR_SERVICE_ALREADY_RUNNING when another host serves the machine root.
    DWORD Start(size_t* monitors);
    // The number of ports left to their threads, still busy when the host stopped.
    size_t Stop();
    std::vector<std::u16string> Ports();

private:
    // One job under way on a port's thread; shared with that thread, which may outlive the host
    // when the host stops before the job ends.
    struct Run {
        explicit Run(DWORD id) : job(id) {}
        const DWORD job;
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    struct Served {
        std::shared_ptr<Monitor> monitor;
        std::u16string port;
        std::thread worker;
        std::shared_ptr<Run> run;
    };

    void Dispatch();
    void ListPorts();
    void TakeUpMonitors();
    static void RunJob(const std::shared_ptr<Monitor>& monitor, const std::u16string& port, const HostJob& job,
                       DWORD blockSize);
    static void Deliver(Monitor& monitor, const std::u16string& port, const HostJob& job, DWORD blockSize);
    static void FollowOnPort(const std::shared_ptr<Monitor>& monitor, const std::u16string& port,
                             const FollowedJob& followed);
    // Starts the port's thread on a job; the thread touches nothing of the host, which may be
    // gone before the job ends.
    template <typename Work>
    static void StartRun(Served& served, DWORD job, Work work);
    // Takes out of followed_ a job of the port that the port's monitor can follow itself.
    bool TakeFollowed(const std::u16string& folded, const Served& served, FollowedJob* followed);

    void FollowJobs();

    W32_SPOOL_HOST_OPTIONS options_;
    std::unique_ptr<HostLock> hostLock_;
    // Jobs handed to their application before the host that held them went; the dispatcher's own.
    std::vector<FollowedJob> followed_;
    std::vector<std::shared_ptr<Monitor>> monitors_;
    // Monitors whose library was refused, by folded name, with when: the dispatcher's own.
    std::map<std::u16string, std::chrono::steady_clock::time_point> refusedAt_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::u16string, std::unique_ptr<Served>> ports_;  // by folded name
    std::thread dispatcher_;
    bool stopping_ = false;
};

SpoolHost::SpoolHost(const W32_SPOOL_HOST_OPTIONS& options) : options_(options) {
    if (options_.BlockSize == 0) options_.BlockSize = 4096;
    if (options_.PollMs == 0) options_.PollMs = 100;
    if (options_.PortListMs == 0) options_.PortListMs = 1000;
}

SpoolHost::~SpoolHost() { Stop(); }

DWORD SpoolHost::Start(size_t* monitors) {
    if (dispatcher_.joinable()) {
        *monitors = monitors_.size();
        return ERROR_SUCCESS;
    }
    // Databases that others could have written are no content of the owner's: the host does not
    // serve from them, and says which and why, before it waits on anything.
    if (DWORD err = JudgeSpoolDatabase()) return err;
    if (DWORD err = static_cast<DWORD>(JudgeMachineHives())) return err;
    DWORD holder = 0;
    if (DWORD err = HostLock::Take(&hostLock_, &holder)) return err;
    // The files the host relies on, as an older version may have left them, are made the owner's
    // alone before anything is read from them: another user's lock on them would hold the host up.
    // Should that fail, the host serves from them as they are.
    for (const auto& [what, err] : {std::pair{"spooler's", PrivateSpoolFiles()},
                                    std::pair{"registry's", static_cast<DWORD>(PrivateMachineHives())}}) {
        if (err != ERROR_SUCCESS)
            std::fprintf(stderr, "spooler host: the %s files stay open to other users (error %u)\n", what,
                         static_cast<unsigned>(err));
    }
    // No other host works on the machine's jobs: what a host that is gone held is taken back.
    std::vector<ReclaimedJob> reclaimed;
    ReclaimJobs(&followed_, &reclaimed);
    // The host's log (its standard error) tells what became of each job taken back.
    for (const ReclaimedJob& job : reclaimed)
        std::fprintf(stderr, "spooler host: %s\n", DescribeReclaimed(job).c_str());
    if (!reclaimed.empty()) std::fflush(stderr);
    for (const auto& name : RegisteredMonitors()) {
        std::unique_ptr<Monitor> monitor;
        const DWORD err = Monitor::Load(name, &monitor);
        if (err == ERROR_SUCCESS) monitors_.push_back(std::move(monitor));
        if (err == ERROR_ACCESS_DENIED) refusedAt_[FoldCase(name)] = std::chrono::steady_clock::now();
    }
    stopping_ = false;
    ListPorts();
    dispatcher_ = std::thread([this] { Dispatch(); });
    *monitors = monitors_.size();
    return ERROR_SUCCESS;
}

size_t SpoolHost::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (dispatcher_.joinable()) dispatcher_.join();
    if (!hostLock_) return 0;
    // The jobs under way that no application has yet are restarted: a port lets go of a
    // restarted job, which ends its waits on what the job's owner controls (her application, her
    // status buffer), and the job waits in its queue, with its spooled data, for the next host to
    // print it from its start. A job its application has is left to that application, which
    // may have sent it already: its port is not waited for, and the next host follows the job.
    std::vector<Served*> handed;
    for (auto& [name, served] : ports_) {
        if (!served->run) continue;
        bool busy = false;
        {
            std::lock_guard<std::mutex> guard(served->run->lock);
            busy = !served->run->done;
        }
        if (busy && RestartJob(served->run->job) != ERROR_SUCCESS && JobHandedOver(served->run->job))
            handed.push_back(served.get());
    }
    // A port that holds on past a while (its monitor waiting on something that does not end) is
    // left to its thread, which keeps its monitor loaded until it returns: the host stops in a
    // bounded time whatever a monitor does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    size_t left = 0;
    for (auto& [name, served] : ports_) {
        if (!served->worker.joinable()) continue;
        bool done = true;
        if (std::find(handed.begin(), handed.end(), served.get()) != handed.end()) {
            done = false;
        } else if (served->run) {
            std::unique_lock<std::mutex> guard(served->run->lock);
            done = served->run->ended.wait_until(guard, deadline, [&] { return served->run->done; });
        }
        if (done) {
            served->worker.join();
        } else {
            served->worker.detach();
            ++left;
        }
    }
    ports_.clear();
    monitors_.clear();
    refusedAt_.clear();
    followed_.clear();
    // Printers deleted while jobs were left go with the spooler.
    RemovePendingPrinters(true);
    hostLock_.reset();
    return left;
}

std::vector<std::u16string> SpoolHost::Ports() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::u16string> names;
    for (const auto& [folded, served] : ports_) names.push_back(served->port);
    return names;
}

// Monitors registered since the last look are loaded, and those no longer registered let go:
// their idle ports stop being served, and a port under way keeps its monitor until its job ends.
void SpoolHost::TakeUpMonitors() {
    const std::vector<std::u16string> registered = RegisteredMonitors();
    std::vector<std::u16string> folded;
    for (const auto& name : registered) folded.push_back(FoldCase(name));
    std::vector<std::shared_ptr<Monitor>> kept;
    std::vector<std::u16string> loaded;
    for (auto& monitor : monitors_) {
        const std::u16string name = FoldCase(monitor->Name());
        if (std::find(folded.begin(), folded.end(), name) != folded.end()) {
            kept.push_back(monitor);
            loaded.push_back(name);
            continue;
        }
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = ports_.begin(); it != ports_.end();) {
            Served& served = *it->second;
            bool busy = false;
            if (served.run) {
                std::lock_guard<std::mutex> runGuard(served.run->lock);
                busy = !served.run->done;
            }
            if (served.monitor == monitor && !busy) {
                if (served.worker.joinable()) served.worker.join();
                it = ports_.erase(it);
            } else {
                ++it;
            }
        }
    }
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < registered.size(); ++i) {
        if (std::find(loaded.begin(), loaded.end(), folded[i]) != loaded.end()) continue;
        // A library refused as others could change it is judged again once in a while, not at
        // every look: each refusal writes its line to the host's log.
        const auto refused = refusedAt_.find(folded[i]);
        if (refused != refusedAt_.end() && now - refused->second < kRefusedMonitorPause) continue;
        std::unique_ptr<Monitor> monitor;
        const DWORD err = Monitor::Load(registered[i], &monitor);
        if (err == ERROR_SUCCESS) {
            kept.push_back(std::move(monitor));
            refusedAt_.erase(folded[i]);
        } else if (err == ERROR_ACCESS_DENIED) {
            refusedAt_[folded[i]] = now;
        }
    }
    monitors_ = std::move(kept);
}

void SpoolHost::ListPorts() {
    TakeUpMonitors();
    for (auto& monitor : monitors_) {
        for (const auto& port : monitor->Ports()) {
            std::lock_guard<std::mutex> guard(lock_);
            auto& served = ports_[FoldCase(port)];
            if (!served) {
                served = std::make_unique<Served>();
                served->monitor = monitor;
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
            if (served->run) {
                std::lock_guard<std::mutex> runGuard(served->run->lock);
                if (!served->run->done) continue;
            }
            // A job handed to its application before the host that held it went keeps its port
            // busy, as it would have, while the port's monitor follows it.
            FollowedJob followed;
            if (TakeFollowed(folded, *served, &followed)) {
                StartRun(*served, followed.job.id, [monitor = served->monitor, port = served->port, followed] {
                    FollowOnPort(monitor, port, followed);
                });
                continue;
            }
            HostJob job;
            if (ClaimJob(served->port, &job) != ERROR_SUCCESS) continue;
            StartRun(*served, job.id,
                     [monitor = served->monitor, port = served->port, job, block = options_.BlockSize] {
                         RunJob(monitor, port, job, block);
                     });
        }
        guard.unlock();
        FollowJobs();
        RemoveDeletedJobs();
        RemovePendingPrinters(false);
        guard.lock();
        wake_.wait_for(guard, std::chrono::milliseconds(options_.PollMs));
        if (std::chrono::steady_clock::now() - listed >= std::chrono::milliseconds(options_.PortListMs)) {
            guard.unlock();
            ListPorts();
            guard.lock();
            listed = std::chrono::steady_clock::now();
        }
    }
}

template <typename Work>
void SpoolHost::StartRun(Served& served, DWORD job, Work work) {
    if (served.worker.joinable()) served.worker.join();
    auto run = std::make_shared<Run>(job);
    served.run = run;
    served.worker = std::thread([run, work] {
        work();
        {
            std::lock_guard<std::mutex> runGuard(run->lock);
            run->done = true;
        }
        run->ended.notify_all();
    });
}

bool SpoolHost::TakeFollowed(const std::u16string& folded, const Served& served, FollowedJob* followed) {
    if (!served.monitor->FollowJobPort()) return false;
    for (auto it = followed_.begin(); it != followed_.end(); ++it) {
        if (FoldCase(it->port) != folded) continue;
        *followed = std::move(*it);
        followed_.erase(it);
        return true;
    }
    return false;
}

// The port's monitor follows the job as its port would have after handing it over; a monitor
// that cannot leaves it to be ended when its application ends. Either way the job is then let go
// of as any job its port is done with.
void SpoolHost::FollowOnPort(const std::shared_ptr<Monitor>& monitor, const std::u16string& port,
                             const FollowedJob& followed) {
    constexpr size_t kJobStart = 8192;
    bool done = false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(followed.pid));
    const MONITOR2& table = monitor->Table();
    if (process && StillRunning(followed) && table.pfnOpenPort && table.pfnClosePort) {
        std::vector<BYTE> start(kJobStart);
        size_t size = 0;
        if (FILE* data = OpenJobData(followed.job, false)) {
            size = std::fread(start.data(), 1, start.size(), data);
            std::fclose(data);
        }
        HANDLE token = nullptr;
        const bool impersonating = W32OpenUserToken(followed.job.user.c_str(), TOKEN_ALL_ACCESS, &token) &&
                                   ImpersonateLoggedOnUser(token);
        std::u16string portName = port, printer = followed.job.printer;
        HANDLE hPort = nullptr;
        if (table.pfnOpenPort(monitor->Handle(), portName.data(), &hPort)) {
            done = monitor->FollowJobPort()(hPort, printer.data(), followed.job.id, process, start.data(),
                                            static_cast<DWORD>(size));
            table.pfnClosePort(hPort);
        }
        if (impersonating) RevertToSelf();
        if (token) CloseHandle(token);
    }
    if (process) CloseHandle(process);
    while (!done && StillRunning(followed)) {
        DWORD status = 0;
        if (JobStatusWord(followed.job.id, &status) != ERROR_SUCCESS || (status & JOB_STATUS_DELETING)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ReleaseJob(followed.job);
}

// A followed job ends when its application ends, as its port would have ended it: it leaves the
// queue (or waits again when it was restarted by hand meanwhile). A followed job being deleted
// leaves at once: its application, which watches the job, then stops.
void SpoolHost::FollowJobs() {
    for (auto it = followed_.begin(); it != followed_.end();) {
        DWORD status = 0;
        const bool deleting = JobStatusWord(it->job.id, &status) != ERROR_SUCCESS || (status & JOB_STATUS_DELETING);
        if (!deleting && StillRunning(*it)) {
            ++it;
            continue;
        }
        ReleaseJob(it->job);
        it = followed_.erase(it);
    }
}

void SpoolHost::RunJob(const std::shared_ptr<Monitor>& monitor, const std::u16string& port, const HostJob& job,
                       DWORD blockSize) {
    // The port thread acts as the job's owner, so that what the monitor starts runs as that user.
    HANDLE token = nullptr;
    bool impersonating = W32OpenUserToken(job.user.c_str(), TOKEN_ALL_ACCESS, &token) && ImpersonateLoggedOnUser(token);
    Deliver(*monitor, port, job, blockSize);
    if (impersonating) RevertToSelf();
    if (token) CloseHandle(token);
    ReleaseJob(job);
}

void SpoolHost::Deliver(Monitor& monitor, const std::u16string& port, const HostJob& job, DWORD blockSize) {
    const MONITOR2& table = monitor.Table();
    if (!table.pfnOpenPort || !table.pfnStartDocPort || !table.pfnWritePort || !table.pfnEndDocPort ||
        !table.pfnClosePort)
        return;
    // Spooled data that the spooler cannot vouch for is not printed: its port never hears of the
    // job, which ends in error.
    FILE* data = OpenJobData(job, true);
    if (!data) return;
    std::u16string portName = port;
    HANDLE hPort = nullptr;
    if (!table.pfnOpenPort(monitor.Handle(), portName.data(), &hPort)) {
        std::fclose(data);
        return;
    }
    std::u16string printer = job.printer, document = job.document, datatype = job.datatype;
    DOC_INFO_1W doc{document.data(), nullptr, datatype.data()};
    if (table.pfnStartDocPort(hPort, printer.data(), job.id, 1, reinterpret_cast<LPBYTE>(&doc))) {
        std::vector<BYTE> block(blockSize);
        bool failed = false;
        size_t n;
        while (!failed && (n = std::fread(block.data(), 1, block.size(), data)) > 0) {
            DWORD status = 0;
            // A deleted or restarted job gets no more blocks.
            if (JobStatusWord(job.id, &status) != ERROR_SUCCESS ||
                (status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART)))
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
        table.pfnEndDocPort(hPort);
    }
    std::fclose(data);
    table.pfnClosePort(hPort);
}

}  // namespace

}  // namespace w32::spool

using w32::spool::SpoolHost;

extern "C" HANDLE WINAPI W32SpoolHostStart(const W32_SPOOL_HOST_OPTIONS* pOptions, LPDWORD pMonitors) {
    auto host = std::make_shared<SpoolHost>(pOptions ? *pOptions : W32_SPOOL_HOST_OPTIONS{});
    size_t loaded = 0;
    if (DWORD err = host->Start(&loaded)) {
        SetLastError(err);
        return nullptr;
    }
    HANDLE handle = w32::NewHandle(host);
    if (!handle) {
        host->Stop();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (pMonitors) *pMonitors = static_cast<DWORD>(loaded);
    return handle;
}

extern "C" BOOL WINAPI W32SpoolHostPorts(HANDLE hHost, LPWSTR pBuffer, DWORD cchBuffer, LPDWORD pcchNeeded) {
    auto host = w32::LookupHandleAs<SpoolHost>(hHost);
    if (!host || !pcchNeeded || (!pBuffer && cchBuffer)) {
        SetLastError(host ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::u16string list;
    for (const auto& port : host->Ports()) {
        list += port;
        list += u'\0';
    }
    list += u'\0';
    *pcchNeeded = static_cast<DWORD>(list.size());
    if (cchBuffer < list.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(list.begin(), list.end(), pBuffer);
    return TRUE;
}

extern "C" BOOL WINAPI W32SpoolHostStopEx(HANDLE hHost, LPDWORD pBusyPorts) {
    auto host = w32::LookupHandleAs<SpoolHost>(hHost);
    if (!host) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const size_t left = host->Stop();
    w32::ReleaseHandle(hHost);
    if (pBusyPorts) *pBusyPorts = static_cast<DWORD>(left);
    return TRUE;
}

extern "C" BOOL WINAPI W32SpoolHostStop(HANDLE hHost) { return W32SpoolHostStopEx(hHost, nullptr); }

extern "C" void WINAPI W32SpoolHostEndOnRefusal(void) { w32::judge::EndOnRefusal(); }
