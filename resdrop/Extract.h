// resdrop's work: the command line split into tokens, the folder taken from them, and the files
// of EmbeddedFileTable written there.
#pragma once

#include <string>
#include <vector>

// Exit codes of resdrop.
enum ResdropExit {
    kResdropWritten = 0,        // every file was written
    kResdropFailed = 1,         // the folder was refused, or a file could not be written (earlier ones stay)
    kResdropQuotedFirst = 513,  // the first token begins with a double quote
    kResdropUnclosedQuote = 514 // a double quote is the line's last character or is not closed
};

// Splits the raw command line (the text after the program name). Blanks and tabs separate
// tokens; a token that begins with a double quote runs to the next one, without them; any other
// token runs to a blank, tab or double quote. Entry 0 of tokens is a placeholder for the program.
// kResdropWritten, or kResdropQuotedFirst / kResdropUnclosedQuote (tokens then incomplete).
int SplitResdropLine(const std::string& line, std::vector<std::string>* tokens);

// Removes every double quote from the text, in place.
void StripQuotes(std::string* text);

// Takes the folder from the tokens (entry 0 is not read): "-d" or "-unzipDir" followed by the
// folder in the same token, or else in the next one; a later setting replaces an earlier one, and
// one that stands last with no folder after it leaves the folder as it was. Writes every file of
// the table into the folder ("." by default), in the table's order, stopping at the first that
// cannot be opened or fully written, which a line on standard error names. Each file is written
// under a new name of its own and then renamed over its final name, so that a link of that name
// is replaced, never followed; a folder that is a link, or no folder, is refused before anything
// is written, with a line naming it.
int ExtractMain(int count, char** tokens);
