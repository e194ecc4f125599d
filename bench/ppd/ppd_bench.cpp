// ppd_bench: reading a large PPD into statements, entries, key tables and the structure table
// (what the settings model builds from a PPD), side by side with libcups' ppdOpenFile on the
// same file in the same run. Goal: at most half of libcups' time (ratio <= 0.5).
//
// Usage: see ppd_bench --help. Each PPD (or the whole set) gets two lines: texts interned into the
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

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace {

using namespace PPDParser;

SHORT SoupIntern(void* context, std::u16string_view text, uint32_t hash) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
}

// Found by a view of the text: a string is made only for a text that goes in.
struct PlainHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
};
using PlainIndex = std::unordered_map<std::u16string, SHORT, PlainHash, std::equal_to<>>;

SHORT PlainIntern(void* context, std::u16string_view text, uint32_t) {
    PlainIndex& index = *static_cast<PlainIndex*>(context);
    const auto found = index.find(text);
    if (found != index.end())
        return found->second;
    return index.emplace(std::u16string(text), SHORT(index.size())).first->second;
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
    SlotCache slots(intern, &index);  // shared by every table, as the model shares it
    std::optional<CBaseSoup::Batch> batch;  // the soup's lock held throughout, as the model holds it
    if constexpr (std::is_base_of_v<CBaseSoup, Index>)
        batch.emplace(index);
    size_t written = 0;
    std::vector<BYTE> table;
    for (int category = 0; category < kCategoryCount; ++category) {
        table.resize(settings.WriteKeyTable(category, intern, &index, nullptr, 0, &slots));
        written += settings.WriteKeyTable(category, intern, &index, table.data(), DWORD(table.size()), &slots);
    }
    table.resize(settings.WriteStructureTable(intern, &index, nullptr, 0, &slots));
    written += settings.WriteStructureTable(intern, &index, table.data(), DWORD(table.size()), &slots);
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

// Seconds of one call.
template <class Work>
double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const PpdSample::Arguments& arguments) {
    if (arguments.corpus) {
        // Each PPD once to warm the file cache, then ours and libcups alternately.
        double ours = 0, plain = 0, theirs = 0;
        size_t read = 0;
        for (const std::string& path : arguments.paths) {
            const std::u16string widePath(path.begin(), path.end());
            if (!CupsOpen(path) || !ReadIntoTables<CStrSoupTmplt<LessSensitive>>(widePath, SoupIntern))
                continue;  // a PPD that either side refuses is left out of both sums
            ours += Seconds([&] { ReadIntoTables<CStrSoupTmplt<LessSensitive>>(widePath, SoupIntern); });
            plain += Seconds([&] { ReadIntoTables<PlainIndex>(widePath, PlainIntern); });
            theirs += Seconds([&] { CupsOpen(path); });
            ++read;
        }
        std::printf("%zu of %zu PPDs read by both (sums over them)\n", read, arguments.paths.size());
        Bench::PrintRatio("into tables, model's soup", ours, theirs, "<= 0.5", ours <= 0.5 * theirs);
        Bench::PrintRatio("into tables, plain index", plain, theirs, "<= 0.5", plain <= 0.5 * theirs);
        return 0;
    }
    int met = 0;
    for (const std::string& path : arguments.paths) {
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
        Bench::PrintRatio("  into tables, model's soup", ours, theirs, "<= 0.5", ours <= 0.5 * theirs);
        met += ours <= 0.5 * theirs;
        const auto [plain, cups] = Bench::CompareSecondsPerCall(plainRoad, [&] { CupsOpen(path); });
        Bench::PrintRatio("  into tables, plain index", plain, cups, "<= 0.5", plain <= 0.5 * cups);
    }
    std::printf("goal met for %d of %zu PPDs\n", met, arguments.paths.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const PpdSample::Arguments arguments = PpdSample::ParseArguments(
        argc, argv, "ppd_bench",
        "Times the settings model's reading of PPDs into statements, entries, key tables and the\n"
        "structure table, side by side with libcups' ppdOpenFile on the same files.");
    if (arguments.stop)
        return arguments.exitCode;
    try {
        return Run(arguments);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ppd_bench: %s\n", failure.what());
        return 1;
    }
}

#pragma GCC diagnostic pop
