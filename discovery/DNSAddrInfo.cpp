/*
 * Asks DNS-SD for a host's IPv4 address and hands the answer to an updater. The constructor starts
 * the query with the object itself as callback context; the reply runs inside ProcessResult on the
 * interrogator's thread, stores the address text, calls the updater and then has the interrogator
 * retire the request. The updater reads the result, and the fields copied at construction, through
 * getters that lock the request's own mutex.
 */
#include "DNSAddrInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "discovery/DNSInterrogator.h"
#include "discovery/DNSUpdater.h"

DNSAddrInfo::DNSAddrInfo(const std::string& serviceName, const std::string& serviceType,
                         const std::string& domain, const std::string& hostName,
                         const std::string& txtRecord, uint16_t port,
                         DNSInterrogator* interrogator, DNSUpdater* updater)
    : DNSRequest(interrogator),
      m_serviceName(serviceName),
      m_serviceType(serviceType),
      m_domain(domain),
      m_hostName(hostName),
      m_txtRecord(txtRecord),
      m_port(port),
      m_updater(updater) {
    if (!interrogator) return;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceGetAddrInfo(&ref, 0, kDNSServiceInterfaceIndexAny, kDNSServiceProtocol_IPv4,
                              hostName.c_str(), OnAddrInfoReply, this);
    SetStarted(error, ref);
}

void DNSSD_API DNSAddrInfo::OnAddrInfoReply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                            DNSServiceErrorType error, const char*,
                                            const struct sockaddr* address, uint32_t,
                                            void* context) {
    auto* request = static_cast<DNSAddrInfo*>(context);
    // Stays empty for a null address or another address family, and the empty text then replaces
    // whatever was stored.
    std::string text;
    if (address && address->sa_family == AF_INET) {
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        if (::inet_ntop(AF_INET, &ipv4->sin_addr, buffer, sizeof(buffer))) text = buffer;
    }
    {
        // Released before the interrogator's mutex is taken, so the two are not nested in this
        // order.
        Poco::Mutex::ScopedLock lock(request->m_addrMutex);
        request->m_hostAddress = text;
    }
    // The object outlives this callback: RemoveRequest only marks it, and TakeSnapshot deletes it
    // later.
    DNSInterrogator* interrogator = request->GetInterrogator();
    if (!interrogator) return;
    if (request->m_updater) {
        // Holds the interrogator's mutex through OnReply, so no other thread can mark the request
        // finishing while the updater reads it.
        if (auto active = interrogator->LockIfActive(request))
            request->m_updater->OnReply(interrogator, request, error);
    }
    // One address is all a look-up is for.
    interrogator->RemoveRequest(request);
}

std::string DNSAddrInfo::GetServiceName() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_serviceName;
}

std::string DNSAddrInfo::GetServiceType() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_serviceType;
}

std::string DNSAddrInfo::GetDomain() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_domain;
}

std::string DNSAddrInfo::GetHostName() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_hostName;
}

std::string DNSAddrInfo::GetTXTRecord() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_txtRecord;
}

// Still in network byte order; DNSDefBrowserUpdater applies ntohs when it builds the record.
uint16_t DNSAddrInfo::GetPort() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_port;
}

std::string DNSAddrInfo::GetHostAddress() {
    Poco::Mutex::ScopedLock lock(m_addrMutex);
    return m_hostAddress;
}
