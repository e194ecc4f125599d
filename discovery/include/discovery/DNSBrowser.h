// A DNS-SD browse for one service type, and the chain that turns each instance it reports into
// a DNSServiceRecord: browse reply -> resolve (host, port, TXT) -> IPv4 address look-up ->
// DNSBrowser::ServiceAdded, which keeps the record and tells the application's updater. An
// instance that goes away reaches DNSBrowser::ServiceRemoved. All of it runs on the
// interrogator's thread.
#pragma once

#include <map>
#include <string>

#include "discovery/DNSBrowserUpdater.h"
#include "discovery/DNSInterrogator.h"
#include "discovery/DNSRequest.h"
#include "discovery/DNSServiceRecord.h"
#include "discovery/DNSUpdater.h"

class DNSBrowser;

// The browser's own reply handler: starts the resolve of each added instance, the address
// look-up of each resolved one, and hands the finished record to its browser.
class DNSDefBrowserUpdater : public DNSUpdater {
public:
    explicit DNSDefBrowserUpdater(DNSBrowser* browser) : m_browser(browser) {}
    bool OnReply(DNSInterrogator* interrogator, DNSRequest* request,
                 DNSServiceErrorType error) override;

private:
    DNSBrowser* m_browser;
};

class DNSBrowser : public DNSRequest {
public:
    // Starts DNSServiceBrowse for the type in the domain (empty: the default domains). Without
    // an interrogator, or when the start fails, the request stays invalid with the error kept.
    // The updater may be null.
    DNSBrowser(DNSInterrogator* interrogator, const std::string& serviceType,
               const std::string& domain, DNSBrowserUpdater* updater);

    // Calls DNSBrowserUpdater::Ended when the browser is still active, then removes it.
    bool Finish() override;
    // A reply that reported an error (the browse failed, the daemon went away) is an error of
    // the processing too, so that it ends the browse.
    DNSServiceErrorType ProcessResult() override;

    // Keeps a record whose service name is new and tells the updater (true); a known name
    // changes nothing (false).
    virtual bool ServiceAdded(const DNSServiceRecord& record);
    // Forgets a known name and tells the updater (true); an unknown name gives false.
    virtual bool ServiceRemoved(const std::string& serviceName);

    // The fields of the last browse reply.
    DNSServiceFlags GetFlags();
    std::string GetServiceName();
    std::string GetServiceType();
    std::string GetDomain();

    DNSBrowserUpdater* GetUpdater() const { return m_updater; }

private:
    DNSInterrogator::ActiveLock LockActive();

    static void DNSSD_API OnBrowseReply(DNSServiceRef ref, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType error,
                                        const char* serviceName, const char* serviceType,
                                        const char* domain, void* context);

    DNSDefBrowserUpdater m_defUpdater{this};
    // The services currently known, by instance name.
    std::map<std::string, DNSServiceRecord> m_services;
    // Guards the map and the reply fields.
    Poco::Mutex m_browserMutex;
    DNSBrowserUpdater* m_updater;
    DNSServiceFlags m_flags = 0;
    DNSServiceErrorType m_replyError = kDNSServiceErr_NoError;
    std::string m_serviceName;
    std::string m_serviceType;
    std::string m_domain;
};
