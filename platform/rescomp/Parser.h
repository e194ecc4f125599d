// Reads the statements of a resource script into a ResourceSet:
//   LANGUAGE primary, sub
//   STRINGTABLE [options] BEGIN id [,] "text" ... END        (or { })
//   name TYPE [options] "file"                               (file resource)
//   name TYPE [options] BEGIN items END                       (raw data: strings and numbers)
//   name DIALOG|DIALOGEX [options] x, y, cx, cy [, help id]   (dialog templates, see Dialog.h)
//       [STYLE|EXSTYLE|CAPTION|FONT|CLASS|MENU|LANGUAGE ...] BEGIN controls END
//   name DLGINIT BEGIN items END                              (raw data of type RT_DLGINIT)
//   name BITMAP "file.bmp"                                    (the picture without its file header)
//   name ICON "file.ico"                                      (its pictures and their directory, Icon.cpp)
// TYPE is RCDATA, a number or any other word (a named type such as PNG). Keywords of resource
// kinds that have a binary layout of their own (MENU, CURSOR, ...) are recognised and refused
// until the layout is written; each new kind is one more entry in the statement table.
#pragma once

#include <vector>

#include "Dialog.h"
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
    void DialogResource(const ResId& name, const ResId& type, const Location& where);
    void DialogExResource(const ResId& name, const ResId& type, const Location& where);
    void BitmapResource(const ResId& name, const ResId& type, const Location& where);
    void IconResource(const ResId& name, const ResId& type, const Location& where);

    // Dialog templates (Dialog.cpp).
    void ReadDialog(const ResId& name, const Location& where, bool extended);
    bool ReadControl(DialogTemplate& dialog);
    // A number in which the style and id names of Dialog.h may appear.
    int64_t ReadValue(const char* what, int64_t min, int64_t max);
    // Terms joined by '|', each "NOT term" clearing its bits from initial instead of setting them.
    uint32_t ReadStyle(uint32_t initial);
    NameOrOrdinal ReadTextOrOrdinal(const char* what);
    void ExpectComma(const char* what);
    bool SkipComma();

    const Preprocessor& files_;
    ResourceSet& out_;
    uint16_t language_;
    const std::vector<Token>* tokens_ = nullptr;
    size_t pos_ = 0;
    std::vector<std::string> filesNamed_;
    uint16_t nextIconId_ = 1;  // the number of the next icon picture (RT_ICON), 0 once all are used
};

}  // namespace w32rc
