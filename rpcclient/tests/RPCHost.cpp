// rpc_host: a host program outside the printing system, as a real one uses the plug-in: it
// loads the library by file name, finds its one export and asks for a printer choice.
//
//   rpc_host <library> <application path> <job name> <settings JSON>
//
// Writes "result: true|false" and "settings: <text>" to standard output; the exit code is 0
// when a printer was confirmed, 1 when not, 2 when the library or its export is missing.
#include <dlfcn.h>

#include <cstdio>

#include "rpcclient/IRPCClient.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <library> <application path> <job name> <settings JSON>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "rpc_host: %s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<Create_IRPCClient_t>(dlsym(library, "Create_IRPCClient"));
    if (!create) {
        std::fprintf(stderr, "rpc_host: no Create_IRPCClient in %s\n", argv[1]);
        return 2;
    }
    NOXRPCClientLib::IRPCClient* client = create(argv[4]);
    if (!client) return 2;
    const bool chosen = client->ShowPrinterSelectionUI(argv[2], 0, argv[3], argv[4]);
    std::printf("result: %s\nsettings: %s\n", chosen ? "true" : "false", client->GetSettingsText());
    std::fflush(stdout);
    client->Release();
    return chosen ? 0 : 1;
}
