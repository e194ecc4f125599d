// ppd_bench: reading a large PPD into statements, entries, key tables and the structure table
// (what the settings model builds from a PPD), side by side with libcups' ppdOpenFile on the
// same file in the same run. Goal: at least as fast as libcups (ratio <= 1).
//
// Usage: ppd_bench [PPD...]; without arguments, the PPDs of 500 KB and more from the tests'
// sample of the openprinting-ppds archive. Each PPD gets two lines: texts interned into the
// model's string soup (the real road), and into a plain index, which shows the reading and
// writing apart from the soup's locking.
#include "Bench.h"
#include "PpdSample.h"

#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "driver/framework/Soup.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace PPDParser;

SHORT SoupIntern(void* context, const std::u16string& text) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text).Value());
}

using PlainIndex = std::unordered_map<std::u16string, SHORT>;

SHORT PlainIntern(void* context, const std::u16string& text) {
    PlainIndex& index = *static_cast<PlainIndex*>(context);
    return index.try_emplace(text, SHORT(index.size())).first->second;
}

// The model builder's reading of one PPD: statements, entries, every key table and the
// structure table, interned into a fresh index. Answers the bytes of tables written.
template <class Index>
size_t ReadIntoTables(const std::u16string& path, InternFunction intern) {
    CPPDSettings settings;
    if (!settings.Read(path.c_str()))
        return 0;
    settings.BuildEntries(settings.Statements(), 1);
    for (int category = 0; category < kCategoryCount; ++category)
        settings.ExpandProxies(category);
    Index index;
    size_t written = 0;
    std::vector<BYTE> table;
    for (int category = 0; category < kCategoryCount; ++category) {
        table.resize(settings.WriteKeyTable(category, intern, &index, nullptr, 0));
        written += settings.WriteKeyTable(category, intern, &index, table.data(), DWORD(table.size()));
    }
    table.resize(settings.WriteStructureTable(intern, &index, nullptr, 0));
    written += settings.WriteStructureTable(intern, &index, table.data(), DWORD(table.size()));
    return written;
}

size_t CupsOpen(const std::string& path) {
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd)
        return 0;
    const size_t options = size_t(ppd->num_groups);
    ppdClose(ppd);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> paths = PpdSample::BenchPpds(argc, argv);
    if (paths.empty())
        return 1;
    int met = 0;
    for (const std::string& path : paths) {
        const std::u16string widePath(path.begin(), path.end());
        auto soupRoad = [&] { return ReadIntoTables<CStrSoupTmplt<LessSensitive>>(widePath, SoupIntern); };
        auto plainRoad = [&] { return ReadIntoTables<PlainIndex>(widePath, PlainIntern); };
        if (!soupRoad() || !CupsOpen(path)) {
            std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
            return 1;
        }
        const std::string name = std::filesystem::path(path).filename().string() + " (" +
                                 std::to_string(std::filesystem::file_size(path) / 1024) + " KB)";
        std::printf("%s\n", name.c_str());
        const auto [ours, theirs] = Bench::CompareSecondsPerCall(soupRoad, [&] { CupsOpen(path); });
        Bench::PrintRatio("  into tables, model's soup", ours, theirs, "<= 1", ours <= theirs);
        met += ours <= theirs;
        const auto [plain, cups] = Bench::CompareSecondsPerCall(plainRoad, [&] { CupsOpen(path); });
        Bench::PrintRatio("  into tables, plain index", plain, cups, "<= 1", plain <= cups);
    }
    std::printf("goal met for %d of %zu PPDs\n", met, paths.size());
    return 0;
}

#pragma GCC diagnostic pop
