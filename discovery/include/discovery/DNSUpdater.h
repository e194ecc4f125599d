// The two internal callback interfaces of the DNS-SD requests: DNSUpdater receives the reply of
// a request (browse, resolve or address look-up) on the interrogator's thread;
// DNSDefaultReqUpdater is told when a request without DNS-SD reply (the wake-up request) ends.
#pragma once

#include <dns_sd.h>

class DNSInterrogator;
class DNSRequest;

class DNSUpdater {
public:
    virtual bool OnReply(DNSInterrogator* interrogator, DNSRequest* request,
                         DNSServiceErrorType error) = 0;
    virtual ~DNSUpdater() = default;
};

class DNSDefaultReqUpdater {
public:
    virtual ~DNSDefaultReqUpdater() = default;
    virtual bool OnEnd() = 0;
};
