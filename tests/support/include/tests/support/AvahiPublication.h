// One DNS-SD service announced by an `avahi-publish` process of the test's own, for the peer tests
// that run inside scripts/testnet (whose avahi-daemon serves loopback only). The service lasts
// until Stop or destruction; the process dies with the test process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

// True inside scripts/testnet with its avahi-daemon running: only there may a test publish.
bool InsideTestNetwork();

class AvahiPublication {
public:
    // txt items as "key=value". Waits (bounded) until avahi-publish reports the service
    // established; Established() tells whether it did.
    AvahiPublication(const std::string& name, int port, const std::vector<std::string>& txt,
                     const std::string& type = "_ipp._tcp",
                     std::chrono::milliseconds wait = std::chrono::seconds(20));
    ~AvahiPublication();
    AvahiPublication(const AvahiPublication&) = delete;
    AvahiPublication& operator=(const AvahiPublication&) = delete;

    bool Established() const { return m_established; }
    // Ends the process (SIGTERM, then SIGKILL after a bounded wait); its service goes away.
    void Stop();

private:
    pid_t m_pid = -1;
    int m_errors = -1;
    bool m_established = false;
};

} // namespace TestSupport
