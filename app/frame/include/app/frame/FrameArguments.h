#pragma once

#include <Poco/Util/OptionSet.h>

#include <string>
#include <vector>

// The program's arguments as the application frame takes them. The frame reads every argument
// that starts with "/" as an option, but here a document path may be an absolute Linux path.
// An argument that starts with "/" and has another "/" before any "=" or ":", or that names an
// existing file, names no option: it is handed on with a mark that keeps the frame from taking
// it for an option, and UnframeArguments takes the mark away again, so that the path stays as
// it was given.
std::vector<std::string> FrameArguments(int argc, char* argv[]);

// Marks, as FrameArguments does, the positional argument at the given place (0: the first after
// the program's name) when it starts with "/" but names none of the options: in that place it can
// only be a path, such as a document at the top of the file system ("/report.pdf", "/tmp", "/").
// An argument in that place that names an existing entry of the file system is the path, even when
// it spells or abbreviates an option ("/media"). The arguments are walked as the frame walks them,
// an option's value given apart included. Any other argument in the place that abbreviates several
// options stays an option, for the frame to refuse.
void FramePositionalArgument(std::vector<std::string>& arguments, const Poco::Util::OptionSet& options, size_t place);

// The positional arguments the frame left, with the marks of FrameArguments taken away.
std::vector<std::string> UnframeArguments(std::vector<std::string> arguments);
