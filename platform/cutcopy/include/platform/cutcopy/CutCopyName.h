// The names under which a writer makes a file before renaming it into place, and keeps what stood
// at the name until its change is kept:
//
//   .<name>.new-<pid>-<n>    the new file (or link), renamed over <name> once it is whole
//   .<name>.old-<pid>-<n>    what stood at <name>, kept aside until the change is kept
//
// <pid> is the writer's process, <n> a number that the writer's module gives out once. A writer
// that is killed half-way leaves them beside the name; the process id tells a later run whether
// their writer still runs. Every writer makes the names here, and the cleaner reads them here.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace cutcopy {

enum class Kind { kNew, kOld };

// One replacement's part of the names: the writer's process and its number there. A new and an
// old name of the same replacement share it.
struct Tag {
    pid_t pid = 0;
    unsigned serial = 0;
};

// A tag no other replacement of this process's module has. The modules of one process (libw32.so
// and a program) count apart; they write different names, and every name is made exclusively.
inline Tag NextTag() {
    static std::atomic<unsigned> serial{0};
    return {::getpid(), serial++};
}

inline std::string Name(const std::string& name, Kind kind, Tag tag) {
    return "." + name + (kind == Kind::kNew ? ".new-" : ".old-") + std::to_string(tag.pid) + "-" +
           std::to_string(tag.serial);
}

// What a cut copy's name tells: the name it is for, its kind and its writer.
struct Parsed {
    std::string name;
    Kind kind = Kind::kNew;
    pid_t pid = 0;
};

// Reads a folder entry's name as a cut copy's; false for any other name.
inline bool Parse(const std::string& entry, Parsed* parsed) {
    // The kind's mark is the last ".new-" or ".old-"; the name before it may hold either.
    const size_t atNew = entry.rfind(".new-"), atOld = entry.rfind(".old-");
    const bool isOld = atOld != std::string::npos && (atNew == std::string::npos || atOld > atNew);
    const size_t at = isOld ? atOld : atNew;
    if (entry.size() < 2 || entry[0] != '.' || at == std::string::npos || at < 2) return false;
    const std::string name = entry.substr(1, at - 1);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    // "<pid>-<n>": digits only, a pid as the kernel gives them, a number as NextTag does.
    const std::string tail = entry.substr(at + 5);
    const size_t dash = tail.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 7 || dash + 1 == tail.size() || tail.size() - dash - 1 > 10 ||
        tail[0] == '0')
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (i != dash && (tail[i] < '0' || tail[i] > '9')) return false;
    const long pid = std::stol(tail.substr(0, dash));
    if (pid <= 0 || pid > (1l << 22)) return false;
    parsed->name = name;
    parsed->kind = isOld ? Kind::kOld : Kind::kNew;
    parsed->pid = static_cast<pid_t>(pid);
    return true;
}

}  // namespace cutcopy
