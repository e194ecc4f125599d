#include "platform/sysprogs/CutCopies.h"

#include "platform/cutcopy/CutCopyName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sysprogs {

namespace {

// The fields of /proc/<pid>/stat after the command's name (which may hold anything but ends at the
// last ')'); false when there is no process of that id (*gone) or the file cannot be read.
bool StatFields(pid_t pid, std::string* fields, bool* gone) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    *gone = fd < 0 && errno == ENOENT;
    if (fd < 0) return false;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string all(text, static_cast<size_t>(n));
    const size_t end = all.rfind(')');
    if (end == std::string::npos) return false;
    *fields = all.substr(end + 1);
    return true;
}

// A process that may run: its copy may be under way.
bool Running(pid_t pid) { return ProcessMayRun(pid, 0); }

// The folder's entry names, but for "." and "..".
std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return names;
    }
    // The copy shares its position with the folder's descriptor, which an earlier listing left at
    // the end.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Whether the entry is a regular file or a link of this process's user, as *st describes it.
bool OwnFileOrLink(int folder, const std::string& name, struct stat* st) {
    return ::fstatat(folder, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode)) && st->st_uid == ::geteuid();
}

// Renames `from` to the free name `to`; false when the name is taken (or the rename fails).
bool RenameToFreeName(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a second name, which fails when the name is taken.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

}  // namespace

bool ProcessMayRun(pid_t pid, uint64_t start) {
    std::string fields;
    bool gone = false;
    if (!StatFields(pid, &fields, &gone)) return !gone;
    // The state, then the start time as the 20th field after it.
    char state = 0;
    unsigned long long started = 0;
    if (std::sscanf(fields.c_str(), " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &state, &started) != 2)
        return true;
    return state != 'Z' && state != 'X' && (start == 0 || started == start);
}

uint64_t OwnStart() {
    std::string fields;
    bool gone = false;
    unsigned long long started = 0;
    if (!StatFields(::getpid(), &fields, &gone) ||
        std::sscanf(fields.c_str(), " %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &started) != 1)
        return 0;
    return started;
}

ClearedCutCopies ClearCutCopies(const std::string& folder, const std::string& only) {
    ClearedCutCopies cleared;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return cleared;
    for (const auto& entry : Names(fd)) {
        cutcopy::Parsed cut;
        struct stat st {};
        if (!cutcopy::Parse(entry, &cut) || (!only.empty() && cut.name != only) || !OwnFileOrLink(fd, entry, &st) ||
            Running(cut.pid))
            continue;
        if (cut.kind == cutcopy::Kind::kNew) {
            if (::unlinkat(fd, entry.c_str(), 0) == 0) ++cleared.removed;
            continue;
        }
        // What a killed run put aside goes back to its name while that is free: it is then the
        // only copy of what stood there. Once the name holds another file, the run had put its
        // own in place (or a later one did): what was put aside is older than what stands there,
        // and is removed rather than kept for a later run to put back over a name that someone
        // freed meanwhile.
        struct stat there {};
        bool taken = ::fstatat(fd, cut.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (!taken) {
            if (errno == ENOENT && RenameToFreeName(fd, entry, cut.name)) {
                cleared.putBack.emplace_back(folder + "/" + cut.name, folder + "/" + entry);
                continue;
            }
            // Taken meanwhile by another run's file, or not to be looked at.
            taken = ::fstatat(fd, cut.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (!taken) {
            cleared.kept.emplace_back(folder + "/" + entry, folder + "/" + cut.name);
        } else if (there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
            if (::unlinkat(fd, entry.c_str(), 0) == 0) ++cleared.removed;
        } else if (::unlinkat(fd, entry.c_str(), 0) == 0) {
            cleared.superseded.emplace_back(folder + "/" + entry, folder + "/" + cut.name);
        } else {
            cleared.kept.emplace_back(folder + "/" + entry, folder + "/" + cut.name);
        }
    }
    ::close(fd);
    return cleared;
}

FolderEntries::FolderEntries(const std::string& folder) : folder_(folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (const auto& name : Names(fd)) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) entries_[name] = {st.st_dev, st.st_ino};
    }
    ::close(fd);
}

std::vector<std::string> FolderEntries::ChangedIn(const FolderEntries& later) const {
    std::vector<std::string> changed;
    for (const auto& [name, entry] : later.entries_) {
        const auto was = entries_.find(name);
        if (was == entries_.end() || was->second.dev != entry.dev || was->second.ino != entry.ino)
            changed.push_back(name);
    }
    for (const auto& [name, entry] : entries_)
        if (!later.entries_.count(name)) changed.push_back(name);
    std::sort(changed.begin(), changed.end());
    return changed;
}

int UndoKilledRun(const FolderEntries& before, bool removeMadeFiles) {
    const int fd = ::open(before.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Whether the entry is the run's: this user's file or link, and not what stood there before.
    auto runs = [&](const std::string& name, struct stat* st) {
        if (!OwnFileOrLink(fd, name, st)) return false;
        const auto was = before.entries_.find(name);
        return was == before.entries_.end() || was->second.dev != st->st_dev || was->second.ino != st->st_ino;
    };
    int undone = 0;
    // Its cut copies first, so that what it replaced is back before its own files are told apart.
    for (const auto& entry : Names(fd)) {
        cutcopy::Parsed cut;
        struct stat st {};
        if (!cutcopy::Parse(entry, &cut) || !runs(entry, &st) || Running(cut.pid)) continue;
        // What it put aside goes back over its name; when it is still the very file there (a
        // second name of it), only its own name goes, as a rename onto the same file does nothing.
        struct stat there {};
        const bool same = ::fstatat(fd, cut.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          there.st_dev == st.st_dev && there.st_ino == st.st_ino;
        const bool done = cut.kind == cutcopy::Kind::kNew || same
                              ? ::unlinkat(fd, entry.c_str(), 0) == 0
                              : ::renameat(fd, entry.c_str(), fd, cut.name.c_str()) == 0;
        if (done) ++undone;
    }
    if (removeMadeFiles) {
        for (const auto& name : Names(fd)) {
            struct stat st {};
            cutcopy::Parsed cut;
            if (cutcopy::Parse(name, &cut) || before.entries_.count(name) || !runs(name, &st) || !S_ISREG(st.st_mode))
                continue;
            if (::unlinkat(fd, name.c_str(), 0) == 0) ++undone;
        }
    }
    ::close(fd);
    return undone;
}

}  // namespace sysprogs
