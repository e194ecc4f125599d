/*
 * Turns a browse for one service type into a list of complete service records. Each good reply
 * overwrites the browser's fields and goes to DNSDefBrowserUpdater, which runs a chain for an
 * added service: a DNSResolve, then a DNSAddrInfo, then ServiceAdded. A removal skips the chain
 * and goes to ServiceRemoved. The outer updater hears of a service only when the list really
 * changes, and of the end through Finish. Locks are taken interrogator first, browser second.
 */
#include "discovery/DNSBrowser.h"

#include <arpa/inet.h>

#include "DNSAddrInfo.h"
#include "discovery/DNSInterrogator.h"
#include "DNSResolve.h"

namespace {

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// A request that the interrogator refuses stays with its maker.
void Start(DNSInterrogator* interrogator, DNSRequest* request, DNSRequest* parent) {
    // The parent must be set before AddRequest, which refuses a child whose parent is no longer
    // active.
    request->SetParent(parent);
    if (!interrogator->AddRequest(request)) delete request;
}

}  // namespace

// One updater serves all three stages and tells them apart by the request: the browser by pointer,
// the other two by dynamic_cast. False means a null argument, no browser or a request of another
// type.
bool DNSDefBrowserUpdater::OnReply(DNSInterrogator* interrogator, DNSRequest* request,
                                   DNSServiceErrorType) {
    if (!interrogator || !request || !m_browser) return false;

    if (request == m_browser) {
        const std::string serviceName = m_browser->GetServiceName();
        // Only the Add bit (2) decides: flags 3, an add with more replies coming, give 3 & 2 = 2
        // and start a resolve, while flags 1 give 0 and mean a removal.
        if (m_browser->GetFlags() & kDNSServiceFlagsAdd) {
            Start(interrogator,
                  new DNSResolve(serviceName, m_browser->GetServiceType(), m_browser->GetDomain(),
                                 interrogator, this),
                  m_browser);
        } else if (interrogator->IsActive(m_browser)) {
            m_browser->ServiceRemoved(serviceName);
        }
        return true;
    }

    if (auto* resolve = dynamic_cast<DNSResolve*>(request)) {
        // The parent is the browser, not the resolve: the resolve removes itself right after this
        // call, and RemoveRequest marks the children of what it removes as finishing too.
        Start(interrogator,
              new DNSAddrInfo(resolve->GetServiceName(), resolve->GetServiceType(),
                              resolve->GetDomain(), resolve->GetHostName(),
                              resolve->GetTXTRecord(), resolve->GetPort(), interrogator, this),
              m_browser);
        return true;
    }

    if (auto* addrInfo = dynamic_cast<DNSAddrInfo*>(request)) {
        // The port becomes host order here: 631 is 0x0277 on the wire, which a little-endian
        // machine holds as 0x7702 (30466), and ntohs gives 631 back.
        DNSServiceRecord record(addrInfo->GetHostName(), addrInfo->GetHostAddress(),
                                addrInfo->GetServiceName(), addrInfo->GetDomain(),
                                addrInfo->GetTXTRecord(), ntohs(addrInfo->GetPort()));
        if (interrogator->IsActive(m_browser)) m_browser->ServiceAdded(record);
        return true;
    }
    return false;
}

DNSBrowser::DNSBrowser(DNSInterrogator* interrogator, const std::string& serviceType,
                       const std::string& domain, DNSBrowserUpdater* updater)
    : DNSRequest(interrogator), m_updater(updater) {
    if (!interrogator) return;
    DNSServiceRef ref = nullptr;
    // A null domain lets DNS-SD use its default domains, so an empty one is passed as null.
    const DNSServiceErrorType error =
        DNSServiceBrowse(&ref, 0, kDNSServiceInterfaceIndexAny, serviceType.c_str(),
                         domain.empty() ? nullptr : domain.c_str(), OnBrowseReply, this);
    SetStarted(error, ref);
}

void DNSSD_API DNSBrowser::OnBrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                         DNSServiceErrorType error, const char* serviceName,
                                         const char* serviceType, const char* domain,
                                         void* context) {
    auto* browser = static_cast<DNSBrowser*>(context);
    {
        // The scope ends before OnReply, which takes the interrogator's mutex; still holding the
        // browser's mutex there would reverse the lock order.
        Poco::Mutex::ScopedLock lock(browser->m_browserMutex);
        if (error != kDNSServiceErr_NoError) {
            // The compatibility library reports a lost daemon or a failed browse only in a
            // reply (without service name); ProcessResult turns it into the end of the browse.
            browser->m_replyError = error;
            return;
        }
        browser->m_flags = flags;
        browser->m_serviceName = Text(serviceName);
        browser->m_serviceType = Text(serviceType);
        browser->m_domain = Text(domain);
    }
    if (DNSInterrogator* interrogator = browser->GetInterrogator())
        browser->m_defUpdater.OnReply(interrogator, browser, error);
}

// Runs the replies first, without the lock, then picks up an error that one of them left. An error
// from the library call itself wins, and the stored one is cleared either way so that it cannot
// surface in a later call.
DNSServiceErrorType DNSBrowser::ProcessResult() {
    DNSServiceErrorType error = DNSRequest::ProcessResult();
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    if (error == kDNSServiceErr_NoError) error = m_replyError;
    m_replyError = kDNSServiceErr_NoError;
    return error;
}

// Ended is sent only while the browse is active, with the interrogator's mutex held; a browse
// already marked finishing ends silently.
bool DNSBrowser::Finish() {
    if (auto active = LockActive()) {
        if (m_updater) m_updater->Ended();
    }
    return DNSRequest::Finish();
}

// The interrogator's mutex is taken before the browser's, the order of an address reply, which
// arrives with the interrogator's mutex held.
DNSInterrogator::ActiveLock DNSBrowser::LockActive() {
    DNSInterrogator* interrogator = GetInterrogator();
    return interrogator ? interrogator->LockIfActive(this) : DNSInterrogator::ActiveLock();
}

// The first record for a name is kept, so a second one, say from another network interface,
// returns false and is not reported. The updater runs with both mutexes held.
bool DNSBrowser::ServiceAdded(const DNSServiceRecord& record) {
    auto active = LockActive();
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    if (!m_services.emplace(record.GetServiceName(), record).second) return false;
    if (active && m_updater) m_updater->Added(record);
    return true;
}

// A name not in the list, such as one removed before its address arrived, returns false without a
// call to the updater.
bool DNSBrowser::ServiceRemoved(const std::string& serviceName) {
    auto active = LockActive();
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    if (m_services.erase(serviceName) == 0) return false;
    if (active && m_updater) m_updater->Removed(serviceName);
    return true;
}

DNSServiceFlags DNSBrowser::GetFlags() {
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    return m_flags;
}

std::string DNSBrowser::GetServiceName() {
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    return m_serviceName;
}

std::string DNSBrowser::GetServiceType() {
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    return m_serviceType;
}

std::string DNSBrowser::GetDomain() {
    Poco::Mutex::ScopedLock lock(m_browserMutex);
    return m_domain;
}
