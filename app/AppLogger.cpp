/*
 * Each call asks Poco for the application; a throw selects the root.
 */
#include "AppLogger.h"

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

Poco::Logger& AppLogger()
{
    try {
        return Poco::Util::Application::instance().logger();
    } catch (...) {
        return Poco::Logger::root();
    }
}
