#include "judge.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace w32::judge {

const char* const kDatabaseAdvice =
    "Do not trust it by closing it again: another user may have written it and may still hold it open. Remove the "
    "database's files (or put back a copy you trust) without opening them with another program first";
const char* const kCodeAdvice =
    "Check it, then make it and every folder on its way root's and closed to other users' writes; for a build of "
    "one's own, name its folder in W32_TRUSTED_CODE";
const char* const kMachineRootAdvice =
    "Never make another user's folder root's: name another machine root in W32_ROOT. For a folder of root's opened "
    "by hand, close it to other users (0700) and, before it is used again, check that it holds no link and nothing "
    "another user put there, and that none of root's files in it is missing or was moved (or put back a copy you "
    "trust)";

std::string RollbackJournal(const std::string& name) {
    return Printable(name) + " is a rollback journal, which these databases never keep";
}

namespace {

std::atomic<bool> g_endOnRefusal{false};

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool Folder(Is what) { return what != Is::kFile; }

// The folders of a machine root that a process of root's reads, writes or runs from.
constexpr const char* kRootsFolders[] = {"spool", "spool/jobs", "registry", "system", "users", "inf", "exit"};

}  // namespace

bool Owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool Owners::Has(uid_t uid) const {
    if (Owner(uid)) return true;
    for (uid_t also : also_)
        if (uid == also) return true;
    return false;
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Fault(const std::string& name, const struct stat& sb, Is what, const Owners& owners) {
    const std::string shown = Printable(name);
    if (S_ISLNK(sb.st_mode)) return shown + " is a symbolic link";
    if (Folder(what) ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode))
        return shown + (Folder(what) ? " is not a folder" : " is not a regular file");
    const std::string label = Folder(what) ? "the folder " + shown : shown;
    if (!owners.Has(sb.st_uid)) return label + " belongs to user " + std::to_string(sb.st_uid);
    // In a sticky folder others can rename or remove only entries of their own, and what is on the
    // way past it is judged by its own owner.
    const bool sticky = what == Is::kFolderOnWay && (sb.st_mode & S_ISVTX) != 0;
    if ((sb.st_mode & 022) != 0 && !sticky)
        return label + " is writable by other users (mode " + Octal(sb.st_mode) + ")";
    return {};
}

std::string FaultAt(const std::string& name, Is what, bool* missing, const Owners& owners) {
    if (missing) *missing = false;
    struct stat sb {};
    if (::lstat(name.c_str(), &sb) != 0) {
        // Nothing there, or nothing this process may look at, whose use then fails as it does; a
        // file where a folder on the way belongs is found when that folder is judged.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
            if (missing) *missing = true;
            return {};
        }
        return Printable(name) + " cannot be examined (" + std::strerror(errno) + ")";
    }
    return Fault(name, sb, what, owners);
}

namespace {

// Walk, with the folders on the way judged as `way`.
std::string WalkAs(const std::string& path, Is way, Is last, int* fd, struct stat* out, bool* missing,
                   const Owners& owners) {
    if (fd) *fd = -1;
    if (missing) *missing = false;
    if (path.empty() || path[0] != '/') return Printable(path) + " is not an absolute name";
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat sb {};
    if (dir < 0 || ::fstat(dir, &sb) != 0) {
        const int error = errno;
        if (dir >= 0) ::close(dir);
        return std::string("/ cannot be examined (") + std::strerror(error) + ")";
    }
    size_t start = 1;
    bool end = path.size() == 1;
    std::string sofar = "/";
    for (;;) {
        if (std::string fault = Fault(sofar, sb, end ? last : way, owners); !fault.empty()) {
            ::close(dir);
            return fault;
        }
        if (end) break;
        size_t slash = path.find('/', start);
        if (slash == start) {  // a doubled slash
            start = slash + 1;
            continue;
        }
        end = slash == std::string::npos || path.find_first_not_of('/', slash) == std::string::npos;
        const std::string component = path.substr(start, slash == std::string::npos ? slash : slash - start);
        sofar = path.substr(0, slash);
        const int next = ::openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        if (next < 0) {
            if (error == ENOENT) {
                if (missing) *missing = true;
                return {};
            }
            return Printable(sofar) + " cannot be opened (" + std::strerror(error) + ")";
        }
        dir = next;
        if (::fstat(dir, &sb) != 0) {
            const int statError = errno;
            ::close(dir);
            return Printable(sofar) + " cannot be examined (" + std::strerror(statError) + ")";
        }
        if (!end) start = slash + 1;
    }
    if (out) *out = sb;
    if (fd)
        *fd = dir;
    else
        ::close(dir);
    return {};
}

}  // namespace

