// cfg_bench: the settings model of a large PPD built from scratch (parse, tables, defaults,
// trees, blobs, cache written) and taken from its ".PBJ" cache (a fresh model's defaults and key
// definitions), side by side with libcups' ppdOpenFile plus ppdMarkDefaults on the same file.
// Goal: from the cache faster than libcups by a wide margin (ratio <= 0.2).
//
// Usage: cfg_bench [PPD...]; without arguments, the PPDs of 500 KB and more from the tests'
// sample of the openprinting-ppds archive. Each PPD is copied into a temporary folder, where
// its cache is written.
#include "Bench.h"
#include "PpdSample.h"

#include "driver/framework/CfgSettings.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A fresh model of one PPD with byte sources of its own (no extension module).
struct Model {
    explicit Model(const std::string& ppd, const std::string& cache) : cacheFile(Wide(cache).c_str()) {
        settings = std::make_unique<CfgSettings>(Wide(ppd).c_str(), &prototype, &cacheFile, nullptr, nullptr);
    }
    PPDParser::CFileIOPlugIn prototype;
    PPDParser::CFileIOPlugIn cacheFile;
    std::unique_ptr<CfgSettings> settings;
};

bool BuildFromScratch(const std::string& ppd, const std::string& cache) {
    Model model(ppd, cache);
    return model.settings->Build() && model.settings->SaveCache();
}

bool LoadFromCache(const std::string& ppd, const std::string& cache) {
    Model model(ppd, cache);
    return model.settings->GetDefaults() && model.settings->GetKeyDefinitions();
}

bool CupsOpenAndMark(const std::string& path) {
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    if (!ppd)
        return false;
    ppdMarkDefaults(ppd);
    ppdClose(ppd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> paths = PpdSample::BenchPpds(argc, argv);
    if (paths.empty())
        return 1;
    const fs::path folder = fs::temp_directory_path() / ("cfg_bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int met = 0;
    for (const std::string& source : paths) {
        const fs::path copy = folder / fs::path(source).filename();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        const std::string ppd = copy.string();
        const std::string cache = (folder / fs::path(source).stem()).string() + ".PBJ";
        if (!BuildFromScratch(ppd, cache) || !LoadFromCache(ppd, cache) || !CupsOpenAndMark(ppd)) {
            std::fprintf(stderr, "%s: cannot be read\n", source.c_str());
            fs::remove_all(folder);
            return 1;
        }
        std::printf("%s (%ju KB, cache %ju KB)\n", copy.filename().c_str(), fs::file_size(ppd) / 1024,
                    fs::file_size(cache) / 1024);
        const auto [built, cupsA] =
            Bench::CompareSecondsPerCall([&] { BuildFromScratch(ppd, cache); }, [&] { CupsOpenAndMark(ppd); });
        Bench::PrintRatio("  built from scratch", built, cupsA, "none", true);
        const auto [cached, cupsB] =
            Bench::CompareSecondsPerCall([&] { LoadFromCache(ppd, cache); }, [&] { CupsOpenAndMark(ppd); });
        Bench::PrintRatio("  from its cache", cached, cupsB, "<= 0.2", cached <= 0.2 * cupsB);
        std::printf("  cache vs build: %.1f times faster\n", built / cached);
        met += cached <= 0.2 * cupsB;
    }
    fs::remove_all(folder);
    std::printf("goal met for %d of %zu PPDs\n", met, paths.size());
    return 0;
}

#pragma GCC diagnostic pop
