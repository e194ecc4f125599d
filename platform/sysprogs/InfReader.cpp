/*
 * Turns the text of a driver package's INF into sections of entries and looks up in them what one
 * printer model installs. Inf::Parse reads line by line into a map of its own, expands the %name%
 * texts in a second pass and hands the map over only when both passes succeed. FindModel then
 * follows the chain from [Manufacturer] to a models section, the install section and its file
 * lists, so Parse has to succeed before it. Section and string names are compared in lower case,
 * model and file names as written. Both stop at the first error and describe it in *error.
 */
#include "platform/sysprogs/InfReader.h"

#include <algorithm>
#include <cctype>

namespace sysprogs {

namespace {

// The cast is needed: tolower is undefined for a negative char, and UTF-8 bytes above 0x7F are
// negative where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// '\r' counts as blank, so lines that end in CR LF read the same as those that end in LF.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Splits at commas outside quotes and drops a comment; quotes are kept for Unquote. False when a
// quote is not closed.
bool SplitFields(const std::string& text, std::vector<std::string>* fields) {
    std::string field;
    bool quoted = false;
    for (char c : text) {
        // A doubled quote flips the state twice and leaves it as it was, so a comma after it still
        // counts as quoted.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ';') break;
        if (!quoted && c == ',') {
            fields->push_back(Trim(field));
            field.clear();
            continue;
        }
        field += c;
    }
    if (quoted) return false;
    // Empty fields are kept, so positions hold: 1,,"a,b" ; x gives three fields, namely 1, an
    // empty one and "a,b" with its quotes.
    fields->push_back(Trim(field));
    return true;
}

// A field without its quotes ("" inside quotes is one quote).
std::string Unquote(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '"') {
            out += field[i];
        } else if (i + 1 < field.size() && field[i + 1] == '"') {
            // In "a""b" the outer quotes are dropped, the first of the inner pair gives one quote
            // and ++i skips the second: the result is a"b.
            out += '"';
            ++i;
        }
    }
    return out;
}

// The key of a "key = value" line: the text before the first '=' outside quotes.
size_t KeyEnd(const std::string& text) {
    // An '=' after an unquoted ';' belongs to a comment, so the line a.dll ; x=1 has no key and is
    // read as values alone.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (!quoted && text[i] == ';') return std::string::npos;
        if (!quoted && text[i] == '=') return i;
    }
    return std::string::npos;
}

}  // namespace

bool Inf::Parse(const std::string& text, std::string* error) {
    // Cleared first, so that a failed Parse leaves no sections of an earlier text behind.
    sections_.clear();
    std::map<std::string, std::vector<InfLine>> sections;
    std::vector<InfLine>* current = nullptr;
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        ++number;
        for (char c : raw) {
            // Checked on the raw line, comments included. Bytes from 0x80 up pass, so UTF-8 text
            // is accepted.
            if (c == '\0' || (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')) {
                *error = "line " + std::to_string(number) + ": a control character";
                return false;
            }
        }
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = close == std::string::npos ? std::string() : Trim(line.substr(1, close - 1));
            const std::string rest = close == std::string::npos ? std::string() : Trim(line.substr(close + 1));
            if (close == std::string::npos || name.empty() || (!rest.empty() && rest[0] != ';')) {
                *error = "line " + std::to_string(number) + ": a section name is not closed by ']'";
                return false;
            }
            // A section name met again continues the same list. The pointer stays good while
            // sections are added, since a std::map does not move its elements.
            current = &sections[Lower(name)];
            continue;
        }
        if (!current) {
            *error = "line " + std::to_string(number) + ": an entry outside any section";
            return false;
        }
        InfLine entry;
        entry.line = number;
        const size_t keyEnd = KeyEnd(line);
        std::string values = line;
        if (keyEnd != std::string::npos) {
            entry.key = Unquote(Trim(line.substr(0, keyEnd)));
            values = line.substr(keyEnd + 1);
            if (entry.key.empty()) {
                *error = "line " + std::to_string(number) + ": an entry without a key before '='";
                return false;
            }
        }
        std::vector<std::string> fields;
        if (!SplitFields(values, &fields)) {
            *error = "line " + std::to_string(number) + ": a quote is not closed";
            return false;
        }
        // SplitFields gives at least one field, so an entry has a values[0]; for a line that ends
        // after its '=' it is empty.
        for (auto& f : fields) entry.values.push_back(Unquote(f));
        if (entry.key.empty() && entry.values.size() == 1 && entry.values[0].empty()) continue;
        current->push_back(std::move(entry));
    }

    // %name% texts come from [Strings]; "%%" is one percent sign.
    std::map<std::string, std::string> strings;
    // Taken as it stands: a %name% inside [Strings] is not expanded, and of two entries with one
    // key the later counts.
    if (auto it = sections.find("strings"); it != sections.end())
        for (const auto& s : it->second)
            if (!s.key.empty() && !s.values.empty()) strings[Lower(s.key)] = s.values[0];
    // Text put in for a name is not scanned again, so a string cannot refer to itself without end.
    // With Name = Laser, 5%% %Name% becomes 5% Laser: the empty name between the first two signs
    // gives one sign.
    auto expand = [&](std::string* text, int line) {
        std::string out;
        for (size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] != '%') {
                out += (*text)[i];
                continue;
            }
            const size_t close = text->find('%', i + 1);
            if (close == std::string::npos) {
                *error = "line " + std::to_string(line) + ": a '%' name is not closed";
                return false;
            }
            const std::string name = text->substr(i + 1, close - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                auto found = strings.find(Lower(name));
                if (found == strings.end()) {
                    *error = "line " + std::to_string(line) + ": no string named %" + name + "% in [Strings]";
                    return false;
                }
                out += found->second;
            }
            i = close;
        }
        *text = out;
        return true;
    };
    // Done after the whole text is read, since [Strings] may stand below the sections that use it.
    // Section names themselves are not expanded.
    for (auto& [name, lines] : sections) {
        if (name == "strings") continue;
        for (auto& l : lines) {
            if (!expand(&l.key, l.line)) return false;
            for (auto& v : l.values)
                if (!expand(&v, l.line)) return false;
        }
    }
    sections_ = std::move(sections);
    return true;
}

