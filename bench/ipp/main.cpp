// ipp_bench: runs the registered cases (all, or those whose names contain an argument).
#include "Bench.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    int run = 0;
    for (const auto& [name, work] : Bench::Cases()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc && !wanted; ++i)
            wanted = name.find(argv[i]) != std::string::npos;
        if (!wanted)
            continue;
        std::printf("== %s\n", name.c_str());
        std::fflush(stdout);
        work();
        ++run;
    }
    if (run == 0)
        std::fprintf(stderr, "no benchmark matches\n");
    return run == 0 ? 1 : 0;
}
