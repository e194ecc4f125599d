/*
 * Lists the PPD files that tests run over, from a sample folder with an index and from a
 * Ghostscript folder. Both folders are set at build time, and a list whose folder is not defined
 * stays empty. Each list can be thinned out through the environment.
 */
#include "tests/support/PpdSample.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace TestSupport {

namespace {

// PPD_SAMPLE_EVERY=N in the environment keeps every N-th PPD of a list (the sanitizer build sets
// it, where each real PPD compared with libcups takes seconds).
std::vector<std::string> EveryNth(std::vector<std::string> paths) {
    const char* every = std::getenv("PPD_SAMPLE_EVERY");
    // Without the variable n is 1; text that is no number gives 0. Both keep the whole list.
    const long n = every ? std::strtol(every, nullptr, 10) : 1;
    if (n <= 1) return paths;
    std::vector<std::string> kept;
    // The first path is always kept: with n = 3, seven paths leave those at 0, 3 and 6.
    for (size_t i = 0; i < paths.size(); i += static_cast<size_t>(n)) kept.push_back(std::move(paths[i]));
    return kept;
}

}  // namespace

std::vector<std::string> SamplePpds() {
    std::vector<std::string> paths;
#ifdef PPD_SAMPLE_DIR
    // An index that cannot be opened yields no lines and so an empty list.
    std::ifstream index(PPD_SAMPLE_DIR "/index.txt");
    for (std::string name; std::getline(index, name);) {
        if (!name.empty()) paths.push_back(PPD_SAMPLE_DIR "/" + name);
    }
#endif
    return EveryNth(std::move(paths));
}

std::vector<std::string> GhostscriptPpds() {
    std::vector<std::string> paths;
#ifdef PPD_GHOSTSCRIPT_DIR
    for (const auto& file : std::filesystem::directory_iterator(PPD_GHOSTSCRIPT_DIR)) {
        if (file.path().extension() == ".ppd") paths.push_back(file.path().string());
    }
#endif
    return EveryNth(std::move(paths));
}

std::vector<std::string> RealPpds() {
    std::vector<std::string> paths = SamplePpds();
    const std::vector<std::string> ghostscript = GhostscriptPpds();
    // Each list was thinned by itself before the joining, so both stay represented.
    paths.insert(paths.end(), ghostscript.begin(), ghostscript.end());
    return paths;
}

std::vector<std::string> LargeSamplePpds(std::uintmax_t minimumSize) {
    std::vector<std::string> paths = SamplePpds();
    std::erase_if(paths, [minimumSize](const std::string& path) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // A file whose size cannot be read is left out, like one that is too small. The size test
        // applies to the list already thinned.
        return error || size < minimumSize;
    });
    return paths;
}

}  // namespace TestSupport
