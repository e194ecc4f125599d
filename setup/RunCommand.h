// Running the system's commands (the printer set-up command, net, taskkill, cmd) as hidden child
// processes, each started by its absolute path in the system folder.
#pragma once

#include "win32.h"

#include <functional>
#include <string>
#include <vector>

// The command line of a system program: its name, then the arguments quoted by the Windows rules
// where they need it. False when an argument holds a double quote, which no quoting carries
// through the set-up command's own splitting.
bool MakeCommandLine(const std::u16string& program, const std::vector<std::u16string>& arguments,
                     std::u16string* line);

// Runs the command line (its first word names the program in the system folder) and waits for
// it. The exit code, or -1 when it could not be started (the last error then says why).
int RunCommand(const std::u16string& commandLine);

// What starts and waits for a command: the application's full path and the command line; the
// exit code or -1. The tests put a scripted runner in place of the real one.
using CommandRunner = std::function<int(const std::u16string& application, const std::u16string& commandLine)>;
// The real runner: starts the application with the command line, hidden, and waits for it.
int RunProcess(const std::u16string& application, const std::u16string& commandLine);
// Replaces the runner; an empty one restores the real runner. The previous one.
CommandRunner SetCommandRunner(CommandRunner runner);
