#include "IPPAppUpdater.h"

#include "ConsoleText.h"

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
    // Names, URIs and TXT items come from whoever announces the service: shown escaped, they
    // cannot forge lines or drive the terminal.
    std::string lines = "+" + EscapeForConsole(record.GetServiceName()) + " (" + EscapeForConsole(uri) + ")\n";
    for (const auto& [key, value] : txt) {
        lines += "    " + EscapeForConsole(key) + " : " + EscapeForConsole(value) + "\n";
    }
    _out << lines << std::flush;
    return true;
}

bool IPPAppUpdater::Removed(const std::string& serviceName)
{
    _out << "-" << EscapeForConsole(serviceName) << std::endl;
    return true;
}

bool IPPAppUpdater::Ended()
{
    return true;
}
