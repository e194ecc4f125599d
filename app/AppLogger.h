#pragma once

namespace Poco {
class Logger;
}

// The application's logger while a QMXPrint application runs, else the root logger: the dialogs
// and the RPC server also run without an application, in their tests.
Poco::Logger& AppLogger();
