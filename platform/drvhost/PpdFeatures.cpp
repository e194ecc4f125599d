#include "platform/drvhost/PpdFeatures.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace DrvHost {

namespace {

// Top-level groups whose features belong to the printer rather than to the document.
bool IsPrinterGroup(const std::string& name) {
    return name == "InstallableOptions" || name == "DriverProperties" || name == "NOXSettings";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The part of a name before its translation ("Letter/US Letter" gives "Letter").
std::string Untranslated(const std::string& s) {
    return Trim(s.substr(0, s.find('/')));
}

// One statement line: "*Keyword Option/Translation: value". The keyword keeps its '*'.
struct Statement {
    std::string keyword, option, value;
};

bool Split(const std::string& line, Statement* out) {
    if (line.size() < 2 || line[0] != '*' || line[1] == '%' || line[1] == '?') return false;
    size_t colon = std::string::npos;
    // The colon that ends the keyword and option; a translation may hold none.
    for (size_t i = 1; i < line.size(); ++i)
        if (line[i] == ':') {
            colon = i;
            break;
        }
    std::string head = colon == std::string::npos ? line : line.substr(0, colon);
    out->value = colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
    size_t space = head.find_first_of(" \t");
    out->keyword = Trim(head.substr(0, space));
    out->option = space == std::string::npos ? std::string() : Untranslated(Trim(head.substr(space)));
    return !out->keyword.empty();
}

}  // namespace

bool PpdFeatures::Read(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    Parse(text.str());
    return true;
}

void PpdFeatures::Parse(const std::string& text) {
    features_.clear();
    std::map<std::string, std::string> defaults;  // by keyword, the text of its *Default statement
    int open = -1;
    bool openSkipped = false;
    int depth = 0;
    std::string topGroup;
    std::istringstream lines(text);
    std::string line;
    bool inQuote = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inQuote) {
            // A quoted value over several lines ends at the line holding its closing quote.
            if (line.find('"') != std::string::npos) inQuote = false;
            continue;
        }
        Statement st;
        if (!Split(line, &st)) continue;
        size_t quotes = 0;
        for (char c : st.value) quotes += c == '"';
        if (!st.value.empty() && st.value[0] == '"' && quotes % 2 == 1) inQuote = true;

        if (st.keyword == "*OpenGroup") {
            if (depth++ == 0) topGroup = Untranslated(st.value);
            continue;
        }
        if (st.keyword == "*CloseGroup") {
            if (depth > 0 && --depth == 0) topGroup.clear();
            continue;
        }
        if (st.keyword == "*OpenUI" || st.keyword == "*JCLOpenUI") {
            // A feature left open is closed by the next one.
            std::string name = Untranslated(st.option);
            if (name.size() < 2 || name[0] != '*') {
                open = -1;
                continue;
            }
            name.erase(0, 1);
            openSkipped = depth > 0 && IsPrinterGroup(topGroup);
            if (openSkipped) {
                open = -1;
                continue;
            }
            open = Find(name);
            if (open < 0) {
                features_.push_back(PpdFeature{name, {}, -1});
                open = int(features_.size()) - 1;
            }
            continue;
        }
        if (st.keyword == "*CloseUI" || st.keyword == "*JCLCloseUI") {
            open = -1;
            openSkipped = false;
            continue;
        }
        if (st.keyword.compare(0, 8, "*Default") == 0 && st.option.empty()) {
            defaults.emplace(st.keyword.substr(8), Untranslated(st.value));  // the first one counts
            continue;
        }
        if (open >= 0 && !st.option.empty() && st.keyword.substr(1) == features_[size_t(open)].keyword) {
            PpdFeature& f = features_[size_t(open)];
            if (FindOption(open, st.option) < 0) f.options.push_back(st.option);
        }
    }
    for (size_t i = 0; i < features_.size(); ++i) {
        auto d = defaults.find(features_[i].keyword);
        if (d != defaults.end()) features_[i].defaultOption = FindOption(int(i), d->second);
    }
}

int PpdFeatures::Find(const std::string& keyword) const {
    std::string name = !keyword.empty() && keyword[0] == '*' ? keyword.substr(1) : keyword;
    for (size_t i = 0; i < features_.size(); ++i)
        if (features_[i].keyword == name) return int(i);
    return -1;
}

int PpdFeatures::FindOption(int feature, const std::string& option) const {
    if (feature < 0 || size_t(feature) >= features_.size()) return -1;
    const auto& options = features_[size_t(feature)].options;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i] == option) return int(i);
    return -1;
}

unsigned PpdFeatures::Fingerprint() const {
    uint32_t h = 2166136261u;
    for (const auto& f : features_) {
        for (unsigned char c : f.keyword) h = (h ^ c) * 16777619u;
        h = (h ^ 0u) * 16777619u;
    }
    return h;
}

}  // namespace DrvHost
