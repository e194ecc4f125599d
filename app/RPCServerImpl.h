// The serving side of QMXPrint's printer-selection endpoint: one per process, reached through a
// process-wide pointer under the RPC lock. It holds the endpoint's single-instance lock (a named
// mutex named by the endpoint text), registers the interface and listens, and counts the activity
// that keeps the server from ending itself (RPCSession guards), with the time of the last change.
#pragma once

#include "win32.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The time source of the server's idle rule and of its watchdog's steps; tests replace it.
class RPCServerClock {
public:
    virtual ~RPCServerClock() = default;
    // Microseconds on a clock that never goes back.
    virtual int64_t Now() = 0;
    // Waits that many milliseconds of this clock.
    virtual void Sleep(unsigned milliseconds) = 0;
};

// The monotonic clock of the system.
std::shared_ptr<RPCServerClock> SystemServerClock();

// The process-wide RPC lock: guards the pointer to the one RPCServerImpl, the application's
// RPCServer, its two request queues and its dialog map. Recursive: a request made under it
// takes it again for its guard. Never held while a window is made or destroyed.
std::recursive_mutex& RPCLock();

class RPCServerImpl {
public:
    // The server stays idle this long after the last change of its activity before it ends.
    static constexpr int64_t kIdleMicroseconds = 300LL * 1000 * 1000;

    // Serves the endpoint when this process has not registered it yet and no other process
    // serves it (its single-instance lock is free, or was left by a process that died holding
    // it); otherwise the object exists without serving. A lock that could not be looked at is
    // logged as an error; other start-up failures are only traced.
    RPCServerImpl(const std::string& endpoint, std::shared_ptr<RPCServerClock> clock);
    // Stops listening, unregisters the interface and frees the endpoint for another process.
    ~RPCServerImpl();
    RPCServerImpl(const RPCServerImpl&) = delete;
    RPCServerImpl& operator=(const RPCServerImpl&) = delete;

    // The process's server, or null; read and changed under the RPC lock only.
    static RPCServerImpl* Current();
    static void SetCurrent(RPCServerImpl* server);

    bool Serving() const { return m_instanceLock != nullptr; }

    // A guard came or went: the count changes and the time of change becomes now, together.
    void AddActivity(int delta);
    // The idle rule: never served, or nothing counted for longer than kIdleMicroseconds.
    bool IsIdle();
    // The count, for tests and traces.
    int32_t ActivityCount();

private:
    void Serve(const std::string& endpoint);

    std::shared_ptr<RPCServerClock> m_clock;
    // Serialises start-up and shut-down.
    std::mutex m_mutex;
    // The single-instance lock, held (owned) while the endpoint is served; null otherwise.
    HANDLE m_instanceLock = nullptr;
    std::mutex m_activityMutex;
    int32_t m_activityCount = 0;
    int64_t m_activityTime = 0;
};
