// The PPDs that the PPD benchmarks read: those named on the command line or, without any, the
// large ones of the tests' sample of the openprinting-ppds archive (PPD_SAMPLE_DIR).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace PpdSample {

constexpr std::uintmax_t kLargePpd = 500 * 1024;

inline std::vector<std::string> LargeSamplePpds() {
    std::vector<std::string> paths;
    std::ifstream index(PPD_SAMPLE_DIR "/index.txt");
    for (std::string name; std::getline(index, name);) {
        const std::string path = PPD_SAMPLE_DIR "/" + name;
        std::error_code error;
        if (!name.empty() && std::filesystem::file_size(path, error) >= kLargePpd)
            paths.push_back(path);
    }
    return paths;
}

// The PPDs to read; empty (after saying so on standard error) when there is none.
inline std::vector<std::string> BenchPpds(int argc, char** argv) {
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty())
        paths = LargeSamplePpds();
    if (paths.empty())
        std::fprintf(stderr, "no PPD of %ju KB or more: name one, or install openprinting-ppds\n",
                     kLargePpd / 1024);
    return paths;
}

}  // namespace PpdSample
