// A folder of a test's own in the program's temporary folder, and the way to it for other users.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/MachineRoot.h"
#include "tests/support/RemoveTree.h"

namespace TestSupport {

// A new folder "<the program's temporary folder>/<stem>.XXXXXX" (mkdtemp, the running user's,
// 0700), removed with everything in it (RemoveTree) when the object goes. Path() is empty when it
// could not be made.
class ScratchTree {
public:
    explicit ScratchTree(const std::string& stem) {
        std::string name = ScratchFolder() + "/" + stem + ".XXXXXX";
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~ScratchTree() { RemoveTree(path_); }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The program's temporary folder opened to other users' passage (0711, never to their listing or
// writes) for as long as any such object lives, for a case that hands one of its own folders in it
// to another user; then the mode it had. Only the runner's temporary folder of this program
// (RunnerCheck.cpp), which goes with it, is ever opened so.
class PassageToScratch {
public:
    PassageToScratch() {
        Open& open = Shared();
        if (open.holders == 0) {
            const std::string folder = ScratchFolder();
            struct stat sb {};
            if (::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) ||
                ::chmod(folder.c_str(), (sb.st_mode & 07777) | 0111) != 0)
                return;
            open.folder = folder;
            open.before = sb.st_mode & 07777;
        }
        ++open.holders;
        held_ = true;
    }
    ~PassageToScratch() {
        Open& open = Shared();
        if (held_ && --open.holders == 0) ::chmod(open.folder.c_str(), open.before);
    }
    PassageToScratch(const PassageToScratch&) = delete;
    PassageToScratch& operator=(const PassageToScratch&) = delete;

    bool Opened() const { return held_; }

private:
    // Held by every such object at once, in whatever order they go.
    struct Open {
        int holders = 0;
        std::string folder;
        mode_t before = 0700;
    };
    static Open& Shared() {
        static Open open;
        return open;
    }

    bool held_ = false;
};

}  // namespace TestSupport
