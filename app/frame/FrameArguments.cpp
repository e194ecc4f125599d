#include "app/frame/FrameArguments.h"

#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionProcessor.h>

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

// Whether the argument names an entry of the file system (a file, a folder, a link, even one that
// points nowhere).
bool NamesEntry(const std::string& argument)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(argument, error));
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

void FramePositionalArgument(std::vector<std::string>& arguments, const Poco::Util::OptionSet& options, size_t place)
{
    Poco::Util::OptionProcessor processor(options);
    processor.setUnixStyle(false);
    size_t positional = 0;
    // Set after an option whose value is given apart: the next argument is that value.
    bool valueNext = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string& argument = arguments[i];
        // A path that names an entry of the file system is the document, even when it spells an
        // option or abbreviates one: a folder at the top such as "/media" is then refused as a
        // document, and never taken for an option that the user did not mean.
        if (!valueNext && positional == place && !argument.empty() && argument[0] == '/' && NamesEntry(argument)) {
            argument.insert(argument.begin(), PathMark);
            return;
        }
        bool option = false;
        bool unknown = false;
        try {
            std::string name;
            std::string optionValue;
            option = (argument.empty() || argument[0] != PathMark) && processor.process(argument, name, optionValue);
            valueNext = option && name.empty();
        } catch (const Poco::Util::UnknownOptionException&) {
            unknown = true;
        } catch (const Poco::Util::EmptyOptionException&) {
            unknown = true;
        } catch (const Poco::Exception&) {
            // any other option error is the frame's to report
            return;
        }
        if (unknown) {
            if (positional == place) {
                argument.insert(argument.begin(), PathMark);
            }
            return;
        }
        if (!option && positional++ == place) {
            return;
        }
    }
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
