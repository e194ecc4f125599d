// A stand-in for the printing application: writes the arguments it was started with, each
// followed by a NUL, into the file that RENDER_RECORDER_FILE names (its process id into that name
// with ".pid", and its TMPDIR, when it has one, with ".tmpdir"), and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    const char* path = std::getenv("RENDER_RECORDER_FILE");
    if (!path)
        return 2;
    const std::string pidPath = std::string(path) + ".pid";
    if (FILE* pid = std::fopen(pidPath.c_str(), "w")) {
        std::fprintf(pid, "%ld\n", static_cast<long>(getpid()));
        std::fclose(pid);
    }
    if (const char* tmp = std::getenv("TMPDIR")) {
        if (FILE* tmpdir = std::fopen((std::string(path) + ".tmpdir").c_str(), "w")) {
            std::fputs(tmp, tmpdir);
            std::fclose(tmpdir);
        }
    }
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, file);
    std::fclose(file);
    return 0;
}
