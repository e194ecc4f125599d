// A guard that counts as activity of the printer-selection server while it lives: an open
// session, a queued request, an open printer dialog and a procedure call in progress each hold
// one, so that the server does not end itself under them.
#pragma once

class RPCServerImpl;

class RPCSession {
public:
    // Counts with the process's server of this moment (none: counts nowhere).
    RPCSession();
    RPCSession(const RPCSession& other);
    RPCSession& operator=(const RPCSession& other);
    ~RPCSession();

private:
    // Stays valid while this guard counts: the server ends only with no guard counting.
    RPCServerImpl* m_server = nullptr;
};
