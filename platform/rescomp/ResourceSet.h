// The resources of one module as the compiler collects them: raw resources by type, name and
// language, plus the strings of the string tables, which become blocks of 16 in the binary
// form that LoadStringW reads.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Source.h"

namespace w32rc {

// A resource type or name: a 16-bit number or a text. Texts are kept in upper case, the form in
// which they are compared.
struct ResId {
    bool isText = false;
    uint16_t number = 0;
    std::u16string text;

    static ResId Number(uint16_t n);
    static ResId Text(const std::u16string& t);
    std::string Describe() const;
    bool operator<(const ResId& o) const;
    bool operator==(const ResId& o) const { return isText == o.isText && number == o.number && text == o.text; }
};

struct Resource {
    ResId type;
    ResId name;
    uint16_t language = 0;
    std::string data;
    Location where;
};

const uint16_t kTypeBitmap = 2;
const uint16_t kTypeIcon = 3;
const uint16_t kTypeGroupIcon = 14;
const uint16_t kTypeDialog = 5;
const uint16_t kTypeString = 6;
const uint16_t kTypeDlgInit = 240;
const uint16_t kTypeRcData = 10;

class ResourceSet {
public:
    // A second resource of the same type, name and language is a CompileError.
    void Add(Resource resource);
    // So is a second string of the same id and language.
    void AddString(uint16_t language, uint16_t id, const std::u16string& text, const Location& where);

    // Every resource, the string tables as blocks, ordered by type, name and language.
    std::vector<Resource> Finish() const;

private:
    using Key = std::tuple<ResId, ResId, uint16_t>;
    std::map<Key, Resource> resources_;
    struct Text {
        std::u16string text;
        Location where;
    };
    std::map<std::pair<uint16_t, uint16_t>, Text> strings_;  // (language, id)
};

}  // namespace w32rc
