// w32printui: shows the job queue of a printer of the spooler, for the link of the printer
// dialogs. It takes the arguments of the queue command of those dialogs, "/o /n <printer>", and
// writes the queue to standard output: the printer, one line per job with its id, document,
// owner, status and pages (tab-separated), and the number of documents.
#include "platform/printui/QueueView.h"

#include <cstdio>
#include <cstring>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: w32printui /o /n <printer name>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool open = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/o") == 0) {
            open = true;
        } else if (std::strcmp(argv[i], "/n") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else {
            return Usage();
        }
    }
    if (!open || !name) return Usage();
    return printui::ShowQueue(name);
}
