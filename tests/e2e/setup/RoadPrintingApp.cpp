// A stand-in for the printing application on the administrator's road: it records the arguments it
// was started with ("args-<pid>", one a line) beside its own program file, then waits up to 30
// seconds for the job's file (the argument naming a ".qmx" file) to hold a whole document, and
// keeps a copy of it there ("job-<pid>"). It links nothing of ours, so that a copy of it can be
// any user's own program.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    std::string folder(self, static_cast<size_t>(n));
    folder.erase(folder.rfind('/'));
    const std::string pid = std::to_string(::getpid());
    std::string jobFile;
    {
        std::ofstream args(folder + "/args-" + pid);
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            args << arg << "\n";
            if (jobFile.empty() && arg.size() > 4 && arg[0] == '/' && arg.rfind("/clean", 0) != 0 &&
                arg.compare(arg.size() - 4, 4, ".qmx") == 0)
                jobFile = arg;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!jobFile.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(jobFile, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (bytes.str().find("%%EOF") != std::string::npos) {
            std::ofstream(folder + "/job-" + pid, std::ios::binary) << bytes.str();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}
