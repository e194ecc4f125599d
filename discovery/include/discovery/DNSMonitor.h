// The live list of the printers that DNS-SD finds, behind the printer-choice dialogs: a browse
// on an interrogator of its own whose records are kept by service name; each addition and
// removal is passed on to the owner's DNSBrowserUpdater.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>

#include "discovery/DNSBrowserUpdater.h"
#include "discovery/DNSServiceRecord.h"

class DNSBrowser;
class DNSInterrogator;
class DNSMonitor;

// The process-wide recursive mutex that guards the record maps of every DNSMonitor and of the
// printer look-up. It is taken after the interrogator's mutex, never before it.
Poco::Mutex& DiscoveryMutex();

// The monitor's own updater: keeps the map and tells the owner. Runs on the interrogator's
// thread; the owner is called with the discovery mutex held.
class DNSMonitorUpdater : public DNSBrowserUpdater {
public:
    explicit DNSMonitorUpdater(DNSMonitor* monitor) : m_monitor(monitor) {}
    bool Added(const DNSServiceRecord& record) override;
    bool Removed(const std::string& serviceName) override;
    // The browse is over: forgets the browser and reports every known service to the owner
    // as removed (in name order). The owner's Ended is not called.
    bool Ended() override;

private:
    DNSMonitor* m_monitor;
};

class DNSMonitor {
public:
    // Starts the interrogator; browses nothing yet. The owner may be null.
    explicit DNSMonitor(DNSBrowserUpdater* owner = nullptr);
    // Removes the browser, stops and joins the interrogator, then drops the map; the owner
    // hears nothing of the services that go with it.
    virtual ~DNSMonitor();
    DNSMonitor(const DNSMonitor&) = delete;
    DNSMonitor& operator=(const DNSMonitor&) = delete;

    // Browses the type (empty: "_ipp._tcp.") in the default domains. False when the monitor
    // browses already or the browse cannot start.
    bool StartBrowse(const std::string& serviceType = std::string());
    // From a successful StartBrowse until the browse ended or the monitor goes.
    bool IsBrowsing() const;
    // Copies the record of that service name; false when it is not known.
    bool Lookup(const std::string& serviceName, DNSServiceRecord& record) const;

private:
    friend class DNSMonitorUpdater;

    DNSBrowserUpdater* m_owner;
    DNSMonitorUpdater m_updater{this};
    // Guarded by the discovery mutex.
    std::map<std::string, DNSServiceRecord> m_services;
    // Serialises StartBrowse; never held while the interrogator calls back.
    Poco::Mutex m_startMutex;
    std::atomic<DNSBrowser*> m_browser{nullptr};
    std::unique_ptr<DNSInterrogator> m_interrogator;
};
