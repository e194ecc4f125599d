// Real PPDs: a sample of Debian's openprinting-ppds archive (many makers and languages) and
// Ghostscript's PPDs are read into statements, entries, key tables and the structure table
// without error, and the options and choices found agree with libcups' PPD reader.
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"
#include "driver/framework/Soup.h"
#include "tests/support/PpdSample.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PPDParser;
using ppdtest::Narrow;
using ppdtest::Wide;

SHORT SoupIntern(void* context, std::u16string_view text, uint32_t hash) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
}

// Option keyword -> choices, as one reader found them.
using Choices = std::map<std::string, std::vector<std::string>>;

// libcups' reading: the choices of each option, and each option's default.
bool CupsOptions(const std::string& path, Choices& options, std::map<std::string, std::string>& defaults) {
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd)
        return false;
    for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
        std::vector<std::string>& choices = options[option->keyword];
        for (int i = 0; i < option->num_choices; ++i)
            choices.push_back(option->choices[i].choice);
        defaults[option->keyword] = option->defchoice;
    }
    // libcups lists a custom option's "Custom" choice, which the PPD writes as a keyword of its
    // own ("*CustomPageSize True", also standing for the page region); the entries keep it apart.
    // (Asked after the loop: the look-up moves the option iteration.)
    for (auto& [keyword, choices] : options) {
        const char* custom = keyword == "PageRegion" ? "PageSize" : keyword.c_str();
        if (ppdFindCustomOption(ppd, custom))
            choices.erase(std::remove(choices.begin(), choices.end(), "Custom"), choices.end());
    }
    ppdClose(ppd);
    return true;
}

// Statements written as "*%" lines are comments to libcups and extension statements here
// (maker's statements); the comparison leaves them out.
class SourceText {
public:
    explicit SourceText(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    bool Hidden(const CPPDStatement* statement) const {
        const size_t at = size_t(statement->m_position) + 1;
        return at < m_bytes.size() && m_bytes[at] == '%';
    }
    // The line that starts at a byte offset.
    std::string LineAt(int position) const {
        const size_t start = std::min(size_t(position), m_bytes.size());
        return m_bytes.substr(start, m_bytes.find_first_of("\r\n", start) - start);
    }

private:
    std::string m_bytes;
};

// The entries of our reading that the PPD opened as features ("*OpenUI" or "*JCLOpenUI"), by
// keyword without its "*".
std::map<std::string, const CPPDEntry*> OurFeatures(const CPPDSettings& settings, const SourceText& source) {
    std::map<std::string, const CPPDEntry*> entries;
    for (int category = 0; category < kCategoryCount; ++category) {
        for (const auto& entry : settings.Entries(category)) {
            if (entry->m_kind == kEntryOption && entry->m_name.size() > 1)
                entries.emplace(Narrow(entry->m_name.substr(1)), entry.get());
        }
    }
    std::map<std::string, const CPPDEntry*> features;
    for (const auto& statement : settings.Statements()) {
        if ((statement->m_mainKeyword == u"*OpenUI" || statement->m_mainKeyword == u"*JCLOpenUI") &&
            statement->m_option.size() > 1 && !source.Hidden(statement)) {
            const std::string name = Narrow(statement->m_option.substr(1));
            auto found = entries.find(name);
            features[name] = found == entries.end() ? nullptr : found->second;
        }
    }
    return features;
}

// Reads one PPD the way the model builder does and writes every table; the tables must read
// back. Answers what Read answered.
int ReadAndWrite(CPPDSettings& settings, const std::string& path) {
    const int result = settings.Read(Wide(path).c_str());
    settings.BuildEntries(settings.Statements(), 1);
    for (int category = 0; category < kCategoryCount; ++category)
        settings.ExpandProxies(category);
    CStrSoupTmplt<LessSensitive> soup;
    for (int category = 0; category < kCategoryCount; ++category) {
        std::vector<BYTE> table(settings.WriteKeyTable(category, SoupIntern, &soup, nullptr, 0));
        EXPECT_EQ(settings.WriteKeyTable(category, SoupIntern, &soup, table.data(), DWORD(table.size())),
                  table.size());
        CKeyTableView view;
        EXPECT_TRUE(view.Attach(table.data(), DWORD(table.size()))) << "category " << category;
    }
    std::vector<BYTE> structure(settings.WriteStructureTable(SoupIntern, &soup, nullptr, 0));
    EXPECT_EQ(settings.WriteStructureTable(SoupIntern, &soup, structure.data(), DWORD(structure.size())),
              structure.size());
    CStructureTableView structureView;
    EXPECT_TRUE(structureView.Attach(structure.data(), DWORD(structure.size())));
    return result;
}

TEST(RealPpds, ReadAndAgreeWithLibcups) {
    const std::vector<std::string> paths = TestSupport::RealPpds();
    if (paths.empty())
        GTEST_SKIP() << "neither openprinting-ppds nor Ghostscript's PPDs are installed";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CPPDSettings settings;
        const SourceText source(path);
        const int result = ReadAndWrite(settings, path);
        ASSERT_FALSE(settings.Statements().empty());
        // A broken statement is skipped and a feature never closed is closed where it could not
        // go on; the PPD reads either way, and those are the only problems a real PPD shows.
        EXPECT_EQ(result, 1);
        for (const PPDReadProblem& problem : settings.Problems()) {
            EXPECT_TRUE(problem.code == PPDReadProblem::kBadStatement || problem.code == PPDReadProblem::kUnclosedFeature)
                << problem.code << " at byte " << problem.position << ": " << source.LineAt(problem.position);
        }

        Choices theirs;
        std::map<std::string, std::string> theirDefaults;
        ASSERT_TRUE(CupsOptions(path, theirs, theirDefaults));
        Choices ours;
        for (const auto& [name, entry] : OurFeatures(settings, source)) {
            std::vector<std::string>& choices = ours[name];
            if (!entry)
                continue;
            for (const CPPDStatement* option : entry->m_options) {
                if (!source.Hidden(option))
                    choices.push_back(Narrow(option->m_option));
            }
            const auto theirDefault = theirDefaults.find(name);
            if (theirDefault == theirDefaults.end())
                continue;
            if (entry->m_default)
                EXPECT_EQ(Narrow(entry->m_default->m_value), theirDefault->second) << name;
            else
                EXPECT_EQ(theirDefault->second, "") << name << " has no default";
        }
        EXPECT_EQ(ours, theirs);
    }
}

