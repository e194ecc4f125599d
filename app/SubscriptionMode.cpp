#include "IPPTestApp.h"

#include "UtilityModes.h"

void IPPTestApp::RunSubscriptions(const std::vector<std::string>& args)
{
    // Without a printer there is nothing to subscribe to (the usage check lets that through
    // only together with browsing or the RPC server).
    if (_subscriptionEvents.empty() || args.empty()) {
        return;
    }
    const std::string userName = config().getString("requesting-user-name", "");
    const std::string recipient = config().getString("notify-recipient-uri", "dbus://");
    const std::string lease = config().getString("notify-lease-duration", "0");
    for (const std::string& event : _subscriptionEvents) {
        CreateSubscription(recipient, lease, args[0], event, userName);
    }
}