std::string Walk(const std::string& path, Is last, int* fd, struct stat* out, bool* missing, const Owners& owners) {
    return WalkAs(path, Is::kFolderOnWay, last, fd, out, missing, owners);
}

std::string WalkClosed(const std::string& path, Is last, int* fd, struct stat* out, bool* missing,
                       const Owners& owners) {
    return WalkAs(path, Is::kFolder, last, fd, out, missing, owners);
}

namespace {

// Pushes the components of a name onto `pending` so that its back is the first.
void PushComponents(const std::string& name, std::vector<std::string>* pending) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < name.size();) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        if (slash > at) parts.push_back(name.substr(at, slash - at));
        at = slash + 1;
    }
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// Whether nothing but "." is left of the name.
bool AtItsEnd(const std::vector<std::string>& pending) {
    for (const std::string& part : pending)
        if (part != ".") return false;
    return true;
}

// For a component that is missing: when the rest of the name steps back out of it with "..", drops
// from `pending` what lies between it and that "..", both included, and answers true. What the name
// names below a folder made now is made with it, so it holds no link: stepping back out of it leads
// where the name stood before it, and nothing needs to be made for it.
bool SteppedOutOf(std::vector<std::string>* pending) {
    size_t depth = 0;
    for (size_t at = pending->size(); at-- > 0;) {
        const std::string& part = (*pending)[at];
        if (part == ".") continue;
        if (part != "..") {
            ++depth;
        } else if (depth == 0) {
            pending->resize(at);
            return true;
        } else {
            --depth;
        }
    }
    return false;
}

std::string Joined(const std::vector<std::string>& names, size_t count) {
    if (count == 0) return "/";
    std::string path;
    for (size_t i = 0; i < count; ++i) path += "/" + names[i];
    return path;
}

// The judging of where a name ends, as `last`: whole, or only what it is (kLinksOnly).
std::string Ends(const std::string& name, const struct stat& sb, Is last, Way way, const Owners& owners) {
    if (way == Way::kWhole) return Fault(name, sb, last, owners);
    if (last == Is::kFile ? S_ISREG(sb.st_mode) : S_ISDIR(sb.st_mode)) return {};
    return Printable(name) + (last == Is::kFile ? " is not a regular file" : " is not a folder");
}

// The kernel's own bound on the links of one name.
constexpr int kMostLinks = 40;
// How often a component may be swapped between its look and its opening before the walk gives up.
constexpr int kMostSwaps = 8;

}  // namespace

