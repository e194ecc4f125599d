#include "FrameArguments.h"

#include <filesystem>
#include <system_error>

namespace {

bool IsAbsolutePath(const std::string& argument)
{
    if (argument.size() < 2 || argument[0] != '/') {
        return false;
    }
    const std::string::size_type nameEnd = argument.find_first_of(":=", 1);
    const std::string::size_type slash = argument.find('/', 1);
    return slash != std::string::npos && (nameEnd == std::string::npos || slash < nameEnd);
}

}  // namespace

std::vector<std::string> FrameArguments(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv, argv + argc);
    std::error_code error;
    const std::filesystem::path workingFolder = std::filesystem::current_path(error);
    if (error) {
        return arguments;
    }
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (IsAbsolutePath(arguments[i])) {
            std::filesystem::path relative = std::filesystem::path(arguments[i]).lexically_relative(workingFolder);
            if (!relative.empty()) {
                arguments[i] = relative.string();
            }
        }
    }
    return arguments;
}
