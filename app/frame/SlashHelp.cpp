#include "app/frame/SlashHelp.h"

#include <sstream>

std::string WithSlashPrefix(const std::string& help)
{
    std::string result;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--", 0) == 0) {
            line = "/" + line.substr(2);
            // keeps the descriptions in their column
            const std::string::size_type nameEnd = line.find("  ");
            if (nameEnd != std::string::npos) {
                line.insert(nameEnd, 1, ' ');
            }
        }
        result += line;
        result += '\n';
    }
    return result;
}
