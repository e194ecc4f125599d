// One argument of a command line that the printing application is started with.
#pragma once

#include <string>

// Makes an argument that begins with a double quote safe to join into a command line: the text
// between the opening quote and the closing one (added when missing) keeps every character but
// double quotes, which become apostrophes, and the backslashes right before the closing quote
// are doubled, so that the closing quote ends the argument and the backslashes stand for
// themselves. Split back (CommandLineToArgvW) the line holds exactly one argument for it. An
// argument that does not begin with a double quote is left alone. Changes the text in place and
// returns it.
std::string& MakeQuotedArgSafe(std::string& arg);
std::u16string& MakeQuotedArgSafe(std::u16string& arg);
