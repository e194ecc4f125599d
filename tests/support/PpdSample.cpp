#include "tests/support/PpdSample.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace TestSupport {

std::vector<std::string> SamplePpds() {
    std::vector<std::string> paths;
#ifdef PPD_SAMPLE_DIR
    std::ifstream index(PPD_SAMPLE_DIR "/index.txt");
    for (std::string name; std::getline(index, name);) {
        if (!name.empty()) paths.push_back(PPD_SAMPLE_DIR "/" + name);
    }
#endif
    return paths;
}

std::vector<std::string> GhostscriptPpds() {
    std::vector<std::string> paths;
#ifdef PPD_GHOSTSCRIPT_DIR
    for (const auto& file : std::filesystem::directory_iterator(PPD_GHOSTSCRIPT_DIR)) {
        if (file.path().extension() == ".ppd") paths.push_back(file.path().string());
    }
#endif
    return paths;
}

std::vector<std::string> RealPpds() {
    std::vector<std::string> paths = SamplePpds();
    const std::vector<std::string> ghostscript = GhostscriptPpds();
    paths.insert(paths.end(), ghostscript.begin(), ghostscript.end());
    return paths;
}

std::vector<std::string> LargeSamplePpds(std::uintmax_t minimumSize) {
    std::vector<std::string> paths = SamplePpds();
    std::erase_if(paths, [minimumSize](const std::string& path) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        return error || size < minimumSize;
    });
    return paths;
}

}  // namespace TestSupport
