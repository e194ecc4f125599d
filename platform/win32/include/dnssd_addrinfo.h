// DNSServiceGetAddrInfo over the dns_sd compatibility library, which does not have it.
//
// The substitute asks for the host's A record (DNSServiceQueryRecord) and hands each answer to
// the caller in the callback form of DNSServiceGetAddrInfo, with the address as a sockaddr_in.
// The DNSServiceRef it returns is the query's own: DNSServiceRefSockFD gives the socket that
// select()/poll() watch, DNSServiceProcessResult serves it and DNSServiceRefDeallocate ends it.
// Only IPv4 is looked up. DNSServiceRefDeallocate is redirected to a wrapper that also frees
// what the substitute keeps for the reference; include this header (not <dns_sd.h> alone) where
// references made by DNSServiceGetAddrInfo are released.
#pragma once

#include <dns_sd.h>

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef uint32_t DNSServiceProtocol;

enum {
    kDNSServiceProtocol_IPv4 = 0x01,
    kDNSServiceProtocol_IPv6 = 0x02
};

// address: a sockaddr_in (family AF_INET, port 0) when the answer carries an IPv4 address,
// null when it carries none (an error reply or a record of another length).
typedef void (DNSSD_API *DNSServiceGetAddrInfoReply)(
    DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
    DNSServiceErrorType errorCode, const char* hostname, const struct sockaddr* address,
    uint32_t ttl, void* context);

// protocol: kDNSServiceProtocol_IPv4, or 0 (no preference, which looks up IPv4 too);
// kDNSServiceProtocol_IPv6 alone gives kDNSServiceErr_Unsupported. On success *sdRef holds
// the new reference; on failure it is left untouched.
DNSServiceErrorType DNSSD_API DNSServiceGetAddrInfo(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
    DNSServiceProtocol protocol, const char* hostname, DNSServiceGetAddrInfoReply callBack,
    void* context);

// DNSServiceRefDeallocate that also releases the substitute's state of an address look-up.
void DNSSD_API W32DNSServiceRefDeallocate(DNSServiceRef sdRef);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#define DNSServiceRefDeallocate W32DNSServiceRefDeallocate
