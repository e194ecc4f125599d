#include "discovery/DNSRequest.h"

#include "discovery/DNSInterrogator.h"

DNSRequest::DNSRequest(DNSInterrogator* interrogator) : m_interrogator(interrogator) {}

DNSRequest::~DNSRequest() {
    if (m_ref) DNSServiceRefDeallocate(m_ref);
}

int DNSRequest::GetSocket() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_ref ? DNSServiceRefSockFD(m_ref) : -1;
}

DNSServiceRef DNSRequest::GetServiceRef() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_ref;
}

bool DNSRequest::Finish() {
    if (m_interrogator) m_interrogator->RemoveRequest(this);
    return true;
}

DNSServiceErrorType DNSRequest::ProcessResult() {
    // The reference is released only when the request is deleted, which happens on the same
    // thread as this call; no lock is held while the replies run.
    DNSServiceRef ref = GetServiceRef();
    return ref ? DNSServiceProcessResult(ref) : kDNSServiceErr_NoError;
}

bool DNSRequest::IsValid() { return GetServiceRef() != nullptr; }

DNSServiceErrorType DNSRequest::GetError() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_error;
}

void DNSRequest::SetStarted(DNSServiceErrorType error, DNSServiceRef ref) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_error = error;
    m_ref = error == kDNSServiceErr_NoError ? ref : nullptr;
}
