/*
 * Claims an RPC endpoint for this process, serves the printer-selection interface on it and tracks
 * when it was last used. Serve takes a named mutex before it registers anything with the run-time,
 * and a non-null m_instanceLock afterwards marks an object that serves. AddActivity moves the use
 * count and time stamp that IsIdle tests, while the destructor undoes the registration and then
 * gives up the mutex. The current-server pointer has no lock of its own here; its callers in the
 * server mode hold RPCLock.
 */
#include "RPCServerImpl.h"

#include "AppLogger.h"

#include "app/frame/TraceMessage.h"
#include "driver/support/StrConvert.h"
#include "IPPUISession.h"

#include "rpc.h"
#include "synchapi.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

// A monotonic clock, so setting the system time neither shortens nor lengthens the idle period.
class SteadyClock : public RPCServerClock {
public:
    int64_t Now() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(unsigned milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

RPCServerImpl* g_current = nullptr;

// The endpoints this process has registered; the run-time keeps an endpoint once made, so none
// is made twice.
std::mutex g_endpointsMutex;
std::set<std::string> g_endpoints;

}  // namespace

std::shared_ptr<RPCServerClock> SystemServerClock()
{
    static const std::shared_ptr<RPCServerClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

std::recursive_mutex& RPCLock()
{
    // Being recursive, it lets a thread that already holds it call another function that takes it.
    static std::recursive_mutex lock;
    return lock;
}

RPCServerImpl* RPCServerImpl::Current()
{
    return g_current;
}

void RPCServerImpl::SetCurrent(RPCServerImpl* server)
{
    g_current = server;
}

RPCServerImpl::RPCServerImpl(const std::string& endpoint, std::shared_ptr<RPCServerClock> clock)
    : m_clock(clock ? std::move(clock) : SystemServerClock())
{
    // The idle period counts from construction, so a fresh server gets its full time to receive a
    // first call.
    m_activityTime = m_clock->Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Serve(endpoint);
}

// Called with m_mutex held. Each early return leaves m_instanceLock null, which IsIdle reports as
// idle at once and the destructor takes as nothing to undo.
void RPCServerImpl::Serve(const std::string& endpoint)
{
    {
        std::lock_guard<std::mutex> endpoints(g_endpointsMutex);
        if (endpoint.empty() || m_instanceLock || g_endpoints.count(endpoint)) {
            return;
        }
    }
    const StrUtil<WCHAR, char> wide(endpoint.c_str(), CP_UTF8, 0);
    if (!wide.GetStr()) {
        return;
    }
    TraceMessage(u"Creating NameMutex (%s)\n", wide.GetStr());
    // Only the holder of the lock touches the endpoint: a second instance gives up here, before
    // the run-time could replace the socket of the one that serves. A lock left by a server that
    // died holding it (abandoned) is ours, and so is its endpoint.
    HANDLE instanceLock = CreateMutexW(nullptr, FALSE, wide.GetStr());
    if (!instanceLock) {
        return;
    }
    // A zero wait looks at the mutex itself: WAIT_TIMEOUT only while another instance owns it.
    const DWORD wait = WaitForSingleObject(instanceLock, 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        if (wait == WAIT_TIMEOUT) {
            TraceMessage(u"Another instance serves %s\n", wide.GetStr());
        } else {
            AppLogger().error(Poco::format("The single-instance lock of the RPC endpoint %s could not be taken "
                                           "(wait 0x%x, error %u): not serving",
                endpoint, unsigned(wait), unsigned(GetLastError())));
        }
        CloseHandle(instanceLock);
        return;
    }
    // The run-time's parameters are not const, so it gets writable copies of both strings.
    WCHAR protocol[] = u"ncalrpc";
    std::u16string name(wide.GetStr());
    RPC_STATUS status = RpcServerUseProtseqEpW(protocol, 20, name.data(), nullptr);
    TraceMessage(u"RpcServerUseProtseqEp returned 0x%x\n", unsigned(status));
    if (status == RPC_S_OK) {
        status = RpcServerRegisterIf(PrinterSelectionServerInterface(), nullptr, nullptr);
        TraceMessage(u"RpcServerRegisterIf returned 0x%x\n", unsigned(status));
    }
    if (status != RPC_S_OK) {
        ReleaseMutex(instanceLock);
        CloseHandle(instanceLock);
        return;
    }
    TraceMessage(u"Calling RpcServerListen\n");
    // TRUE makes the call return at once while calls are served on the run-time's threads;
    // otherwise the constructor would block here.
    status = RpcServerListen(1, 20, TRUE);
    TraceMessage(u"RpcServerListen returned: 0x%x\n", unsigned(status));
    {
        std::lock_guard<std::mutex> endpoints(g_endpointsMutex);
        g_endpoints.insert(endpoint);
    }
    m_instanceLock = instanceLock;
}

// A mutex can be released only by the thread that owns it, so this must run on the thread that
// called Serve. The mutex goes last, keeping other instances away from the endpoint until the
// interface is unregistered.
RPCServerImpl::~RPCServerImpl()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_instanceLock && RpcMgmtStopServerListening(nullptr) == RPC_S_OK) {
        RpcServerUnregisterIf(nullptr, nullptr, FALSE);
        ReleaseMutex(m_instanceLock);
        CloseHandle(m_instanceLock);
        m_instanceLock = nullptr;
    }
    TraceMessage(u"Ended RPC\n");
}

// Any change restarts the idle period, a falling count as well as a rising one, so the time runs
// from the end of the last use.
void RPCServerImpl::AddActivity(int delta)
{
    std::lock_guard<std::mutex> lock(m_activityMutex);
    m_activityCount += delta;
    m_activityTime = m_clock->Now();
}

bool RPCServerImpl::IsIdle()
{
    std::lock_guard<std::mutex> lock(m_activityMutex);
    if (!m_instanceLock) {
        return true;
    }
    // With a limit of five minutes and the last change at 10 s, the result is still false at
    // exactly 310 s and true just after, provided the count is zero. A nonzero count keeps the
    // server alive however old the time stamp is.
    return m_activityCount == 0 && m_activityTime + kIdleMicroseconds < m_clock->Now();
}

int32_t RPCServerImpl::ActivityCount()
{
    std::lock_guard<std::mutex> lock(m_activityMutex);
    return m_activityCount;
}