std::string Resolve(const std::string& name, Is last, Way way, bool make, std::string* path, int* fd, struct stat* out,
                    bool* missing, const Owners& owners) {
    if (path) path->clear();
    if (fd) *fd = -1;
    if (missing) *missing = false;
    if (name.empty() || name[0] != '/') return Printable(name) + " is not an absolute name";
    // The folders reached so far, each held open, and their names; the first is "/".
    struct Reached {
        int fd;
        struct stat sb;
    };
    std::vector<Reached> reached;
    std::vector<std::string> names;
    auto letGo = [&] {
        for (const Reached& r : reached) ::close(r.fd);
        reached.clear();
        names.clear();
    };
    std::vector<std::string> pending;
    PushComponents(name, &pending);
    auto fromTheTop = [&]() -> std::string {
        letGo();
        Reached top{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), {}};
        if (top.fd < 0 || ::fstat(top.fd, &top.sb) != 0) {
            const int error = errno;
            if (top.fd >= 0) ::close(top.fd);
            return std::string("/ cannot be examined (") + std::strerror(error) + ")";
        }
        reached.push_back(top);
        if (way == Way::kWhole) return Fault("/", top.sb, AtItsEnd(pending) ? last : Is::kFolderOnWay, owners);
        return {};
    };
    std::string fault = fromTheTop();
    int links = 0, swaps = 0;
    std::string lastMade;
    while (fault.empty() && !pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // Back to a folder judged as a folder on the way: a name that ends there is judged
            // below as what it names.
            if (reached.size() > 1) {
                ::close(reached.back().fd);
                reached.pop_back();
                names.pop_back();
            }
            continue;
        }
        const int dir = reached.back().fd;
        names.push_back(part);
        const std::string sofar = Joined(names, names.size());
        const bool end = AtItsEnd(pending);
        struct stat sb {};
        if (::fstatat(dir, part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT && make && SteppedOutOf(&pending)) {
                names.pop_back();
                continue;
            }
            if (error == ENOENT && make) {
                // Made here, or by another process meanwhile: looked at again as anything found. A
                // folder made here is no change, unless it is gone again by then.
                const bool made = ::mkdirat(dir, part.c_str(), 0700) == 0;
                if (!made && errno != EEXIST) {
                    fault = Printable(sofar) + " cannot be made (" + std::strerror(errno) + ")";
                    break;
                }
                pending.push_back(part);
                names.pop_back();
                if ((!made || lastMade == sofar) && ++swaps > kMostSwaps) fault = Printable(sofar) + " keeps changing";
                if (made) lastMade = sofar;
                continue;
            }
            if (error == ENOENT || error == EACCES) {
                // Nothing there, or nothing this process may make or look at: its use fails as it does.
                if (missing) *missing = true;
                if (path) {
                    *path = sofar;
                    for (auto it = pending.rbegin(); it != pending.rend(); ++it) *path += "/" + *it;
                }
                letGo();
                return {};
            }
            fault = Printable(sofar) + " cannot be examined (" + std::strerror(error) + ")";
            break;
        }
        if (S_ISLNK(sb.st_mode)) {
            // Followed only when no one but root and this user (and the owners the caller adds) can
            // have chosen where it leads: it is theirs, in a folder where no one else can rename or
            // replace it.
            if (!owners.Has(sb.st_uid)) {
                fault = "the link " + Printable(sofar) + " belongs to user " + std::to_string(sb.st_uid);
                break;
            }
            if (way != Way::kWhole) {
                fault = Fault(Joined(names, names.size() - 1), reached.back().sb,
                              way == Way::kKeptLinks ? Is::kFolder : Is::kFolderOnWay, owners);
                if (!fault.empty()) break;
            }
            if (++links > kMostLinks) {
                fault = Printable(sofar) + " leads through too many links";
                break;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(dir, part.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                fault = Printable(sofar) + " cannot be read as a link";
                break;
            }
            target.resize(static_cast<size_t>(n));
            names.pop_back();
            PushComponents(target, &pending);
            if (target[0] == '/') fault = fromTheTop();
            continue;
        }
        if (!end && !S_ISDIR(sb.st_mode)) {
            fault = Printable(sofar) + " is not a folder";
            break;
        }
        const int next = ::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (next < 0 || ::fstat(next, &opened) != 0) {
            const int error = errno;
            if (next >= 0) ::close(next);
            fault = Printable(sofar) + " cannot be opened (" + std::strerror(error) + ")";
            break;
        }
        if (opened.st_dev != sb.st_dev || opened.st_ino != sb.st_ino) {
            // Swapped between the look and the opening: looked at again.
            ::close(next);
            pending.push_back(part);
            names.pop_back();
            if (++swaps > kMostSwaps) fault = Printable(sofar) + " keeps changing";
            continue;
        }
        reached.push_back({next, opened});
        // Where the name ends is judged after the walk, however it is reached.
        if (!end && way == Way::kWhole) fault = Fault(sofar, opened, Is::kFolderOnWay, owners);
    }
    // Where the name ends is judged as what it names, however it was reached: a folder that "..",
    // or a link's target ending in "..", stepped back to was judged only as a folder on the way.
    if (fault.empty()) fault = Ends(Joined(names, names.size()), reached.back().sb, last, way, owners);
    if (!fault.empty()) {
        letGo();
        return fault;
    }
    if (path) *path = Joined(names, names.size());
    if (out) *out = reached.back().sb;
    if (fd) {
        *fd = reached.back().fd;
        reached.pop_back();
    }
    letGo();
    return {};
}

