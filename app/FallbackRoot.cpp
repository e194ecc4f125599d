#include "FallbackRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::string FallbackRootProblem()
{
    if (IsSet("W32_ROOT") || IsSet("XDG_DATA_HOME") || IsSet("HOME")) {
        return std::string();
    }
    std::string folder = IsSet("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string root = folder + "/w32root-" + std::to_string(::getuid());
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0) {
        // Not made yet: it is made for this user alone.
        return std::string();
    }
    const char* wrong = nullptr;
    if (S_ISLNK(status.st_mode)) {
        wrong = "is a link";
    } else if (!S_ISDIR(status.st_mode)) {
        wrong = "is not a folder";
    } else if (status.st_uid != ::getuid()) {
        wrong = "belongs to another user";
    }
    if (!wrong) {
        return std::string();
    }
    return "the machine root " + root + " " + wrong + ": remove it, or set W32_ROOT, XDG_DATA_HOME or HOME";
}
