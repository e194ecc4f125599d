/*
 * Performs the step between finding a service and learning its address. The constructor starts the
 * query with the object as callback context; the reply, run on the interrogator's thread, stores
 * host, TXT bytes and port, and a successful one is passed to the updater, which reads them
 * through the locking getters. The request is then marked for removal whether or not the reply
 * succeeded.
 */
#include "DNSResolve.h"

#include "discovery/DNSInterrogator.h"
#include "discovery/DNSUpdater.h"

DNSResolve::DNSResolve(const std::string& serviceName, const std::string& serviceType,
                       const std::string& domain, DNSInterrogator* interrogator,
                       DNSUpdater* updater)
    : DNSRequest(interrogator),
      m_serviceName(serviceName),
      m_serviceType(serviceType),
      m_domain(domain),
      m_updater(updater) {
    if (!interrogator) return;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceResolve(&ref, 0, kDNSServiceInterfaceIndexAny, serviceName.c_str(),
                          serviceType.c_str(), domain.c_str(), OnResolveReply, this);
    SetStarted(error, ref);
}

void DNSSD_API DNSResolve::OnResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                          DNSServiceErrorType error, const char*,
                                          const char* hostTarget, uint16_t port,
                                          uint16_t txtLength, const unsigned char* txtRecord,
                                          void* context) {
    auto* resolve = static_cast<DNSResolve*>(context);
    {
        // Released before the interrogator's mutex is taken, so the two are not nested in this
        // order.
        Poco::Mutex::ScopedLock lock(resolve->m_resolveMutex);
        resolve->m_hostName = hostTarget ? hostTarget : "";
        // The length is passed because TXT data is binary: an empty record is sent as one zero
        // byte, kept here as a 1-character string where a C-string copy would give an empty one.
        resolve->m_txtRecord = txtRecord ? std::string(reinterpret_cast<const char*>(txtRecord), txtLength)
                                         : std::string();
        resolve->m_port = port;
    }
    // The object outlives this callback, since RemoveRequest only marks it and deletion waits for
    // a later snapshot.
    DNSInterrogator* interrogator = resolve->GetInterrogator();
    if (!interrogator) return;
    // A failed resolve carries no host to look up: the reply is dropped.
    if (resolve->m_updater && error == kDNSServiceErr_NoError) {
        // DNSDefBrowserUpdater starts the address look-up from this call, and its AddRequest locks
        // the interrogator's mutex a second time on the same thread, which Poco::Mutex allows.
        if (auto active = interrogator->LockIfActive(resolve))
            resolve->m_updater->OnReply(interrogator, resolve, error);
    }
    // One reply is all a resolve is for.
    interrogator->RemoveRequest(resolve);
}

std::string DNSResolve::GetServiceName() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_serviceName;
}

std::string DNSResolve::GetServiceType() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_serviceType;
}

std::string DNSResolve::GetDomain() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_domain;
}

std::string DNSResolve::GetHostName() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_hostName;
}

std::string DNSResolve::GetTXTRecord() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_txtRecord;
}

uint16_t DNSResolve::GetPort() {
    Poco::Mutex::ScopedLock lock(m_resolveMutex);
    return m_port;
}
