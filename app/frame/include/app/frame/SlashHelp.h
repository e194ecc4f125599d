#pragma once

#include <string>

// The help formatter of the application frame writes the Unix option prefix on this platform,
// but the programs' options are written "/name=value" here as everywhere: the help text with
// each "--name" line turned into "/name", its description kept in its column.
std::string WithSlashPrefix(const std::string& help);
