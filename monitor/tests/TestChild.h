// Lets the monitor's test program serve as its own child process, for tests that need a second
// process: MONITOR_CHILD(name) defines a function that runs when the program is started as
// "<program> --monitor-child name args...", its result being the exit code.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace monitortest {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain fn);

// UTF-16 form of a UTF-8 text.
std::u16string Wide(const std::string& text);

// A name no other object of this test run uses, under the "Global\" prefix that the job's
// named objects carry.
std::string UniqueName(const std::string& stem);

// Starts this program as the child `name` with `args` (each quoted); false when it could not.
bool StartChild(const std::string& name, const std::vector<std::string>& args, PROCESS_INFORMATION* pi);

// Waits at most `ms` for the child to end and closes its handles; its exit code, or 0xDEAD when
// it had to be killed.
DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms = 20000);

}  // namespace monitortest

#define MONITOR_CHILD(name)                                                                    \
    static int monitorchild_##name(const std::vector<std::string>& args);                      \
    static const bool monitorchild_registered_##name =                                         \
        monitortest::RegisterChild(#name, monitorchild_##name);                                 \
    static int monitorchild_##name([[maybe_unused]] const std::vector<std::string>& args)
