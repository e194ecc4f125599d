// Every test program runs only on what scripts/run-test makes for it: its own machine root
// (W32_ROOT), temporary folder (TMPDIR) and parent of object folders (W32_OBJECTS_PARENT), all
// removed after it. Its cases make, open to other users and remove whatever they like in these,
// so that run with the caller's own settings it would do the same to the shared /tmp, to "/" or
// to a machine root that an administrator uses. Before anything else of the program runs, a test
// program that finds other settings says so in one line and ends.
//
// The settings count as the runner's when its temporary folder and machine root are folders of the
// running user's, closed to others' writes, named as the runner makes them ("w32tmp.*" and
// "w32root.*", side by side), and the object folders' parent is another such folder
// ("w32run.*"). No machine root that an administrator keeps is named so, let alone lies beside the
// temporary folder of a run. A run of one case again on a small /dev/shm of its own (SmallShm.h)
// has no parent of object folders: its object folders go with that /dev/shm.
//
// A child of the program (started with the child switch) is the program's own process, started by
// a case with the settings the case chose: it is not checked.
#include "tests/support/ChildSwitch.h"
#include "tests/support/SmallShm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Why the folder named by `variable` is not one the runner made as `stem`.*; "" when it is.
std::string NotTheRunners(const char* variable, const char* stem, fs::path* folder) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::string(variable) + " is not set";
    *folder = fs::path(value).lexically_normal();
    if (!folder->is_absolute()) return std::string(variable) + " is not an absolute name";
    if (folder->filename().empty() && folder->has_parent_path()) *folder = folder->parent_path();
    const std::string name = folder->filename().string();
    const std::string said = std::string(variable) + "=" + value;
    if (name.rfind(std::string(stem) + ".", 0) != 0 || name.size() <= std::strlen(stem) + 1)
        return said + " is not a folder that the runner made";
    struct stat sb {};
    if (::lstat(folder->c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return said + " is no folder";
    if (sb.st_uid != ::geteuid() || (sb.st_mode & 022) != 0)
        return said + " is not a folder of this user's closed to others";
    return {};
}

std::string WhyNotTheRunners() {
    fs::path tmp, root, objects;
    std::string why = NotTheRunners("TMPDIR", "w32tmp", &tmp);
    if (why.empty()) why = NotTheRunners("W32_ROOT", "w32root", &root);
    if (why.empty() && root.parent_path() != tmp.parent_path()) why = "W32_ROOT does not lie beside TMPDIR";
    if (why.empty() && !(std::getenv("W32_OBJECTS_PARENT") == nullptr && TestSupport::InSmallShm()))
        why = NotTheRunners("W32_OBJECTS_PARENT", "w32run", &objects);
    return why;
}

// glibc hands the program's arguments to the functions that run before main; run before every
// other such function of the program, and so before any case is even registered.
__attribute__((constructor(101))) void RefuseAnotherRunnersSettings(int argc, char** argv, char**) {
    if (argc >= 3 && std::strcmp(argv[1], TestSupport::kChildSwitch) == 0) return;
    const std::string why = WhyNotTheRunners();
    if (why.empty()) return;
    std::string command = "scripts/run-test";
    for (int i = 0; i < argc; ++i) command += std::string(" ") + argv[i];
    const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : "the test program";
    const std::string line = program + ": refused: " + why +
                             "; a test program runs only on a machine root and temporary folder of its own, as "
                             "scripts/run-test makes them: " +
                             command + "\n";
    [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
    ::_exit(2);
}

}  // namespace
