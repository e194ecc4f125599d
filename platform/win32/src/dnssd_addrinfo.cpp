// DNSServiceGetAddrInfo on top of DNSServiceQueryRecord for A records. The query's reference is
// handed out as is; the caller's callback and context travel in a small state object that the
// query gets as its context and that W32DNSServiceRefDeallocate frees with the reference.
#include "dnssd_addrinfo.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <netinet/in.h>

// The wrapper below calls the library's own release.
#undef DNSServiceRefDeallocate

namespace {

struct AddrInfoQuery {
    DNSServiceGetAddrInfoReply callBack;
    void* context;
    std::string hostname;
};

std::mutex g_queriesMutex;

std::unordered_map<DNSServiceRef, std::unique_ptr<AddrInfoQuery>>& Queries() {
    static auto* queries = new std::unordered_map<DNSServiceRef, std::unique_ptr<AddrInfoQuery>>();
    return *queries;
}

void DNSSD_API OnQueryReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                            DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                            uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                            void* context) {
    const auto* query = static_cast<const AddrInfoQuery*>(context);
    sockaddr_in address{};
    const sockaddr* reported = nullptr;
    if (errorCode == kDNSServiceErr_NoError && rrtype == kDNSServiceType_A &&
        rrclass == kDNSServiceClass_IN && rdlen == sizeof(address.sin_addr) && rdata) {
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr, rdata, sizeof(address.sin_addr));
        reported = reinterpret_cast<const sockaddr*>(&address);
    }
    const char* hostname = fullname ? fullname : query->hostname.c_str();
    query->callBack(sdRef, flags, interfaceIndex, errorCode, hostname, reported, ttl,
                    query->context);
}

}  // namespace

extern "C" DNSServiceErrorType DNSSD_API DNSServiceGetAddrInfo(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
    DNSServiceProtocol protocol, const char* hostname, DNSServiceGetAddrInfoReply callBack,
    void* context) {
    if (!sdRef || !hostname || !callBack) return kDNSServiceErr_BadParam;
    if (protocol & ~static_cast<DNSServiceProtocol>(kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6))
        return kDNSServiceErr_BadParam;
    if (protocol == kDNSServiceProtocol_IPv6) return kDNSServiceErr_Unsupported;

    auto query = std::make_unique<AddrInfoQuery>(AddrInfoQuery{callBack, context, hostname});
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error =
        DNSServiceQueryRecord(&ref, flags, interfaceIndex, hostname, kDNSServiceType_A,
                              kDNSServiceClass_IN, OnQueryReply, query.get());
    if (error != kDNSServiceErr_NoError) return error;
    if (!ref) return kDNSServiceErr_Unknown;
    {
        std::lock_guard<std::mutex> lock(g_queriesMutex);
        Queries()[ref] = std::move(query);
    }
    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

extern "C" void DNSSD_API W32DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    if (!sdRef) return;
    // Released after the reference, so that no reply can reach a freed state object.
    std::unique_ptr<AddrInfoQuery> query;
    {
        std::lock_guard<std::mutex> lock(g_queriesMutex);
        auto it = Queries().find(sdRef);
        if (it != Queries().end()) {
            query = std::move(it->second);
            Queries().erase(it);
        }
    }
    DNSServiceRefDeallocate(sdRef);
}
