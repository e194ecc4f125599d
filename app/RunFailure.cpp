#include "RunFailure.h"

#include "ipp/ClientException.h"

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

std::string DescribeCause(const std::exception_ptr& error)
{
    return IPP::Client::DescribeException(error);
}

int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what, const std::string& cause)
{
    logger.error(what + " failed: " + (cause.empty() ? std::string("no cause known") : cause));
    switch (failure) {
    case RunFailure::kUsage:
        return Poco::Util::Application::EXIT_USAGE;
    case RunFailure::kConfiguration:
        return Poco::Util::Application::EXIT_CONFIG;
    case RunFailure::kMode:
        break;
    }
    return Poco::Util::Application::EXIT_SOFTWARE;
}

int ReportFailure(Poco::Logger& logger, RunFailure failure, const std::string& what, const std::exception_ptr& error)
{
    return ReportFailure(logger, failure, what, DescribeCause(error));
}
