/*
 * Blocks the caller while a temporary browse fills a map on the interrogator's thread; the caller
 * polls that map under the discovery mutex until a match or the last try.
 */
#include "discovery/FindPrinterByURI.h"

#include <Poco/Thread.h>

#include "discovery/DNSBrowser.h"
#include "discovery/DNSInterrogator.h"
#include "discovery/DNSMonitor.h"

namespace {

constexpr int kTries = 20;
constexpr long kTryIntervalMs = 500;

}  // namespace

bool IPPLookupUpdater::Added(const DNSServiceRecord& record) {
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    // emplace leaves a record already held untouched, so changed details are taken only after
    // Removed.
    return m_services.emplace(record.GetServiceName(), record).second;
}

bool IPPLookupUpdater::Removed(const std::string& serviceName) {
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    return m_services.erase(serviceName) != 0;
}

bool IPPLookupUpdater::Ended() { return true; }

bool IPPLookupUpdater::Find(const std::string& printer, DNSServiceRecord& record) const {
    Poco::Mutex::ScopedLock lock(DiscoveryMutex());
    auto it = m_services.find(printer);
    if (it != m_services.end()) {
        record = it->second;
        return true;
    }
    // GetURI sets the scheme http, so a text beginning with "ipp:" matches no entry here.
    for (const auto& entry : m_services) {
        if (entry.second.GetURI().toString() == printer) {
            record = entry.second;
            return true;
        }
    }
    return false;
}

bool FindPrinterByURI(const std::string& printer, DNSServiceRecord& record) {
    // Declared before the interrogator, so it outlives it even when an exception unwinds.
    IPPLookupUpdater updater;
    auto interrogator = std::make_unique<DNSInterrogator>();
    auto* browser = new DNSBrowser(interrogator.get(), "_ipp._tcp.", std::string(), &updater);
    if (!interrogator->AddRequest(browser)) delete browser;

    bool found = false;
    for (int attempt = 0; attempt < kTries && !found; ++attempt) {
        // Sleeping comes first, so even an immediate hit takes 500 ms.
        Poco::Thread::sleep(kTryIntervalMs);
        found = updater.Find(printer, record);
    }
    // The interrogator's thread writes into the updater: it ends first.
    interrogator->Stop();
    interrogator.reset();
    return found;
}
