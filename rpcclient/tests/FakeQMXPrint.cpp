// fake_qmxprint: the fake server started as the plug-in starts QMXPrint, with the one argument
// "/rpc=<endpoint>". Its mode comes from FAKE_QMXPRINT_MODE (default "ok"); with
// FAKE_QMXPRINT_NOTE set, it first writes its arguments there, one per line, and at its end its
// exit code to the same name with ".end". An endpoint that another process serves ends it at
// once with kAlreadyServed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FakeServer.h"

int main(int argc, char** argv) {
    if (const char* note = std::getenv("FAKE_QMXPRINT_NOTE")) {
        if (FILE* f = std::fopen(note, "a")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    if (argc != 2 || std::strncmp(argv[1], "/rpc=", 5) != 0) return 2;
    const char* mode = std::getenv("FAKE_QMXPRINT_MODE");
    std::string serving = mode && *mode ? mode : "ok";
    // "slow": a server that takes longer to start than the plug-in's bind attempts last.
    if (serving == "slow") {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        serving = "ok";
    }
    const int code = fake_server::Serve(argv[1] + 5, serving);
    // Started detached, it may end after its test looked: the mark says it has.
    if (const char* note = std::getenv("FAKE_QMXPRINT_NOTE")) {
        if (FILE* f = std::fopen((std::string(note) + ".end").c_str(), "a")) {
            std::fprintf(f, "%d\n", code);
            std::fclose(f);
        }
    }
    return code;
}
