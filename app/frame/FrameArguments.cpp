#include "app/frame/FrameArguments.h"

#include <filesystem>
#include <system_error>

namespace {

// Put before an absolute path: no option starts with it.
const char PathMark = '\x01';

bool IsAbsolutePath(const std::string& argument)
{
    if (argument.size() < 2 || argument[0] != '/') {
        return false;
    }
    const std::string::size_type nameEnd = argument.find_first_of(":=", 1);
    const std::string::size_type slash = argument.find('/', 1);
    if (slash != std::string::npos && (nameEnd == std::string::npos || slash < nameEnd)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(argument, error);
}

}  // namespace

std::vector<std::string> FrameArguments(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv, argv + argc);
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (IsAbsolutePath(arguments[i])) {
            arguments[i].insert(arguments[i].begin(), PathMark);
        }
    }
    return arguments;
}

std::vector<std::string> UnframeArguments(std::vector<std::string> arguments)
{
    for (std::string& argument : arguments) {
        if (!argument.empty() && argument[0] == PathMark) {
            argument.erase(0, 1);
        }
    }
    return arguments;
}
