#include "platform/drvhost/PpdFeatures.h"

#include "platform/bytes/Fnv1a.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace DrvHost {

namespace {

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
    if (line.size() < 2 || line[0] != '*' || line[1] == '%') return false;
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

namespace {

// Whether two keywords differ at most in the case of their letters.
bool SameButForCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Keywords whose statements are document features wherever they stand (2: the printer's), as
// the settings framework files them; any other statement belongs where it stands. The
// framework knows its keywords whatever their case.
int KeywordCategory(const std::string& keyword) {
    static const char* const kDocument[] = {"Resolution", "InputSlot", "MediaType", "LeadingEdge",
                                            "UseHWMargins", "OutputBin", "Duplex", "Collate"};
    std::string base = keyword;
    if (base.compare(0, 8, "*Default") == 0) base = base.substr(8);
    else if (base.compare(0, 2, "*?") == 0) base = base.substr(2);
    else if (!base.empty() && base[0] == '*') base = base.substr(1);
    if (SameButForCase(base, "InstalledMemory")) return 2;
    for (const char* k : kDocument)
        if (SameButForCase(base, k))
            return SameButForCase(keyword, "*?UseHWMargins") || SameButForCase(keyword, "*?LeadingEdge") ? 0 : 5;
    return 0;
}

bool IsGrouping(const std::string& keyword) {
    for (const char* k : {"*OpenUI", "*CloseUI", "*OpenGroup", "*CloseGroup", "*OpenSubGroup", "*CloseSubGroup",
                          "*UIConstraints", "*NonUIConstraints", "*UIActions", "*UIProxy", "*JCLCloseUI"})
        if (keyword == k) return true;
    return false;
}

}  // namespace

// Statements are grouped as the settings framework groups them into its key tables (the
// document's are its table 3): at the top level a feature goes to the document; inside a group
// the group decides; a keyword of the table above decides for itself; a statement outside any
// feature makes an entry of its own keyword where it stands.
void PpdFeatures::Parse(const std::string& text) {
    features_.clear();
    enum { kTop = 1, kPrinter = 2, kDocument = 5, kOther = 9 };
    std::map<std::string, std::string> defaults;  // by keyword, the text of its last *Default statement
    // By keyword, the text of the last *Default statement that names it with the keyword in
    // another case ("*DefaultColorMODEL" for "ColorModel"); one that names it exactly wins.
    std::map<std::string, std::string> defaultsInAnotherCase;
    int current = kTop;
    int open = -1;          // the open feature, when it is a document one
    bool anyOpen = false;   // a feature of any place is open
    int openCategory = 0;
    std::string openName;
    std::istringstream lines(text);
    std::string line;
    bool inQuote = false;
    std::string* codeOf = nullptr;  // the option code a quoted value over several lines goes to
    std::map<std::string, std::pair<double, std::string>> orders;  // by keyword
    auto entry = [&](const std::string& name) {
        int f = Find(name);
        if (f < 0) {
            PpdFeature feature;
            feature.keyword = name;
            features_.push_back(std::move(feature));
            f = int(features_.size()) - 1;
        }
        return f;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inQuote) {
            // A quoted value over several lines ends at the line holding its closing quote.
            size_t close = line.find('"');
            if (codeOf) *codeOf += "\n" + line.substr(0, close);
            if (close != std::string::npos) {
                inQuote = false;
                codeOf = nullptr;
            }
            continue;
        }
        Statement st;
        if (!Split(line, &st)) continue;
        size_t quotes = 0;
        for (char c : st.value) quotes += c == '"';
        if (!st.value.empty() && st.value[0] == '"' && quotes % 2 == 1) inQuote = true;

        if (st.keyword == "*OrderDependency") {
            std::istringstream fields(st.value);
            double order = 0;
            std::string section, keyword;
            if (fields >> order >> section >> keyword && keyword.size() > 1 && keyword[0] == '*')
                orders[keyword.substr(1)] = {order, section};
        }

        const std::string& kw = st.keyword;
        const bool isDefault = kw.compare(0, 8, "*Default") == 0 && kw.size() > 8;
        const bool isQuery = kw.compare(0, 2, "*?") == 0 && kw.size() > 2;
        const std::string base = isDefault ? kw.substr(8) : isQuery ? kw.substr(2) : kw.substr(1);
        const int category = KeywordCategory(kw);

        // A default that names no feature exactly (where it would be filed) is that of a
        // feature whose keyword differs from its own only in case.
        const auto namesNoFeature = [&] { return (category ? category : current) != kDocument || Find(base) < 0; };
        if (anyOpen && kw != "*CloseUI") {
            // A statement that cannot belong to the open feature closes it.
            bool belongs = !IsGrouping(kw) &&
                           (!(isDefault || isQuery) || base == openName ||
                            (isDefault && SameButForCase(base, openName) && namesNoFeature())) &&
                           (category == 0 || category == openCategory);
            if (!belongs) {
                anyOpen = false;
                open = -1;
            }
        }
        if (kw == "*OpenUI") {
            if (anyOpen) continue;
            std::string name = Untranslated(st.option);
            if (name.size() < 2 || name[0] != '*') continue;
            name.erase(0, 1);
            int target = current == kTop ? kDocument : current;
            int own = KeywordCategory("*" + name);
            if (own) target = own;
            anyOpen = true;
            openName = name;
            openCategory = target;
            open = target == kDocument ? entry(name) : -1;
            continue;
        }
        if (kw == "*CloseUI") {
            anyOpen = false;
            open = -1;
            continue;
        }
        if (kw == "*OpenGroup") {
            if (current == kTop) {
                std::string group = Untranslated(st.value);
                current = group == "InstallableOptions" || group == "DriverProperties" || group == "NOXSettings"
                              ? kPrinter
                              : kDocument;
            }
            continue;
        }
        if (kw == "*CloseGroup") {
            current = kTop;
            continue;
        }
        if (IsGrouping(kw) && kw != "*JCLCloseUI") continue;
        // The parameters of a custom option belong to its "Custom" keyword, which has its own.
        if (kw.compare(0, 12, "*ParamCustom") == 0) continue;

        int f = -1;
        if (anyOpen) {
            f = open;
        } else {
            int target = category ? category : current;
            if (target != kDocument) continue;
            if (isDefault && namesNoFeature()) {
                for (size_t i = 0; i < features_.size() && f < 0; ++i)
                    if (SameButForCase(base, features_[i].keyword)) f = int(i);
            }
            if (f < 0) f = entry(base);
        }
        if (f < 0) continue;
        PpdFeature& feature = features_[size_t(f)];
        if (isDefault && base == feature.keyword) {
            defaults[feature.keyword] = Untranslated(st.value);
        } else if (isDefault && SameButForCase(base, feature.keyword)) {
            defaultsInAnotherCase[feature.keyword] = Untranslated(st.value);
        } else if (!isQuery && !st.option.empty() && kw.substr(1) == feature.keyword && FindOption(f, st.option) < 0) {
            feature.options.push_back(st.option);
            feature.code.push_back({});
            if (!st.value.empty() && st.value[0] == '"') {
                size_t close = st.value.find('"', 1);
                feature.code.back() = st.value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                if (inQuote) codeOf = &feature.code.back();
            }
        }
    }
    for (size_t i = 0; i < features_.size(); ++i) {
        auto d = defaults.find(features_[i].keyword);
        auto other = defaultsInAnotherCase.find(features_[i].keyword);
        if (d != defaults.end()) features_[i].defaultOption = FindOption(int(i), d->second);
        else if (other != defaultsInAnotherCase.end())
            features_[i].defaultOption = FindOption(int(i), other->second);
        auto o = orders.find(features_[i].keyword);
        if (o != orders.end()) {
            features_[i].order = o->second.first;
            features_[i].section = o->second.second;
        }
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
    // Each keyword with its terminating zero, so that the cut between keywords counts.
    w32bytes::Fnv1aHash<uint32_t> hash;
    for (const auto& f : features_) hash.Add(std::string_view(f.keyword)).Add('\0');
    return hash.Value();
}

}  // namespace DrvHost
