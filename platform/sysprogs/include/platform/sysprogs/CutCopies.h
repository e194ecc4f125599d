// What a copy into the machine root leaves when its process is killed half-way: the cut copy
// ".<name>.new-<pid>-<n>" and what it put aside, ".<name>.old-<pid>-<n>", beside the name
// (platform/cutcopy/CutCopyName.h). A later run removes the new ones and puts the old ones back
// where their names are free, so that a killed run's change is neither kept half-made nor loses
// what it replaced; an old one whose name holds a newer file goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sysprogs {

// Whether the process `pid` that started at `start` (clock ticks after boot; 0 when not known) may
// still run: false once its id names no process, a process that has ended, or one that started at
// another time (its id reused); true too when /proc does not tell.
bool ProcessMayRun(pid_t pid, uint64_t start);
// This process's start time; 0 when it cannot be read.
uint64_t OwnStart();

// What clearing a folder did, and what it kept.
struct ClearedCutCopies {
    int removed = 0;
    // Each name put back from what a killed run had put aside, and that cut copy's name.
    std::vector<std::pair<std::string, std::string>> putBack;
    // Each cut copy removed because its name holds another file, newer than what the killed run
    // had put aside, and that name.
    std::vector<std::pair<std::string, std::string>> superseded;
    // Each cut copy that could be neither put back nor removed, and its name.
    std::vector<std::pair<std::string, std::string>> kept;
};

// Clears the folder of the cut copies whose process no longer runs, each a regular file or a link
// of this process's user (never followed; anything else at such a name is left as it is): a new
// one is removed; an old one is put back at its name when the name is free (it is then the only
// copy of what stood there), and removed when the name holds a file: the very file (a second name
// of it), or another one, which is newer (superseded). With `only`, just the cut copies made for
// that name.
ClearedCutCopies ClearCutCopies(const std::string& folder, const std::string& only = std::string());

// The entries of a folder as they are when it is made, each with its inode, so that what a run
// changed there can be told, and undone, afterwards.
class FolderEntries {
public:
    explicit FolderEntries(const std::string& folder);

    const std::string& Folder() const { return folder_; }
    // The names that differ in `later`: made, removed, or naming another file.
    std::vector<std::string> ChangedIn(const FolderEntries& later) const;

private:
    friend int UndoKilledRun(const FolderEntries& before, bool removeMadeFiles);
    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::string folder_;
    std::map<std::string, Entry> entries_;
};

// Undoes in the folder what a run of a process that is gone (killed half-way) left since `before`,
// taking only regular files and links of this process's user, never followed: each cut copy it
// made is removed, or put back at its name when it was what the run put aside; with
// `removeMadeFiles`, each other file it made at a name that was free goes too. The number of
// entries removed or put back.
int UndoKilledRun(const FolderEntries& before, bool removeMadeFiles);

}  // namespace sysprogs
