// Helpers of the kernel-object, mapping and process tests: unique object names, starting this
// test program as a child process (tests/support/Child.h) and the files behind named objects.
#pragma once

#include "tests/support/Child.h"
#include "TestText.h"
#include "win32.h"

#include <dirent.h>

#include <string>

namespace w32test {

using TestSupport::UniqueName;
using TestSupport::Wide;

// The shared-memory file behind a named object (its "Global\" prefix left out); empty when there
// is none.
inline std::string ShmFileOf(std::string name) {
    if (name.rfind("Global\\", 0) == 0) name.erase(0, 7);
    const std::string suffix = "k." + name;
    std::string found;
    if (DIR* dir = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = "/dev/shm/" + entry;
        }
        ::closedir(dir);
    }
    return found;
}

}  // namespace w32test
