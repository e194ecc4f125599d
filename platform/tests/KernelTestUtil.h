// Helpers of the kernel-object, mapping and process tests: unique object names, starting this
// test program as a child process (tests/support/Child.h) and the files behind named objects.
#pragma once

#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"

#include <dirent.h>
#include <cstdlib>
#include <unistd.h>

#include <string>

namespace w32test {

using TestSupport::UniqueName;
using TestSupport::Wide;

// The folder of the machine root's object files, as its owner finds it (recorded in the machine
// root), or as a process of another user is told (in its environment). Empty when unknown.
inline std::string ObjectBase() {
    char buf[4096];
    const ssize_t n = ::readlink((MachineRoot() + "/objects").c_str(), buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    const char* handed = std::getenv("W32_OBJECTS");
    return handed ? handed : "";
}

// The file behind a named object (its "Global\" prefix left out), in the folder of whichever user
// made it; empty when there is none.
inline std::string ShmFileOf(std::string name) {
    if (name.rfind("Global\\", 0) == 0) name.erase(0, 7);
    const std::string base = ObjectBase();
    std::string found;
    if (DIR* dir = base.empty() ? nullptr : ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string file = base + "/" + e->d_name + "/k." + name;
            if (e->d_name[0] != '.' && ::access(file.c_str(), F_OK) == 0) found = file;
        }
        ::closedir(dir);
    } else if (!base.empty()) {
        // Another user than the base folder's owner may not list it: only that user's own folder.
        const std::string file = base + "/" + std::to_string(::geteuid()) + "/k." + name;
        if (::access(file.c_str(), F_OK) == 0) found = file;
    }
    return found;
}

}  // namespace w32test
