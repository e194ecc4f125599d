/*
 * Keeps a map of the services that one browse has found and passes changes to an owner. Replies
 * come in through DNSMonitorUpdater on the interrogator's thread, while other threads may call
 * Lookup. DiscoveryMutex guards the map and is taken after the interrogator's and the browser's
 * mutexes, so code that holds it must not call into the interrogator.
 */
#include "discovery/DNSMonitor.h"

#include "discovery/DNSBrowser.h"
#include "discovery/DNSInterrogator.h"

// One mutex for the whole process, shared by all monitors and created on first use.
Poco::Mutex& DiscoveryMutex() {
    static Poco::Mutex mutex;
    return mutex;
}

// The owner is called with DiscoveryMutex held, and only for a name not yet in the map; a
// duplicate still returns true.
bool DNSMonitorUpdater::Added(const DNSServiceRecord& record) {
    if (!m_monitor) return false;
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    if (m_monitor->m_services.emplace(record.GetServiceName(), record).second &&
        m_monitor->m_owner)
        m_monitor->m_owner->Added(record);
    return true;
}

bool DNSMonitorUpdater::Removed(const std::string& serviceName) {
    if (!m_monitor) return false;
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    if (m_monitor->m_services.erase(serviceName) != 0 && m_monitor->m_owner)
        m_monitor->m_owner->Removed(serviceName);
    return true;
}

bool DNSMonitorUpdater::Ended() {
    if (!m_monitor) return false;
    // The exchange gives the browser to just one of this method and the destructor. Removal comes
    // before DiscoveryMutex is locked, which keeps the lock order.
    if (DNSBrowser* browser = m_monitor->m_browser.exchange(nullptr))
        m_monitor->m_interrogator->RemoveRequest(browser);
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    if (m_monitor->m_owner) {
        for (const auto& entry : m_monitor->m_services) m_monitor->m_owner->Removed(entry.first);
    }
    m_monitor->m_services.clear();
    return true;
}

DNSMonitor::DNSMonitor(DNSBrowserUpdater* owner)
    : m_owner(owner), m_interrogator(std::make_unique<DNSInterrogator>()) {}

// Must not run with DiscoveryMutex held: the join would wait for a thread that may itself be
// blocked on that mutex in Added or Removed.
DNSMonitor::~DNSMonitor() {
    if (DNSBrowser* browser = m_browser.exchange(nullptr)) m_interrogator->RemoveRequest(browser);
    // Joins the thread, so that no reply reaches the map once it goes.
    m_interrogator.reset();
}

bool DNSMonitor::StartBrowse(const std::string& serviceType) {
    // Keeps two callers from both finding no browse and starting one each.
    Poco::Mutex::ScopedLock lock(m_startMutex);
    if (m_browser.load()) return false;
    auto* browser = new DNSBrowser(m_interrogator.get(),
                                   serviceType.empty() ? "_ipp._tcp." : serviceType,
                                   std::string(), &m_updater);
    if (!browser->IsValid()) {
        delete browser;
        return false;
    }
    // Remembered before it is added: an end reported at once must find it.
    m_browser.store(browser);
    if (!m_interrogator->AddRequest(browser)) {
        DNSBrowser* expected = browser;
        // Clears the pointer only if it still names this browser, since Ended may have cleared it
        // already.
        m_browser.compare_exchange_strong(expected, nullptr);
        delete browser;
        return false;
    }
    return true;
}

bool DNSMonitor::IsBrowsing() const { return m_browser.load() != nullptr; }

// The record is copied under the lock, and left unchanged when the name is unknown.
bool DNSMonitor::Lookup(const std::string& serviceName, DNSServiceRecord& record) const {
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    auto it = m_services.find(serviceName);
    if (it == m_services.end()) return false;
    record = it->second;
    return true;
}
