// Resolves one service instance to its host name, port and TXT record: the first reply is used
// (passed to the updater unless it reports an error), then the request removes itself.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/DNSRequest.h"

class DNSUpdater;

class DNSResolve : public DNSRequest {
public:
    // Starts DNSServiceResolve (all interfaces). Without an interrogator, or when the start
    // fails, the request stays invalid.
    DNSResolve(const std::string& serviceName, const std::string& serviceType,
               const std::string& domain, DNSInterrogator* interrogator, DNSUpdater* updater);

    std::string GetServiceName();
    std::string GetServiceType();
    std::string GetDomain();
    std::string GetHostName();
    std::string GetTXTRecord();
    // Network byte order, as the reply gave it.
    uint16_t GetPort();

private:
    static void DNSSD_API OnResolveReply(DNSServiceRef ref, DNSServiceFlags flags,
                                         uint32_t interfaceIndex, DNSServiceErrorType error,
                                         const char* fullName, const char* hostTarget,
                                         uint16_t port, uint16_t txtLength,
                                         const unsigned char* txtRecord, void* context);

    // Guards the fields that the reply fills.
    Poco::Mutex m_resolveMutex;
    std::string m_serviceName;
    std::string m_serviceType;
    std::string m_domain;
    std::string m_hostName;
    std::string m_txtRecord;
    uint16_t m_port = 0;
    DNSUpdater* m_updater;
};
