#pragma once

#include <string>
#include <vector>

// The program's arguments as the application frame takes them. The frame reads every argument
// that starts with "/" as an option, but here a document path may be an absolute Linux path.
// An argument that starts with "/" and has another "/" before any "=" or ":" can name no option,
// so it is handed on as the same path relative to the working folder, which the frame leaves
// among the positional arguments.
std::vector<std::string> FrameArguments(int argc, char* argv[]);