std::string Utf8(std::u16string_view text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The Japanese (Shift-JIS, with hexadecimal substrings) and UTF-8 fixtures: every translation
// read agrees with the UTF-8 text libcups gives it.
TEST(CodePageFixtures, TranslationsAgreeWithLibcups) {
    struct Case {
        const char* file;
        UINT codePage;
        const char16_t* languageCode;
    };
    for (const Case& c : {Case{"japanese.ppd", 932, u"ja"}, Case{"utf8.ppd", 65001, u"fr"}}) {
        const std::string path = std::string(PPD_FIXTURE_DIR "/") + c.file;
        SCOPED_TRACE(path);
        CPPDSettings settings;
        ASSERT_EQ(settings.Read(Wide(path).c_str()), 1);
        EXPECT_EQ(settings.CodePage(), c.codePage);
        EXPECT_EQ(settings.LanguageCode(), c.languageCode);
        settings.BuildEntries(settings.Statements(), 1);

        ppd_file_t* ppd = ppdOpenFile(path.c_str());
        ASSERT_NE(ppd, nullptr);
        int compared = 0;
        for (ppd_option_t* option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd)) {
            const std::u16string name = u"*" + Wide(option->keyword);
            const CPPDEntry* entry = nullptr;
            for (const auto& candidate : settings.Entries(5)) {
                if (candidate->m_name == name)
                    entry = candidate.get();
            }
            ASSERT_NE(entry, nullptr) << option->keyword;
            EXPECT_EQ(Utf8(entry->m_translation), option->text);
            ASSERT_EQ(entry->m_options.size(), size_t(option->num_choices));
            for (int i = 0; i < option->num_choices; ++i) {
                EXPECT_EQ(Utf8(entry->m_options[size_t(i)]->m_optionTranslation), option->choices[i].text);
                ++compared;
            }
        }
        ppdClose(ppd);
        EXPECT_GE(compared, 3);
    }
}

}  // namespace

#pragma GCC diagnostic pop
