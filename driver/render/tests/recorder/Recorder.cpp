// A stand-in for the printing application: writes the arguments it was started with, each
// followed by a NUL, into the file that RENDER_RECORDER_FILE names, and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("RENDER_RECORDER_FILE");
    if (!path)
        return 2;
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, file);
    std::fclose(file);
    return 0;
}
