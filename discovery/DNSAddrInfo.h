// Looks up the IPv4 address of a resolved service's host (the first reply is used), then passes
// itself to its updater and removes itself. It carries the resolve's fields along so that the
// updater can build the whole DNSServiceRecord.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/DNSRequest.h"

class DNSUpdater;

class DNSAddrInfo : public DNSRequest {
public:
    // Starts DNSServiceGetAddrInfo (all interfaces, IPv4) on the host name; port in network
    // byte order. Without an interrogator, or when the start fails, the request stays invalid.
    DNSAddrInfo(const std::string& serviceName, const std::string& serviceType,
                const std::string& domain, const std::string& hostName,
                const std::string& txtRecord, uint16_t port, DNSInterrogator* interrogator,
                DNSUpdater* updater);

    std::string GetServiceName();
    std::string GetServiceType();
    std::string GetDomain();
    std::string GetHostName();
    std::string GetTXTRecord();
    uint16_t GetPort();
    // Dotted IPv4 text; empty when the reply carried no address.
    std::string GetHostAddress();

private:
    static void DNSSD_API OnAddrInfoReply(DNSServiceRef ref, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, DNSServiceErrorType error,
                                          const char* hostName, const struct sockaddr* address,
                                          uint32_t ttl, void* context);

    Poco::Mutex m_addrMutex;
    std::string m_serviceName;
    std::string m_serviceType;
    std::string m_domain;
    std::string m_hostName;
    std::string m_txtRecord;
    uint16_t m_port;
    std::string m_hostAddress;
    DNSUpdater* m_updater;
};
