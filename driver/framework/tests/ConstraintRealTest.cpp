// "*UIConstraints" and "*NonUIConstraints" of real PPDs (the openprinting-ppds sample and
// Ghostscript's PPDs) against libcups' ppdConflicts: for a table of chosen settings, the finished
// constraint tree finds a conflict exactly when libcups does, between the same options, and
// the settings the resolver finds in place of conflicting ones are free of conflict for libcups.
//
// Some statements are read differently on purpose and are left out of the PPD both readers get:
// a whole key on the second side (it leaves no entry here); a whole key on the first side unless
// the one option it leaves out here is the key's only "None", "Off" or "False" option (libcups
// leaves out all of those); statements whose options of one key cover all of that key's options
// (here they stand for the whole key); and libcups' own "*cupsUIConstraints".
#include "ConstraintModel.h"
#include "driver/framework/ConstraintResolver.h"
#include "tests/support/PpdSample.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using constrainttest::Model;

bool IsNeutral(const std::string& choice) {
    return choice == "None" || choice == "Off" || choice == "False";
}

bool IsNeutralAnyCase(const std::string& choice) {
    std::string lower(choice);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "none" || lower == "off" || lower == "false";
}

// Each option of libcups' reading with its choices in PPD order and its default.
struct CupsOption {
    std::vector<std::string> choices;
    std::string defaultChoice;

    bool Has(const std::string& choice) const {
        return choice != "Custom" && std::find(choices.begin(), choices.end(), choice) != choices.end();
    }
};

std::map<std::string, CupsOption> CupsOptions(ppd_file_t* ppd) {
    std::map<std::string, CupsOption> options;
    for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
        CupsOption& entry = options[option->keyword];
        for (int i = 0; i < option->num_choices; ++i)
            entry.choices.push_back(option->choices[i].choice);
        entry.defaultChoice = option->defchoice;
    }
    return options;
}

// One constraint statement that both readers read alike: A X B Y, or A (whole) B Y.
struct Statement {
    std::string a, x, b, y;
};

// Whether a whole first key leaves out the same options here as in libcups: its only neutral
// option, which is also the first option that is neutral or its default.
bool WholeKeyAlike(const CupsOption& option) {
    int neutral = 0;
    for (const std::string& choice : option.choices)
        neutral += IsNeutralAnyCase(choice) ? 1 : 0;
    if (neutral != 1)
        return false;
    for (const std::string& choice : option.choices) {
        if (IsNeutral(choice))
            return true;
        if (choice == option.defaultChoice)
            return false;
    }
    return false;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The PPD text without the constraint lines that the readers read differently; the statements
// kept are listed. optionCount gives the number of options that the model here has for a key.
std::string Comparable(const std::string& text, const std::map<std::string, CupsOption>& options,
                       const std::function<size_t(const std::string&)>& optionCount, std::vector<Statement>* kept) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : text.find_first_not_of("\r\n", end);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    const auto option = [&](const std::string& word) -> const CupsOption* {
        if (word.size() < 2 || word[0] != '*')
            return nullptr;
        auto found = options.find(word.substr(1));
        return found == options.end() ? nullptr : &found->second;
    };
    // The statements of the two forms both read alike, by line.
    std::map<size_t, Statement> candidates;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("*UIConstraints:", 0) != 0 && line.rfind("*NonUIConstraints:", 0) != 0)
            continue;
        const std::vector<std::string> words = Words(line.substr(line.find(':') + 1));
        if (words.size() == 4 && option(words[0]) && option(words[2]) && option(words[0])->Has(words[1]) &&
            option(words[2])->Has(words[3])) {
            candidates[i] = {words[0], words[1], words[2], words[3]};
        } else if (words.size() == 3 && option(words[0]) && option(words[1]) && WholeKeyAlike(*option(words[0])) &&
                   option(words[1])->Has(words[2])) {
            candidates[i] = {words[0], "", words[1], words[2]};
        }
    }
    // Options of one key that together cover all of its options stand here for the key as a
    // whole, which reads differently: such groups are left out, in both directions.
    std::map<std::string, std::set<std::string>> forward;  // "A X B" -> the Y
    std::map<std::string, std::set<std::string>> reverse;  // "B Y A" -> the X ("" for the whole key)
    for (const auto& [line, st] : candidates) {
        forward[st.a + " " + st.x + " " + st.b].insert(st.y);
        reverse[st.b + " " + st.y + " " + st.a].insert(st.x);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto found = candidates.find(i);
        if (found == candidates.end()) {
            // libcups' own constraint statements are no PPD constraints here.
            if (lines[i].rfind("*UIConstraints:", 0) != 0 && lines[i].rfind("*NonUIConstraints:", 0) != 0 &&
                lines[i].rfind("*cupsUIConstraints", 0) != 0)
                out += lines[i];
            continue;
        }
        const Statement& st = found->second;
        if (forward[st.a + " " + st.x + " " + st.b].size() >= optionCount(st.b) ||
            reverse[st.b + " " + st.y + " " + st.a].size() >= optionCount(st.a))
            continue;
        kept->push_back(st);
        out += lines[i];
    }
    return out;
}

