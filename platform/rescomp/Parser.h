// Reads the statements of a resource script into a ResourceSet:
//   LANGUAGE primary, sub
//   STRINGTABLE [options] BEGIN id [,] "text" ... END        (or { })
//   name TYPE [options] "file"                               (file resource)
//   name TYPE [options] BEGIN items END                       (raw data: strings and numbers)
// TYPE is RCDATA, a number or any other word (a named type such as PNG). Keywords of resource
// kinds that have a binary layout of their own (DIALOGEX, ICON, ...) are recognised and refused
// until the layout is written; each new kind is one more entry in the statement table.
#pragma once

#include <vector>

#include "Preprocessor.h"
#include "ResourceSet.h"

namespace w32rc {

class Parser {
public:
    Parser(const Preprocessor& files, ResourceSet& out, uint16_t defaultLanguage);

    void Parse(const std::vector<Token>& tokens);

    // The files named by file resources, for the build's dependency list.
    const std::vector<std::string>& FilesNamed() const { return filesNamed_; }

private:
    struct Options {
        uint16_t language;
    };

    const Token& Peek() const;
    const Token& Next();
    bool AtEnd() const { return pos_ >= tokens_->size(); }
    Options ReadOptions();
    uint16_t ReadLanguage();
    int64_t ReadNumber(const char* what, int64_t min, int64_t max);
    bool OpenBlock();
    bool CloseBlock();

    void StringTable();
    void RawResource(const ResId& name, const ResId& type, const Location& where);

    const Preprocessor& files_;
    ResourceSet& out_;
    uint16_t language_;
    const std::vector<Token>* tokens_ = nullptr;
    size_t pos_ = 0;
    std::vector<std::string> filesNamed_;
};

}  // namespace w32rc
