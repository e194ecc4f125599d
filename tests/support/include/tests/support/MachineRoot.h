// Removing what a test made on machine roots of its own. A machine root's named objects and window
// table do not live in it but in an object folder of the shared-memory folder, recorded in the
// root as the link "objects": whatever removes a root removes that folder with it, or the folder
// outlives the test (scripts/run-test fails a program that leaves one behind).
#pragma once

#include "tests/support/RemoveTree.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

// The test program's own temporary folder (scripts/run-test gives each program a private one), for
// whatever a test makes beside its machine root: files its processes write, folders of its own and
// machine roots of its own. A machine root holds only what the substitute makes in it: a process
// refuses one that holds anything else, so nothing else may go into the program's machine root.
// Never the shared temporary folder: a process of the program that has none of its own (a child
// started without TMPDIR) ends, saying so.
inline std::string ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp == '/') return tmp;
    static constexpr char kNone[] =
        "the test program has no temporary folder of its own (TMPDIR): run it through scripts/run-test\n";
    [[maybe_unused]] const ssize_t written = ::write(2, kNone, sizeof kNone - 1);
    ::_exit(2);
}

// Removes `folder` and everything in it, without following links (RemoveTree.h), and the object
// folder of every machine root in it (the folder itself included): the test's own roots, and the
// fallback roots of the temporary folders its programs were given.
inline void RemoveWithObjects(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    auto removeObjects = [&](const fs::path& record) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(record, error))) return;
        const fs::path objects = fs::read_symlink(record, error);
        // Only a folder of the substitute's making: a real folder named by a machine root's hash.
        if (error || !objects.is_absolute() || objects.filename().string().rfind("w32-", 0) != 0 ||
            !fs::is_directory(fs::symlink_status(objects, error)))
            return;
        fs::remove_all(objects, error);
    };
    if (!fs::is_directory(fs::symlink_status(folder, ignored))) {
        fs::remove_all(folder, ignored);
        return;
    }
    std::error_code walk;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, walk), end;
         !walk && it != end; it.increment(walk)) {
        if (it->path().filename() == "objects") removeObjects(it->path());
    }
    RemoveTree(folder);
}

}  // namespace TestSupport
