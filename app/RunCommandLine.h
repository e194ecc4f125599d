#pragma once

#include "w32types.h"

// The longest command line RunCommandLine takes, its terminator included.
constexpr int kMaxRunCommandLine = 260;

// Starts the command line as a process without a window, with the caller's environment and
// folder, and does not wait for it. Nothing for null or a line of kMaxRunCommandLine characters
// or more; a start that fails is not reported.
void RunCommandLine(LPCWSTR commandLine);
