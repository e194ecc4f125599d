#pragma once

#include <string>
#include <vector>

// The program's arguments as the application frame takes them. The frame reads every argument
// that starts with "/" as an option, but here a document path may be an absolute Linux path.
// An argument that starts with "/" and has another "/" before any "=" or ":", or that names an
// existing file, names no option: it is handed on with a mark that keeps the frame from taking
// it for an option, and UnframeArguments takes the mark away again, so that the path stays as
// it was given.
std::vector<std::string> FrameArguments(int argc, char* argv[]);

// The positional arguments the frame left, with the marks of FrameArguments taken away.
std::vector<std::string> UnframeArguments(std::vector<std::string> arguments);
