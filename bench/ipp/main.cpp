// ipp_bench: runs the registered cases (all, or those whose names contain an argument).
#include "Bench.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: ipp_bench [--help] [CASE...]\n"
                 "Times the IPP client side by side with libcups in one run and prints each figure\n"
                 "with its ratio against the goal; nothing is asserted. Without CASE every case runs;\n"
                 "otherwise the cases whose names contain one of the CASE words. The cases:\n");
    // The list comes from the same Bench::Cases() table that main runs, so a newly registered case
    // shows up here without a change to this text.
    for (const auto& [name, work] : Bench::Cases())
        std::fprintf(out, "  %-28s %s\n", name.c_str(), Bench::Descriptions()[name].c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // This has to come before the arguments are read and before any output: the codec case starts
    // this same program again as a helper and parses its standard output as numbers.
    if (Bench::RunHelperMode(argc, argv))
        return 0;
    // Every argument is checked before the first case runs, so a mistyped last word ends with
    // status 2 before any measuring time is spent.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "ipp_bench: unknown option %s (see ipp_bench --help)\n", argv[i]);
            return 2;
        }
        bool known = false;
        // An empty argument would be found in every name, so it counts as unknown.
        for (const auto& entry : Bench::Cases())
            known = known || (argv[i][0] != '\0' && entry.first.find(argv[i]) != std::string::npos);
        if (!known) {
            std::fprintf(stderr, "ipp_bench: no case matches '%s' (see ipp_bench --help)\n", argv[i]);
            return 2;
        }
    }
    try {
        for (const auto& [name, work] : Bench::Cases()) {
            // One matching word is enough, and a case matched by several words still runs once.
            bool wanted = argc < 2;
            for (int i = 1; i < argc && !wanted; ++i)
                wanted = name.find(argv[i]) != std::string::npos;
            if (!wanted)
                continue;
            std::printf("== %s\n", name.c_str());
            std::fflush(stdout);
            work();
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ipp_bench: %s\n", failure.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "ipp_bench: a case failed\n");
        return 1;
    }
    return 0;
}