class Reader {
public:
    Reader(Model& model, const std::string& path) : m(model), m_path(path), m_ppd(ppdOpenFile(path.c_str())) {
        // Marking the defaults does not unmark what an earlier row marked in a PickMany option
        // or in an option whose default is none of its choices: such PPDs are read afresh for
        // each row.
        for (ppd_option_t* option = m_ppd ? ppdFirstOption(m_ppd) : nullptr; option; option = ppdNextOption(m_ppd)) {
            m_fresh |= option->ui == PPD_UI_PICKMANY || !ppdFindChoice(option, option->defchoice);
        }
        // Our own reversal of the finished tree, so that both ends of a conflict are found.
        for (auto node = m.constraints.Begin(); node != m.constraints.End(); ++node) {
            if (const AssociationTree::List* list = node->second.Options()) {
                for (const COptConstraints& target : *list) {
                    m_reversed.SetKeyData(target, target.first);
                    m_reversed.AddOption(target, COptConstraints(node->first));
                }
            }
        }
    }
    ~Reader() {
        if (m_ppd)
            ppdClose(m_ppd);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Marks the chosen settings over the defaults in libcups and here; both must find a
    // conflict or none, between the same options. A conflict that the resolver then resolves
    // must be gone for libcups too.
    void Compare(const std::vector<std::pair<std::string, std::string>>& chosen) {
        std::string row;
        for (const auto& [option, choice] : chosen)
            row += option + "=" + choice + " ";
        SCOPED_TRACE("chosen: " + row);

        if (m_fresh && m_compared > 0) {
            ppdClose(m_ppd);
            m_ppd = ppdOpenFile(m_path.c_str());
        }
        ppd_file_t* ppd = m_ppd;
        ASSERT_NE(ppd, nullptr);
        ppdMarkDefaults(ppd);
        for (const auto& [option, choice] : chosen)
            ppdMarkOption(ppd, option.c_str() + 1, choice.c_str());
        const int theirCount = ppdConflicts(ppd);
        std::set<std::string> theirs;
        // The settings as libcups holds them after marking (it couples some options).
        KVCache settings(m.defaults);
        for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
            if (option->conflicted)
                theirs.insert(SameSize(std::string("*") + option->keyword));
            const SoupSlotID key = m.Slot(std::string("*") + option->keyword);
            if (key.IsInvalid() || !m.defaults.Find(key))
                continue;
            const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option->keyword);
            const CKeyOldSetting setting(key, marked ? m.Slot(marked->choice) : SoupSlotID());
            settings.Set(&setting);
        }

