// The PPDs that the PPD benchmarks read and their command line: PPDs named one by one, every
// PPD of a folder, or, without any, the large ones of the tests' sample of the openprinting-ppds
// archive (tests/support/PpdSample.h).
#pragma once

#include "tests/support/PpdSample.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace PpdSample {

constexpr std::uintmax_t kLargePpd = 500 * 1024;

// The sample's PPDs of at least minimumSize bytes.
inline std::vector<std::string> SamplePpds(std::uintmax_t minimumSize) {
    return minimumSize ? TestSupport::LargeSamplePpds(minimumSize) : TestSupport::SamplePpds();
}

// Every regular file ending in ".ppd" in the folder, in name order.
inline std::vector<std::string> FolderPpds(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file(error) && path.size() > 4 && path.compare(path.size() - 4, 4, ".ppd") == 0)
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct Arguments {
    std::vector<std::string> paths;
    // Whole-set figures (the sum over all PPDs) rather than one set of lines per PPD.
    bool corpus = false;
    // True when main answers exitCode at once (help given, or a bad argument).
    bool stop = false;
    int exitCode = 0;
};

// Reads the command line of a PPD benchmark; what describes what the program times.
inline Arguments ParseArguments(int argc, char** argv, const char* program, const char* what) {
    Arguments arguments;
    auto refuse = [&](const std::string& line) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", program, line.c_str(), program);
        arguments.stop = true;
        arguments.exitCode = 2;
        return arguments;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [--help] [--sample | --folder DIR | PPD...]\n%s\n"
                        "Prints each figure with its ratio against the goal; nothing is asserted.\n"
                        "  (none)        each PPD of %ju KB or more of the tests' sample of openprinting-ppds\n"
                        "  --sample      the whole sample, summed over all its PPDs\n"
                        "  --folder DIR  every *.ppd in DIR (e.g. the whole archive), summed\n"
                        "  PPD...        these PPDs, one by one\n",
                        program, what, kLargePpd / 1024);
            arguments.stop = true;
            return arguments;
        }
        if (argument == "--sample") {
            arguments.corpus = true;
            arguments.paths = SamplePpds(0);
        } else if (argument == "--folder") {
            if (i + 1 >= argc)
                return refuse("--folder needs a folder");
            arguments.corpus = true;
            arguments.paths = FolderPpds(argv[++i]);
            if (arguments.paths.empty())
                return refuse(std::string("no *.ppd in ") + argv[i]);
        } else if (!argument.empty() && argument[0] == '-') {
            return refuse("unknown option " + argument);
        } else {
            std::error_code error;
            if (!std::filesystem::is_regular_file(argument, error))
                return refuse("no such PPD: " + argument);
            arguments.paths.push_back(argument);
        }
    }
    if (argc < 2)
        arguments.paths = SamplePpds(kLargePpd);
    if (arguments.paths.empty()) {
        std::fprintf(stderr, "%s: no PPD to read: name one, or install openprinting-ppds\n", program);
        arguments.stop = true;
        arguments.exitCode = 1;
    }
    return arguments;
}

}  // namespace PpdSample
