// Runs command lines in the shell for the installer's tests, as an administrator types them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace setuptest {

// The text as one word of the shell.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Ran {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs the command line in the shell, within `seconds` (a command that hangs is ended: exit 124).
inline Ran Shell(const std::string& command, int seconds) {
    namespace fs = std::filesystem;
    const fs::path out = fs::temp_directory_path() / ("setup-shell-" + std::to_string(::getpid()) + ".out");
    const std::string line = "timeout -k 5 " + std::to_string(seconds) + " sh -c " + Quote(command) + " >" +
                             out.string() + " 2>&1 </dev/null";
    Ran run;
    const int status = std::system(line.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    fs::remove(out);
    return run;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace setuptest