        std::set<std::string> ours;
        bool conflict = false;
        for (AssociationTree* tree : {&m.constraints, &m_reversed}) {
            KVCache proposal(settings);
            ConflictSet conflicts;
            ConstraintResolver resolver(&settings, tree, &m.definitions);
            conflict |= resolver.ResolveChange(&proposal, &conflicts, 0, TRUE) == 0;
            for (auto node = conflicts.Begin(); node != conflicts.End(); ++node)
                ours.insert(SameSize(m.Text(node->first)));
        }
        EXPECT_EQ(conflict, theirCount > 0);
        EXPECT_EQ(ours, theirs);
        ++m_compared;
        m_conflicts += conflict ? 1 : 0;
        // A way out that the resolver finds, free to change any option, is one for libcups too.
        // (Page sizes and regions are left to the reading tests: libcups couples the two.)
        if (conflict && theirs.count("*PageSize") == 0) {
            KVCache resolved(settings);
            ConflictSet conflicts;
            ConstraintResolver resolver(&settings, &m.constraints, &m.definitions);
            if (resolver.ResolveChange(&resolved, &conflicts, 0, FALSE) == 1) {
                ++m_resolved;
                for (auto it = resolved.Begin(); it != resolved.End(); ++it) {
                    const CKeySetting* setting = resolved.At(it);
                    if (setting->GetOptionID() != settings.Find(setting->GetKey())->GetOptionID())
                        ppdMarkOption(ppd, m.Text(setting->GetKey()).c_str() + 1, m.Text(setting->GetOptionID()).c_str());
                }
                EXPECT_EQ(ppdConflicts(ppd), 0);
            }
        }
    }

    // libcups' reading of the options.
    std::map<std::string, CupsOption> Options() const { return m_ppd ? CupsOptions(m_ppd) : decltype(Options())(); }
    int Compared() const { return m_compared; }
    int Conflicts() const { return m_conflicts; }
    int Resolved() const { return m_resolved; }

private:
    // libcups reports a conflict of the page size or the page region as one of both.
    static std::string SameSize(const std::string& keyword) {
        return keyword == "*PageRegion" ? "*PageSize" : keyword;
    }

    Model& m;
    std::string m_path;
    ppd_file_t* m_ppd;
    bool m_fresh = false;
    AssociationTree m_reversed;
    int m_compared = 0;
    int m_conflicts = 0;
    int m_resolved = 0;
};

// Statements of one PPD turned into rows, spread over the PPD.
constexpr size_t kStatementsPerPpd = 12;

TEST(RealPpdConstraints, ConflictsAgreeWithLibcups) {
    const std::vector<std::string> paths = TestSupport::RealPpds();
    if (paths.empty())
        GTEST_SKIP() << "neither openprinting-ppds nor Ghostscript's PPDs are installed";
    ppdtest::TextFolder folder;
    int ppds = 0;
    int rows = 0;
    int conflicts = 0;
    int resolvedRows = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.find("UIConstraints:") == std::string::npos)
            continue;
        ppd_file_t* original = ppdOpenFile(path.c_str());
        ASSERT_NE(original, nullptr);
        const std::map<std::string, CupsOption> originalOptions = CupsOptions(original);
        ppdClose(original);
        Model whole;
        if (!whole.Load(path)) {
            // What the PPD reading refuses is the PPD reading tests' concern.
            continue;
        }
        const auto optionCount = [&whole](const std::string& keyword) {
            const std::vector<COptData>* list = whole.definitions.Find(whole.Slot(keyword));
            return list ? list->size() : size_t(0);
        };
        std::vector<Statement> kept;
        const std::string comparable = Comparable(text, originalOptions, optionCount, &kept);
        if (kept.empty())
            continue;

        const std::string copy = folder.Write("comparable.ppd", comparable);
        Model model;
        ASSERT_TRUE(model.Load(copy));
        ASSERT_EQ(model.constraintResult, 1);
        Reader reader(model, copy);
        const std::map<std::string, CupsOption> options = reader.Options();
        reader.Compare({});
        const size_t step = std::max<size_t>(1, kept.size() / kStatementsPerPpd);
        for (size_t i = 0; i < kept.size(); i += step) {
            const Statement& s = kept[i];
            std::string x = s.x;
            if (x.empty()) {
                for (const std::string& choice : options.at(s.a.substr(1)).choices) {
                    if (!IsNeutral(choice)) {
                        x = choice;
                        break;
                    }
                }
            }
            reader.Compare({{s.a, x}, {s.b, s.y}});
            reader.Compare({{s.a, x}});
            reader.Compare({{s.b, s.y}});
        }
        ++ppds;
        rows += reader.Compared();
        conflicts += reader.Conflicts();
        resolvedRows += reader.Resolved();
    }
    std::cout << "[ compared ] " << rows << " chosen settings of " << ppds << " PPDs, " << conflicts
              << " in conflict, " << resolvedRows << " of them resolved\n";
    EXPECT_GT(ppds, 0);
    EXPECT_GT(conflicts, 0);
    EXPECT_LT(conflicts, rows);
    EXPECT_GT(resolvedRows, 0);
}

}  // namespace

#pragma GCC diagnostic pop
