// Lets a test program serve as its own child process: W32_CHILD(name) defines a function
// that runs when the program is started as "<program> --w32-child name args...".
#pragma once

#include <string>
#include <vector>

namespace w32test {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain fn);
// Path of the running test program, for starting it again as a child.
std::string SelfPath();

}  // namespace w32test

#define W32_CHILD(name)                                                                   \
    static int w32child_##name(const std::vector<std::string>& args);                     \
    static const bool w32child_registered_##name = w32test::RegisterChild(#name, w32child_##name); \
    static int w32child_##name([[maybe_unused]] const std::vector<std::string>& args)
