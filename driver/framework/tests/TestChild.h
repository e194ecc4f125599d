// Lets the framework's test program serve as its own child process, for tests that need a
// second process: FRAMEWORK_CHILD(name) defines a function that runs when the program is
// started as "<program> --framework-child name args...", its result being the exit code.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace frameworktest {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain fn);

// Starts this program as the child `name` with `args` (each quoted); false when it could not.
bool StartChild(const std::string& name, const std::vector<std::string>& args, PROCESS_INFORMATION* pi);

// Waits at most `ms` for the child to end and closes its handles; its exit code, or 0xDEAD when
// it had to be killed.
DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms = 20000);

}  // namespace frameworktest

#define FRAMEWORK_CHILD(name)                                                                  \
    static int frameworkchild_##name(const std::vector<std::string>& args);                    \
    static const bool frameworkchild_registered_##name =                                       \
        frameworktest::RegisterChild(#name, frameworkchild_##name);                             \
    static int frameworkchild_##name([[maybe_unused]] const std::vector<std::string>& args)
