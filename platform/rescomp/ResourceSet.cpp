#include "ResourceSet.h"

#include "Text.h"

#include "platform/bytes/BinaryWriter.h"
#include "platform/utf/Utf.h"

namespace w32rc {

ResId ResId::Number(uint16_t n) {
    ResId id;
    id.number = n;
    return id;
}

ResId ResId::Text(const std::u16string& t) {
    ResId id;
    id.isText = true;
    id.text = t;
    // ASCII and Latin-1 letters, the folding that resource look-ups apply to the names asked for.
    for (auto& c : id.text) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 32);
    }
    return id;
}

std::string ResId::Describe() const {
    return isText ? w32utf::Utf16ToUtf8(text) : std::to_string(number);
}

bool ResId::operator<(const ResId& o) const {
    // Numbers first, as Windows orders a resource directory.
    if (isText != o.isText) return !isText;
    return isText ? text < o.text : number < o.number;
}

void ResourceSet::Add(Resource resource) {
    Key key{resource.type, resource.name, resource.language};
    auto it = resources_.find(key);
    if (it != resources_.end()) {
        throw CompileError(resource.where,
                           "resource " + resource.name.Describe() + " of type " + resource.type.Describe() +
                               " and language " + std::to_string(resource.language) + " is defined twice (first at " +
                               it->second.where.file + ":" + std::to_string(it->second.where.line) + ")");
    }
    resources_.emplace(key, std::move(resource));
}

void ResourceSet::AddString(uint16_t language, uint16_t id, const std::u16string& text, const Location& where) {
    if (text.size() > 0xFFFF) throw CompileError(where, "string " + std::to_string(id) + " is too long");
    auto [it, fresh] = strings_.emplace(std::make_pair(language, id), Text{text, where});
    if (!fresh) {
        throw CompileError(where, "string " + std::to_string(id) + " of language " + std::to_string(language) +
                                      " is defined twice (first at " + it->second.where.file + ":" +
                                      std::to_string(it->second.where.line) + ")");
    }
}

std::vector<Resource> ResourceSet::Finish() const {
    std::map<Key, Resource> all = resources_;
    // Strings id with the same upper 12 bits share a block whose name is (id >> 4) + 1; each of its
    // 16 entries is a 16-bit length and that many UTF-16 units, little-endian, unterminated.
    std::map<std::pair<uint16_t, uint16_t>, std::vector<const std::u16string*>> blocks;  // (language, block)
    for (const auto& [key, text] : strings_) {
        auto& block = blocks[{key.first, static_cast<uint16_t>((key.second >> 4) + 1)}];
        block.resize(16, nullptr);
        block[key.second & 15] = &text.text;
    }
    for (const auto& [key, entries] : blocks) {
        Resource r;
        r.type = ResId::Number(kTypeString);
        r.name = ResId::Number(key.second);
        r.language = key.first;
        for (const std::u16string* s : entries) {
            size_t n = s ? s->size() : 0;
            w32bytes::StringBinaryWriter out(r.data);
            out.Write(uint16_t(n));
            for (size_t i = 0; i < n; ++i) out.Write(uint16_t((*s)[i]));
        }
        Key k{r.type, r.name, r.language};
        auto existing = all.find(k);
        if (existing != all.end())
            throw CompileError(existing->second.where,
                               "resource conflicts with string table block " + r.name.Describe());
        all.emplace(k, std::move(r));
    }
    std::vector<Resource> out;
    out.reserve(all.size());
    for (auto& [key, r] : all) out.push_back(std::move(r));
    return out;
}

}  // namespace w32rc
