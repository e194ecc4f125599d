#pragma once

#include "discovery/DNSBrowserUpdater.h"

#include <iostream>
#include <string>

// The console output of the browse mode: "+name (uri)" for each service found, followed (when
// the TXT display is on) by one indented "key : value" line per TXT item in key order, and
// "-name" for each service that went away. Called on the DNS-SD interrogator's thread while the
// main thread waits for a key, so these lines are the only output of the mode; each service's
// lines are flushed at once, so that a reader on a pipe sees them while the browse runs.
class IPPAppUpdater : public DNSBrowserUpdater {
public:
    explicit IPPAppUpdater(bool txtDisplay, std::ostream& out = std::cout);

    bool Added(const DNSServiceRecord& record) override;
    bool Removed(const std::string& serviceName) override;
    bool Ended() override;

private:
    bool _txtDisplay;
    std::ostream& _out;
};
