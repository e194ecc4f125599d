// cmd: the Windows command interpreter, which the installer asks only to start the desktop shell
// again. There is no desktop shell here: the command says so and starts nothing.
#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "cmd: there is no desktop shell here; nothing was started");
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s%s", i == 1 ? " (" : " ", argv[i]);
    std::fprintf(stderr, "%s\n", argc > 1 ? ")" : "");
    return 1;
}
