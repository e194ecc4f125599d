// The blocking look-up of one printer for the command line's printer argument: browse
// "_ipp._tcp." for up to about 10 s and take the service whose name is the text or, failing
// that, the first one (in name order) whose URI text equals it.
#pragma once

#include <map>
#include <string>

#include "discovery/DNSBrowserUpdater.h"
#include "discovery/DNSServiceRecord.h"

// Collects what the look-up's browse finds. Written on the interrogator's thread and read by
// the caller; both sides hold the discovery mutex.
class IPPLookupUpdater : public DNSBrowserUpdater {
public:
    // Keeps a new service name (true); a known one is ignored (false).
    bool Added(const DNSServiceRecord& record) override;
    // Forgets a known name (true); false otherwise.
    bool Removed(const std::string& serviceName) override;
    bool Ended() override;

    // The record whose service name is printer, else the first in name order whose URI text
    // (default TXT key) equals printer.
    bool Find(const std::string& printer, DNSServiceRecord& record) const;

private:
    std::map<std::string, DNSServiceRecord> m_services;
};

// Finds the printer named by its service name or URI text; true with the record filled.
// Tries 20 times, 500 ms apart.
bool FindPrinterByURI(const std::string& printer, DNSServiceRecord& record);