namespace {

void WriteLine(const std::string& what, const std::string& name, const std::string& reason, const char* advice) {
    const std::string line = "w32: " + what + " " + Printable(name) + " is refused: " + reason + ". " + advice + ".\n";
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// How often the line of one refusal is written at most, and in how many slots the last lines of
// refusals are kept.
constexpr uint32_t kLineEveryMs = 1000;
constexpr size_t kSlots = 64;

// Whether the line of this refusal is due: the first of its kind (what, name and reason) in this
// process, or the first since a second after its last. A caller refused over and over in a loop
// then writes a line a second, not one a call. Kept without a lock, so that no thread waits on
// another to be refused and a child forked at any moment starts afresh: each kind's last line is
// one word of a small table, its tag and the time, the slot chosen by the kind. Two kinds that
// share a slot only write more lines, never fewer.
bool LineDue(const std::string& what, const std::string& name, const std::string& reason) {
    static std::atomic<uint64_t> slots[kSlots];
    const uint64_t kind = std::hash<std::string>{}(what + '\0' + name + '\0' + reason) ^
                          (static_cast<uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull);
    const uint64_t tag = kind >> 32;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    const uint32_t now = static_cast<uint32_t>(ms.count());
    std::atomic<uint64_t>& slot = slots[kind % kSlots];
    uint64_t last = slot.load(std::memory_order_relaxed);
    do {
        if (last != 0 && last >> 32 == tag && now - static_cast<uint32_t>(last) < kLineEveryMs) return false;
    } while (!slot.compare_exchange_weak(last, tag << 32 | now, std::memory_order_relaxed));
    return true;
}

}  // namespace

DWORD Refuse(const std::string& what, const std::string& name, const std::string& reason, const char* advice) {
    if (LineDue(what, name, reason)) WriteLine(what, name, reason, advice);
    return ERROR_ACCESS_DENIED;
}

DWORD RefuseMachineFiles(const std::string& what, const std::string& name, const std::string& reason,
                         const char* advice) {
    if (!g_endOnRefusal.load()) return Refuse(what, name, reason, advice);
    // A process that ends on such a refusal says it once: a second refusing thread waits for the end.
    static std::mutex ending;
    ending.lock();
    WriteLine(what, name, reason, advice);
    std::fflush(nullptr);
    ::_exit(2);
}

void EndOnRefusal() { g_endOnRefusal = true; }

std::string MachineRootFault(const std::string& root) {
    if (::geteuid() != 0) return {};
    bool missing = false;
    if (std::string fault = Walk(root, Is::kFolder, nullptr, nullptr, &missing); !fault.empty()) return fault;
    if (missing) return {};
    return RootsFoldersFault(root);
}

std::string RootsFoldersFault(const std::string& root) {
    if (::geteuid() != 0) return {};
    for (const char* folder : kRootsFolders)
        if (std::string fault = FaultAt(root + "/" + folder, Is::kFolder); !fault.empty()) return fault;
    return {};
}

}  // namespace w32::judge
