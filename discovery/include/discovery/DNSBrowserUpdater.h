// How DNS-SD discovery reports to the application: a service that was found and resolved, a
// service that went away (by instance name), and the end of the browse. Always called on an
// interrogator's thread while the interrogator's mutex is held, so an implementation guards its
// own data and never waits there for a thread that takes that mutex.
#pragma once

#include <string>

class DNSServiceRecord;

class DNSBrowserUpdater {
public:
    virtual bool Added(const DNSServiceRecord& record) = 0;
    virtual bool Removed(const std::string& serviceName) = 0;
    virtual bool Ended() = 0;
    virtual ~DNSBrowserUpdater() = default;
};
