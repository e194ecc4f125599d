// taskkill: ends processes by image name on Windows. There is no desktop shell here, and no
// process of this system is ended this way: the command says so and ends nothing.
#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "taskkill: there is no desktop shell here; nothing was ended");
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s%s", i == 1 ? " (" : " ", argv[i]);
    std::fprintf(stderr, "%s\n", argc > 1 ? ")" : "");
    return 128;
}
