// The command line a process was started with, handed from CreateProcessW to the child.
#pragma once

#include <string>

#include "w32types.h"

namespace w32 {

// The environment variable that carries the line to the child.
inline constexpr char kCommandLineVariable[] = "W32_COMMAND_LINE";

// "W32_COMMAND_LINE=<line>" for a child started with these (either may be null).
std::string CommandLineEntry(LPCWSTR applicationName, LPCWSTR commandLine);

}  // namespace w32
