#include "RPCSession.h"

#include "RPCServerImpl.h"

RPCSession::RPCSession()
{
    // The pointer is taken under the RPC lock, which the idle test holds while it decides and
    // lets the server go, so no guard ever reaches a server that has been let go.
    std::lock_guard<std::recursive_mutex> lock(RPCLock());
    m_server = RPCServerImpl::Current();
    if (m_server) {
        m_server->AddActivity(1);
    }
}

RPCSession::RPCSession(const RPCSession& other) : m_server(other.m_server)
{
    if (m_server) {
        m_server->AddActivity(1);
    }
}

RPCSession& RPCSession::operator=(const RPCSession& other)
{
    if (this != &other) {
        if (other.m_server) {
            other.m_server->AddActivity(1);
        }
        if (m_server) {
            m_server->AddActivity(-1);
        }
        m_server = other.m_server;
    }
    return *this;
}

RPCSession::~RPCSession()
{
    if (m_server) {
        m_server->AddActivity(-1);
    }
}
