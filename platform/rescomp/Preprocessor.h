// The C-like preprocessor of resource scripts: comments, #include, #define (object-like macros),
// #undef, #if/#ifdef/#ifndef/#elif/#else/#endif and #pragma code_page. Its result is the
// script's statements as tokens, with macros replaced.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Source.h"

namespace w32rc {

class Preprocessor {
public:
    explicit Preprocessor(std::vector<std::string> includeDirs);

    // Reads the script and what it includes. Headers (.h, .hh, .hpp, .c, .cpp) contribute their
    // directives only, so that C declarations in them are passed over.
    std::vector<Token> Run(const std::string& path);
    // The same for a script held in memory; path names it in errors and is where the files
    // that it includes are looked for first.
    std::vector<Token> RunText(const std::string& text, const std::string& path);

    // A file that a statement names: beside the file holding the statement, then in the include
    // folders; empty when none exists.
    std::string FindFile(const std::string& name, const std::string& besideFile) const;

    // Every file read so far, for the build's dependency list.
    const std::vector<std::string>& FilesRead() const { return filesRead_; }

private:
    struct Conditional {
        bool enclosingActive;  // the lines around the #if are being read
        bool active;           // the current branch is being read
        bool taken;            // some branch was taken already
        bool elseSeen;
        Location where;
    };

    // NAME or NAME=VALUE.
    void Define(const std::string& definition);
    void ReadFile(const std::string& path, bool directivesOnly, int depth);
    void ReadText(std::string content, const std::string& path, bool directivesOnly, int depth);
    void Directive(const std::string& line, const Location& where, std::vector<Conditional>& conds, bool directivesOnly,
                   int depth);
    std::vector<Token> Tokenize(const std::string& text, const Location& where) const;
    void Expand(const Token& token, std::vector<Token>& out, std::set<std::string>& active, int depth);
    bool Condition(const std::vector<Token>& tokens, const Location& where);

    std::vector<std::string> includeDirs_;
    std::map<std::string, std::vector<Token>> macros_;
    std::set<std::string> onceFiles_;
    std::vector<std::string> filesRead_;
    std::vector<Token> out_;
    size_t expansions_ = 0;  // macro replacements made in this run
};

}  // namespace w32rc
