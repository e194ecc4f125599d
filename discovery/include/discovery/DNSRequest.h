// Base of every request that a DNSInterrogator serves: a DNS-SD service reference whose socket
// the interrogator's thread waits on, and the error of the call that started it.
#pragma once

#include <dnssd_addrinfo.h>

#include <Poco/Mutex.h>

class DNSInterrogator;

class DNSRequest {
public:
    explicit DNSRequest(DNSInterrogator* interrogator);
    // Releases the service reference.
    virtual ~DNSRequest();
    DNSRequest(const DNSRequest&) = delete;
    DNSRequest& operator=(const DNSRequest&) = delete;

    // The socket to wait on, -1 without one.
    virtual int GetSocket();
    virtual DNSServiceRef GetServiceRef();
    // Tells the request's updater that the request ended, then removes it from its
    // interrogator. The base version only removes; true.
    virtual bool Finish();
    // Serves one reply (on the interrogator's thread); nonzero is an error that finishes the
    // request. 0 without a reference.
    virtual DNSServiceErrorType ProcessResult();
    // A request is valid once it has something to wait on (for DNS-SD requests: a reference).
    virtual bool IsValid();

    // kDNSServiceErr_Unknown until a start succeeded; then 0, or the start's error.
    DNSServiceErrorType GetError();
    DNSInterrogator* GetInterrogator() const { return m_interrogator; }

    // The request whose end also ends this one (a resolve or address look-up started on
    // behalf of a browser, whose updater it calls); null for none. Set before the request is
    // added.
    DNSRequest* GetParent() const { return m_parent; }
    void SetParent(DNSRequest* parent) { m_parent = parent; }

protected:
    // Records the outcome of the DNS-SD call that started the request.
    void SetStarted(DNSServiceErrorType error, DNSServiceRef ref);

    // Guards the reference and the error code.
    Poco::Mutex m_mutex;

private:
    DNSInterrogator* m_interrogator;
    DNSRequest* m_parent = nullptr;
    DNSServiceRef m_ref = nullptr;
    DNSServiceErrorType m_error = kDNSServiceErr_Unknown;
};
