// The PPDs that the PPD benchmarks read: those named on the command line or, without any, the
// large ones of the tests' sample of the openprinting-ppds archive (tests/support/PpdSample.h).
#pragma once

#include "tests/support/PpdSample.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace PpdSample {

constexpr std::uintmax_t kLargePpd = 500 * 1024;

// The PPDs to read; empty (after saying so on standard error) when there is none.
inline std::vector<std::string> BenchPpds(int argc, char** argv) {
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty())
        paths = TestSupport::LargeSamplePpds(kLargePpd);
    if (paths.empty())
        std::fprintf(stderr, "no PPD of %ju KB or more: name one, or install openprinting-ppds\n",
                     kLargePpd / 1024);
    return paths;
}

}  // namespace PpdSample