// The pointer reaches into sections_, so it holds until the next Parse or the end of the Inf. Null
// means no such section; one without entries gives an empty list.
const std::vector<InfLine>* Inf::Section(const std::string& name) const {
    auto it = sections_.find(Lower(name));
    return it == sections_.end() ? nullptr : &it->second;
}

// Names are joined to folders later, so separators, a drive's colon and "..", even within a..b,
// are refused. The length counts bytes.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return name.find("..") == std::string::npos;
}

// *out is written at the very end, once all checks have passed; on false it is as the caller left
// it.
bool FindModel(const Inf& inf, const std::string& model, InfModel* out, std::string* error) {
    const auto* makers = inf.Section("Manufacturer");
    if (!makers) {
        *error = "the INF has no [Manufacturer] section";
        return false;
    }
    std::string install;
    for (const auto& maker : *makers) {
        if (maker.values.empty() || maker.values[0].empty()) continue;
        const std::string base = maker.values[0];
        std::vector<std::string> names;
        // For the entry Maker = Base, NTamd64 the sections tried are [Base.NTamd64] and then
        // [Base]. The plain name comes last, as the fallback.
        for (size_t i = 1; i < maker.values.size(); ++i)
            if (Lower(maker.values[i]) == "ntamd64") names.push_back(base + ".NTamd64");
        names.push_back(base);
        const std::vector<InfLine>* models = nullptr;
        for (const auto& n : names)
            if ((models = inf.Section(n))) break;
        if (!models) {
            *error = "the models section [" + names.front() + "] is missing";
            return false;
        }
        // The model must match in case too. Of two equal models in one section the later counts,
        // but the first maker that has the model ends the search.
        for (const auto& m : *models)
            if (m.key == model && !m.values.empty() && !m.values[0].empty()) install = m.values[0];
        if (!install.empty()) break;
    }
    if (install.empty()) {
        *error = "the INF has no model named \"" + model + "\"";
        return false;
    }
    const auto* section = inf.Section(install);
    if (!section) {
        *error = "the install section [" + install + "] of \"" + model + "\" is missing";
        return false;
    }
    InfModel result;
    result.installSection = install;
    std::vector<std::string> lists;
    for (const auto& l : *section) {
        const std::string key = Lower(l.key);
        const std::string value = l.values.empty() ? std::string() : l.values[0];
        // CopyFiles entries add up, each with all its lists, while a repeated DataFile, UIPlugin
        // or RenderPlugin replaces the one before.
        if (key == "copyfiles") {
            for (const auto& v : l.values) lists.push_back(v);
        } else if (key == "datafile") {
            result.dataFile = value;
        } else if (key == "uiplugin") {
            result.uiPlugin = value;
        } else if (key == "renderplugin") {
            result.renderPlugin = value;
        }
    }
    if (result.dataFile.empty()) {
        *error = "[" + install + "] names no DataFile";
        return false;
    }
    if (lists.empty()) {
        *error = "[" + install + "] names no CopyFiles";
        return false;
    }
    for (const auto& list : lists) {
        const auto* files = inf.Section(list);
        if (!files) {
            *error = "the file list [" + list + "] is missing";
            return false;
        }
        for (const auto& f : *files) {
            // An entry with '=' is named by its key, otherwise by its first value.
            const std::string name = f.key.empty() ? (f.values.empty() ? std::string() : f.values[0]) : f.key;
            if (!IsPlainFileName(name)) {
                *error = "line " + std::to_string(f.line) + ": \"" + name + "\" is not a plain file name";
                return false;
            }
            if (std::find(result.files.begin(), result.files.end(), name) == result.files.end())
                result.files.push_back(name);
        }
    }
    // The driver is registered with these names in the folder the files are copied to, so each has
    // to be among those files, spelled exactly alike.
    for (const std::string* named : {&result.dataFile, &result.uiPlugin, &result.renderPlugin}) {
        if (named->empty()) continue;
        if (!IsPlainFileName(*named)) {
            *error = "\"" + *named + "\" in [" + install + "] is not a plain file name";
            return false;
        }
        if (std::find(result.files.begin(), result.files.end(), *named) == result.files.end()) {
            *error = "\"" + *named + "\" is not among the files [" + install + "] copies";
            return false;
        }
    }
    if (const auto* disks = inf.Section("SourceDisksNames.amd64")) {
        for (const auto& d : *disks) {
            // The folder is the fourth value: 1 = Disk,,,\amd64 gives amd64. The first entry that
            // has one decides.
            if (d.values.size() >= 4 && !d.values[3].empty()) {
                std::string folder = d.values[3];
                while (!folder.empty() && (folder[0] == '\\' || folder[0] == '/')) folder.erase(0, 1);
                // Checked once the leading separators are gone, so a path of several folders is
                // refused.
                if (!IsPlainFileName(folder)) {
                    *error = "the source folder \"" + d.values[3] + "\" is not a plain folder name";
                    return false;
                }
                result.sourceFolder = folder;
                break;
            }
        }
    }
    *out = std::move(result);
    return true;
}

}  // namespace sysprogs
