// cfg_bench: the settings model of a large PPD built from scratch (parse, tables, defaults,
// trees, blobs, cache written) and taken from its ".PBJ" cache (a fresh model's defaults and key
// definitions), side by side with libcups' ppdOpenFile plus ppdMarkDefaults on the same file.
// Goals: built from scratch no slower than libcups (ratio <= 1), from the cache faster by a wide
// margin (ratio <= 0.2).
//
// Usage: see cfg_bench --help. Each PPD is copied into a temporary folder, where its cache is
// written.
#include "Bench.h"
#include "PpdSample.h"

#include "driver/framework/CfgSettings.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <chrono>
#include <cstdio>
#include <exception>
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

template <class Work>
double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const PpdSample::Arguments& arguments, const fs::path& folder) {
    if (arguments.corpus) {
        // Per PPD: a first build (copy and file cache warmed), then ours and libcups alternately.
        double built = 0, cached = 0, theirs = 0;
        size_t read = 0;
        for (const std::string& source : arguments.paths) {
            const fs::path copy = folder / fs::path(source).filename();
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            const std::string ppd = copy.string();
            const std::string cache = (folder / fs::path(source).stem()).string() + ".PBJ";
            if (BuildFromScratch(ppd, cache) && CupsOpenAndMark(ppd)) {
                built += Seconds([&] { BuildFromScratch(ppd, cache); });
                cached += Seconds([&] { LoadFromCache(ppd, cache); });
                theirs += Seconds([&] { CupsOpenAndMark(ppd); });
                ++read;
            }
            fs::remove(copy);
            fs::remove(cache);
        }
        std::printf("%zu of %zu PPDs read by both (sums over them)\n", read, arguments.paths.size());
        Bench::PrintRatio("built from scratch", built, theirs, "<= 1.0", built <= theirs);
        Bench::PrintRatio("from its cache", cached, theirs, "<= 0.2", cached <= 0.2 * theirs);
        return 0;
    }
    int met = 0;
    for (const std::string& source : arguments.paths) {
        const fs::path copy = folder / fs::path(source).filename();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        const std::string ppd = copy.string();
        const std::string cache = (folder / fs::path(source).stem()).string() + ".PBJ";
        if (!BuildFromScratch(ppd, cache) || !LoadFromCache(ppd, cache) || !CupsOpenAndMark(ppd)) {
            std::fprintf(stderr, "%s: cannot be read\n", source.c_str());
            return 1;
        }
        std::printf("%s (%ju KB, cache %ju KB)\n", copy.filename().c_str(), fs::file_size(ppd) / 1024,
                    fs::file_size(cache) / 1024);
        const auto [built, cupsA] =
            Bench::CompareSecondsPerCall([&] { BuildFromScratch(ppd, cache); }, [&] { CupsOpenAndMark(ppd); });
        Bench::PrintRatio("  built from scratch", built, cupsA, "<= 1.0", built <= cupsA);
        const auto [cached, cupsB] =
            Bench::CompareSecondsPerCall([&] { LoadFromCache(ppd, cache); }, [&] { CupsOpenAndMark(ppd); });
        Bench::PrintRatio("  from its cache", cached, cupsB, "<= 0.2", cached <= 0.2 * cupsB);
        std::printf("  cache vs build: %.1f times faster\n", built / cached);
        met += cached <= 0.2 * cupsB;
    }
    std::printf("goal met for %d of %zu PPDs\n", met, arguments.paths.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const PpdSample::Arguments arguments = PpdSample::ParseArguments(
        argc, argv, "cfg_bench",
        "Times the settings model of PPDs built from scratch (parse, tables, defaults, trees,\n"
        "blobs, cache written) and taken from its cache, side by side with libcups' ppdOpenFile\n"
        "plus ppdMarkDefaults on the same files. Works in a temporary folder.");
    if (arguments.stop)
        return arguments.exitCode;
    const fs::path folder = fs::temp_directory_path() / ("cfg_bench-" + std::to_string(::getpid()));
    int code = 1;
    try {
        fs::create_directories(folder);
        code = Run(arguments, folder);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "cfg_bench: %s\n", failure.what());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return code;
}

#pragma GCC diagnostic pop
