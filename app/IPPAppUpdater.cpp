#include "IPPAppUpdater.h"

#include "discovery/DNSServiceRecord.h"

#include <map>

IPPAppUpdater::IPPAppUpdater(bool txtDisplay, std::ostream& out) : _txtDisplay(txtDisplay), _out(out)
{
}

bool IPPAppUpdater::Added(const DNSServiceRecord& record)
{
    const std::string uri = record.GetURI().toString();
    std::map<std::string, std::string> txt;
    if (_txtDisplay) {
        txt = record.GetTXTRecords();
    }
    std::string lines = "+" + record.GetServiceName() + " (" + uri + ")\n";
    for (const auto& [key, value] : txt) {
        lines += "    " + key + " : " + value + "\n";
    }
    _out << lines << std::flush;
    return true;
}

bool IPPAppUpdater::Removed(const std::string& serviceName)
{
    _out << "-" << serviceName << std::endl;
    return true;
}

bool IPPAppUpdater::Ended()
{
    return true;
}
